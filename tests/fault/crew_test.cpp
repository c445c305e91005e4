// The cutting crew against the cutting in one thread, both as the built
// program: a run on every CPU this test may use (a crew of threads) and
// one on two of them (none). Under a write that fails (a file-size limit,
// an output FIFO whose reader leaves) both show the same stream, leave the
// same output and fail the same way, also where a process limit leaves
// few threads. Under an address-space limit, every limit from the smallest
// at which a run in one thread completes upward completes too, with the
// same bytes: a crew that does not fit is not set up.
#include "base/threads.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::same_bytes;

constexpr std::size_t mib = std::size_t(1) << 20;

// Words of 1 to 20 bytes with LF, CR LF or CR after them, a comment and an
// empty line now and then: comments are counted, not written, so the
// counts and the bytes part ways.
std::string dictionary_of(std::size_t bytes, unsigned seed)
{
    std::string d;
    std::uint32_t x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    for (std::size_t i = 0; d.size() < bytes; ++i) {
        std::uint32_t k = next();
        if (k % 29 == 0)
            d += "#note " + std::to_string(i);
        else if (k % 31 == 0)
            d += "";
        else
            d += "w" + std::to_string(i).substr(0, 1 + next() % 8) + std::string(next() % 12, char('a' + k % 26));
        d += k % 3 == 0 ? "\r\n" : k % 3 == 1 ? "\n" : "\r";
    }
    return d;
}

// The CPUs this test may use.
std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set))
                cpus.push_back(i);
    }
    return cpus;
}

// While in scope, this thread (and every program it starts) runs on the
// first two CPUs it may use: a run there has no crew.
class on_two_cpus {
public:
    on_two_cpus()
    {
        CPU_ZERO(&old);
        sched_getaffinity(0, sizeof old, &old);
        std::vector<int> cpus = allowed_cpus();
        cpu_set_t two;
        CPU_ZERO(&two);
        for (std::size_t i = 0; i < 2 && i < cpus.size(); ++i)
            CPU_SET(cpus[i], &two);
        sched_setaffinity(0, sizeof two, &two);
    }
    ~on_two_cpus() { sched_setaffinity(0, sizeof old, &old); }
    on_two_cpus(const on_two_cpus&) = delete;
    on_two_cpus& operator=(const on_two_cpus&) = delete;

private:
    cpu_set_t old;
};

// ------------------------------------------------------------ a failing output

struct failing_case {
    const char* label;
    rlim_t file_size;           // RLIMIT_FSIZE, or 0: the output is a FIFO
    std::size_t reader_takes;   // what the FIFO's reader reads before it leaves
    rlim_t processes = 0;       // RLIMIT_NPROC (the run's threads count), or 0
};

// A user of the run's own, so that no other test's processes count against
// its process limit (a process limit does not bind root).
constexpr uid_t run_user = 64917;

void PrintTo(const failing_case& c, std::ostream* os) { *os << c.label; }

struct failed_run {
    lxtest::run_result r;
    std::string output;   // the output file, or what the FIFO's reader got
};

failed_run run_failing(const lxtest::temp_dir& tmp, const failing_case& c)
{
    failed_run f;
    if (c.file_size) {
        fs::remove(tmp / "out.txt");
        std::vector<lxtest::rlimit_option> limits = {{RLIMIT_FSIZE, c.file_size}};
        if (c.processes) {
            limits.push_back({RLIMIT_NPROC, c.processes});
            std::string user = std::to_string(run_user);
            f.r = lxtest::run("setpriv", {.args = {"--reuid=" + user, "--regid=" + user, "--clear-groups",
                                                   lxtest::lexmill_path(), "a.dic", "out.txt"},
                                          .cwd = tmp.path(), .limits = limits});
        } else {
            f.r = lxtest::run_lexmill({.args = {"a.dic", "out.txt"}, .cwd = tmp.path(), .limits = limits});
        }
        f.output = tmp.read("out.txt");
        return f;
    }
    fs::path fifo = tmp / "out.fifo";
    fs::remove(fifo);
    if (mkfifo(fifo.c_str(), 0644) != 0)
        throw std::runtime_error("mkfifo failed");
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        std::string got(c.reader_takes, '\0');
        std::size_t n = 0;
        while (n < got.size()) {
            ssize_t k = read(fd, got.data() + n, got.size() - n);
            if (k <= 0)
                break;
            n += std::size_t(k);
        }
        got.resize(n);
        f.output = got;
        close(fd);
    });
    f.r = lxtest::run_lexmill({.args = {"a.dic", "out.fifo"}, .cwd = tmp.path()});
    reader.join();
    return f;
}

class failed_write : public lxtest::temp_dir_test, public ::testing::WithParamInterface<failing_case> {};

