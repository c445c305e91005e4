// The signal handlers and the checks that act on them (base/signals.h).
// The handlers only note; everything else happens at a check.
#include "base/signals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <cstring>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace lexmill {

namespace {

// pending and again are read by the background writer's thread too.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> pending = 0;
volatile std::sig_atomic_t taken = 0;   // the run has been stopped for pending
volatile std::sig_atomic_t held = 0;    // a write goes on after pending came
volatile std::sig_atomic_t holding = 0; // stop_holders alive: a first stop is held at once
std::atomic<int> again = 0;             // a stop signal after that
bool abandoning = false;                // the hook of on_abandon is running
volatile std::sig_atomic_t suspend_asked = 0;
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t continued = 0;
void (*abandon_hook)(void*) = nullptr;
void* abandon_context = nullptr;
struct abandon_step {
    void (*step)(void*);
    void* context;
};
abandon_step steps[4] = {};
void (*before_suspend)(void*) = nullptr;
void (*after_suspend)(void*) = nullptr;
void* suspend_context = nullptr;
timer_t wake_timer;
bool has_wake_timer = false;

extern "C" void wake(int) {}

extern "C" void note_stop(int sig)
{
    if (!pending) {
        pending = sig;
        if (holding)
            held = 1;
    } else if (taken || held) {
        again = 1;
    }
    // From now on SIGALRM makes every blocked call of the main thread come
    // back within 100 ms, one that began just after this signal too.
    if (has_wake_timer) {
        struct itimerspec every = {{0, 100'000'000}, {0, 100'000'000}};
        timer_settime(wake_timer, 0, &every, nullptr);
    }
}

extern "C" void note_suspend(int)
{
    suspend_asked = 1;
}

extern "C" void note_resize(int)
{
    resized = 1;
}

extern "C" void note_continue(int)
{
    continued = 1;
}

// Stops the process as SIGTSTP's own action does, so that the shell sees
// the job stopped as any program's (status 148); SIGCONT goes on here. In
// a process group that no shell can continue (an orphaned one) the kernel
// does not stop it, and the run goes on at once.
void stop_as_suspended()
{
    struct sigaction dfl, handler;
    std::memset(&dfl, 0, sizeof dfl);
    sigemptyset(&dfl.sa_mask);
    dfl.sa_handler = SIG_DFL;
    sigset_t tstp, old;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &tstp, &old);
    sigaction(SIGTSTP, &dfl, &handler);
    raise(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);   // stopped here until SIGCONT
    // A Ctrl-Z from now on is noted again, for the next check.
    pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &handler, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void suspend_now()
{
    suspend_asked = 0;
    if (before_suspend)
        before_suspend(suspend_context);
    stop_as_suspended();
    if (after_suspend)
        after_suspend(suspend_context);
}

} // namespace

void install_signals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: a blocked read comes back with EINTR
    sa.sa_handler = wake;
    sigaction(SIGALRM, &sa, nullptr);
    if (!has_wake_timer) {
        struct sigevent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = SIGALRM;
        has_wake_timer = timer_create(CLOCK_MONOTONIC, &ev, &wake_timer) == 0;
    }
    sa.sa_handler = note_stop;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    sa.sa_handler = note_suspend;
    sigaction(SIGTSTP, &sa, nullptr);
    // Nothing waits for a resize: no call is broken off for it.
    sa.sa_handler = note_resize;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = note_continue;
    sigaction(SIGCONT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int stop_signal()
{
    return pending;
}

void check_stop()
{
    if (pending && !taken) {
        taken = 1;
        throw stopped{pending};
    }
    if (suspend_asked)
        suspend_now();
}

bool suspend_pending()
{
    return suspend_asked;
}

void check_suspend()
{
    if (suspend_asked)
        suspend_now();
}

void check_wait(bool quiet)
{
    if (suspend_asked)
        suspend_now();
    check_abandon();
    if (!quiet)
        check_stop();
    else
        hold_stop();   // the wait goes on past the first stop: the next one is the second
}

void hold_stop()
{
    if (pending)
        held = 1;
}

stop_holder::stop_holder()
{
    holding = holding + 1;
    hold_stop();
}

stop_holder::~stop_holder()
{
    holding = holding - 1;
}

void check_abandon()
{
    // The hook's own writes may look here again: they give up, not wait.
    if (again && !abandoning) {
        abandoning = true;
        for (const abandon_step& s : steps)
            if (s.step)
                s.step(s.context);
        if (abandon_hook)
            abandon_hook(abandon_context);
        _exit(128 + pending);
    }
}

bool giving_up()
{
    return again;
}

void end_timer()
{
    if (has_wake_timer) {
        struct itimerspec off = {};
        timer_settime(wake_timer, 0, &off, nullptr);
    }
}

bool take_resize()
{
    if (!resized)
        return false;
    resized = 0;
    return true;
}

bool take_continue()
{
    if (!continued)
        return false;
    continued = 0;
    return true;
}

void on_abandon(void (*hook)(void*), void* context)
{
    abandon_hook = hook;
    abandon_context = context;
}

void add_abandon_step(void (*step)(void*), void* context)
{
    for (abandon_step& s : steps)
        if (!s.step) {
            s = {step, context};
            return;
        }
}

void remove_abandon_step(void* context)
{
    for (abandon_step& s : steps)
        if (s.step && s.context == context)
            s = {};
}

void on_suspend(void (*before)(void*), void (*after)(void*), void* context)
{
    before_suspend = before;
    after_suspend = after;
    suspend_context = context;
}

void block_run_signals(sigset_t& old)
{
    sigset_t run;
    sigemptyset(&run);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGALRM, SIGWINCH, SIGCONT})
        sigaddset(&run, sig);
    pthread_sigmask(SIG_BLOCK, &run, &old);
}

} // namespace lexmill
