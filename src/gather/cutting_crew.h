// The cutting threads of a run: two fewer than the CPUs the process may
// use, at most four, and none on two CPUs or one, started once a run, when
// the first dictionary with enough to share comes (gather/chunked_gather.h,
// which reserves their buffers first), and one queue of jobs for them. They are a speed-up
// only: a thread that cannot be started is not a failure. The run goes on
// with fewer, or with none (then every dictionary is cut in the main
// thread). The threads take none of the run's signals.
#pragma once

#include "base/threads.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace lexmill {

struct crew_settings {
    int threads = 0;                   // 0: every dictionary is cut in the main thread
    std::size_t chunk_size = 128 << 10;   // 0: this size
    // Chunks in flight (0: 8). More than a few only cost memory and cache:
    // the one writer is the bound, not the cutting.
    int slots = 0;
    // The chunks of a dictionary that the main thread cuts before the crew
    // takes the rest (0: the crew takes them all). A dictionary of a chunk
    // or two, most word lists, costs no hand-over to a thread and no wait
    // for one.
    int chunks_alone = 2;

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

    // Starts the threads of the settings (once: later calls start none).
    // How many run: 0 when none could be started.
    int start();
    int running_threads() const { return int(threads.size()); }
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

private:
    void work();
    // Runs the job at the front of the queue, the lock let go meanwhile.
    void run_front(std::unique_lock<std::mutex>& l);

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
