/*
 * Turns a stop signal into a noted number that the run polls, so the exception comes out of
 * checkstop() and not out of a signal handler.
 */
#include "gather/signals.h"

#include <csignal>
#include <initializer_list>
#include <cstring>

namespace lexmill {

namespace {

volatile std::sig_atomic_t pending = 0;

extern "C" void notestop(int sig)
{
    // The first signal is kept: SIGTERM after SIGINT leaves SIGINT to be reported.
    if (!pending)
        pending = sig;
}

} // namespace

void installsignals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = notestop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: a blocked read comes back with EINTR
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int stopsignal()
{
    return pending;
}

void checkstop()
{
    if (pending)
        throw stopped{pending};
}

} // namespace lexmill
