// The cutting threads of a run, and the buffers of the chunks they cut
// (gather/chunked_gather.h uses both): set up when the first dictionary
// is cut in chunks, two fewer than the CPUs the process may use, at most
// four, and none on two CPUs or one. They are a speed-up only: the
// buffers are reserved before a thread starts, and only while the room is
// there for them and for what the rest of the run takes; a thread that
// cannot be started is not a failure either. The run goes on with fewer,
// or with none (then every dictionary is cut in the main thread,
// gather/gatherer.cpp). The threads take none of the run's signals.
#pragma once

#include "base/failure.h"
#include "base/page_buffer.h"
#include "base/threads.h"
#include "gather/chunk_cut.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lexmill {

struct crew_settings {
    int threads = 0;                   // 0: every dictionary is cut in the main thread
    std::size_t chunk_size = 128 << 10;
    // Chunks in flight (0: 8). More than a few only cost memory and cache:
    // the one writer is the bound, not the cutting.
    int slots = 0;

    // Two fewer threads than the CPUs this process may use, at most four.
    static crew_settings for_this_host();
};

class cutting_crew {
public:
    // Something a thread does: run() on a thread of the crew, then done.
    class job {
    public:
        virtual void run() = 0;

    protected:
        ~job() = default;

    private:
        friend class cutting_crew;
        bool done = true;   // guarded by the crew's lock
    };

    explicit cutting_crew(crew_settings settings);
    ~cutting_crew();
    cutting_crew(const cutting_crew&) = delete;
    cutting_crew& operator=(const cutting_crew&) = delete;

    // Sets the crew up the first time it is asked: its buffers (the count
    // texts' too, with_texts) reserved while the room is there for them,
    // their threads and the rest of the run, then the threads started.
    // How many threads run: 0 without the room or without a thread, and
    // then no buffer is held.
    int ready(bool with_texts = false);
    const crew_settings& settings() const { return set; }

    // Queues j (not queued already), behind the jobs before it, or with
    // ahead, in front of them.
    void post(job& j, bool ahead = false);
    bool done(const job& j);
    // Runs the job at the front of the queue in the caller's thread, if
    // there is one: a thread that would wait helps instead.
    bool run_one();
    // Waits until a job is done since the last wait, or for at most this long.
    void wait(std::chrono::milliseconds most);
    // Takes these jobs out of the queue, and waits for those a thread is
    // running, so that none of them touches its memory any more.
    void withdraw(std::span<job* const> jobs);

    // The buffers, set up by ready() and kept from one dictionary to the
    // next: a large allocation per chunk would cost more than the cutting.
    // A chunk's bytes have 64 readable bytes behind them; its records have
    // room in front of them for the line that crosses into the chunk.
    static constexpr std::size_t front_room = (max_text + 2 + page_size - 1) / page_size * page_size;
    std::size_t chunk_bytes() const { return set.chunk_size + 64; }
    std::size_t texts_bytes() const { return 3 * set.chunk_size + 64; }
    std::size_t record_bytes() const { return front_room + records_room(set.chunk_size); }
    std::vector<page_buffer> chunks;          // the chunks' bytes, one a slot
    std::vector<page_buffer> texts;           // their count texts, one a slot (when asked)
    struct record_buffer {
        std::shared_ptr<char[]> bytes;        // also held by the output's writer until written
        std::uint64_t ticket = 0;             // its piece's ticket, once handed over
    };
    // Three a slot: one in the slot, two for the writer's batches (the one
    // being written and the one filling). Never more: when the writer
    // would hold too many, a chunk's records are copied into its batch.
    std::vector<record_buffer> records;

private:
    void work();
    // Runs the job at the front of the queue, the lock let go meanwhile.
    void run_front(std::unique_lock<std::mutex>& l);
    bool reserve(bool with_texts);

    crew_settings set;
    bool tried = false;
    std::mutex lock;
    std::condition_variable posted;
    std::condition_variable finished;
    std::deque<job*> queue;
    std::vector<job*> running;
    std::uint64_t completed = 0;
    std::uint64_t seen = 0;
    bool stopping = false;
    std::vector<own_thread> threads;
};

} // namespace lexmill
