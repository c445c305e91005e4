// End to end: the edges where a run could lose what it gathers or what the
// user keeps. A name that cannot stand on one line of the list file stops
// the run before anything is written.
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

const std::string kept = "kept 1\r\nkept 2\r\n";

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
