// A thread that writes whole buffers of an output file in the background,
// so that filling the next buffer and the copy into the file overlap.
// One buffer at a time is in flight; the caller learns how it went the
// next time it hands one over or waits. The thread is a speed-up only:
// when it cannot be started, the constructor throws (std::system_error)
// and the caller writes in its own thread. Line-text output
// (files/line_output.h) starts one per output channel.
#pragma once

#include "base/posix_io.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace lexmill {

class block_writer {
public:
    // waits: writes to fd can wait (base/posix_io.h); such a description is
    // non-blocking, so that the thread sees a stop signal while its reader
    // reads nothing.
    block_writer(int fd, bool waits);
    ~block_writer();   // waits for the buffer in flight
    block_writer(const block_writer&) = delete;
    block_writer& operator=(const block_writer&) = delete;

    // The waits below look at the run's signals now and then (check_wait):
    // they may suspend the process, or raise `stopped`.
    //
    // Waits for the buffer in flight, then hands this one over; the bytes
    // must stay untouched until the next submit() or wait() returns. With
    // cut_first, the file is cut to nothing just before the buffer is
    // written. Returns what wait() returns.
    int submit(const char* p, std::size_t n, bool cut_first = false);
    // Waits until no buffer is in flight. 0, or what the write that failed
    // gave (written::err: an errno, stored_nothing, or stalled when a stop
    // signal came and the reader took nothing for a while); after a
    // failure nothing more is written.
    int wait();
    // Bytes the writes have stored so far (valid after wait()).
    std::uint64_t stored() const { return done; }

private:
    void run();
    void idle(std::unique_lock<std::mutex>& l, bool quiet);

    int fd;
    bool waits;
    std::mutex lock;
    std::condition_variable change;
    const char* job = nullptr;
    std::size_t job_len = 0;
    bool job_cut = false;
    bool busy = false;
    bool stopping = false;
    int error = 0;
    std::uint64_t done = 0;
    std::thread worker;
};

} // namespace lexmill
