// End to end: runs that fail. Every failure goes to the one trap: standard
// output ends with "Exit with errorcode " and " N ", the exit status is N,
// the list file stays, and the output keeps what was written before.
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::crlf;
using lxtest::expectedstream;
using lxtest::lexmillin;
using lxtest::samebytes;

// Outputs that cannot be opened: the panel is drawn, then the trap.
struct outputcase {
    const char* label;
    std::vector<std::string> args;
    int error;
};

void PrintTo(const outputcase& c, std::ostream* os) { *os << c.label; }

class badoutput : public lxtest::tempdirtest, public ::testing::WithParamInterface<outputcase> {};

TEST_P(badoutput, trapsafterthepanel)
{
    const outputcase& c = GetParam();
    tmp.write("a.txt", "a\n");
    fs::create_directory(tmp / "sub");
    fs::create_symlink("123list.txt", tmp / "list.lnk");

    auto r = lexmillin(tmp.path(), c.args);

    EXPECT_EQ(r.status, c.error) << r.err;
    expectedstream want;
    want.panel();
    want.failure(c.error);
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    // The list file stays, as it was written: the output never replaced it.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / "123list.txt")));
    EXPECT_EQ(tmp.read("123list.txt"), crlf({"123list.txt", "a.txt"}));
    EXPECT_EQ(tmp.read("a.txt"), "a\n");
    EXPECT_TRUE(fs::is_directory(tmp / "sub"));
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

const outputcase outputcases[] = {
    {"directory", {"*.txt", "sub"}, 75},
    {"directorywithslash", {"*.txt", "sub/"}, 75},
    {"currentdirectory", {"*.txt", "."}, 75},
    {"missingdirectory", {"*.txt", "missing/all.txt"}, 76},
    {"listfile", {"*.txt", "123list.txt"}, 55},
    {"listfileuppercase", {"*.txt", "123LIST.TXT"}, 55},
    {"listfilemixedcase", {"*.txt", "123List.Txt"}, 55},
    {"listfiledotslash", {"*.txt", "./123list.txt"}, 55},
    {"listfilethroughparent", {"*.txt", "sub/../123list.txt"}, 55},
    {"listfilesymlink", {"*.txt", "list.lnk"}, 55},
    {"outputbeginswithablank", {"*.txt  all.txt"}, 64},
    // The kernel finds no "missing" to go up from.
    {"listfilethroughamissingdirectory", {"*.txt", "missing/../123list.txt"}, 76},
    {"wildcardoutput", {"*.txt", "all*.txt"}, 64},
    {"controlbyteoutput", {"*.txt", "a\tb"}, 64},
    {"aboveroot", {"*.txt", "/../x"}, 64},
    {"devicewithoutdriver", {"*.txt", "LPT1:"}, 68},
};

INSTANTIATE_TEST_SUITE_P(e2e, badoutput, ::testing::ValuesIn(outputcases),
                         [](const auto& info) { return std::string(info.param.label); });

// A listed name that cannot be opened stops the run there: what came before
// is in the output.
struct namecase {
    const char* label;
    std::string name;
    int error;
};

void PrintTo(const namecase& c, std::ostream* os) { *os << c.label; }

class badname : public lxtest::tempdirtest, public ::testing::WithParamInterface<namecase> {};

TEST_P(badname, stopsatthename)
{
    const namecase& c = GetParam();
    tmp.write("0first.txt", "first\r\n#c\r\n");
    tmp.write(c.name, "never\n");
    tmp.write("zlast.txt", "last\n");

    auto r = lexmillin(tmp.path(), {"*t*", "out.lst"});

    EXPECT_EQ(r.status, c.error) << r.err;
    std::vector<std::string> names = {"0first.txt", "123list.txt", c.name, "zlast.txt"};
    std::sort(names.begin(), names.end());
    expectedstream want;
    want.panel();
    long fileno = 0;
    std::vector<std::string> lines;
    for (const std::string& name : names) {
        if (name == "123list.txt")
            continue;
        if (name == c.name) {
            want.file(++fileno, 4, name);
            break;
        }
        ASSERT_EQ(name, "0first.txt");
        want.dictionary(++fileno, 4, name, 2);
        lines.push_back("first");
    }
    want.failure(c.error);
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_TRUE(samebytes(tmp.read("out.lst"), crlf(lines)));
    EXPECT_EQ(tmp.read("123list.txt"), crlf(names));
    EXPECT_EQ(tmp.read(c.name), "never\n");
}

const namecase namecases[] = {
    {"leadingblank", " lead.txt", 64},
    {"trailingblank", "trail.txt ", 64},
    {"wildcardinname", "star*.txt", 64},
    {"questionmarkinname", "what?.txt", 64},
    {"tabinname", "tab\there.txt", 64},
};

INSTANTIATE_TEST_SUITE_P(e2e, badname, ::testing::ValuesIn(namecases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(e2eerrors, unreadabledictionaryisaccesserror)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    lxtest::tempdir tmp;
    tmp.write("a.txt", "a\n");
    fs::path locked = tmp.write("b.txt", "b\n");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    auto r = lexmillin(tmp.path(), {"*.txt", "out.lst"});
    EXPECT_EQ(r.status, 75);
    expectedstream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", 1);
    want.file(2, 3, "b.txt");
    want.failure(75);
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_EQ(tmp.read("out.lst"), "a\r\n");
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
}

// The output file cannot grow beyond a size limit: the write fails with
// disk full, and what fitted is kept.
TEST(e2eerrors, filesizelimitisdiskfull)
{
    lxtest::tempdir tmp;
    std::string dict;
    for (int i = 0; i < 400000; ++i)
        dict += "w" + std::to_string(i) + "\n";
    tmp.write("a.txt", dict);
    lxtest::runoptions opts;
    opts.args = {"a.txt", "out.lst"};
    opts.cwd = tmp.path();
    opts.limits = {{RLIMIT_FSIZE, 1 << 20}};
    auto r = lxtest::runlexmill(opts);
    EXPECT_EQ(r.status, 61) << r.err;
    EXPECT_TRUE(r.out.ends_with("Exit with errorcode  61 "))
        << lxtest::escaped(r.out.substr(r.out.size() < 100 ? 0 : r.out.size() - 100));
    std::string out = tmp.read("out.lst");
    EXPECT_LE(out.size(), std::size_t(1) << 20);
    EXPECT_GT(out.size(), 0u);
    std::string want;
    for (int i = 0; want.size() < out.size(); ++i)
        want += "w" + std::to_string(i) + "\r\n";
    EXPECT_TRUE(samebytes(out, want.substr(0, out.size())));
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
}

// Standard error says what failed in one line: the number, its message,
// the file involved and the host's reason, where there are such. Standard
// output is the trap's, as ever (the tests above have its bytes). As root, the runs go without the right to
// pass over file permissions, so that a read-only file is one.
struct saidcase {
    const char* label;
    std::function<void(const lxtest::tempdir&)> setup;
    std::vector<std::string> args;
    rlim_t sizelimit;   // 0: none
    int status;
    std::string err;
};

void PrintTo(const saidcase& c, std::ostream* os) { *os << c.label; }

class saidonstderr : public lxtest::tempdirtest, public ::testing::WithParamInterface<saidcase> {};

TEST_P(saidonstderr, inoneline)
{
    const saidcase& c = GetParam();
    tmp.write("a.txt", "alpha\n");
    if (c.setup)
        c.setup(tmp);
    lxtest::runoptions opts{.args = c.args, .cwd = tmp.path()};
    if (c.sizelimit)
        opts.limits = {{RLIMIT_FSIZE, c.sizelimit}};
    std::string program = lxtest::lexmillpath();
    if (geteuid() == 0) {
        opts.args.insert(opts.args.begin(), {"--bounding-set=-dac_override,-dac_read_search", program});
        program = "setpriv";
    }
    auto r = lxtest::run(program, opts);
    if (r.status == 127)
        GTEST_SKIP() << "setpriv cannot be run: " << r.err;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The trap's texts stay where they were, and only there.
    EXPECT_NE(r.out.find("Exit with errorcode "), std::string::npos);
    EXPECT_EQ(r.out.find("lexmill: "), std::string::npos);
}

std::string manylines()
{
    std::string dict;
    for (int i = 0; i < 400000; ++i)
        dict += "w" + std::to_string(i) + "\n";
    return dict;
}

const saidcase saidcases[] = {
    {"readonlyoutput", [](const lxtest::tempdir& t) { chmod(t.write("all.txt", "old\n").c_str(), 0444); },
     {"*.txt", "all.txt"}, 0, 75, "lexmill: error 75: Path/File access error: all.txt: Permission denied\n"},
    {"missingoutputdirectory", {}, {"*.txt", "missing/all.txt"}, 0, 76,
     "lexmill: error 76: Path not found: missing/all.txt: No such file or directory\n"},
    {"directoryasoutput", [](const lxtest::tempdir& t) { fs::create_directory(t / "sub"); },
     {"*.txt", "sub"}, 0, 75, "lexmill: error 75: Path/File access error: sub: Is a directory\n"},
    {"listfileasoutput", {}, {"*.txt", "123LIST.TXT"}, 0, 55, "lexmill: error 55: File already open: 123LIST.TXT\n"},
    {"controlbyteinoutput", {}, {"*.txt", "a\tb\x1b"}, 0, 64, "lexmill: error 64: Bad file name: a\\x09b\\x1B\n"},
    {"unreadabledictionary", [](const lxtest::tempdir& t) { chmod(t.write("b.txt", "b\n").c_str(), 0); },
     {"*.txt", "out.lst"}, 0, 75, "lexmill: error 75: Path/File access error: b.txt: Permission denied\n"},
    {"unwritablecurrentdirectory", [](const lxtest::tempdir& t) { chmod(t.path().c_str(), 0555); },
     {"*.txt", "out.lst"}, 0, 75, "lexmill: error 75: Path/File access error: 123list.txt: Permission denied\n"},
    {"diskfull", [](const lxtest::tempdir& t) { t.write("a.txt", manylines()); },
     {"a.txt", "out.lst"}, 1 << 20, 61, "lexmill: error 61: Disk full: out.lst: File too large\n"},
    // The trapped failure (a line too long), then the fatal report of the
    // ending, which cannot write the output's last buffer.
    {"fatalreport",
     [](const lxtest::tempdir& t) { t.write("a.txt", manylines().substr(0, 10000)); t.write("b.txt", std::string(40000, 'L')); },
     {"*.txt", "out.lst"}, 4096, 61,
     "lexmill: error 5: Illegal function call\nlexmill: error 61: Disk full: out.lst: File too large\n"},
};

INSTANTIATE_TEST_SUITE_P(e2e, saidonstderr, ::testing::ValuesIn(saidcases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