TEST_P(failed_write, the_crew_shows_what_one_thread_shows)
{
    if (allowed_cpus().size() < 3)
        GTEST_SKIP() << "a crew needs three CPUs or more; this test may use " << allowed_cpus().size();
    const failing_case& c = GetParam();
    if (c.processes) {
        if (geteuid() != 0)
            GTEST_SKIP() << "a process limit is tried as a user of its own, which takes root";
        if (lxtest::run("setpriv", {.args = {"--version"}}).status != 0)
            GTEST_SKIP() << "setpriv is not available to run as another user";
        ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
    }
    tmp.write("a.dic", dictionary_of(9 * mib, 16));
    failed_run crew = run_failing(tmp, c);
    failed_run one;
    {
        on_two_cpus pinned;
        one = run_failing(tmp, c);
    }
    ASSERT_FALSE(one.r.timed_out || crew.r.timed_out);
    EXPECT_NE(one.r.status, 0) << "the run did not fail";
    EXPECT_EQ(crew.r.status, one.r.status) << crew.r.err;
    EXPECT_EQ(crew.r.err, one.r.err);
    EXPECT_TRUE(same_bytes(crew.r.out, one.r.out)) << "the stream";
    EXPECT_TRUE(same_bytes(crew.output, one.output)) << "the output";
}

INSTANTIATE_TEST_SUITE_P(
    fault, failed_write,
    ::testing::Values(failing_case{"file_size_limit_in_a_batch", 5'120'000, 0},
                      failing_case{"file_size_limit_at_a_batch_end", 3 * mib, 0},
                      failing_case{"file_size_limit_in_the_first_batch", 100, 0},
                      // Threads for the writer and one more: the writer
                      // keeps its own, which sets where the failure shows.
                      failing_case{"file_size_and_process_limits", 5'120'000, 0, 3},
                      failing_case{"fifo_reader_leaves_at_once", 0, 100},
                      failing_case{"fifo_reader_leaves_after_two_batches", 0, 2 * mib + 100}),
    [](const auto& info) { return std::string(info.param.label); });

// ------------------------------------------------------------ address space

// From the smallest limit at which a run in one thread completes, a sweep
// of limits upward, finer where the writer's thread and then the crew
// begin to fit: each run completes, with the bytes and the stream of a
// run without a limit. Those that do not are listed as a table.
TEST(address_space, every_limit_a_run_in_one_thread_fits_in_completes)
{
    if (lexmill::sanitized_build)
        GTEST_SKIP() << "the sanitizers need more address space than the limits leave";
    lxtest::temp_dir tmp;
    tmp.write("a.dic", dictionary_of(4 * mib, 7));
    tmp.write("b.dic", dictionary_of(300000, 8));
    auto run_at = [&](rlim_t limit) {
        std::vector<lxtest::rlimit_option> limits;
        if (limit)
            limits.push_back({RLIMIT_AS, limit});
        return lxtest::run_lexmill({.args = {"*.dic", "out.txt"}, .cwd = tmp.path(), .limits = limits});
    };
    lxtest::run_result want = run_at(0);
    ASSERT_EQ(want.status, 0) << want.err;
    std::string gathered = tmp.read("out.txt");

    rlim_t smallest = 0;
    {
        on_two_cpus pinned;
        for (rlim_t limit = 4 << 20; limit <= 64 << 20 && !smallest; limit += 128 << 10) {
            if (run_at(limit).status == 0)
                smallest = limit;
        }
    }
    ASSERT_NE(smallest, 0u) << "no limit up to 64 MiB lets a run in one thread complete";

    std::vector<rlim_t> limits;
    // Finely just above the smallest, where what one thread needs and what
    // a second one takes meet; then coarser.
    for (rlim_t k = 0; k < 2 << 20; k += 32 << 10)
        limits.push_back(smallest + k);
    for (rlim_t k = 2 << 20; k <= 24 << 20; k += 256 << 10)
        limits.push_back(smallest + k);
    for (rlim_t k = 26 << 20; k <= 64 << 20; k += 2 << 20)
        limits.push_back(smallest + k);
    for (rlim_t l : {rlim_t(128) << 20, rlim_t(512) << 20})
        limits.push_back(l);
    std::ostringstream table;
    int bad = 0;
    for (rlim_t limit : limits) {
        lxtest::run_result r = run_at(limit);
        bool same = r.status == 0 && r.err.empty() && r.out == want.out && tmp.read("out.txt") == gathered;
        if (!same) {
            ++bad;
            table << "  " << (limit >> 10) << " KiB: status " << r.status << ", " << r.err;
            if (r.status == 0)
                table << "(other bytes)";
            table << "\n";
        }
    }
    EXPECT_EQ(bad, 0) << "a run in one thread completes at " << (smallest >> 10)
                      << " KiB; these limits above it did not give the bytes of a run without a limit:\n"
                      << table.str();
}

} // namespace
