// The main flow: the phases of one run, top to bottom.
#include "gather/lexmill.h"

#include "console/console.h"
#include "console/panel.h"
#include "gather/channels.h"
#include "gather/cmdline.h"
#include "gather/filelist.h"
#include "gather/gatherer.h"
#include "gather/listing.h"
#include "gather/signals.h"
#include "gather/state.h"
#include "gather/trap.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lexmill {

namespace {

constexpr int toomanyarguments = 2;   // exit status: the usage panel for a third word

bool is(const char* arg, const char* word)
{
    return std::strcmp(arg, word) == 0;
}

} // namespace

int lexmill(int argc, const char* const* argv)
{
    if (argc == 2 && is(argv[1], "--version")) {
        std::fputs("Lexmill v1.5\n", stdout);
        return 0;
    }
    installsignals();
    auto con = console::console::forstdout();
    runstate st;
    console::panel pn(*con, st.baserow);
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
        // a dictionary, overwritten as the output. Nothing is touched.
        if (argc > 3) {
            pn.drawusage();
            return toomanyarguments;
        }
        if (argc == 2 && (is(argv[1], "-h") || is(argv[1], "--help"))) {
            pn.drawusage();
            return 0;
        }

        std::string command = commandtext(argc, argv);
        if (command.empty()) {
            pn.drawusage();
            return 0;
        }
        st.filespec = scanargument(st, command);
        st.outputfile = scanargument(st, command);

        // Nothing to gather stops the run before anything is written.
        std::vector<std::string> names = listnames(st.filespec);
        requirenames(names, st.outputfile);
        listfile list;
        list.write(names);              // the list file "123list.txt", held open
        countlist(st, ch, list);        // channel 4, open until the clean-up
        pn.drawpanel();                 // fixes baserow
        openwalk(ch, list);             // channel 1
        openoutput(st, ch, *con);       // channel 2
        walk(st, ch, pn, *con);         // each dictionary through channel 3
        cleanup(ch, pn, list);          // close all, cursor below the panel, delete the list
        return 0;
    });
    // Said once the terminal is given back, below the usage panel.
    if (status == toomanyarguments)
        std::fputs("lexmill: too many arguments; quote the pattern, as in: "
                   "lexmill '*.txt' all.txt\n", stderr);
    return status;
}

} // namespace lexmill
