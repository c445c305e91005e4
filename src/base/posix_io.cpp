// The calls that can wait (base/posix_io.h): the write, the read and the
// open, each retried when interrupted and given up after a stop.
#include "base/posix_io.h"

#include "base/clock.h"
#include "base/signals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace lexmill {

namespace {

// The longest wait in poll() before the signals are looked at.
constexpr int step_ms = 100;

// How long a call has waited without progress since a stop signal came.
class stall_clock {
public:
    void moved() { since = -1; }
    bool expired()
    {
        if (giving_up())
            return true;
        if (!stop_signal()) {
            since = -1;
            return false;
        }
        long long now = monotonic_ms();
        if (since < 0)
            since = now;
        return now - since >= stall_ms;
    }

private:
    long long since = -1;
};

void poll_for(int fd, short events)
{
    struct pollfd p = {fd, events, 0};
    ::poll(&p, 1, step_ms);
}

bool would_block(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK;
}

} // namespace

bool can_wait_on(const struct stat& st)
{
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode))
        return false;
    if (!S_ISCHR(st.st_mode))
        return true;
    // The memory devices take and give at once.
    struct device {
        bool there;
        dev_t rdev;
    };
    static const std::array<device, 3> quick = [] {
        std::array<device, 3> d{};
        const char* names[] = {"/dev/null", "/dev/zero", "/dev/full"};
        for (std::size_t i = 0; i < d.size(); ++i) {
            struct stat s;
            d[i].there = stat(names[i], &s) == 0 && S_ISCHR(s.st_mode);
            d[i].rdev = d[i].there ? s.st_rdev : 0;
        }
        return d;
    }();
    for (const device& d : quick)
        if (d.there && d.rdev == st.st_rdev)
            return false;
    return true;
}

written write_all(int fd, const char* p, std::size_t n, bool waits, waiter who)
{
    struct iovec one = {const_cast<char*>(p), n};
    return write_all(fd, std::span<const struct iovec>(&one, 1), waits, who, SIZE_MAX);
}

written write_all(int fd, std::span<const struct iovec> pieces, bool waits, waiter who, std::size_t call_most,
                  write_budget* budget)
{
    written w;
    stall_clock clock;
    std::size_t next = 0;    // the first piece not written whole
    std::size_t into = 0;    // bytes of it written
    std::array<struct iovec, 64> batch;
    for (;;) {
        while (next < pieces.size() && into == pieces[next].iov_len) {
            ++next;
            into = 0;
        }
        if (next == pieces.size())
            break;
        std::size_t k = 0, total = 0;
        for (std::size_t i = next; i < pieces.size() && k < batch.size() && total < call_most; ++i, ++k) {
            batch[k] = pieces[i];
            if (i == next) {
                batch[k].iov_base = static_cast<char*>(pieces[i].iov_base) + into;
                batch[k].iov_len -= into;
            }
            batch[k].iov_len = std::min(batch[k].iov_len, call_most - total);
            total += batch[k].iov_len;
        }
        // A regular file after a stop: the call is begun only while the
        // budget lasts, and not after a second stop (the caller then learns
        // what is stored, to cut the file back, before the run is given
        // up). Before any stop this costs a load or two.
        bool budgeted = budget && !waits;
        long long began = -1;
        if (budgeted) {
            if (stop_signal() && (giving_up() || budget->spent())) {
                w.err = stalled;
                break;
            }
            if (who == waiter::run)
                check_wait(true);   // Ctrl-Z between two calls of a slow file
            if (stop_signal())
                began = monotonic_ns();
        }
        ssize_t done;
        if (budgeted && who != waiter::worker) {
            stop_holder holds;   // the call goes on past a stop: the next one is the second
            done = ::writev(fd, batch.data(), int(k));
        } else {
            done = ::writev(fd, batch.data(), int(k));
        }
        if (began >= 0)
            budget->take(monotonic_ns() - began);
        if (done > 0) {
            w.bytes += std::size_t(done);
            clock.moved();
            for (std::size_t left = std::size_t(done); left > 0;) {
                std::size_t take = std::min(left, pieces[next].iov_len - into);
                into += take;
                left -= take;
                if (into == pieces[next].iov_len && left > 0) {
                    ++next;
                    into = 0;
                }
            }
            continue;
        }
        if (done == 0) {
            w.err = stored_nothing;
            break;
        }
        if (would_block(errno)) {
            poll_for(fd, POLLOUT);
        } else if (errno != EINTR) {
            w.err = errno;
            break;
        }
        if (!waits)
            continue;   // a regular file: an interrupted write is simply tried again
        // No progress this time.
        if (who != waiter::worker && stop_signal())
            hold_stop();
        if (who == waiter::run)
            check_wait(true);
        else if (who == waiter::console)
            check_abandon();   // Ctrl-Z would give the terminal back in the middle of this write
        if (clock.expired()) {
            w.err = stalled;
            break;
        }
    }
    return w;
}

ssize_t read_once(int fd, char* dest, std::size_t n, bool waits, const off_t* at)
{
    stall_clock clock;
    for (;;) {
        ssize_t got = at ? ::pread(fd, dest, n, *at) : ::read(fd, dest, n);
        if (got >= 0)
            return got;
        int err = errno;
        if (would_block(err))
            poll_for(fd, POLLIN);
        else if (err != EINTR)
            return -err;
        check_wait(false);
        if (waits && clock.expired())
            return -EINTR;
    }
}

int open_waiting(const char* path, int flags, mode_t perm)
{
    stall_clock clock;
    for (;;) {
        check_wait(false);
        int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, perm);
        if (fd < 0) {
            if (errno != EINTR)
                return -1;
            if (clock.expired()) {
                errno = EINTR;
                return -1;
            }
            continue;
        }
        // A stop that came while the open waited ends the run here.
        try {
            check_wait(false);
        } catch (...) {
            ::close(fd);
            throw;
        }
        struct stat st;
        if ((flags & O_ACCMODE) != O_RDONLY && fstat(fd, &st) == 0 && can_wait_on(st)) {
            int fl = fcntl(fd, F_GETFL);
            if (fl >= 0)
                fcntl(fd, F_SETFL, fl | O_NONBLOCK);
        }
        return fd;
    }
}

int finish_open(int fd, mode_t type)
{
    const bool fifo = S_ISFIFO(type);
    stall_clock clock;
    check_wait(false);
    while (fifo) {
        // Opened so, a FIFO without a writer reads as ended: nothing is
        // read before a writer's bytes are there, or a writer has come
        // and gone (the end). poll() tells, and a stop makes it come back.
        struct pollfd p = {fd, POLLIN, 0};
        int n = ::poll(&p, 1, -1);
        if (n > 0) {
            check_wait(false);   // a stop that came while it waited ends the run here
            break;
        }
        if (n < 0 && errno != EINTR)
            return -1;
        if (clock.expired()) {
            errno = EINTR;
            return -1;
        }
        check_wait(false);
    }
    // No status flag of ours but O_NONBLOCK, which a regular file's reads
    // do not look at.
    return S_ISREG(type) ? 0 : ::fcntl(fd, F_SETFL, 0);
}

} // namespace lexmill
