// End to end: what a run must never do. The filespec never reaches a
// shell, and a symlink planted as the list file is replaced, never written
// through.
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::crlf;
using lxtest::expected_stream;
using lxtest::lexmill_in;
using lxtest::same_bytes;

struct meta_case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> gathered;   // lines of the output after a clean run
};

void PrintTo(const meta_case& c, std::ostream* os) { *os << c.label; }

class meta_characters : public lxtest::temp_dir_test,
                       public ::testing::WithParamInterface<meta_case> {};

TEST_P(meta_characters, create_nothing_and_run_nothing)
{
    const meta_case& c = GetParam();
    tmp.write("a.txt", "a\n");
    tmp.write("$(touch q).txt", "odd\n");
    std::vector<std::string> before = lxtest::entries(tmp.path());

    auto r = lexmill_in(tmp.path(), c.args);

    EXPECT_EQ(r.status, c.status) << r.err;
    // A pattern that matches nothing stops the run before anything is
    // written.
    std::vector<std::string> want = before;
    if (c.status == 0)
        want.push_back("all.txt");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lxtest::entries(tmp.path()), want);
    if (c.status == 0) {
        EXPECT_EQ(tmp.read("all.txt"), crlf(c.gathered));
    }
    EXPECT_EQ(tmp.read("a.txt"), "a\n");
}

const meta_case meta_cases[] = {
    // The blank splits these: the first word is a pattern that matches no
    // name (the second, with its wild card, is never looked at).
    {"command_substitution", {"$(touch x);*.txt", "all.txt"}, 53, {}},
    {"back_quotes", {"`touch y`*", "all.txt"}, 53, {}},
    // Blank-free: each is only a pattern that matches no name.
    {"semicolon", {"*.txt;touch${IFS}z", "all.txt"}, 53, {}},
    {"substitution_without_blank", {"$(touch${IFS}w)*", "all.txt"}, 53, {}},
    {"back_quotes_without_blank", {"`touch${IFS}v`*", "all.txt"}, 53, {}},
    {"pipe", {"*|touch${IFS}u", "all.txt"}, 53, {}},
    {"redirection", {"*.txt>t", "all.txt"}, 53, {}},
    {"ampersand", {"*&touch${IFS}s", "all.txt"}, 53, {}},
    {"quotes", {"'*.txt'", "all.txt"}, 53, {}},
    // A name full of meta_characters is just a name.
    {"matches_an_odd_name", {"$(touch*", "all.txt"}, 0, {"odd"}},
};

INSTANTIATE_TEST_SUITE_P(e2e, meta_characters, ::testing::ValuesIn(meta_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// What "123list.txt" was before the run: a symlink to a file, to nothing,
// to a directory. The run replaces the symlink and leaves its target alone.
enum class planted { file, dangling, directory };

void PrintTo(planted p, std::ostream* os)
{
    *os << (p == planted::file ? "file" : p == planted::dangling ? "dangling" : "directory");
}

class planted_link : public lxtest::temp_dir_test, public ::testing::WithParamInterface<planted> {
protected:
    void plant()
    {
        tmp.write("precious.dat", "precious\n");
        fs::create_directory(tmp / "keep");
        tmp.write("keep/inside.dat", "inside\n");
        const char* target = GetParam() == planted::file       ? "precious.dat"
                             : GetParam() == planted::dangling ? "ghost.dat"
                                                               : "keep";
        fs::create_symlink(target, tmp / "123list.txt");
        tmp.write("a.txt", "a\n");
    }
    void targets_untouched()
    {
        EXPECT_EQ(tmp.read("precious.dat"), "precious\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "ghost.dat")));
        EXPECT_EQ(lxtest::entries(tmp / "keep"), std::vector<std::string>{"inside.dat"});
        EXPECT_EQ(tmp.read("keep/inside.dat"), "inside\n");
    }
};

TEST_P(planted_link, is_replaced_and_deleted)
{
    plant();
    auto r = lexmill_in(tmp.path(), {"*.txt", "all.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read("all.txt"), "a\r\n");
    expected_stream want;
    want.panel();
    want.dictionary(1, 2, "a.txt", 1);
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "123list.txt")));
    targets_untouched();
}

TEST_P(planted_link, stays_as_a_plain_file_after_a_failure)
{
    plant();
    fs::create_directory(tmp / "sub");
    auto r = lexmill_in(tmp.path(), {"*.txt", "sub"});
    EXPECT_EQ(r.status, 75) << r.err;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / "123list.txt")));
    EXPECT_EQ(tmp.read("123list.txt"), crlf({"123list.txt", "a.txt"}));
    targets_untouched();
}

// A directory of that name cannot be replaced: the run fails before the
// panel, and leaves neither its hidden temporary file nor anything else.
TEST(e2e_safety, list_file_name_that_is_a_directory)
{
    lxtest::temp_dir tmp;
    tmp.write("a.txt", "a\n");
    tmp.write("123list.txt/inside.dat", "inside\n");
    auto r = lexmill_in(tmp.path(), {"*.txt", "all.txt"});
    EXPECT_EQ(r.status, 75) << r.err;
    expected_stream want;
    want.failure(75);
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_EQ(lxtest::entries(tmp.path()), (std::vector<std::string>{"123list.txt", "a.txt"}));
    EXPECT_EQ(lxtest::entries(tmp / "123list.txt"), std::vector<std::string>{"inside.dat"});
}

INSTANTIATE_TEST_SUITE_P(e2e, planted_link,
                         ::testing::Values(planted::file, planted::dangling, planted::directory),
                         [](const auto& info) {
                             return std::string(info.param == planted::file       ? "tofile"
                                                : info.param == planted::dangling ? "tonothing"
                                                                                  : "todirectory");
                         });

} // namespace
