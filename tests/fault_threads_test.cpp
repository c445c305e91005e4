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
using lxtest::samebytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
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
    explicit words(std::size_t outputbytes)
    {
        while (gathered.size() < outputbytes) {
            std::string w = "word" + std::to_string(lines++);
            dictionary += w + "\n";
            gathered += w + "\r\n";
        }
    }
};

struct refusedcase {
    const char* label;
    int resource;   // RLIMIT_NPROC or RLIMIT_AS
    rlim_t limit;
    bool onpty;
};

void PrintTo(const refusedcase& c, std::ostream* os) { *os << c.label; }

class refusedthread : public lxtest::tempdirtest, public ::testing::WithParamInterface<refusedcase> {};

TEST_P(refusedthread, writesinthemainthread)
{
    const refusedcase& c = GetParam();
    if (c.resource == RLIMIT_AS && sanitized)
        GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    // Three buffers and more: every hand-over would need the thread.
    words a(3 * (std::size_t(1) << 20) + 12345);
    tmp.write("a.txt", a.dictionary);
    // A process limit binds an ordinary user only: as root the run is made
    // as nobody, in a directory that user may write. The sanitizers' leak
    // check needs a thread of its own at the exit.
    bool asnobody = c.resource == RLIMIT_NPROC && geteuid() == 0;
    if (asnobody) {
        ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
    }
    std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};

    if (!c.onpty) {
        lxtest::runresult r;
        if (asnobody) {
            if (lxtest::run("setpriv", {.args = {"--version"}}).status != 0)
                GTEST_SKIP() << "setpriv is not available to run as another user";
            r = lxtest::run("setpriv", {.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                 lxtest::lexmillpath(), "a.txt", "out.lst"},
                                        .cwd = tmp.path(), .env = env, .limits = {{c.resource, c.limit}}});
            if (r.status != 0 && r.out.empty())
                GTEST_SKIP() << "cannot run as nobody under the limit: " << r.err;
        } else {
            r = lxtest::runlexmill({.args = {"a.txt", "out.lst"}, .cwd = tmp.path(), .env = env,
                                    .limits = {{c.resource, c.limit}}});
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        lxtest::expectedstream want;
        want.panel();
        want.dictionary(1, 1, "a.txt", a.lines);
        want.finish();
        EXPECT_TRUE(samebytes(r.out, want.bytes()));
    } else {
        lxtest::ptyoptions opts{.args = {"a.txt", "out.lst"}, .cwd = tmp.path(), .env = {"TERM=xterm", env[0]},
                                .reply = "\x1b[3;1R", .rawoutput = true, .limits = {{c.resource, c.limit}}};
        if (asnobody)
            opts.user = nobody;
        auto r = lxtest::runonpty(opts);
        ASSERT_FALSE(r.timedout);
        if (r.status == 126)
            GTEST_SKIP() << "cannot run as nobody";
        EXPECT_EQ(r.status, 0) << "signal " << r.signal << ": " << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.echo && r.icanon) << "the terminal's modes were not given back";
        lxtest::vt term(25, 80);
        term.feed(lxtest::withoutqueries(r.bytes));
        EXPECT_EQ(term.errors(), std::vector<std::string>{});
        EXPECT_TRUE(term.cursorvisible());
        EXPECT_EQ(term.regionbottom(), 25);
        EXPECT_TRUE(term.rowtext(6).find("Gathering from file 1 of 1: a.txt") != std::string::npos)
            << term.rowtext(6);
    }
    EXPECT_TRUE(samebytes(tmp.read("out.lst"), a.gathered));
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
}

INSTANTIATE_TEST_SUITE_P(fault, refusedthread,
                         ::testing::Values(refusedcase{"processlimit", RLIMIT_NPROC, 1, false},
                                           refusedcase{"processlimitonaterminal", RLIMIT_NPROC, 1, true},
                                           refusedcase{"addressspace", RLIMIT_AS, 12 << 20, false},
                                           refusedcase{"addressspaceonaterminal", RLIMIT_AS, 12 << 20, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Whatever the address-space limit, once the program gets as far as its
// first text it never ends through std::terminate: memory runs out while
// the console is set up, before the trap is armed, or in the run (7, and
// "Exit with errorcode  7 " is the last text); above that the run completes,
// with or without its thread. (Below, the loader fails, or the C++ runtime
// cannot even set up its own exceptions: nothing the program can mend.)
TEST(addressspace, nolimitendsthroughstdterminate)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers need more address space than the limits leave";
    lxtest::tempdir tmp;
    words a((std::size_t(1) << 20) + 4096);   // one hand-over
    tmp.write("a.txt", a.dictionary);
    bool reached = false;
    int outofmemory = 0, complete = 0;
    for (rlim_t limit = 4 << 20; limit <= 16 << 20; limit += 32 << 10) {
        SCOPED_TRACE("limit " + std::to_string(limit >> 10) + " KiB");
        auto r = lxtest::runlexmill({.args = {"a.txt", "out.lst"}, .cwd = tmp.path(), .limits = {{RLIMIT_AS, limit}}});
        reached = reached || !r.out.empty();
        if (!reached)
            continue;
        ASSERT_EQ(r.signal, 0) << r.err;
        if (r.status == 0) {
            ++complete;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(samebytes(tmp.read("out.lst"), a.gathered));
        } else {
            ++outofmemory;
            ASSERT_EQ(r.status, 7) << r.err;
            EXPECT_EQ(r.err, "lexmill: error 7: Out of memory\n");
            // The number may start a new stream line (the fit rule).
            std::string tail = r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 40));
            std::erase(tail, '\r');
            std::erase(tail, '\n');
            EXPECT_TRUE(tail.ends_with("Exit with errorcode  7 ")) << lxtest::escaped(tail);
        }
    }
    EXPECT_GT(outofmemory, 0) << "no limit made memory run out";
    EXPECT_GT(complete, 0);
}

} // namespace
