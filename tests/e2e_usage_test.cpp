// The built program's usage panel, its options, its refusal of a third
// word and of a command line without an output name, with standard output
// not a terminal.
#include "support/panelrows.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <map>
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
        {{"a", "b", "c"}, 2}, {{"*.txt", "all.txt", "extra"}, 2}, {{"", "", ""}, 2}, {{"-h", "x", "y"}, 0},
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

// Every file in a directory with its bytes.
std::map<std::string, std::string> filesin(const lxtest::tempdir& tmp)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : lxtest::entries(tmp.path()))
        files[name] = tmp.read(name);
    return files;
}

// Command lines with options, or without an output name: the status, both
// streams, and the output and list file before and after, in a directory
// that holds a dictionary, an earlier output and a stale list file.
TEST_F(usage, optionsandmissingoutputname)
{
    const std::map<std::string, std::string> before = {
        {"123list.txt", "stale.txt\r\n"},
        {"-a.txt", "from dash\n"},
        {"all.txt", "old output\r\n"},
        {"words.txt", "alpha\n"},
    };
    // The stream of a run that gathers one dictionary of one line.
    auto gathered = [](const std::string& name) {
        lxtest::expectedstream want;
        want.panel();
        want.dictionary(1, 1, name, 1);
        want.finish();
        return want.bytes();
    };
    auto after = [&](std::map<std::string, std::string> changes) {
        std::map<std::string, std::string> files = before;
        for (auto& [name, bytes] : changes) {
            if (bytes == "(gone)")
                files.erase(name);
            else
                files[name] = bytes;
        }
        return files;
    };
    const std::string unknown = "'; put -- before a pattern that begins with -\n";
    lxtest::expectedstream refusedname;
    refusedname.panel();
    refusedname.failure(64);
    const struct {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string out, err;
        std::map<std::string, std::string> files;
    } cases[] = {
        // Help wins over whatever follows: nothing is listed, nothing replaced.
        {"helpthenaword", {"--help", "words.txt"}, 0, usagebytes(), "", before},
        {"hthenthreewords", {"-h", "a", "b", "c"}, 0, usagebytes(), "", before},
        {"versionthenwords", {"--version", "*.txt", "all.txt"}, 0, "Lexmill v1.5\n", "", before},
        {"unknownoption", {"-v"}, 2, usagebytes(), "lexmill: unknown option '-v" + unknown, before},
        {"patternlikeanoption", {"-a.txt", "all.txt"}, 2, usagebytes(),
         "lexmill: unknown option '-a.txt" + unknown, before},
        // After "--" a pattern may begin with '-'.
        {"endofoptions", {"--", "-a.txt", "all.txt"}, 0, gathered("-a.txt"), "",
         after({{"all.txt", "from dash\r\n"}, {"123list.txt", "(gone)"}})},
        {"endofoptionsalone", {"--"}, 0, usagebytes(), "", before},
        // One word is no output name: nothing is listed or created.
        {"oneword", {"words.txt"}, 2, usagebytes(), "lexmill: missing output file\n", before},
        {"emptysecondword", {"words.txt", ""}, 2, usagebytes(), "lexmill: missing output file\n", before},
        {"threeblanks", {"words.txt   all.txt"}, 2, usagebytes(), "lexmill: missing output file\n", before},
        {"dashdashoneword", {"--", "-a.txt"}, 2, usagebytes(), "lexmill: missing output file\n", before},
        // One argument that holds a blank is two words.
        {"twowordsinone", {"words.txt all.txt"}, 0, gathered("words.txt"), "",
         after({{"all.txt", "alpha\r\n"}, {"123list.txt", "(gone)"}})},
        // Two blanks: an output name that begins with a blank, which no
        // file may have; the run stops when it would open it.
        {"twoblanks", {"words.txt  all.txt"}, 64, refusedname.bytes(),
         "lexmill: error 64: Bad file name:  all.txt\n", after({{"123list.txt", "words.txt\r\n"}})},
        {"threewords", {"words.txt", "-a.txt", "all.txt"}, 2, usagebytes(),
         "lexmill: too many arguments; quote the pattern, as in: lexmill '*.txt' all.txt\n", before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
            std::filesystem::remove(e.path());
        for (const auto& [name, bytes] : before)
            tmp.write(name, bytes);
        auto r = lxtest::runlexmill({.args = c.args, .cwd = tmp.path()});
        EXPECT_FALSE(r.timedout);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(lxtest::samebytes(r.out, c.out));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(filesin(tmp), c.files);
    }
}

TEST_F(usage, versionprintsthenameandversion)
{
    auto r = lxtest::runlexmill({.args = {"--version"}, .cwd = tmp.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Lexmill v1.5\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
