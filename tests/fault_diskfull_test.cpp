// A full disk (a file-size limit, RLIMIT_FSIZE) met at every stage of a
// run: in the middle of gathering, by the buffers written at the clean-up,
// by the list file, and in the ending after an earlier failure, where it
// gets the fatal report. Whatever the stage, the output holds whole
// 512-byte blocks, each equal to the start of what a complete run writes,
// and nothing else; the list file stays.
#include "support/pty.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::crlf;
using lxtest::expectedstream;
using lxtest::samebytes;

constexpr std::size_t mib = std::size_t(1) << 20;

// A dictionary of words "<prefix><i>", one a line, and what it gathers to.
struct words {
    std::string dictionary, gathered;
    std::int64_t lines = 0;
    words(const std::string& prefix, std::size_t outputbytes)
    {
        while (gathered.size() < outputbytes) {
            std::string w = prefix + std::to_string(lines++);
            dictionary += w + "\n";
            gathered += w + "\r\n";
        }
    }
};

lxtest::runresult runlimited(const lxtest::tempdir& tmp, const std::vector<std::string>& args, rlim_t limit)
{
    return lxtest::runlexmill({.args = args, .cwd = tmp.path(), .limits = {{RLIMIT_FSIZE, limit}}});
}

// The output after a failure: the whole blocks that fitted under the
// limit, equal to the start of the complete output, and nothing else.
void wholeblocks(const std::string& file, const std::string& complete, rlim_t limit)
{
    EXPECT_EQ(file.size() % 512, 0u) << "a block cut short";
    EXPECT_EQ(file.size(), std::size_t(limit) / 512 * 512);
    EXPECT_TRUE(samebytes(file, complete.substr(0, file.size())));
}

// The last "Gathering line N" of a stream, or 0.
std::int64_t lastcount(const std::string& out)
{
    std::size_t at = out.rfind("Gathering line ");
    if (at == std::string::npos)
        return 0;
    return std::stoll("0" + out.substr(at + 15, out.find_first_not_of("0123456789", at + 15) - at - 15));
}

// The fatal report of a full disk: its text and a location of two groups
// of four upper-case hex digits.
bool isreport(const std::string& s, const std::string& after)
{
    const std::string head = "Disk full in line No line number in module LEXMILL  at address ";
    if (s.size() != head.size() + 9 + after.size() || !s.starts_with(head) || !s.ends_with(after))
        return false;
    for (std::size_t i = 0; i < 9; ++i) {
        char c = s[head.size() + i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (i == 4 ? c != ':' : !hex)
            return false;
    }
    return true;
}

class diskfull : public lxtest::tempdirtest {
protected:
    void liststays(const std::vector<std::string>& names)
    {
        ASSERT_TRUE(fs::exists(tmp / "123list.txt"));
        EXPECT_EQ(tmp.read("123list.txt"), crlf(names));
    }
};

// The limit is met by a buffer that the background writer writes while
// the next one fills: the failure is seen at the next hand-over, in the
// middle of the dictionary, and goes to the trap.
TEST_F(diskfull, inthemiddleofgathering)
{
    words a("w", 6 * mib);
    tmp.write("a.txt", a.dictionary);
    rlim_t limit = 3 * mib + 700;

    auto r = runlimited(tmp, {"a.txt", "out.lst"}, limit);

    EXPECT_EQ(r.status, 61) << r.err;
    std::int64_t shown = lastcount(r.out);
    expectedstream want;
    want.panel();
    want.file(1, 1, "a.txt");
    want.counts(shown);
    want.failure(61);
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_LT(shown, a.lines) << "the failure came only at the end";
    std::string file = tmp.read("out.lst");
    wholeblocks(file, a.gathered, limit);
    // Every record stored was shown as gathered first.
    EXPECT_GE(shown, std::int64_t(std::count(file.begin(), file.end(), '\n')));
    liststays({"a.txt"});
}

// The limit is met by a buffer handed over near the end of the first
// dictionary: no other hand-over follows in it, and the failure is raised
// before the second is opened, whatever that one would have done (been
// gathered, or failed with 75 of its own).
struct nextcase {
    const char* label;
    bool unreadable;   // the second dictionary may not be read
};

void PrintTo(const nextcase& c, std::ostream* os) { *os << c.label; }

class beforethenext : public diskfull, public ::testing::WithParamInterface<nextcase> {};

TEST_P(beforethenext, dictionaryisopened)
{
    const nextcase& c = GetParam();
    words a("w", 2 * mib + 512 * 1024);
    tmp.write("a.txt", a.dictionary);
    fs::path b = tmp.write("b.txt", "bee\n");
    rlim_t limit = 1536 * 1024;
    std::vector<std::string> args = {"?.txt", "out.lst"};
    lxtest::runresult r;
    if (c.unreadable && geteuid() == 0) {
        // Root reads everything: the run is made as the user nobody.
        if (lxtest::run("setpriv", {.args = {"--version"}}).status != 0)
            GTEST_SKIP() << "setpriv is not available to run as another user";
        ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod(b.c_str(), 0), 0);
        r = lxtest::run("setpriv", {.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             lxtest::lexmillpath(), "?.txt", "out.lst"},
                                    .cwd = tmp.path(), .limits = {{RLIMIT_FSIZE, limit}}});
        if (r.out.empty())
            GTEST_SKIP() << "cannot run as nobody: " << r.err;
    } else {
        if (c.unreadable) {
            ASSERT_EQ(chmod(b.c_str(), 0), 0);
        }
        r = runlimited(tmp, args, limit);
    }

    EXPECT_EQ(r.status, 61) << r.err;
    expectedstream want;
    want.panel();
    want.dictionary(1, 2, "a.txt", a.lines);
    want.file(2, 2, "b.txt");
    want.failure(61);
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    wholeblocks(tmp.read("out.lst"), a.gathered, limit);
    liststays({"a.txt", "b.txt"});
}

