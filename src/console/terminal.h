// The POSIX terminal under the console: whether the console's descriptor
// (standard output, or standard error when the records go to standard
// output) is a terminal the panel can be drawn on, whether the run is in its foreground, where
// its cursor stands, echo off for the run, and one key press for the fatal
// report. Nothing here knows the screen model.
#pragma once

#include "console/fit.h"

#include <csignal>
#include <termios.h>

namespace lexmill::console {

struct terminal_info {
    bool usable = false;   // a terminal that tells its size, TERM neither dumb nor unset
    int rows = 25;
    int cols = width;
};

// Looks at descriptor fd and the environment.
terminal_info probe_terminal(int fd);

// The size of the terminal of fd now (TIOCGWINSZ); false when it has none.
bool terminal_size(int fd, int& rows, int& cols);

class tty {
public:
    // The terminal of descriptor fd, which the console writes to; input is
    // read from standard input when it is a terminal, else from /dev/tty.
    explicit tty(int fd);
    ~tty();
    tty(const tty&) = delete;
    tty& operator=(const tty&) = delete;

    // Whether this process's group is the terminal's foreground group: the
    // terminal is then ours to write to and set. Also true for a terminal
    // that is not the controlling terminal, where there is no other group.
    bool foreground() const;
    // In the background, stops the process group as a read from the
    // terminal would (SIGTTIN), until it is continued; at once in the
    // foreground. Comes back after a tenth of a second where the stop is
    // not possible (an orphaned group, SIGTTIN ignored).
    void wait_foreground();

    // Asks the terminal where its cursor is (ESC [ 6 n). False when no
    // answer comes within the timeout. The modes are left as found.
    bool query_cursor(int& row, int& col, int timeout_ms);
    // Echo off for the run; give_back() puts back the settings found. The
    // settings are found anew at each take after a give_back (the shell may
    // have changed them in between). From the background, give_back puts
    // them back (SIGTTOU held off) only while they are still the run's:
    // the shell of a script run from an interactive one stops at Ctrl-Z
    // before the run does, and the interactive shell takes the terminal at
    // once, and may have set its own.
    void take();
    void give_back();

    // Why wait_key ended.
    enum class waited { key, stop, away };
    // Discards keys typed ahead and waits for one key press, not echoed;
    // between(context) runs whenever the wait wakes without one (a signal,
    // or a tenth of a second gone by). Ctrl-Z suspends the run there
    // (check_suspend, base/signals.h: the hooks give the terminal back and
    // take it again), and the wait goes on after it. A stop signal ends
    // the wait, as does a terminal gone or not readable (told as a key);
    // in the background it ends at once (away), the modes as found.
    waited wait_key(void (*between)(void*) = nullptr, void* context = nullptr);

private:
    // Sets was again, in the background only while set is still in force.
    void put_back(const struct termios& was, const struct termios& set);

    int fd;                    // written to
    int in = -1;               // read from
    bool owned = false;
    bool held = false;
    struct termios original;   // as found at the take
    struct termios ours;       // as the take set them
};

// While one lives, this thread's writes to the terminal and changes of its
// settings are done from the background too (SIGTTOU held off), for giving
// back what the run set.
class ttou_held {
public:
    ttou_held();
    ~ttou_held();
    ttou_held(const ttou_held&) = delete;
    ttou_held& operator=(const ttou_held&) = delete;

private:
    sigset_t old;
};

} // namespace lexmill::console
