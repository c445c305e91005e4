// The main flow: the phases of one run, top to bottom.
#include "app/main_flow.h"

#include "app/panel_progress.h"
#include "app/trap.h"

#include "console/console.h"
#include "console/panel.h"
#include "files/channels.h"
#include "gather/command_line.h"
#include "base/failure.h"
#include "gather/file_list.h"
#include "gather/gatherer.h"
#include "files/listing.h"
#include "base/signals.h"
#include "gather/run_state.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lexmill {

namespace {

constexpr int usageerror = 2;   // exit status: the usage panel for a command line it cannot run

// Whether standard error is the terminal that standard output is, where
// the trap's row may have left the cursor.
bool stderronstdoutterminal()
{
    struct stat out, err;
    return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) && fstat(STDOUT_FILENO, &out) == 0
           && fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

// The note on standard error for a command line that was not run.
std::string usagenote(const commandline& cl)
{
    switch (cl.what) {
    case request::unknownoption:
        return "lexmill: unknown option '" + printable(cl.option)
               + "'; put -- before a pattern that begins with -\n";
    case request::toomanywords:
        return "lexmill: too many arguments; quote the pattern, as in: lexmill '*.txt' all.txt\n";
    case request::missingoutput:
        return "lexmill: missing output file\n";
    default:
        return "";
    }
}

} // namespace

int lexmill(int argc, const char* const* argv)
{
    runstate st;
    commandline cl = readcommandline(st, argc, argv);
    if (cl.what == request::version) {
        std::fputs("Lexmill v1.5\n", stdout);
        return 0;
    }
    installsignals();
    auto con = console::console::forstdout();
    console::panel pn(*con, st.baserow);
    panel_progress shown(*con, pn);
    channels ch;
    // A run stopped by a signal on a terminal leaves the cursor below the
    // panel, where the shell goes on, as after a complete run.
    auto belowpanel = [&] {
        if (con->kind() == console::console::mode::terminal && pn.drawn())
            pn.closepanel();
    };
    trap tr(*con, [&] { ch.closeall(); }, belowpanel);
    onsuspend([](void* c) { static_cast<console::console*>(c)->suspend(); },
              [](void* c) { static_cast<console::console*>(c)->resume(); }, con.get());
    onabandon([](void* c) { static_cast<console::console*>(c)->finish(); }, con.get());

    int status = tr.run([&]() -> int {
        // More than two words on the command line almost always means an
        // unquoted pattern that the shell expanded: the second word would be
        // a dictionary, overwritten as the output. Neither that, nor an
        // unknown option, nor a missing output name touches a file.
        switch (cl.what) {
        case request::run:
            break;
        case request::usage:
        case request::help:
            pn.drawusage();
            return 0;
        default:
            pn.drawusage();
            return usageerror;
        }

        // Nothing to gather stops the run before anything is written.
        std::vector<std::string> names = listnames(st.filespec);
        requirenames(names, st.filespec, st.outputfile);
        listfile list;
        list.write(names);              // the list file "123list.txt", held open
        countlist(st, ch, list);        // channel 4, open until the clean-up
        pn.drawpanel();                 // fixes baserow
        openwalk(ch, list);             // channel 1
        openoutput(st, ch, shown);      // channel 2
        walk(st, ch, shown);            // each dictionary through channel 3
        ch.closeall();                  // the clean-up: every file closed,
        pn.closepanel();                // the cursor below the panel,
        list.remove();                  // the list file deleted if it is still ours
        return 0;
    });
    // Said once the terminal is given back: below the usage panel, or on
    // the row after the trap's.
    std::string said = usagenote(cl);
    if (!tr.reported().empty() && tr.midrow() && stderronstdoutterminal())
        said += '\n';
    for (const failure& f : tr.reported())
        said += errorline(f) + '\n';
    std::fwrite(said.data(), 1, said.size(), stderr);
    return status;
}

} // namespace lexmill
