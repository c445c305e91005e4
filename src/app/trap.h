// The one error trap and the one ending.
//
// A failure is a `failure` exception; the run's phases are called under the
// trap, which catches it once at the top: it clears the screen, writes
// "Exit with errorcode " and the number on row 1, and the program ends
// through the ending. The ending closes every open channel (an output
// channel writes its pending data first) and gives the terminal back. A
// failure while the trap or the ending runs is not trapped again: it gets
// the fatal report, with its message text, instead. The trap keeps every
// failure it reported, for the lines said on standard error once the
// terminal is given back.
#pragma once

#include "base/failure.h"
#include "console/console.h"

#include <exception>
#include <functional>
#include <unistd.h>
#include <vector>

namespace lexmill {

class trap {
public:
    // close_all closes every open channel; it may raise a failure after
    // releasing the channel that failed, and is then called again for the
    // channels still open.
    // at_stop runs when a stop signal ends the run, before the ending.
    // earlier runs when a failure is caught, before it is reported: it
    // raises a failure that came before it and is still to be reported (a
    // write of the background writer that failed), and that one is
    // reported instead, so that the number shown is that of the failure
    // that came first.
    trap(console::console& con, std::function<void()> close_all, std::function<void()> at_stop = {},
         std::function<void()> earlier = {})
        : con(con), close_all(std::move(close_all)), at_stop(std::move(at_stop)), earlier(std::move(earlier)) {}

    // Where the console shows: the key prompt of a failed run waits only
    // when that descriptor and standard input are terminals. -1: the
    // console shows nothing (-q, or the records on standard output and no
    // terminal for the panel), and no key is waited for.
    void shown_on(int fd) { console_fd = fd; }

    // Runs the phases under the armed trap and then the ending; returns the
    // exit status: what the phases returned (0 after a complete run or the
    // usage panel), the error number after a trapped failure, that
    // failure's number after a fatal report, 128 + N after stop signal N.
    int run(const std::function<int()>& phases);

    // The failures reported on the screen, in order: the trapped one, then
    // those of the fatal reports.
    const std::vector<failure>& reported() const { return failures; }
    // Whether the last text of the report stopped inside a row, as the
    // trap's row does; a fatal report and the key prompt end with a line
    // break.
    bool mid_row() const { return in_row; }

private:
    int trapped(int number);
    int trapped(const failure& f);
    // f, or the failure that earlier raises.
    failure first_of(const failure& f);
    // The failure for an exception that is not one: 7 for memory or a
    // resource the system is out of, 51 for anything else.
    static failure unexpected(std::exception_ptr e,
                              std::source_location where = std::source_location::current());
    int ending(int status);
    void fatal_report(const failure& f);

    console::console& con;
    std::function<void()> close_all;
    std::function<void()> at_stop;
    int console_fd = STDOUT_FILENO;
    std::function<void()> earlier;
    int current = 0;    // the current error number
    std::vector<failure> failures;
    bool in_row = false;
};

} // namespace lexmill
