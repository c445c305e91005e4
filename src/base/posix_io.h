// The system calls that can wait for another program, in one place: the
// writes, reads and opens of FIFOs, pipes, sockets and terminals, for the
// channels (files/channels), the background writer (files/block_writer)
// and the console's output and terminal (console/output, console/terminal).
//
// A stop signal makes the main thread's blocked call come back (no
// SA_RESTART), and it starts a timer that does so every 100 ms from then
// on (base/signals.h): a stop that lands just before a call starts cannot leave
// it blocked. The background writer's thread takes no signals: its file is
// non-blocking (a description of our own, made so at the open) and it
// waits in poll() for at most 100 ms at a time. Before any stop nothing of
// this costs a system call: calls on regular files, block devices and
// /dev/null, /dev/zero and /dev/full are plain calls, retried when
// interrupted.
//
// Once a stop signal has come, a read or an open raises `stopped` (the
// first time), while a write goes on as long as it makes progress and is
// given up after about a second without any: the other side may never read
// again, and the run must still end. A stop signal after the one that such
// a write has seen is the second, and gives the run up at once. A write to
// a regular file with a write_budget (the output, and the console's stream
// to a redirected standard output) goes on for about a second of calls
// after a stop, and begins none after a second stop: a file system can be
// slow too, and a call to it cannot be broken off.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace lexmill {

// Who waits, which says what is looked at between two waits of a write.
enum class waiter {
    run,       // the run's main thread: Ctrl-Z, and a second stop (check_wait)
    console,   // the console, in the middle of its own output: a second stop only
    worker,    // another thread: only whether a stop has come
};

// How long a write may make no progress once a stop signal has come.
inline constexpr int stall_ms = 1000;

// Whether calls on this file can wait for another program.
bool can_wait_on(const struct stat& st);

// The time the calls writing to one regular file have taken since a stop
// signal came, shared by the threads that write it (one at a time). Once
// it reaches stall_ms, or a second stop has come, write_all begins no
// other call on it and gives up (stalled): a stopped run writes about a
// second more to a slow file system, and everything to a fast one.
class write_budget {
public:
    bool spent() const { return ns.load(std::memory_order_relaxed) >= stall_ms * 1'000'000LL; }
    void take(long long spent_ns) { ns.fetch_add(spent_ns, std::memory_order_relaxed); }

private:
    std::atomic<long long> ns{0};
};

// What write_all did: the bytes stored, and 0 when that is all of them, or
// the errno of the write that failed, or one of the two values below.
struct written {
    std::size_t bytes = 0;
    int err = 0;
};
inline constexpr int stored_nothing = -1;   // a write stored nothing and gave no error
inline constexpr int stalled = -2;   // given up after a stop: nothing moved, or the budget is spent

// Writes the n bytes, however many calls it takes; waits: fd can wait.
written write_all(int fd, const char* p, std::size_t n, bool waits, waiter who);
// The same for the pieces one after another (writev), no call taking more
// than call_most bytes. A file that does not wait, with a budget: once a
// stop has come, each call is begun only while the budget lasts and no
// second stop has come (a call in progress is always let finish). The
// run's main thread looks at its signals between two calls (check_wait);
// the console does not (it never suspends or ends the run from inside its
// own output), and neither does a worker. For the run and the console a
// first stop that comes during a call is held (stop_holder), so that the
// next one is the second.
written write_all(int fd, std::span<const struct iovec> pieces, bool waits, waiter who,
                  std::size_t call_most, write_budget* budget = nullptr);

// The most one write of an output file's batch takes. Measured on ext4
// (4 GiB gathered, page cache warm): once the dirty pages passed the
// write-back threshold, calls of 1 MiB had the kernel spend most of the
// run allocating and clearing page-cache folios (9.0 s; 512 KiB 5.3 s,
// 128 KiB 2.1 s, 64 KiB 1.5 s; cat 1.4 s). On tmpfs 64 KiB calls cost
// nothing measurable.
inline constexpr std::size_t batch_write_call = 64 << 10;

// One read of up to n bytes, at the file's position or, with at, at that
// offset (pread). The bytes read (0 at the end), or -errno. Raises `stopped`
// when a stop signal comes while it waits; once the run has been stopped,
// it gives up after a second of waiting with -EINTR. Main thread only.
ssize_t read_once(int fd, char* dest, std::size_t n, bool waits, const off_t* at = nullptr);

// open() with O_CLOEXEC and O_NOCTTY, for a name whose open can wait (a
// FIFO for its other end, a leased file for its holder). Raises `stopped`
// as read_once does; -1 with errno when the open fails. A file opened for
// writing that can wait is made non-blocking, for the background writer
// (the description is ours alone). Main thread only.
int open_waiting(const char* path, int flags, mode_t perm = 0);

// A file opened for reading without waiting (O_NONBLOCK), of the kind
// type (st_mode), made what open_waiting would have opened: a FIFO waited
// on as its open would have waited, until it has a writer's bytes or its
// writer has come and gone, and O_NONBLOCK cleared (kept on a regular
// file, whose reads do not look at it). Looks for a stop signal as
// open_waiting does, and raises `stopped` as it does; -1 with errno when
// the wait is given up after a stop (EINTR) or a call fails. Main thread
// only.
int finish_open(int fd, mode_t type);

} // namespace lexmill
