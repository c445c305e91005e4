// The background writer's thread refused: a process limit (RLIMIT_NPROC,
// as a container's pids limit does it) or an address-space limit too small
// for a thread's stack. The writes are then made in the run's own thread:
// the run completes with status 0 and the output of a complete run, the
// panel as always, and on a terminal the terminal is given back.
#include "support/pty.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::same_bytes;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

constexpr uid_t nobody = 65534;

struct words {
    std::string dictionary, gathered;
    std::int64_t lines = 0;
    explicit words(std::size_t output_bytes)
    {
        while (gathered.size() < output_bytes) {
            std::string w = "word" + std::to_string(lines++);
            dictionary += w + "\n";
            gathered += w + "\r\n";
        }
    }
};

struct refused_case {
    const char* label;
    int resource;   // RLIMIT_NPROC or RLIMIT_AS
    rlim_t limit;
    bool on_pty;
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.label; }

class refused_thread : public lxtest::temp_dir_test, public ::testing::WithParamInterface<refused_case> {};

TEST_P(refused_thread, writes_in_the_main_thread)
{
    const refused_case& c = GetParam();
    if (c.resource == RLIMIT_AS && sanitized)
        GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    // Three buffers and more: every hand-over would need the thread.
    words a(3 * (std::size_t(1) << 20) + 12345);
    tmp.write("a.txt", a.dictionary);
    // A process limit binds an ordinary user only: as root the run is made
    // as nobody, in a directory that user may write. The sanitizers' leak
    // check needs a thread of its own at the exit.
    bool as_nobody = c.resource == RLIMIT_NPROC && geteuid() == 0;
    if (as_nobody) {
        ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
    }
    std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};

    if (!c.on_pty) {
        lxtest::run_result r;
        if (as_nobody) {
            if (lxtest::run("setpriv", {.args = {"--version"}}).status != 0)
                GTEST_SKIP() << "setpriv is not available to run as another user";
            r = lxtest::run("setpriv", {.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                 lxtest::lexmill_for_anyone(), "a.txt", "out.lst"},
                                        .cwd = tmp.path(), .env = env, .limits = {{c.resource, c.limit}}});
            if (r.status != 0 && r.out.empty())
                GTEST_SKIP() << "cannot run as nobody under the limit: " << r.err;
        } else {
            r = lxtest::run_lexmill({.args = {"a.txt", "out.lst"}, .cwd = tmp.path(), .env = env,
                                    .limits = {{c.resource, c.limit}}});
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        lxtest::expected_stream want;
        want.panel();
        want.dictionary(1, 1, "a.txt", a.lines);
        want.finish();
        EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    } else {
        lxtest::pty_options opts{.args = {"a.txt", "out.lst"}, .cwd = tmp.path(), .env = {"TERM=xterm", env[0]},
                                .reply = "\x1b[3;1R", .raw_output = true, .limits = {{c.resource, c.limit}}};
        if (as_nobody) {
            opts.user = nobody;
            opts.program = lxtest::lexmill_for_anyone();
        }
        auto r = lxtest::run_on_pty(opts);
        ASSERT_FALSE(r.timed_out);
        if (r.status == 126)
            GTEST_SKIP() << "cannot run as nobody";
        EXPECT_EQ(r.status, 0) << "signal " << r.signal << ": " << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.echo && r.icanon) << "the terminal's modes were not given back";
        lxtest::vt term(25, 80);
        term.feed(lxtest::without_queries(r.bytes));
        EXPECT_EQ(term.errors(), std::vector<std::string>{});
        EXPECT_TRUE(term.cursor_visible());
        EXPECT_EQ(term.region_bottom(), 25);
        EXPECT_TRUE(term.row_text(6).find("Gathering from file 1 of 1: a.txt") != std::string::npos)
            << term.row_text(6);
    }
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), a.gathered));
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
}

INSTANTIATE_TEST_SUITE_P(fault, refused_thread,
                         ::testing::Values(refused_case{"process_limit", RLIMIT_NPROC, 1, false},
                                           refused_case{"process_limit_on_a_terminal", RLIMIT_NPROC, 1, true},
                                           refused_case{"address_space", RLIMIT_AS, 12 << 20, false},
                                           refused_case{"address_space_on_a_terminal", RLIMIT_AS, 12 << 20, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Whatever the address-space limit, once the program gets as far as its
// first text it never ends through std::terminate: memory runs out while
// the console is set up, before the trap is armed, or in the run (7, and
// "Exit with errorcode  7 " is the last text); above that the run completes,
// with or without its thread. (Below, the loader fails, or the C++ runtime
// cannot even set up its own exceptions: nothing the program can mend.)
TEST(address_space, no_limit_ends_through_std_terminate)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers need more address space than the limits leave";
    lxtest::temp_dir tmp;
    words a((std::size_t(1) << 20) + 4096);   // one hand-over
    tmp.write("a.txt", a.dictionary);
    bool reached = false;
    int out_of_memory = 0, complete = 0;
    for (rlim_t limit = 4 << 20; limit <= 16 << 20; limit += 32 << 10) {
        SCOPED_TRACE("limit " + std::to_string(limit >> 10) + " KiB");
        auto r = lxtest::run_lexmill({.args = {"a.txt", "out.lst"}, .cwd = tmp.path(), .limits = {{RLIMIT_AS, limit}}});
        reached = reached || !r.out.empty();
        if (!reached)
            continue;
        ASSERT_EQ(r.signal, 0) << r.err;
        if (r.status == 0) {
            ++complete;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(same_bytes(tmp.read("out.lst"), a.gathered));
        } else {
            ++out_of_memory;
            ASSERT_EQ(r.status, 7) << r.err;
            EXPECT_EQ(r.err, "lexmill: error 7: Out of memory\n");
            // The number may start a new stream line (the fit rule).
            std::string tail = r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 40));
            std::erase(tail, '\r');
            std::erase(tail, '\n');
            EXPECT_TRUE(tail.ends_with("Exit with errorcode  7 ")) << lxtest::escaped(tail);
        }
    }
    EXPECT_GT(out_of_memory, 0) << "no limit made memory run out";
    EXPECT_GT(complete, 0);
}

} // namespace
