// The built program's usage panel, its options, its refusal of a third
// word and of a command line without an output name, with standard output
// not a terminal.
#include "support/expected_panel.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The usage panel as CR LF lines, written out byte by byte.
std::string usage_bytes()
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

class usage : public lxtest::temp_dir_test {};

TEST_F(usage, without_arguments_to_a_file_is_exactly_the_panel)
{
    std::string want = usage_bytes();
    ASSERT_EQ(want.size(), 6u * 82u);
    ASSERT_EQ(want, lxtest::panel_rows::as_stream(lxtest::panel_rows::usage()));

    auto r = lxtest::run_lexmill({.cwd = tmp.path(), .out_file = tmp / "out.txt"});
    EXPECT_FALSE(r.timed_out);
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

TEST_F(usage, the_usage_panel_shows_for_these_command_lines)
{
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 0}, {{""}, 0}, {{"   "}, 0}, {{"", ""}, 0}, {{"\r"}, 0}, {{"-h"}, 0}, {{"-q", "-h"}, 0},
        {{"a", "b", "c"}, 2}, {{"*.txt", "all.txt", "extra"}, 2}, {{"", "", ""}, 2}, {{"-h", "x", "y"}, 0},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE("arguments " + shown);
        auto r = lxtest::run_lexmill({.args = c.args, .cwd = tmp.path()});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, usage_bytes());
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(usage, a_third_word_touches_no_file)
{
    // An unquoted pattern the shell expanded: the second word is a
    // dictionary that must not be overwritten.
    tmp.write("a.txt", "alpha\r\n");
    tmp.write("b.txt", "bravo\r\n");
    tmp.write("c.txt", "charlie\r\n");
    auto r = lxtest::run_lexmill({.args = {"a.txt", "b.txt", "c.txt"}, .cwd = tmp.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, usage_bytes());
    EXPECT_NE(r.err.find("quote the pattern"), std::string::npos) << r.err;
    EXPECT_EQ(tmp.read("a.txt"), "alpha\r\n");
    EXPECT_EQ(tmp.read("b.txt"), "bravo\r\n");
    EXPECT_EQ(tmp.read("c.txt"), "charlie\r\n");
}

// Every file in a directory with its bytes.
std::map<std::string, std::string> files_in(const lxtest::temp_dir& tmp)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : lxtest::entries(tmp.path()))
        files[name] = tmp.read(name);
    return files;
}

// Command lines with options, or without an output name: the status, both
// streams, and the output and list file before and after, in a directory
// that holds a dictionary, an earlier output and a stale list file.
TEST_F(usage, options_and_missing_output_name)
{
    const std::map<std::string, std::string> before = {
        {"123list.txt", "stale.txt\r\n"},
        {"-a.txt", "from dash\n"},
        {"all.txt", "old output\r\n"},
        {"words.txt", "alpha\n"},
    };
    // The stream of a run that gathers one dictionary of one line.
    auto gathered = [](const std::string& name) {
        lxtest::expected_stream want;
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
    lxtest::expected_stream refused_name;
    refused_name.failure(64);
    const struct {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string out, err;
        std::map<std::string, std::string> files;
    } cases[] = {
        // Help wins over whatever follows: nothing is listed, nothing replaced.
        {"help_then_a_word", {"-h", "words.txt"}, 0, usage_bytes(), "", before},
        {"h_then_three_words", {"-h", "a", "b", "c"}, 0, usage_bytes(), "", before},
        {"version_then_words", {"--version", "*.txt", "all.txt"}, 0, "Lexmill v1.5\n", "", before},
        {"unknown_option", {"-v"}, 2, usage_bytes(), "lexmill: unknown option '-v" + unknown, before},
        {"pattern_like_an_option", {"-a.txt", "all.txt"}, 2, usage_bytes(),
         "lexmill: unknown option '-a.txt" + unknown, before},
        // After "--" a pattern may begin with '-'.
        {"end_of_options", {"--", "-a.txt", "all.txt"}, 0, gathered("-a.txt"), "",
         after({{"all.txt", "from dash\r\n"}, {"123list.txt", "(gone)"}})},
        {"end_of_options_alone", {"--"}, 0, usage_bytes(), "", before},
        // One word is no output name: nothing is listed or created.
        {"one_word", {"words.txt"}, 2, usage_bytes(), "lexmill: missing output file\n", before},
        {"empty_second_word", {"words.txt", ""}, 2, usage_bytes(), "lexmill: missing output file\n", before},
        {"three_blanks", {"words.txt   all.txt"}, 2, usage_bytes(), "lexmill: missing output file\n", before},
        {"dash_dash_one_word", {"--", "-a.txt"}, 2, usage_bytes(), "lexmill: missing output file\n", before},
        // One argument that holds a blank is two words.
        {"two_words_in_one", {"words.txt all.txt"}, 0, gathered("words.txt"), "",
         after({{"all.txt", "alpha\r\n"}, {"123list.txt", "(gone)"}})},
        // Two blanks: an output name that begins with a blank, which no
        // file may have; the run stops before anything is listed.
        {"two_blanks", {"words.txt  all.txt"}, 64, refused_name.bytes(),
         "lexmill: error 64: Bad file name:  all.txt\n", before},
        {"three_words", {"words.txt", "-a.txt", "all.txt"}, 2, usage_bytes(),
         "lexmill: too many arguments; quote the pattern, as in: lexmill '*.txt' all.txt\n", before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
            std::filesystem::remove(e.path());
        for (const auto& [name, bytes] : before)
            tmp.write(name, bytes);
        auto r = lxtest::run_lexmill({.args = c.args, .cwd = tmp.path()});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(lxtest::same_bytes(r.out, c.out));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(files_in(tmp), c.files);
    }
}

TEST_F(usage, version_prints_the_name_and_version)
{
    auto r = lxtest::run_lexmill({.args = {"--version"}, .cwd = tmp.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Lexmill v1.5\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
