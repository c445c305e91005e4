// The signals of a run. SIGINT, SIGTERM and SIGHUP ask the run to stop: the
// handler only notes the signal, and the run checks for it at its next
// block, its next wait, or when a system call comes back interrupted, and
// then ends through the ending. SIGTSTP (Ctrl-Z) is taken at the same
// checks: the terminal is given back, the process stops by SIGTSTP's own
// action (the shell sees it stopped, status 148), and when it goes on the
// terminal is taken again. SIGWINCH (the terminal resized) and SIGCONT (the
// process continued, by the shell's fg or bg or by kill) are only noted,
// for the console to find when it next paints. SIGPIPE and SIGXFSZ
// are ignored, so that a closed pipe or a file-size limit shows up as a
// failed write.
//
// A stop signal also starts a timer: SIGALRM every 100 ms, which only the
// main thread takes, makes each of its blocked calls come back, so that no
// wait that began just after the signal goes on for good (base/posix_io.h).
#pragma once

#include <csignal>

namespace lexmill {

void install_signals();

// The stop signal that has arrived, or 0. Any thread may ask.
int stop_signal();

// Raised (as a C++ exception) at a check once a stop signal has arrived.
struct stopped {
    int signal;
};

// Throws `stopped` if a stop signal has arrived (once: the ending that
// follows is not stopped again); suspends the process here if Ctrl-Z has
// been pressed.
void check_stop();

// The same, for a wait that can last (for another thread's write): and
// when a second stop signal comes after the first was taken or held, the
// run is given up at once: the steps of add_abandon_step and the hook of
// on_abandon run (the output cut back, the terminal given back) and the
// process ends with 128 + the first signal. Quiet: never throws, and a
// first stop that has come is held (hold_stop), for the caller's next
// check_stop.
void check_wait(bool quiet = false);

// For a wait or a write that has seen a stop signal and goes on (to place
// the record in hand, or to finish its bytes) before the stop is raised: a
// stop signal after this one is the second. Main thread only.
void hold_stop();

// While one lives, the main thread is in a wait or a call that goes on
// past a first stop (a wait for another thread's writes, a write to a
// slow file): a first stop that comes meanwhile is held at once, so that
// the next one is the second even before the wait looks.
class stop_holder {
public:
    stop_holder();
    ~stop_holder();
    stop_holder(const stop_holder&) = delete;
    stop_holder& operator=(const stop_holder&) = delete;
};

// Only the second stop's part of check_wait, for a wait in the middle of
// the console's own output.
void check_abandon();

// Whether a second stop signal has come: a wait then gives up at once.
// Any thread may ask.
bool giving_up();

// What to do before the process is given up.
void on_abandon(void (*hook)(void*), void* context);

// A step of the give-up that runs before on_abandon's hook, in the main
// thread: an output file's writes ended and the file cut back to its last
// whole record (files/line_output.h). Up to four at a time; each is
// removed by its context.
void add_abandon_step(void (*step)(void*), void* context);
void remove_abandon_step(void* context);

// Only the Ctrl-Z part of check_stop: whether Ctrl-Z has been pressed and
// not yet taken, and the suspend itself (for a wait that must put the
// terminal's modes back first, and set itself up again afterwards).
bool suspend_pending();
void check_suspend();

// What to do just before the process is suspended and just after it goes
// on (the console gives the terminal back, and takes it again if the
// process is in the terminal's foreground).
void on_suspend(void (*before)(void*), void (*after)(void*), void* context);

// Whether the terminal has been resized since the last call.
bool take_resize();

// Whether the process has been continued (SIGCONT) since the last call.
bool take_continue();

// The signals that only the main thread takes (the workers block them):
// the stop signals, Ctrl-Z, SIGALRM, SIGWINCH and SIGCONT.
void block_run_signals(sigset_t& old);

// Stops the timer that a stop signal starts: for the very end, so that the
// process's exit handlers are not interrupted.
void end_timer();

} // namespace lexmill
