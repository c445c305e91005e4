/*
 * Makes writes, reads and opens that come back often enough for a stop signal to be noticed. Each
 * function repeats one system call; when it gets nowhere, poll() or the SIGALRM of waketimer hands
 * control back, the signals are looked at, and stallclock decides whether to give up. canwaiton
 * tells which files need this, and openwaiting uses it to make such a file non-blocking. The timer
 * and its depth count are shared by the whole process, so timed calls belong on the main thread.
 */
#include "gather/posixio.h"

#include "gather/signals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace lexmill {

namespace {

constexpr int stepms = 100;   // the longest wait before the signals are looked at

// Monotonic, so that setting the system's clock neither shortens nor stretches a stall.
long long nowms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Empty but needed: a caught signal makes a blocked call fail with EINTR, while an ignored one
// would not.
extern "C" void wake(int) {}

int timerdepth = 0;   // main thread only: the calls that use the timer run there

// While it lives, SIGALRM comes every 100 ms and makes a blocked call come
// back (no SA_RESTART). The workers block SIGALRM (blockrunsignals), so it
// reaches the main thread.
class waketimer {
public:
    // Only the outermost timer that is on starts the interval, and the last one to go stops it, so
    // a nested call cannot switch it off early.
    explicit waketimer(bool on) : on(on)
    {
        if (on && timerdepth++ == 0)
            set(stepms);
    }
    ~waketimer()
    {
        if (on && --timerdepth == 0)
            set(0);
    }
    waketimer(const waketimer&) = delete;
    waketimer& operator=(const waketimer&) = delete;

private:
    static void set(int ms)
    {
        static const bool handled = [] {
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = wake;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = 0;
            return sigaction(SIGALRM, &sa, nullptr) == 0;
        }();
        if (!handled)
            return;   // without the handler SIGALRM would end the process
        struct itimerval v;
        v.it_value = {0, ms * 1000};
        // The interval repeats, so a signal that lands just before the call blocks is followed by
        // another 100 ms later. With ms = 0 both values are zero, which disarms the timer.
        v.it_interval = v.it_value;
        setitimer(ITIMER_REAL, &v, nullptr);
    }

    bool on;
};

// How long a call has waited without progress since a stop signal came.
class stallclock {
public:
    void moved() { since = -1; }
    // The clock starts at the first look after a stop, not at the stop itself: first seen at 5000
    // ms, it expires at 6000 unless moved() resets it. Without a stop it does not run, and a wait
    // may last as long as it likes.
    bool expired()
    {
        if (givingup())
            return true;
        if (!stopsignal()) {
            since = -1;
            return false;
        }
        long long now = nowms();
        if (since < 0)
            since = now;
        return now - since >= stallms;
    }

private:
    long long since = -1;
};

// The result is not needed: ready, timed out or interrupted, the caller looks at the signals and
// tries its call again.
void pollfor(int fd, short events)
{
    struct pollfd p = {fd, events, 0};
    ::poll(&p, 1, stepms);
}

bool wouldblock(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK;
}

} // namespace

bool canwaiton(const struct stat& st)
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
    // Looked up once and compared by device number, so another node for the same device is known
    // too; there keeps a missing one from matching as 0.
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

// bytes counts what was stored even when err is set, so a caller can tell how far a failed write
// came.
written writeall(int fd, const char* p, std::size_t n, waitmode how, waiter who)
{
    written w;
    if (how == waitmode::never) {
        while (w.bytes < n) {
            ssize_t done = ::write(fd, p + w.bytes, n - w.bytes);
            if (done > 0) {
                w.bytes += std::size_t(done);
            } else if (done == 0) {
                w.err = storednothing;
                break;
            } else if (errno != EINTR) {
                w.err = errno;
                break;
            }
        }
        return w;
    }
    waketimer timer(how == waitmode::timed);
    stallclock clock;
    while (w.bytes < n) {
        ssize_t done = ::write(fd, p + w.bytes, n - w.bytes);
        if (done > 0) {
            w.bytes += std::size_t(done);
            clock.moved();
            // Progress skips the checks below, which is why a write that keeps moving runs on
            // after a stop.
            continue;
        }
        if (done == 0) {
            w.err = storednothing;
            break;
        }
        if (wouldblock(errno)) {
            pollfor(fd, POLLOUT);
        } else if (errno != EINTR) {
            w.err = errno;
            break;
        }
        // No progress this time.
        if (who != waiter::worker && stopsignal())
            holdstop();
        if (who == waiter::run)
            checkwait(true);
        else if (who == waiter::console)
            checkabandon();   // Ctrl-Z would give the terminal back in the middle of this write
        if (clock.expired()) {
            w.err = stalled;
            break;
        }
    }
    return w;
}

ssize_t readonce(int fd, char* dest, std::size_t n, waitmode how, const off_t* at)
{
    waketimer timer(how == waitmode::timed);
    stallclock clock;
    for (;;) {
        // pread leaves the file's position where it was; read moves it on.
        ssize_t got = at ? ::pread(fd, dest, n, *at) : ::read(fd, dest, n);
        if (got >= 0)
            return got;
        int err = errno;
        if (how != waitmode::never && wouldblock(err))
            pollfor(fd, POLLIN);
        else if (err != EINTR)
            return -err;
        checkwait(false);
        // A plain file is retried after EINTR without a limit; the other modes give up once the
        // clock has expired.
        if (how != waitmode::never && clock.expired())
            return -EINTR;
    }
}

int openwaiting(const char* path, int flags, mode_t perm)
{
    waketimer timer(true);
    stallclock clock;
    for (;;) {
        checkwait(false);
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
            // The descriptor has no other owner yet, so it is closed before the exception goes on.
            checkwait(false);
        } catch (...) {
            ::close(fd);
            throw;
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && canwaiton(st)) {
            // Set after the open, not passed to it: with O_NONBLOCK a FIFO opened for writing
            // fails without a reader, and one opened for reading does not wait for a writer.
            int fl = fcntl(fd, F_GETFL);
            if (fl >= 0)
                fcntl(fd, F_SETFL, fl | O_NONBLOCK);
        }
        return fd;
    }
}

} // namespace lexmill
