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
using lxtest::expected_stream;
using lxtest::lexmill_in;
using lxtest::same_bytes;

// Outputs that cannot be opened: the panel is drawn, then the trap.
struct output_case {
    const char* label;
    std::vector<std::string> args;
    int error;
};

void PrintTo(const output_case& c, std::ostream* os) { *os << c.label; }

class bad_output : public lxtest::temp_dir_test, public ::testing::WithParamInterface<output_case> {};

TEST_P(bad_output, traps_after_the_panel)
{
    const output_case& c = GetParam();
    tmp.write("a.txt", "a\n");
    fs::create_directory(tmp / "sub");
    fs::create_symlink("123list.txt", tmp / "list.lnk");

    auto r = lexmill_in(tmp.path(), c.args);

    EXPECT_EQ(r.status, c.error) << r.err;
    expected_stream want;
    want.panel();
    want.failure(c.error);
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    // The list file stays, as it was written: the output never replaced it.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / "123list.txt")));
    EXPECT_EQ(tmp.read("123list.txt"), crlf({"123list.txt", "a.txt"}));
    EXPECT_EQ(tmp.read("a.txt"), "a\n");
    EXPECT_TRUE(fs::is_directory(tmp / "sub"));
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

const output_case output_cases[] = {
    {"directory", {"*.txt", "sub"}, 75},
    {"directory_with_slash", {"*.txt", "sub/"}, 75},
    {"current_directory", {"*.txt", "."}, 75},
    {"missing_directory", {"*.txt", "missing/all.txt"}, 76},
    {"list_file", {"*.txt", "123list.txt"}, 55},
    {"list_file_uppercase", {"*.txt", "123LIST.TXT"}, 55},
    {"list_file_mixed_case", {"*.txt", "123List.Txt"}, 55},
    {"list_file_dot_slash", {"*.txt", "./123list.txt"}, 55},
    {"list_file_through_parent", {"*.txt", "sub/../123list.txt"}, 55},
    {"list_file_symlink", {"*.txt", "list.lnk"}, 55},
    // The kernel finds no "missing" to go up from.
    {"list_file_through_a_missing_directory", {"*.txt", "missing/../123list.txt"}, 76},
    {"wild_card_output", {"*.txt", "all*.txt"}, 64},
    {"control_byte_output", {"*.txt", "a\tb"}, 64},
    {"above_root", {"*.txt", "/../x"}, 64},
    {"device_without_driver", {"*.txt", "LPT1:"}, 68},
};

INSTANTIATE_TEST_SUITE_P(e2e, bad_output, ::testing::ValuesIn(output_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A listed name that cannot be opened stops the run there: what came before
// is in the output.
struct name_case {
    const char* label;
    std::string name;
    int error;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.label; }

class bad_name : public lxtest::temp_dir_test, public ::testing::WithParamInterface<name_case> {};

TEST_P(bad_name, stops_at_the_name)
{
    const name_case& c = GetParam();
    tmp.write("0first.txt", "first\r\n#c\r\n");
    tmp.write(c.name, "never\n");
    tmp.write("zlast.txt", "last\n");

    auto r = lexmill_in(tmp.path(), {"*t*", "out.lst"});

    EXPECT_EQ(r.status, c.error) << r.err;
    std::vector<std::string> names = {"0first.txt", "123list.txt", c.name, "zlast.txt"};
    std::sort(names.begin(), names.end());
    expected_stream want;
    want.panel();
    long file_number = 0;
    std::vector<std::string> lines;
    for (const std::string& name : names) {
        if (name == "123list.txt")
            continue;
        if (name == c.name) {
            want.file(++file_number, 4, name);
            break;
        }
        ASSERT_EQ(name, "0first.txt");
        want.dictionary(++file_number, 4, name, 2);
        lines.push_back("first");
    }
    want.failure(c.error);
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), crlf(lines)));
    EXPECT_EQ(tmp.read("123list.txt"), crlf(names));
    EXPECT_EQ(tmp.read(c.name), "never\n");
}

