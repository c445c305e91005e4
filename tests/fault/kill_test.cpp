// SIGKILL in the middle of a large gathering (about 100 MiB of
// dictionaries): nothing is cleaned up, and the output file holds a clean
// beginning of the complete run's output all the same, in whole blocks of
// 512 bytes: the batches reach the file in order and whole, and no byte
// of an old output is left behind the new ones. The kills land at moments
// spread over the run; every outcome is checked, whenever it landed
// (before the output is opened, while it is written, after the run's
// end). Then the same with a standard output that nobody reads, where the
// run is held in a write to it when the kill comes.
#include "support/launch.h"
#include "support/reference.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t mib = std::size_t(1) << 20;

// Four dictionaries of 24 MiB: short lines and long ones, every kind of
// line end, empty lines and comments; and what the run gathers of them.
struct dictionary_set {
    std::vector<std::string> dicts;
    std::string gathered;

    dictionary_set(int files, std::size_t each)
    {
        std::mt19937_64 rng(8128);
        std::string pool(8192, ' ');
        for (char& c : pool)
            c = char('!' + rng() % 94);
        static const char* const ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
        for (int f = 0; f < files; ++f) {
            std::string d;
            d.reserve(each + 4096);
            while (d.size() < each) {
                std::uint64_t r = rng();
                std::size_t len = r % 8 == 0 ? 200 + (r >> 8) % 1800 : 1 + (r >> 8) % 60;
                d.append(pool, (r >> 24) % (pool.size() - len), len);
                d += ends[(r >> 40) % 5];
            }
            gathered += lxtest::reference_gather(d).output;
            dicts.push_back(std::move(d));
        }
    }
};

class killed_run : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        set = new dictionary_set(4, 24 * mib);
        dir = new lxtest::temp_dir;
        for (std::size_t i = 0; i < set->dicts.size(); ++i)
            dir->write("d" + std::to_string(i + 1) + ".txt", set->dicts[i]);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        delete set;
        dir = nullptr;
        set = nullptr;
    }

    // The output of an earlier run, or none, before the next run.
    static void fresh_output(const std::optional<std::string>& old)
    {
        fs::remove(*dir / "out.lst");
        fs::remove(*dir / "123list.txt");   // a killed run leaves its list file
        if (old)
            dir->write("out.lst", *old);
    }

    // Starts the run with standard output on out; it is SIGKILLed after
    // delay_ms (when it is still there). The wait status.
    static int run_killed(int out, long long delay_ms)
    {
        lxtest::exec_line line("lexmill", {"d?.txt", "out.lst"}, {"ASAN_OPTIONS=detect_leaks=0"});
        std::string where = dir->path().string();
        pid_t pid = fork();
        if (pid == 0) {
            lxtest::child_signal_defaults();
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(out, 1);
            dup2(null, 2);
            if (chdir(where.c_str()) != 0)
                _exit(127);
            execve(lxtest::lexmill_path(), line.argv(), line.envp());
            _exit(127);
        }
        if (pid < 0)
            return -1;
        struct timespec pause = {time_t(delay_ms / 1000), long(delay_ms % 1000) * 1'000'000};
        nanosleep(&pause, nullptr);
        kill(pid, SIGKILL);
        int ws = 0;
        waitpid(pid, &ws, 0);
        return ws;
    }

    // The output file's bytes, "" when there is none (read in one go: a
    // hundred mebibytes again and again).
    static std::string output_bytes()
    {
        std::string bytes;
        int fd = open((*dir / "out.lst").c_str(), O_RDONLY);
        if (fd < 0)
            return bytes;
        struct stat st;
        if (fstat(fd, &st) == 0)
            bytes.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        for (ssize_t n; got < bytes.size() && (n = read(fd, bytes.data() + got, bytes.size() - got)) > 0;)
            got += std::size_t(n);
        bytes.resize(got);
        close(fd);
        return bytes;
    }

    // What a killed run leaves in the output: the old output untouched, or
    // a beginning of the complete run's in whole blocks, or all of it (a
    // run killed in its ending, or one that ended before the kill).
    static void check_output(int ws, const std::optional<std::string>& old)
    {
        std::string got = output_bytes();
        if (WIFEXITED(ws)) {
            ASSERT_EQ(WEXITSTATUS(ws), 0) << "the run ended before the kill, but failed";
            EXPECT_TRUE(lxtest::same_bytes(got, set->gathered)) << "the run ended before the kill";
            return;
        }
        ASSERT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) << "wait status " << ws;
        if ((old && got == *old) || got == set->gathered)
            return;   // killed before the output was cut, or after it was complete
        EXPECT_EQ(got.size() % 512, 0u) << got.size() << " bytes, not whole blocks";
        ASSERT_LE(got.size(), set->gathered.size());
        EXPECT_TRUE(lxtest::same_bytes(got, std::string_view(set->gathered).substr(0, got.size())))
            << "not a beginning of the complete output";
    }

    static dictionary_set* set;
    static lxtest::temp_dir* dir;
};

dictionary_set* killed_run::set = nullptr;
lxtest::temp_dir* killed_run::dir = nullptr;

TEST_F(killed_run, leaves_a_clean_beginning_in_whole_blocks)
{
    // The complete run, for how long one takes (where the kills go, never
    // a limit) and the bytes it gathers.
    fresh_output(std::nullopt);
    long long began = lxtest::now_ms();
    lxtest::run_result whole = lxtest::run_lexmill(
        {.args = {"d?.txt", "out.lst"}, .cwd = dir->path(), .out_file = "/dev/null", .timeout_ms = 240000});
    long long took = std::max(lxtest::now_ms() - began, 20LL);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_TRUE(lxtest::same_bytes(output_bytes(), set->gathered));

    // Sixteen kills, one in each sixteenth of the run and a little past
    // its end; every other run finds an old output of other bytes, longer
    // than the new one, so that none of it may stay behind the new bytes.
    std::mt19937_64 rng(std::random_device{}());
    const std::string old_bytes(set->gathered.size() + 3 * mib + 100, 'Z');
    int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    constexpr int kills = 16;
    for (int k = 0; k < kills; ++k) {
        long long delay = (took * 11 / 10) * k / kills + std::int64_t(rng() % std::uint64_t(took * 11 / 10 / kills + 1));
        std::optional<std::string> old;
        if (k % 2)
            old = old_bytes;
        SCOPED_TRACE("killed after " + std::to_string(delay) + " ms of a run of " + std::to_string(took) + " ms"
                     + (old ? ", over an old output" : ""));
        fresh_output(old);
        int ws = run_killed(null, delay);
        ASSERT_NE(ws, -1) << "cannot fork";
        check_output(ws, old);
    }
    close(null);
}

// Standard output a pipe that the test holds open and never reads: the
// run is soon held in a write to it, with batches of the output written or
// in flight behind it.
TEST_F(killed_run, held_by_a_standard_output_nobody_reads)
{
    std::mt19937_64 rng(std::random_device{}());
    for (int k = 0; k < 4; ++k) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        (void)fcntl(p[1], F_SETPIPE_SZ, int(mib));   // the run goes further before it is held
        long long delay = std::int64_t(rng() % 300);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
        fresh_output(std::nullopt);
        int ws = run_killed(p[1], delay);
        ASSERT_NE(ws, -1) << "cannot fork";
        close(p[0]);
        close(p[1]);
        ASSERT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) << "wait status " << ws;
        check_output(ws, std::nullopt);
    }
}

} // namespace
