// The main flow: the phases of one run, top to bottom.
#include "app/main_flow.h"

#include "app/panel_progress.h"
#include "app/trap.h"

#include "base/failure.h"
#include "base/signals.h"
#include "console/console.h"
#include "console/panel.h"
#include "files/channels.h"
#include "files/listing.h"
#include "gather/command_line.h"
#include "gather/file_list.h"
#include "gather/gatherer.h"
#include "gather/run_state.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lexmill {

namespace {

constexpr int usage_error = 2;   // exit status: the usage panel for a command line it cannot run

// Whether standard error goes where standard output goes (one terminal,
// pipe or file), so that its line would follow the trap's row on the same
// line.
bool stderr_joins_stdout()
{
    struct stat out, err;
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0)
        return false;
    if (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO))
        return out.st_rdev == err.st_rdev;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// The note on standard error for a command line that was not run.
std::string usage_note(const command_line& cl)
{
    switch (cl.what) {
    case request::unknown_option:
        return "lexmill: unknown option '" + printable(cl.option)
               + "'; put -- before a pattern that begins with -\n";
    case request::too_many_words:
        return "lexmill: too many arguments; quote the pattern, as in: lexmill '*.txt' all.txt\n";
    case request::too_many_in_one:
        return "lexmill: more than two words in one argument; quote each name on its own\n";
    case request::missing_output:
        return "lexmill: missing output file\n";
    default:
        return "";
    }
}

} // namespace

int main_flow(int argc, const char* const* argv)
{
    run_state st;
    command_line cl = read_command_line(st, argc, argv);
    if (cl.what == request::version) {
        std::fputs("Lexmill v1.5\n", stdout);
        return 0;
    }
    install_signals();
    // A standard output redirected into the output file itself gets no
    // stream: it would be written over the records.
    bool run = cl.what == request::run;
    auto con = run && redirected_into_output(STDOUT_FILENO, st.output_file) ? console::console::discarding()
                                                                            : console::console::for_stdout();
    console::panel pn(*con, st.base_row);
    panel_progress shown(*con, pn);
    channels ch;
    chunked_gather cutter(crew_settings::for_this_host());   // threads from the first large dictionary on
    // A run stopped by a signal on a terminal leaves the cursor below the
    // panel, where the shell goes on, as after a complete run.
    auto below_panel = [&] {
        if (con->in_place() && pn.drawn())
            pn.close_panel();
    };
    trap tr(*con, [&] { ch.close_all(); }, below_panel);
    on_suspend([](void* c) { static_cast<console::console*>(c)->suspend(); },
              [](void* c) { static_cast<console::console*>(c)->resume(); }, con.get());
    on_abandon([](void* c) { static_cast<console::console*>(c)->finish(); }, con.get());

    int status = tr.run([&]() -> int {
        // More than two words on the command line almost always means an
        // unquoted pattern that the shell expanded: the second word would be
        // a dictionary, overwritten as the output. Neither that, nor three
        // words in one, nor an unknown option, nor a missing output name
        // touches a file.
        switch (cl.what) {
        case request::run:
            break;
        case request::usage:
        case request::help:
            pn.draw_usage();
            return 0;
        default:
            pn.draw_usage();
            return usage_error;
        }

        check_typed_names(st);           // a blank at either end: before anything is listed
        // Nothing to gather stops the run before anything is written.
        std::vector<std::string> names = list_names(st.filespec);
        skip_rule skip(st.output_file);  // what is passed over, before the list file is written
        require_names(names, st.filespec, skip);
        list_file list;
        list.write(names);               // the list file "123list.txt", held open
        count_list(st, ch, list);        // channel 4, open until the clean-up
        pn.draw_panel();                 // fixes base_row
        open_walk(ch, list);             // channel 1
        open_output(st, ch, shown);      // channel 2
        walk(st, ch, shown, cutter, skip); // each dictionary through channel 3
        ch.close_all();                  // the clean-up: every file closed,
        pn.close_panel();                // the cursor below the panel,
        check_stop();                    // a stop that came meanwhile still ends the run,
        list.remove();                   // the list file deleted if it is still ours
        return 0;
    });
    // Said once the terminal is given back: below the usage panel, or on
    // the line after the trap's row.
    std::string said = usage_note(cl);
    if (!tr.reported().empty() && tr.mid_row() && stderr_joins_stdout())
        said += '\n';
    for (const failure& f : tr.reported())
        said += error_line(f) + '\n';
    // Never into the output file (2> all.txt): the line would be written
    // over its records.
    if (!(run && redirected_into_output(STDERR_FILENO, st.output_file)))
        std::fwrite(said.data(), 1, said.size(), stderr);
    return status;
}

} // namespace lexmill