INSTANTIATE_TEST_SUITE_P(fault, beforethenext,
                         ::testing::Values(nextcase{"readable", false}, nextcase{"unreadable", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The limit is met only by what is written when the run closes the output
// in its normal clean-up: the close is part of the run, so the failure is
// trapped like any other. The gathering itself is complete on the screen.
struct closecase {
    const char* label;
    std::size_t output;                  // bytes a complete run writes
    std::function<rlim_t(std::size_t)> limit;
};

void PrintTo(const closecase& c, std::ostream* os) { *os << c.label; }

class atclose : public diskfull, public ::testing::WithParamInterface<closecase> {};

TEST_P(atclose, istrappedlikeanyfailure)
{
    const closecase& c = GetParam();
    words a("a", c.output / 2), b("b", c.output - c.output / 2);
    tmp.write("a.txt", a.dictionary);
    tmp.write("b.txt", b.dictionary);
    std::string complete = a.gathered + b.gathered;
    rlim_t limit = c.limit(complete.size());

    auto r = runlimited(tmp, {"?.txt", "out.lst"}, limit);

    EXPECT_EQ(r.status, 61) << r.err;
    expectedstream want;
    want.panel();
    want.dictionary(1, 2, "a.txt", a.lines);
    want.dictionary(2, 2, "b.txt", b.lines);
    want.failure(61);
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_EQ(r.out.find("Disk full"), std::string::npos);
    wholeblocks(tmp.read("out.lst"), complete, limit);
    liststays({"a.txt", "b.txt"});
}

const closecase closecases[] = {
    // The last buffer, written by the close itself, is one byte too long.
    {"lastbytebeyond", 2 * mib + 300 * 1024, [](std::size_t n) { return rlim_t(n - 1); }},
    {"lastblockbeyond", 2 * mib + 300 * 1024, [](std::size_t n) { return rlim_t(n - 600); }},
    // A small output: only the close writes, and fails at once.
    {"smalloutput", 5000, [](std::size_t) { return rlim_t(1000); }},
    // The last full buffer, handed over before the end, fails in the
    // background; only the close learns of it.
    {"lasthandedover", 2 * mib + 300 * 1024, [](std::size_t) { return rlim_t(2 * mib - 100); }},
};

INSTANTIATE_TEST_SUITE_P(fault, atclose, ::testing::ValuesIn(closecases),
                         [](const auto& info) { return std::string(info.param.label); });

// A limit of exactly the output's size is no failure.
TEST_F(diskfull, alimitofexactlytheoutputsizeisenough)
{
    words a("w", 2 * mib + 12345);
    tmp.write("a.txt", a.dictionary);
    auto r = runlimited(tmp, {"a.txt", "out.lst"}, rlim_t(a.gathered.size()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samebytes(tmp.read("out.lst"), a.gathered));
    expectedstream want;
    want.panel();
    want.dictionary(1, 1, "a.txt", a.lines);
    want.finish();
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
}

// A failure of the ending itself, after an earlier failure went to the
// trap: the ending closes the output with its pending buffer, which does
// not fit under the limit. That failure is not trapped again: it gets the
// fatal report after the trap's row, and its number is the exit status.
struct endingcase {
    const char* label;
    std::string name;         // the second dictionary
    std::string dictionary;   // its bytes
    int first;                // the trapped failure
    bool shown;               // whether its lines are counted before the failure
};

void PrintTo(const endingcase& c, std::ostream* os) { *os << c.label; }

class intheending : public diskfull, public ::testing::WithParamInterface<endingcase> {};

TEST_P(intheending, getsthefatalreport)
{
    const endingcase& c = GetParam();
    words a("w", 10000);
    tmp.write("a.txt", a.dictionary);
    tmp.write(c.name, c.dictionary);
    std::string complete = a.gathered + (c.shown ? "before\r\n" : "");
    rlim_t limit = 4096;

    auto r = runlimited(tmp, {"*.txt", "out.lst"}, limit);

    EXPECT_EQ(r.status, 61) << r.err;
    expectedstream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", a.lines);
    want.file(2, 3, c.name);
    if (c.shown)
        want.counts(1);
    want.failure(c.first);
    want.line("");
    std::string head = want.bytes();
    ASSERT_TRUE(samebytes(r.out.substr(0, head.size()), head));
    std::string report = r.out.substr(std::min(head.size(), r.out.size()));
    EXPECT_TRUE(isreport(report, "\r\n")) << lxtest::escaped(report);
    wholeblocks(tmp.read("out.lst"), complete, limit);
    liststays({"123list.txt", "a.txt", c.name});
}

const endingcase endingcases[] = {
    // A line of 32,768 bytes: error 5, after one line of its own.
    {"lineoflongesttextplusone", "b.txt", "before\n" + std::string(32768, 'L') + "\n", 5, true},
    // A name that cannot be opened: error 64.
    {"namewithacontrolbyte", "b\x01.txt", "never\n", 64, false},
};

INSTANTIATE_TEST_SUITE_P(fault, intheending, ::testing::ValuesIn(endingcases),
                         [](const auto& info) { return std::string(info.param.label); });

// On a terminal the fatal report waits for a key, then gives the terminal
// back as it was.
TEST_F(diskfull, fatalreportonaterminalwaitsforakey)
{
    words a("w", 10000);
    tmp.write("a.txt", a.dictionary);
    tmp.write("b.txt", std::string(40000, 'L'));
    auto r = lxtest::runonpty({.args = {"*.txt", "out.lst"}, .cwd = tmp.path(), .env = {"TERM=xterm"},
                               .reply = "\x1b[3;1R", .rawoutput = true,
                               .limits = {{RLIMIT_FSIZE, 4096}}, .keys = {{"system", "x"}}});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.status, 61) << r.err;
    EXPECT_TRUE(r.echo && r.icanon) << "the terminal's modes were not given back";
    EXPECT_EQ(lxtest::foreignsequences(r.bytes), std::vector<std::string>{});
    lxtest::vt term(25, 80);
    term.feed(lxtest::withoutqueries(r.bytes));
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    auto row = [&](int n) {
        std::string s = term.rowtext(n, ' ');
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(row(1), "Exit with errorcode  5");
    EXPECT_TRUE(isreport(row(2), "")) << row(2);
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(4), "Hit any key to return to system");
    EXPECT_EQ(term.row(), 5);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursorvisible());
    EXPECT_EQ(term.regionbottom(), 25);
    wholeblocks(tmp.read("out.lst"), a.gathered, 4096);
}

// The list file itself does not fit: the run fails before the panel,
// leaves no temporary file, and an older list file is left as it was.
TEST_F(diskfull, listfiledoesnotfit)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back(tmp.write("dictionary" + std::to_string(100 + i) + ".txt", "word\n").filename());
    tmp.write("123list.txt", "stale.txt\r\n");
    auto r = runlimited(tmp, {"*.txt", "out.lst"}, 200);
    EXPECT_EQ(r.status, 61) << r.err;
    expectedstream want;
    want.failure(61);
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_EQ(tmp.read("123list.txt"), "stale.txt\r\n");
    names.push_back("123list.txt");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(lxtest::entries(tmp.path()), names);
}

} // namespace
