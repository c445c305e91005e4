// The background writer's thread (files/block_writer.h): one buffer in
// flight, the run's signals blocked, its waits broken off now and then to
// look at the signals.
#include "files/block_writer.h"

#include "base/signals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace lexmill {

block_writer::block_writer(int fd, bool waits) : fd(fd), waits(waits)
{
    // The run's signals are for the main thread: the worker never takes them.
    sigset_t old;
    block_run_signals(old);
    try {
        worker = std::thread([this] { run(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Waits until no buffer is in flight, looking at the run's signals now
// and then: a write to a pipe or a device can wait for another program.
void block_writer::idle(std::unique_lock<std::mutex>& l, bool quiet)
{
    while (!change.wait_for(l, std::chrono::milliseconds(50), [this] { return !busy; })) {
        l.unlock();
        check_wait(quiet);
        l.lock();
    }
}

block_writer::~block_writer()
{
    {
        std::unique_lock<std::mutex> l(lock);
        idle(l, true);
        stopping = true;
    }
    change.notify_all();
    worker.join();
}

int block_writer::submit(const char* p, std::size_t n, bool cut_first)
{
    std::unique_lock<std::mutex> l(lock);
    idle(l, false);
    if (error)
        return error;
    job = p;
    job_len = n;
    job_cut = cut_first;
    busy = true;
    l.unlock();
    change.notify_all();
    return 0;
}

int block_writer::wait()
{
    std::unique_lock<std::mutex> l(lock);
    idle(l, false);
    return error;
}

void block_writer::run()
{
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
        change.wait(l, [this] { return busy || stopping; });
        if (busy) {
            const char* p = job;
            std::size_t n = job_len;
            bool cut = job_cut;
            l.unlock();
            written w;
            if (cut && ftruncate(fd, 0) != 0)
                w.err = errno;
            else
                w = write_all(fd, p, n, waits, waiter::worker);
            l.lock();
            done += w.bytes;
            error = w.err;
            busy = false;
            change.notify_all();
        } else if (stopping) {
            return;
        }
    }
}

} // namespace lexmill
