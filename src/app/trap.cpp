// The trap and the ending (app/trap.h): the error row, the fatal report,
// the close of every channel and the key prompt of a failed run.
#include "app/trap.h"

#include "base/signals.h"

#include <new>
#include <system_error>
#include <unistd.h>

namespace lexmill {

int trap::run(const std::function<int()>& phases)
{
    int status;
    try {
        status = phases();
    } catch (const failure& f) {
        status = trapped(f);
    } catch (const std::bad_alloc&) {
        status = trapped(out_of_memory);
    } catch (const stopped& s) {
        // Stopped by a signal: no screen clear; the ending still closes every
        // channel with its pending data written.
        status = 128 + s.signal;
        if (at_stop) {
            // Putting the cursor below the panel is a courtesy: a failure
            // there (a terminal that is gone)
            // must neither keep the ending from closing every channel and
            // giving the terminal back, nor turn the stop's status into
            // an error's.
            try {
                at_stop();
            } catch (...) {
            }
        }
    } catch (...) {
        // Whatever else is thrown is trapped too: nothing may reach
        // std::terminate, which would leave the terminal as the run holds it.
        status = trapped(unexpected(std::current_exception()));
    }
    return ending(status);
}

failure trap::unexpected(std::exception_ptr e, std::source_location where)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (const std::system_error& s) {
        // A thread or a lock the system had no room for.
        bool room = s.code() == std::errc::resource_unavailable_try_again
                    || s.code() == std::errc::not_enough_memory;
        int err = s.code().category() == std::generic_category()
                          || s.code().category() == std::system_category()
                      ? s.code().value()
                      : 0;
        return failure{room ? int(out_of_memory) : int(internal_error), where, {}, err};
    } catch (...) {
        return failure{internal_error, where};
    }
    return failure{out_of_memory, where};
}

int trap::trapped(int number)
{
    return trapped(failure{number, std::source_location::current()});
}

failure trap::first_of(const failure& f)
{
    if (earlier) {
        try {
            earlier();
        } catch (const failure& first) {
            return first;
        } catch (...) {
            // A stop, or no room to wait: f is the one reported.
        }
    }
    return f;
}

int trap::trapped(const failure& caught)
{
    failure f = first_of(caught);
    current = f.number;
    failures.push_back(f);
    con.clear_screen();
    con.put_text("Exit with errorcode ");
    con.put_number(f.number);
    in_row = true;
    return f.number;
}

int trap::ending(int status)
{
    bool reported = false;
    for (;;) {
        try {
            close_all();
            break;
        } catch (const failure& f) {
            current = f.number;
            fatal_report(f);
            reported = true;
            status = f.number;
        } catch (const stopped&) {
            // A first stop while the ending waits: the ending goes on, and
            // its writes give up once they make no progress.
        } catch (...) {
            failure f = unexpected(std::current_exception());
            current = f.number;
            fatal_report(f);
            reported = true;
            status = current;
        }
    }
    // Whenever a user sits at the terminal, whether it shows the panel or
    // gets the stream (a small or dumb terminal).
    if (reported && current != 0 && console_fd >= 0 && isatty(STDIN_FILENO) && isatty(console_fd)) {
        con.put_line("");
        con.put_text("Hit any key to return to system");
        con.wait_key();
        con.put_line("");
    }
    con.finish();
    return status;
}

void trap::fatal_report(const failure& f)
{
    std::string text(message(f.number));
    text += " in line No line number in module LEXMILL  at address ";
    text += location(f.where);
    failures.push_back(f);
    con.put_line("");
    con.put_text(text);
    con.put_line("");
    in_row = false;
}

} // namespace lexmill