const name_case name_cases[] = {
    {"leading_blank", " lead.txt", 64},
    {"trailing_blank", "trail.txt ", 64},
    {"wild_card_in_name", "star*.txt", 64},
    {"question_mark_in_name", "what?.txt", 64},
    {"tab_in_name", "tab\there.txt", 64},
};

INSTANTIATE_TEST_SUITE_P(e2e, bad_name, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(e2e_errors, unreadable_dictionary_is_access_error)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    lxtest::temp_dir tmp;
    tmp.write("a.txt", "a\n");
    fs::path locked = tmp.write("b.txt", "b\n");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    auto r = lexmill_in(tmp.path(), {"*.txt", "out.lst"});
    EXPECT_EQ(r.status, 75);
    expected_stream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", 1);
    want.file(2, 3, "b.txt");
    want.failure(75);
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_EQ(tmp.read("out.lst"), "a\r\n");
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
}

// The output file cannot grow beyond a size limit: the write fails with
// disk full, and what fitted is kept.
TEST(e2e_errors, file_size_limit_is_disk_full)
{
    lxtest::temp_dir tmp;
    std::string dict;
    for (int i = 0; i < 400000; ++i)
        dict += "w" + std::to_string(i) + "\n";
    tmp.write("a.txt", dict);
    lxtest::run_options opts;
    opts.args = {"a.txt", "out.lst"};
    opts.cwd = tmp.path();
    opts.limits = {{RLIMIT_FSIZE, 1 << 20}};
    auto r = lxtest::run_lexmill(opts);
    EXPECT_EQ(r.status, 61) << r.err;
    EXPECT_TRUE(r.out.ends_with("Exit with errorcode  61 "))
        << lxtest::escaped(r.out.substr(r.out.size() < 100 ? 0 : r.out.size() - 100));
    std::string out = tmp.read("out.lst");
    EXPECT_LE(out.size(), std::size_t(1) << 20);
    EXPECT_GT(out.size(), 0u);
    std::string want;
    for (int i = 0; want.size() < out.size(); ++i)
        want += "w" + std::to_string(i) + "\r\n";
    EXPECT_TRUE(same_bytes(out, want.substr(0, out.size())));
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
}

// Standard error says what failed in one line: the number, its message,
// the file involved and the host's reason, where there are such. Standard
// output is the trap's, as ever (the tests above have its bytes). As root, the runs go without the right to
// pass over file permissions, so that a read-only file is one.
struct said_case {
    const char* label;
    std::function<void(const lxtest::temp_dir&)> setup;
    std::vector<std::string> args;
    rlim_t size_limit;   // 0: none
    int status;
    std::string err;
};

void PrintTo(const said_case& c, std::ostream* os) { *os << c.label; }

class said_on_stderr : public lxtest::temp_dir_test, public ::testing::WithParamInterface<said_case> {};

