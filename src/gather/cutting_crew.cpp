// The cutting threads (gather/cutting_crew.h): one queue of jobs, one
// lock.
#include "gather/cutting_crew.h"

#include <algorithm>
#include <new>
#include <sched.h>
#include <system_error>

namespace lexmill {

crew_settings crew_settings::for_this_host()
{
    crew_settings s;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    // The main thread (reading, and cutting when it would wait) and the
    // writer take a CPU each; the one writer is the bound, so a few more
    // cutters are all it takes, and more only cost wake-ups and cache.
    s.threads = std::clamp(n - 2, 0, 4);
    return s;
}

cutting_crew::cutting_crew(crew_settings settings) : set(settings)
{
    if (set.slots <= 0)
        set.slots = 8;
}

cutting_crew::~cutting_crew()
{
    {
        std::lock_guard<std::mutex> l(lock);
        stopping = true;
    }
    posted.notify_all();
    for (own_thread& t : threads)
        t.join();
}

int cutting_crew::start()
{
    if (tried)
        return int(threads.size());
    tried = true;
    try {
        threads.reserve(std::size_t(std::max(set.threads, 0)));
        running.reserve(std::size_t(std::max(set.threads, 0)) + 1);   // the threads add to it
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int i = 0; i < set.threads; ++i) {
        try {
            threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;   // fewer threads, or none: not a failure
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    return int(threads.size());
}

void cutting_crew::post(job& j, bool ahead)
{
    {
        std::lock_guard<std::mutex> l(lock);
        j.done = false;
        if (ahead)
            queue.push_front(&j);
        else
            queue.push_back(&j);
    }
    posted.notify_one();
}

bool cutting_crew::done(const job& j)
{
    std::lock_guard<std::mutex> l(lock);
    return j.done;
}

void cutting_crew::run_front(std::unique_lock<std::mutex>& l)
{
    job* j = queue.front();
    queue.pop_front();
    running.push_back(j);
    l.unlock();
    j->run();
    l.lock();
    running.erase(std::find(running.begin(), running.end(), j));
    j->done = true;
    ++completed;
    finished.notify_all();
}

bool cutting_crew::run_one()
{
    std::unique_lock<std::mutex> l(lock);
    if (queue.empty())
        return false;
    run_front(l);
    seen = completed;   // the caller knows: it did the job
    return true;
}

void cutting_crew::wait(std::chrono::milliseconds most)
{
    std::unique_lock<std::mutex> l(lock);
    finished.wait_for(l, most, [this] { return completed != seen; });
    seen = completed;
}

void cutting_crew::withdraw(std::span<job* const> jobs)
{
    std::unique_lock<std::mutex> l(lock);
    for (job* j : jobs) {
        auto at = std::find(queue.begin(), queue.end(), j);
        if (at != queue.end()) {
            queue.erase(at);
            j->done = true;
        }
    }
    finished.wait(l, [&] {
        return std::none_of(jobs.begin(), jobs.end(), [this](job* j) {
            return std::find(running.begin(), running.end(), j) != running.end();
        });
    });
}

void cutting_crew::work()
{
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
        posted.wait(l, [this] { return stopping || !queue.empty(); });
        if (stopping)
            return;
        run_front(l);
    }
}

} // namespace lexmill
