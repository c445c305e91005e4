// The system calls that can wait for another program, in one place: the
// writes, reads and opens of FIFOs, pipes, sockets and terminals, for the
// channels (gather/channels), the background writer (gather/blockwriter)
// and the console's output and terminal (console/output, console/terminal).
//
// No such wait lasts longer than 100 ms before the run's signals are
// looked at (signals.h), so a stop signal that lands just before a call
// starts cannot leave it blocked. A description of our own is made
// non-blocking and waited for with poll(); a shared one (standard output)
// keeps its mode, and an interval timer (SIGALRM, which only the main
// thread takes) makes its call come back. Calls on regular files, block
// devices and /dev/null, /dev/zero and /dev/full never wait, and stay plain
// calls that are retried when interrupted.
//
// Once a stop signal has come, a read or an open raises `stopped` (the
// first time), while a write goes on as long as it makes progress and is
// given up after about a second without any: the other side may never read
// again, and the run must still end. A second stop gives the run up at once.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

namespace lexmill {

// How a call on a file descriptor can wait.
enum class waitmode {
    never,    // a regular file, a block device, /dev/null and its kin
    polled,   // a description of our own, non-blocking: poll() bounds each wait
    timed,    // a shared blocking description: the interval timer bounds each wait
};

// Who waits, which says what is looked at between two waits of a write.
enum class waiter {
    run,       // the run's main thread: Ctrl-Z, and a second stop (checkwait)
    console,   // the console, in the middle of its own output: a second stop only
    worker,    // another thread: only whether a stop has come
};

// How long a write may make no progress once a stop signal has come.
inline constexpr int stallms = 1000;

// Whether calls on this file can wait for another program.
bool canwaiton(const struct stat& st);

// The mode for a description that fd holds alone (polled, made so at its
// open) or shares with other programs (timed).
inline waitmode ownmode(bool waits) { return waits ? waitmode::polled : waitmode::never; }
inline waitmode sharedmode(bool waits) { return waits ? waitmode::timed : waitmode::never; }

// What writeall did: the bytes stored, and 0 when that is all of them, or
// the errno of the write that failed, or one of the two values below.
struct written {
    std::size_t bytes = 0;
    int err = 0;
};
inline constexpr int storednothing = -1;   // a write stored nothing and gave no error
inline constexpr int stalled = -2;         // given up: a stop came and nothing moved

// Writes the n bytes, however many calls it takes.
written writeall(int fd, const char* p, std::size_t n, waitmode how, waiter who);

// One read of up to n bytes, at the file's position or, with at, at that
// offset (pread). The bytes read (0 at the end), or -errno. Raises `stopped`
// when a stop signal comes while it waits; once the run has been stopped,
// it gives up after a second of waiting with -EINTR. Main thread only.
ssize_t readonce(int fd, char* dest, std::size_t n, waitmode how, const off_t* at = nullptr);

// open() with O_CLOEXEC and O_NOCTTY, for a name whose open can wait (a
// FIFO for its other end, a leased file for its holder). A file that can
// wait is made non-blocking (the description is ours alone). Raises
// `stopped` as readonce does; -1 with errno when the open fails. Main
// thread only.
int openwaiting(const char* path, int flags, mode_t perm = 0);

} // namespace lexmill
