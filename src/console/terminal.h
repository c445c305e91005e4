// The POSIX terminal under the console: whether standard output is a
// terminal the panel fits on, where its cursor stands, echo off for the
// run, and one key press for the fatal report. Nothing here knows the
// screen model.
#pragma once

#include "console/fit.h"

#include <termios.h>

namespace lexmill::console {

struct terminal_info {
    bool usable = false;   // a terminal of at least 80 x 8 and at most 256 rows, TERM not dumb
    int rows = 25;
    int cols = width;
};

// Looks at standard output and the environment.
terminal_info probe_terminal();

// The size of the terminal of fd now (TIOCGWINSZ); false when it has none.
bool terminal_size(int fd, int& rows, int& cols);

class tty {
public:
    // The terminal of standard output; input is read from standard input
    // when it is that terminal, else from /dev/tty.
    tty();
    ~tty();
    tty(const tty&) = delete;
    tty& operator=(const tty&) = delete;

    // Asks the terminal where its cursor is (ESC [ 6 n). False when no
    // answer comes within the timeout.
    bool query_cursor(int& row, int& col, int timeout_ms);
    // Echo off for the run; restore() gives back the settings found.
    void no_echo();
    void restore();
    // Discards keys typed ahead and waits for one key press, not echoed;
    // between(context) runs whenever the wait wakes without one (a signal,
    // or a tenth of a second gone by). A stop signal ends the wait.
    void wait_key(void (*between)(void*) = nullptr, void* context = nullptr);

private:
    int in = -1;
    bool owned = false;
    bool saved = false;
    struct termios original;
};

} // namespace lexmill::console
