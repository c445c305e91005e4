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
std::atomic<int> again = 0;             // a stop signal after that
bool abandoning = false;                // the hook of onabandon is running
volatile std::sig_atomic_t suspendasked = 0;
volatile std::sig_atomic_t resized = 0;
void (*abandonhook)(void*) = nullptr;
void* abandoncontext = nullptr;
void (*beforesuspend)(void*) = nullptr;
void (*aftersuspend)(void*) = nullptr;
void* suspendcontext = nullptr;
timer_t waketimer;
bool haswaketimer = false;

extern "C" void wake(int) {}

extern "C" void notestop(int sig)
{
    if (!pending)
        pending = sig;
    else if (taken || held)
        again = 1;
    // From now on SIGALRM makes every blocked call of the main thread come
    // back within 100 ms, one that began just after this signal too.
    if (haswaketimer) {
        struct itimerspec every = {{0, 100'000'000}, {0, 100'000'000}};
        timer_settime(waketimer, 0, &every, nullptr);
    }
}

extern "C" void notesuspend(int)
{
    suspendasked = 1;
}

extern "C" void noteresize(int)
{
    resized = 1;
}

void suspendnow()
{
    suspendasked = 0;
    if (beforesuspend)
        beforesuspend(suspendcontext);
    kill(getpid(), SIGSTOP);   // the shell sees the job stopped; SIGCONT goes on here
    if (aftersuspend)
        aftersuspend(suspendcontext);
}

} // namespace

void installsignals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: a blocked read comes back with EINTR
    sa.sa_handler = wake;
    sigaction(SIGALRM, &sa, nullptr);
    if (!haswaketimer) {
        struct sigevent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = SIGALRM;
        haswaketimer = timer_create(CLOCK_MONOTONIC, &ev, &waketimer) == 0;
    }
    sa.sa_handler = notestop;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    sa.sa_handler = notesuspend;
    sigaction(SIGTSTP, &sa, nullptr);
    // Nothing waits for a resize: no call is broken off for it.
    sa.sa_handler = noteresize;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int stopsignal()
{
    return pending;
}

void checkstop()
{
    if (pending && !taken) {
        taken = 1;
        throw stopped{pending};
    }
    if (suspendasked)
        suspendnow();
}

void checkwait(bool quiet)
{
    if (suspendasked)
        suspendnow();
    checkabandon();
    if (!quiet)
        checkstop();
}

void holdstop()
{
    if (pending)
        held = 1;
}

void checkabandon()
{
    // The hook's own writes may look here again: they give up, not wait.
    if (again && !abandoning) {
        abandoning = true;
        if (abandonhook)
            abandonhook(abandoncontext);
        _exit(128 + pending);
    }
}

bool givingup()
{
    return again;
}

void endtimer()
{
    if (haswaketimer) {
        struct itimerspec off = {};
        timer_settime(waketimer, 0, &off, nullptr);
    }
}

bool takeresize()
{
    if (!resized)
        return false;
    resized = 0;
    return true;
}

void onabandon(void (*hook)(void*), void* context)
{
    abandonhook = hook;
    abandoncontext = context;
}

void onsuspend(void (*before)(void*), void (*after)(void*), void* context)
{
    beforesuspend = before;
    aftersuspend = after;
    suspendcontext = context;
}

void blockrunsignals(sigset_t& old)
{
    sigset_t run;
    sigemptyset(&run);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGALRM, SIGWINCH})
        sigaddset(&run, sig);
    pthread_sigmask(SIG_BLOCK, &run, &old);
}

} // namespace lexmill
