// End to end: the edges where a run could lose what it gathers or what the
// user keeps. Standard output redirected into the output file itself gets
// no stream (it would be written over the records); standard output
// redirected into the only dictionary is nothing to gather; a name that
// cannot stand on one line of the list file stops the run before anything
// is written.
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::expected_stream;
using lxtest::same_bytes;

// lexmill filespec output in dir, its standard output redirected by the
// shell as redirection says ("> all.txt", ">> all.txt").
lxtest::run_result redirected_run(const fs::path& dir, const std::string& filespec, const std::string& output,
                                  const std::string& redirection)
{
    return lxtest::run("sh", {.args = {"-c", "exec \"$0\" \"$1\" \"$2\" " + redirection, lxtest::lexmill_path(),
                                       filespec, output},
                              .cwd = dir});
}

const std::string kept = "kept 1\r\nkept 2\r\n";

// Standard output is the output's file, however it is named and whether
// the shell truncates it or appends to it: the records are written as with
// standard output elsewhere (here: the null device), and no byte of the
// stream.
struct stdout_case {
    const char* label;
    std::string output;        // the output name given
    std::string redirection;   // of standard output, by the shell
    std::string file;          // the file both reach
};

void PrintTo(const stdout_case& c, std::ostream* os) { *os << c.label; }

class stdout_is_the_output : public lxtest::temp_dir_test, public ::testing::WithParamInterface<stdout_case> {};

TEST_P(stdout_is_the_output, holds_the_records_and_no_stream)
{
    const stdout_case& c = GetParam();
    std::string big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += "big" + std::to_string(i) + "\n";   // cut in chunks where the host has the threads
    tmp.write("d/a.txt", "a1\na2\n");
    tmp.write("d/b.txt", big);
    tmp.write("d/c.txt", "#c0\rc1");
    fs::create_symlink(c.file, tmp / "link.txt");
    auto ref = lxtest::run_lexmill({.args = {"d/*", "ref.txt"}, .cwd = tmp.path(), .out_file = "/dev/null"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    std::string records = tmp.read("ref.txt");
    ASSERT_EQ(records.substr(0, 8), "a1\r\na2\r\n");
    tmp.write(c.file, kept);

    auto r = redirected_run(tmp.path(), "d/*", c.output, c.redirection);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(tmp.read(c.file), records));
    EXPECT_EQ(lxtest::entries(tmp.path()), (std::vector<std::string>{"all.txt", "d", "link.txt", "ref.txt"}));
}

const stdout_case stdout_cases[] = {
    {"truncated", "all.txt", "> all.txt", "all.txt"},
    {"appended", "all.txt", ">> all.txt", "all.txt"},
    {"dev_stdout", "/dev/stdout", "> all.txt", "all.txt"},
    {"dev_stdout_appended", "/dev/stdout", ">> all.txt", "all.txt"},
    {"by_a_link", "link.txt", ">> all.txt", "all.txt"},
};

INSTANTIATE_TEST_SUITE_P(e2e, stdout_is_the_output, ::testing::ValuesIn(stdout_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Both standard streams into the output file, and the run fails (a line
// too long in the second dictionary): neither the trap's text nor the
// line that says what failed is written over the records.
TEST(e2e_stdout_is_the_output, a_failure_writes_nothing_into_it)
{
    lxtest::temp_dir tmp;
    tmp.write("d/a.txt", "a1\na2\n");
    tmp.write("d/b.txt", std::string(40000, 'L'));
    auto r = redirected_run(tmp.path(), "d/*", "all.txt", "> all.txt 2>&1");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(tmp.read("all.txt"), "a1\r\na2\r\n");
}

// Standard output redirected into the only dictionary: passed over, so
// there is nothing to gather. Error 53 before anything is written: the
// output as it was, no list file; the dictionary gets the failure's stream
// after its bytes, unless it is the output too (then no stream is written).
struct only_stdout_case {
    const char* label;
    std::string output;
    std::string dictionary_after;   // d/a.txt's bytes after the run
};

void PrintTo(const only_stdout_case& c, std::ostream* os) { *os << c.label; }

class stdout_into_the_only_dictionary : public lxtest::temp_dir_test,
                                        public ::testing::WithParamInterface<only_stdout_case> {};

TEST_P(stdout_into_the_only_dictionary, is_nothing_to_gather)
{
    const only_stdout_case& c = GetParam();
    tmp.write("d/a.txt", kept);
    tmp.write("out.txt", kept);

    auto r = redirected_run(tmp.path(), "d/*", c.output, ">> d/a.txt");

    EXPECT_EQ(r.status, 53) << r.err;
    EXPECT_EQ(r.err, "lexmill: error 53: File not found: d/*\n");
    EXPECT_TRUE(same_bytes(tmp.read("d/a.txt"), c.dictionary_after));
    EXPECT_TRUE(same_bytes(tmp.read("out.txt"), kept));
    EXPECT_EQ(lxtest::entries(tmp.path()), (std::vector<std::string>{"d", "out.txt"}));
    EXPECT_EQ(lxtest::entries(tmp / "d"), std::vector<std::string>{"a.txt"});
}

const only_stdout_case only_stdout_cases[] = {
    {"another_output", "out.txt",
     [] {
         expected_stream failed;
         failed.failure(53);
         return kept + failed.bytes();
     }()},
    {"the_output_too", "d/a.txt", kept},
};

INSTANTIATE_TEST_SUITE_P(e2e, stdout_into_the_only_dictionary, ::testing::ValuesIn(only_stdout_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A name holding CR, LF or 0x1A, in the last component or in the directory
// part of the filespec, cannot be a line of the list file: error 64 at the
// listing, the name on standard error, and nothing written (the output as
// it was, no list file).
struct unlistable_case {
    const char* label;
    std::string dir;       // "" or a directory ending in '/'
    std::string name;
    std::string shown;     // the listed name as standard error shows it
};

void PrintTo(const unlistable_case& c, std::ostream* os) { *os << c.label; }

class unlistable_name : public lxtest::temp_dir_test, public ::testing::WithParamInterface<unlistable_case> {};

TEST_P(unlistable_name, stops_the_run_before_anything_is_written)
{
    const unlistable_case& c = GetParam();
    tmp.write(c.dir + "a.txt", "a1\n");
    tmp.write(c.dir + c.name, "never\n");
    tmp.write("out.lst", kept);
    std::vector<std::string> before = lxtest::entries(tmp.path());

    auto r = lxtest::lexmill_in(tmp.path(), {c.dir + "*.txt", "out.lst"});

    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_EQ(r.err, "lexmill: error 64: Bad file name: " + c.shown + "\n");
    expected_stream want;
    want.failure(64);   // before the panel is drawn
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), kept));
    EXPECT_EQ(lxtest::entries(tmp.path()), before);
}

const unlistable_case unlistable_cases[] = {
    {"cr", "", "c\rr.txt", "c\\x0Dr.txt"},
    {"lf", "", "l\nf.txt", "l\\x0Af.txt"},
    {"eof_mark", "", "e\x1A.txt", "e\\x1A.txt"},
    // The first such name in byte order is the one named.
    {"eof_mark_before_lf", "", "\x1A\n.txt", "\\x1A\\x0A.txt"},
    {"eof_mark_in_the_directory", "x\x1Ay/", "b.txt", "x\\x1Ay/a.txt"},
    {"lf_in_the_directory", "x\ny/", "b.txt", "x\\x0Ay/a.txt"},
};

INSTANTIATE_TEST_SUITE_P(e2e, unlistable_name, ::testing::ValuesIn(unlistable_cases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
