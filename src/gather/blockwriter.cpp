/*
 * Writes blocks to a descriptor on a worker thread, one at a time, so the caller can fill the next
 * block meanwhile. submit() hands over a pointer under the lock, run() writes it out, and wait()
 * gives the result; busy marks the block in flight.
 */
#include "gather/blockwriter.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace lexmill {

blockwriter::blockwriter(int fd) : fd(fd)
{
    // The stop signals are for the main thread: the worker never takes them.
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, &old);
    // A new thread inherits its creator's signal mask, so the signals must be blocked before this
    // and restored only after.
    worker = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

blockwriter::~blockwriter()
{
    {
        std::unique_lock<std::mutex> l(lock);
        change.wait(l, [this] { return !busy; });
        stopping = true;
    }
    change.notify_all();
    worker.join();
}

int blockwriter::submit(const char* p, std::size_t n)
{
    std::unique_lock<std::mutex> l(lock);
    change.wait(l, [this] { return !busy; });
    // A failure sticks: no later job runs to overwrite error.
    if (error)
        return error;
    // Only the pointer is kept, so the bytes must stay unchanged until wait() or the next submit()
    // returns.
    job = p;
    joblen = n;
    busy = true;
    l.unlock();
    change.notify_all();
    return 0;
}

int blockwriter::wait()
{
    std::unique_lock<std::mutex> l(lock);
    change.wait(l, [this] { return !busy; });
    return error;
}

void blockwriter::run()
{
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
        change.wait(l, [this] { return busy || stopping; });
        if (busy) {
            const char* p = job;
            std::size_t n = joblen;
            l.unlock();
            int failed = 0;
            std::uint64_t wrote = 0;
            while (n > 0) {
                ssize_t w = ::write(fd, p, n);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    failed = w < 0 ? errno : -1;
                    break;
                }
                // A short write goes on with the rest: 60 of 100 bytes taken leaves 40.
                p += w;
                n -= std::size_t(w);
                wrote += std::uint64_t(w);
            }
            l.lock();
            done += wrote;
            error = failed;
            busy = false;
            change.notify_all();
        } else if (stopping) {
            return;
        }
    }
}

} // namespace lexmill