TEST_P(said_on_stderr, in_one_line)
{
    const said_case& c = GetParam();
    tmp.write("a.txt", "alpha\n");
    if (c.setup)
        c.setup(tmp);
    lxtest::run_options opts{.args = c.args, .cwd = tmp.path()};
    if (c.size_limit)
        opts.limits = {{RLIMIT_FSIZE, c.size_limit}};
    std::string program = lxtest::lexmill_path();
    if (geteuid() == 0) {
        program = lxtest::lexmill_for_anyone();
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

std::string many_lines()
{
    std::string dict;
    for (int i = 0; i < 400000; ++i)
        dict += "w" + std::to_string(i) + "\n";
    return dict;
}

const said_case said_cases[] = {
    {"read_only_output", [](const lxtest::temp_dir& t) { chmod(t.write("all.txt", "old\n").c_str(), 0444); },
     {"*.txt", "all.txt"}, 0, 75, "lexmill: error 75: Path/File access error: all.txt: Permission denied\n"},
    {"missing_output_directory", {}, {"*.txt", "missing/all.txt"}, 0, 76,
     "lexmill: error 76: Path not found: missing/all.txt: No such file or directory\n"},
    {"directory_as_output", [](const lxtest::temp_dir& t) { fs::create_directory(t / "sub"); },
     {"*.txt", "sub"}, 0, 75, "lexmill: error 75: Path/File access error: sub: Is a directory\n"},
    {"list_file_as_output", {}, {"*.txt", "123LIST.TXT"}, 0, 55, "lexmill: error 55: File already open: 123LIST.TXT\n"},
    {"control_byte_in_output", {}, {"*.txt", "a\tb\x1b"}, 0, 64, "lexmill: error 64: Bad file name: a\\x09b\\x1B\n"},
    {"unreadable_dictionary", [](const lxtest::temp_dir& t) { chmod(t.write("b.txt", "b\n").c_str(), 0); },
     {"*.txt", "out.lst"}, 0, 75, "lexmill: error 75: Path/File access error: b.txt: Permission denied\n"},
    {"unwritable_current_directory", [](const lxtest::temp_dir& t) { chmod(t.path().c_str(), 0555); },
     {"*.txt", "out.lst"}, 0, 75,
     "lexmill: error 75: Path/File access error: 123list.txt: the current directory is not writable (Permission denied)\n"},
    {"disk_full", [](const lxtest::temp_dir& t) { t.write("a.txt", many_lines()); },
     {"a.txt", "out.lst"}, 1 << 20, 61, "lexmill: error 61: Disk full: out.lst: File too large\n"},
    // The trapped failure (a line too long), then the fatal report of the
    // ending, which cannot write the output's last buffer.
    {"fatal_report",
     [](const lxtest::temp_dir& t) { t.write("a.txt", many_lines().substr(0, 10000)); t.write("b.txt", std::string(40000, 'L')); },
     {"*.txt", "out.lst"}, 4096, 61,
     "lexmill: error 5: Illegal function call: b.txt: line longer than 32767 bytes\n"
     "lexmill: error 61: Disk full: out.lst: File too large\n"},
};

INSTANTIATE_TEST_SUITE_P(e2e, said_on_stderr, ::testing::ValuesIn(said_cases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace

// Standard error into the pipe or file that standard output goes to (as
// `2>&1 | tee log` and `> log 2>&1` do): its line starts on a line of its
// own, after the trap's row, so that a log can be searched for it.
struct joined_case {
    const char* label;
    const char* command;   // $0 is the program
    bool to_file;          // the shell leaves the bytes in log.out
};

void PrintTo(const joined_case& c, std::ostream* os) { *os << c.label; }

class joined_streams : public lxtest::temp_dir_test, public ::testing::WithParamInterface<joined_case> {};

TEST_P(joined_streams, put_the_error_line_on_a_line_of_its_own)
{
    const joined_case& c = GetParam();
    auto r = lxtest::run("sh", {.args = {"-c", c.command, lxtest::lexmill_path()}, .cwd = tmp.path()});
    std::string got = c.to_file ? tmp.read("log.out") : r.out;
    EXPECT_TRUE(got.ends_with("Exit with errorcode  76 \n"
                              "lexmill: error 76: Path not found: x/: No such file or directory\n"))
        << lxtest::escaped(got.substr(got.size() > 160 ? got.size() - 160 : 0));
}

const joined_case joined_cases[] = {
    {"pipe", "\"$0\" 'x/*' o 2>&1 | cat", false},
    {"file", "\"$0\" 'x/*' o > log.out 2>&1", true},
    {"appended_file", "\"$0\" 'x/*' o >> log.out 2>> log.out", true},
};

INSTANTIATE_TEST_SUITE_P(e2e, joined_streams, ::testing::ValuesIn(joined_cases),
                         [](const auto& info) { return std::string(info.param.label); });
