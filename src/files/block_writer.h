// A thread that writes the batches of an output file in the background, in
// the order they were handed over, so that filling the next ones and the
// copy into the file overlap. A batch is a list of pieces, written with as
// few calls as it takes. Up to a given number of batches wait in its
// queue, which rides out a file system's uneven write latency; the caller
// learns how the writes went the next time it hands one over or waits.
// The thread is a speed-up only: when it cannot be started, the
// constructor throws (std::system_error) and the caller writes in its own
// thread. Line-text output (files/line_output.h) starts one per output
// channel. It also keeps where the last whole record stored ends (the
// bytes up to the last LF), so that a file whose writes stopped can be cut
// back to it.
#pragma once

#include "base/posix_io.h"
#include "base/threads.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lexmill {

// Bytes to write, and what holds them alive until they are written (or
// nothing, when the caller keeps them untouched until then).
struct write_piece {
    const char* p;
    std::size_t n;
    std::shared_ptr<const void> keep;
};

// How many of the first `stored` bytes of the pieces end with the last LF
// among them (every record of the output ends in LF): 0 when there is
// none. Looks backwards from there, so it costs little.
std::size_t record_end(std::span<const struct iovec> pieces, std::size_t stored);

// Cuts the regular file of fd to nothing, as ftruncate(fd, 0) does (0, or
// -1 with errno), but leaves a file that holds nothing as it is: ext4
// flushes a file that was cut to nothing when it is closed (so that the
// bytes replacing the old ones reach the disk first), and for a new
// output, which had no old bytes, that flush made the close take about as
// long as its writes.
int cut_to_nothing(int fd);

class block_writer {
public:
    // waits: writes to fd can wait (base/posix_io.h); such a description is
    // non-blocking, so that the thread sees a stop signal while its reader
    // reads nothing. depth: how many batches may wait in the queue.
    // budget: the file's, for a regular file's writes after a stop
    // (write_all).
    block_writer(int fd, bool waits, std::size_t depth, write_budget* budget = nullptr);
    ~block_writer();   // waits for the piece being written; drops the rest
    block_writer(const block_writer&) = delete;
    block_writer& operator=(const block_writer&) = delete;

    // The waits below look at the run's signals now and then (check_wait):
    // they may suspend the process, or end it at a second stop; a first
    // stop is held and left for the caller's next check_stop, so that the
    // next stop, while they still wait, is the second.
    //
    // Hands a batch over, to be written after every batch before it;
    // waits while the queue is full. Its bytes must stay untouched until it
    // is written (wait_for); a piece's keep holds them alive until then,
    // even past this writer's end. With cut_first, the file is cut to
    // nothing just before the batch is written. Returns what wait()
    // returns; after a failure the batch is not taken.
    int submit(std::vector<write_piece> batch, bool cut_first = false);
    // The number of batches handed over so far: the ticket of the last one.
    std::uint64_t handed_over() const { return tickets; }
    // Waits until the batch of this ticket, and every one before it, is
    // written. 0, or what the write that failed gave (written::err: an
    // errno, stored_nothing, or stalled when a stop signal came and the
    // reader took nothing for a while) when the failed batch is one of
    // them; after a failure nothing more is written, and every batch
    // counts as done.
    int wait_for(std::uint64_t ticket);
    // Whether the batch of this ticket, and every one before it, is
    // written (or given up): its bytes are free again. Does not wait.
    bool done_through(std::uint64_t ticket);
    // wait_for the last batch.
    int wait() { return wait_for(tickets); }
    // Bytes the writes have stored so far (valid after wait()).
    std::uint64_t stored() const { return done_bytes; }
    // Of those, the bytes up to the end of the last whole record (valid
    // after wait(), or after halt() gave true).
    std::uint64_t records_end() const { return whole; }
    // For a run that is given up: drops the batches that wait, and waits
    // at most ms for a write in progress to come back (write_all gives up
    // after its call in progress once a second stop has come). Whether
    // nothing is being written now; then nothing more will be. Makes no
    // check of the signals.
    bool halt(int ms);

private:
    struct batch {
        std::vector<write_piece> pieces;
        std::vector<struct iovec> iov;   // the same for the calls
        bool cut;
    };

    void run();
    // Waits until ready() holds, looking at the run's signals now and then.
    template <class Ready>
    void idle(std::unique_lock<std::mutex>& l, Ready ready);

    int fd;
    bool waits;
    std::size_t depth;
    write_budget* budget;
    std::mutex lock;
    std::condition_variable change;
    std::deque<batch> queue;
    std::uint64_t tickets = 0;      // batches handed over (main thread only)
    std::uint64_t finished = 0;     // batches written, or given up after a failure
    bool stopping = false;
    int error = 0;
    std::uint64_t failed_batch = 0;   // the ticket of the batch whose write failed
    std::uint64_t done_bytes = 0;
    std::uint64_t whole = 0;        // done_bytes up to the last LF stored
    own_thread worker;
};

} // namespace lexmill
