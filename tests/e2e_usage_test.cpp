// The built program's usage panel, its refusal of a third word, --help and
// --version, with standard output not a terminal.
#include "support/panelrows.h"
#include "support/run.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The usage panel as CR LF lines, written out byte by byte.
std::string usagebytes()
{
    std::string eq(78, '\xCD');
    std::string out;
    out += "\xC9" + eq + "\xBB\r\n";
    out += "\xBA Lexmill v1.5 by Tarnu - Gathers multiple dictionaries into one wordlist file \xBA\r\n";
    out += "\xCC" + eq + "\xB9\r\n";
    out += "\xBA Use: lexmill {filespec} {outputfile}" + std::string(41, ' ') + "\xBA\r\n";
    out += "\xBA {filespec} = input filename or wildcards {outputfile} = the file to write to \xBA\r\n";
    out += "\xC8" + eq + "\xBC\r\n";
    return out;
}

class usage : public lxtest::tempdirtest {};

TEST_F(usage, withoutargumentstoafileisexactlythepanel)
{
    std::string want = usagebytes();
    ASSERT_EQ(want.size(), 6u * 82u);
    ASSERT_EQ(want, lxtest::panelrows::asstream(lxtest::panelrows::usage()));

    auto r = lxtest::runlexmill({.cwd = tmp.path(), .outfile = tmp / "out.txt"});
    EXPECT_FALSE(r.timedout);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tmp.read("out.txt"), want);
    // Nothing else is made in the working directory.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(usage, theusagepanelshowsforthesecommandlines)
{
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 0}, {{""}, 0}, {{"   "}, 0}, {{"", ""}, 0}, {{"\r"}, 0}, {{"-h"}, 0}, {{"--help"}, 0},
        {{"a", "b", "c"}, 2}, {{"*.txt", "all.txt", "extra"}, 2}, {{"", "", ""}, 2}, {{"-h", "x", "y"}, 2},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE("arguments " + shown);
        auto r = lxtest::runlexmill({.args = c.args, .cwd = tmp.path()});
        EXPECT_FALSE(r.timedout);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, usagebytes());
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(usage, athirdwordtouchesnofile)
{
    // An unquoted pattern the shell expanded: the second word is a
    // dictionary that must not be overwritten.
    tmp.write("a.txt", "alpha\r\n");
    tmp.write("b.txt", "bravo\r\n");
    tmp.write("c.txt", "charlie\r\n");
    auto r = lxtest::runlexmill({.args = {"a.txt", "b.txt", "c.txt"}, .cwd = tmp.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, usagebytes());
    EXPECT_NE(r.err.find("quote the pattern"), std::string::npos) << r.err;
    EXPECT_EQ(tmp.read("a.txt"), "alpha\r\n");
    EXPECT_EQ(tmp.read("b.txt"), "bravo\r\n");
    EXPECT_EQ(tmp.read("c.txt"), "charlie\r\n");
}

TEST_F(usage, versionprintsthenameandversion)
{
    auto r = lxtest::runlexmill({.args = {"--version"}, .cwd = tmp.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Lexmill v1.5\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
