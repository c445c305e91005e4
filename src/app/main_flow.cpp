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
#include "files/names.h"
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

// What --help writes to standard output.
constexpr const char help_text[] =
    "Usage: lexmill [-q] [--lf] [--] FILESPEC OUTPUTFILE\n"
    "       lexmill -h | --help | --version\n"
    "Gathers the files that FILESPEC matches (quote its wild cards) into\n"
    "OUTPUTFILE, in order: each line that is not empty and does not begin\n"
    "with # is written as it is, followed by CR LF.\n"
    "\n"
    "  -q, --quiet  show nothing: no panel, no stream of its texts, no key prompt\n"
    "  --lf         end each line written in LF alone\n"
    "  -h           show the usage panel\n"
    "  --help       show this help\n"
    "  --version    show the version\n"
    "  --           end the options, for a FILESPEC that begins with -\n"
    "\n"
    "OUTPUTFILE - is standard output (./- is a file named -); the panel then\n"
    "goes to standard error when that is a terminal. Exit status: 0 when done,\n"
    "2 for a command line it cannot run, else the error number.\n"
    "More in: man lexmill\n";

// Whether two descriptors are one terminal (the same device) or one pipe
// or file (the same inode).
bool same_place(int a, int b)
{
    if (a == b)
        return true;
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0)
        return false;
    if (isatty(a) && isatty(b))
        return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Where the console shows (a descriptor), or -1: nowhere. The usage panel
// asked for with -h shows on standard output whatever else is asked; -q
// shows nothing; with the records on standard output ("-") the console
// goes to standard error when that is a terminal, and not the one the
// records are written to; else it is standard output.
int console_place(const command_line& cl, bool records_to_stdout)
{
    if (cl.what == request::help)
        return STDOUT_FILENO;
    if (cl.quiet)
        return -1;
    if (records_to_stdout)
        return isatty(STDERR_FILENO) && !same_place(STDERR_FILENO, STDOUT_FILENO) ? STDERR_FILENO : -1;
    return STDOUT_FILENO;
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

int main_flow(int argc, const char* const* argv, int* shown_at)
{
    run_state st;
    command_line cl = read_command_line(st, argc, argv);
    if (cl.what == request::version) {
        std::fputs("Lexmill v1.5\n", stdout);
        return 0;
    }
    if (cl.what == request::help_text) {
        std::fputs(help_text, stdout);
        return 0;
    }
    install_signals();
    bool run = cl.what == request::run;
    bool records_to_stdout = run && st.output_file == standard_output_name;
    int shown_on = console_place(cl, records_to_stdout);
    if (shown_at)
        *shown_at = shown_on;
    // A standard output redirected into the output file itself gets no
    // stream: it would be written over the records.
    bool into_output = run && !records_to_stdout && redirected_into_output(STDOUT_FILENO, st.output_file);
    auto con = shown_on < 0 || into_output ? console::console::discarding() : console::console::for_fd(shown_on);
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
    // A failure of the output's background writes that came before the
    // failure caught is reported in its place.
    trap tr(*con, [&] { ch.close_all(); }, below_panel, [&] { ch.check_writes(output_channel); });
    tr.shown_on(shown_on);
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
        ch.writer(output_channel).set_ending(cl.lf ? record_ending::lf : record_ending::cr_lf);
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
    if (!tr.reported().empty() && tr.mid_row() && shown_on >= 0 && same_place(STDERR_FILENO, shown_on))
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
