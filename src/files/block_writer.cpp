// The background writer's thread (files/block_writer.h): batches written
// in order from a queue, the run's signals blocked, the caller's waits broken
// off now and then to look at the signals.
#include "files/block_writer.h"

#include "base/assert.h"
#include "base/signals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lexmill {

std::size_t record_end(std::span<const struct iovec> pieces, std::size_t stored)
{
    std::size_t at = 0;   // where the piece of the last stored byte begins
    std::size_t i = 0;
    while (i < pieces.size() && stored - at > pieces[i].iov_len) {
        at += pieces[i].iov_len;
        ++i;
    }
    for (std::size_t n = stored - at;; n = pieces[i].iov_len) {
        if (i < pieces.size() && n > 0) {
            const char* p = static_cast<const char*>(pieces[i].iov_base);
            if (const void* lf = memrchr(p, '\n', n))
                return at + std::size_t(static_cast<const char*>(lf) - p) + 1;
        }
        if (i == 0)
            return 0;
        --i;
        at -= pieces[i].iov_len;
    }
}

int cut_to_nothing(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        return 0;
    return ftruncate(fd, 0);
}

block_writer::block_writer(int fd, bool waits, std::size_t depth, write_budget* budget)
    : fd(fd), waits(waits), depth(depth ? depth : 1), budget(budget), worker([this] { run(); })
{
}

// A write to a pipe or a device can wait for another program, one to a
// slow file system for the file system: the wait is broken off every 50 ms
// to look at the run's signals. A first stop is not raised here but at the
// caller's next check, after the record in hand is placed whole: a wait
// comes in the middle of placing one (a batch fills, and the next must
// wait for a free buffer). It is held, so that a second stop that comes
// while this still waits gives the run up at once.
template <class Ready>
void block_writer::idle(std::unique_lock<std::mutex>& l, Ready ready)
{
    stop_holder holds;   // a stop that comes while this waits: the next one is the second
    while (!change.wait_for(l, std::chrono::milliseconds(50), ready)) {
        l.unlock();
        check_wait(true);
        l.lock();
    }
}

block_writer::~block_writer()
{
    {
        std::unique_lock<std::mutex> l(lock);
        // What waits in the queue is dropped: an end without a close is a
        // failure or a stop given up, and nothing more may be written.
        finished += queue.size() - (queue.empty() ? 0 : 1);
        if (queue.size() > 1)
            queue.erase(queue.begin() + 1, queue.end());
        idle(l, [this] { return queue.empty(); });
        stopping = true;
    }
    change.notify_all();
    worker.join();
}

bool block_writer::halt(int ms)
{
    std::unique_lock<std::mutex> l(lock);
    if (queue.size() > 1) {
        finished += queue.size() - 1;
        queue.erase(queue.begin() + 1, queue.end());
    }
    return change.wait_for(l, std::chrono::milliseconds(ms), [this] { return queue.empty(); });
}

int block_writer::submit(std::vector<write_piece> pieces, bool cut_first)
{
    // The calls' pieces are made here: the thread allocates nothing, so
    // that memory running out is raised where the trap catches it.
    std::vector<struct iovec> iov;
    iov.reserve(pieces.size());
    for (const write_piece& piece : pieces)
        iov.push_back({const_cast<char*>(piece.p), piece.n});
    std::unique_lock<std::mutex> l(lock);
    idle(l, [this] { return error || queue.size() < depth; });
    if (error) {
        lexmill_assert(failed_batch <= tickets);   // a batch handed over before this one
        return error;
    }
    queue.push_back({std::move(pieces), std::move(iov), cut_first});
    ++tickets;
    l.unlock();
    change.notify_all();
    return 0;
}

int block_writer::wait_for(std::uint64_t ticket)
{
    std::unique_lock<std::mutex> l(lock);
    idle(l, [this, ticket] { return error || finished >= ticket; });
    // A failure of a later batch is not this wait's: it is reported at
    // the next hand-over, or the next wait that covers it.
    if (error && failed_batch > ticket)
        return 0;
    return error;
}

bool block_writer::done_through(std::uint64_t ticket)
{
    std::lock_guard<std::mutex> l(lock);
    return finished >= ticket;
}

void block_writer::run()
{
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
        change.wait(l, [this] { return !queue.empty() || stopping; });
        if (queue.empty())
            return;
        // The batch stays at the front, so that its bytes are not dropped
        // while they are written.
        batch& job = queue.front();
        const std::vector<struct iovec>& iov = job.iov;
        bool cut = job.cut;
        l.unlock();
        written w;
        if (cut && cut_to_nothing(fd) != 0)
            w.err = errno;
        else
            w = write_all(fd, iov, waits, waiter::worker, batch_write_call, budget);
        std::size_t end = record_end(iov, w.bytes);
        l.lock();
        if (end)
            whole = done_bytes + end;
        done_bytes += w.bytes;
        queue.pop_front();
        ++finished;
        lexmill_assert(finished <= tickets);   // written in the order handed over
        if (w.err && !error) {
            // Nothing after a failed write is written.
            error = w.err;
            failed_batch = finished;
            finished += queue.size();
            queue.clear();
        }
        change.notify_all();
    }
}

} // namespace lexmill
