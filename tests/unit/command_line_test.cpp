// The options, the command text and the two argument scans.
#include "gather/command_line.h"
#include "gather/run_state.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct scan_case {
    const char* name;
    std::vector<std::string> args;   // argv[1..]
    std::string command;
    std::string filespec;
    std::string output_file;
};

void PrintTo(const scan_case& c, std::ostream* os)
{
    *os << c.name;
}

std::string show(const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
        out += c == '\t' ? std::string("\\t") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return out + "\"";
}

class argument_scan : public ::testing::TestWithParam<scan_case> {};

TEST_P(argument_scan, gives_both_words)
{
    const scan_case& c = GetParam();
    std::vector<const char*> argv = {"lexmill"};
    for (const std::string& a : c.args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    std::string command = lexmill::command_text(int(argv.size() - 1), argv.data());
    EXPECT_EQ(command, c.command) << show(command);

    lexmill::run_state st;
    std::string filespec = lexmill::scan_argument(st, command);
    EXPECT_TRUE(st.line_buffer.empty());
    std::string output_file = lexmill::scan_argument(st, command);
    EXPECT_TRUE(st.line_buffer.empty());
    EXPECT_EQ(filespec, c.filespec) << show(filespec);
    EXPECT_EQ(output_file, c.output_file) << show(output_file);
}

const scan_case scan_cases[] = {
    {"two_words", {"*.txt", "all.txt"}, "*.txt all.txt", "*.txt", "all.txt"},
    {"case_kept", {"Words/*.DIC", "All.Txt"}, "Words/*.DIC All.Txt", "Words/*.DIC", "All.Txt"},
    {"one_word", {"a.txt"}, "a.txt", "a.txt", " "},
    {"nothing", {}, "", " ", " "},
    {"blanks_only", {"   "}, "", " ", " "},
    {"empty_argument", {""}, "", " ", " "},
    {"two_blanks", {"a  b"}, "a  b", "a", " b"},
    {"three_blanks", {"a   b"}, "a   b", "a", " "},
    {"five_blanks", {"a     b"}, "a     b", "a", " "},
    {"third_ignored", {"a", "b", "c"}, "a b c", "a", "b"},
    {"third_ignored_in_one", {"a b c"}, "a b c", "a", "b"},
    {"leading_blanks", {"  a", "b"}, "a b", "a", "b"},
    {"leading_empty_argument", {"", "b"}, "b", "b", " "},
    {"trailing_blank", {"a", "b "}, "a b ", "a", "b"},
    {"trailing_blanks", {"a   "}, "a   ", "a", " "},
    {"empty_second", {"a", ""}, "a ", "a", " "},
    {"empty_second_then_third", {"a", "", "c"}, "a  c", "a", " c"},
    {"tab_alone", {"\t"}, "\t", "\t", " "},
    {"tab_in_word", {"a\tb"}, "a\tb", "a\tb", " "},
    {"tab_second", {"a", "\tb"}, "a \tb", "a", "\tb"},
    {"tab_not_skipped", {"\t a"}, "\t a", "\t", "a"},
    {"cut_at_cr", {"a b\rc d"}, "a b", "a", "b"},
    {"cut_at_cr_in_first", {"a\rb", "c"}, "a", "a", " "},
    {"cut_at_cr_before_words", {"\ra b"}, "", " ", " "},
    {"cr_after_leading_blanks", {"  \ra"}, "", " ", " "},
    {"high_bytes", {"\xC9\xCD", "\x80"}, "\xC9\xCD \x80", "\xC9\xCD", "\x80"},
};

INSTANTIATE_TEST_SUITE_P(table, argument_scan, ::testing::ValuesIn(scan_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scan state carries over: a third scan goes on after the second word.
TEST(argument_scan, continues_from_scan_pos)
{
    lexmill::run_state st;
    std::string command = "one two three";
    EXPECT_EQ(lexmill::scan_argument(st, command), "one");
    EXPECT_EQ(st.scan_pos, 4.0f);
    EXPECT_EQ(st.arg_char, ' ');
    EXPECT_EQ(lexmill::scan_argument(st, command), "two");
    EXPECT_EQ(st.scan_pos, 8.0f);
    EXPECT_EQ(lexmill::scan_argument(st, command), "three");
    EXPECT_EQ(lexmill::scan_argument(st, command), " ");
}

} // namespace

namespace {

using lexmill::request;

struct line_case {
    const char* name;
    std::vector<std::string> args;   // argv[1..]
    request what;
    std::string filespec, output_file, option;
};

void PrintTo(const line_case& c, std::ostream* os)
{
    *os << c.name;
}

class command_line : public ::testing::TestWithParam<line_case> {};

TEST_P(command_line, says)
{
    const line_case& c = GetParam();
    std::vector<const char*> argv = {"lexmill"};
    for (const std::string& a : c.args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    lexmill::run_state st;
    lexmill::command_line cl = lexmill::read_command_line(st, int(argv.size() - 1), argv.data());
    EXPECT_EQ(int(cl.what), int(c.what));
    EXPECT_EQ(cl.option, c.option);
    EXPECT_EQ(st.filespec, c.filespec) << show(st.filespec);
    EXPECT_EQ(st.output_file, c.output_file) << show(st.output_file);
}

const line_case line_cases[] = {
    {"nothing", {}, request::usage, "", "", ""},
    {"blanks", {"  "}, request::usage, "", "", ""},
    {"two_words", {"*.txt", "all.txt"}, request::run, "*.txt", "all.txt", ""},
    {"one_word_with_a_blank", {"*.txt all.txt"}, request::run, "*.txt", "all.txt", ""},
    // Two blanks give an output that begins with one: a name the open refuses.
    {"two_blanks", {"*.txt  all.txt"}, request::run, "*.txt", " all.txt", ""},
    // No output name: the scan gives a lone blank.
    {"one_word", {"words.txt"}, request::missing_output, "words.txt", " ", ""},
    {"empty_second", {"words.txt", ""}, request::missing_output, "words.txt", " ", ""},
    {"blank_second", {"words.txt", " "}, request::missing_output, "words.txt", " ", ""},
    {"three_blanks", {"words.txt   all.txt"}, request::missing_output, "words.txt", " ", ""},
    {"cr_before_the_second", {"words.txt\rall.txt"}, request::missing_output, "words.txt", " ", ""},
    {"option_as_empty_first", {"", "-v"}, request::missing_output, "-v", " ", ""},
    {"three_words", {"a", "b", "c"}, request::too_many_words, "", "", ""},
    // Only the first word is an option; whatever follows it does not count.
    {"h", {"-h"}, request::help, "", "", ""},
    {"help", {"--help", "words.txt"}, request::help, "", "", ""},
    {"help_with_more", {"-h", "x", "y", "z"}, request::help, "", "", ""},
    {"version", {"--version", "x"}, request::version, "", "", ""},
    {"help_second", {"words.txt", "--help"}, request::run, "words.txt", "--help", ""},
    {"unknown", {"-v"}, request::unknown_option, "", "", "-v"},
    {"unknown_long", {"--verbose", "a", "b"}, request::unknown_option, "", "", "--verbose"},
    {"unknown_pattern", {"-*.txt", "all.txt"}, request::unknown_option, "", "", "-*.txt"},
    {"dash_alone", {"-", "all.txt"}, request::unknown_option, "", "", "-"},
    {"help_and_a_blank", {"-h x"}, request::unknown_option, "", "", "-h x"},
    // "--" ends the options: the words after it are the command line.
    {"end_of_options", {"--", "-*.txt", "all.txt"}, request::run, "-*.txt", "all.txt", ""},
    {"end_of_options_then_help", {"--", "--help", "all.txt"}, request::run, "--help", "all.txt", ""},
    {"end_of_options_only", {"--"}, request::usage, "", "", ""},
    {"end_of_options_one_word", {"--", "-x"}, request::missing_output, "-x", " ", ""},
    {"end_of_options_three_words", {"--", "a", "b", "c"}, request::too_many_words, "", "", ""},
    {"end_of_options_twice", {"--", "--", "all.txt"}, request::run, "--", "all.txt", ""},
};

INSTANTIATE_TEST_SUITE_P(table, command_line, ::testing::ValuesIn(line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
