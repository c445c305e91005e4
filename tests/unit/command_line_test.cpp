// The options, the words after them, the scan of a lone word and the check
// of the names typed.
#include "base/failure.h"
#include "gather/command_line.h"
#include "gather/run_state.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

std::string show(const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
        out += c == '\t' ? std::string("\\t") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return out + "\"";
}

// The command text of a lone word and its two scans.
struct scan_case {
    const char* name;
    std::string word;
    std::string command;
    std::string filespec;
    std::string output_file;
};

void PrintTo(const scan_case& c, std::ostream* os)
{
    *os << c.name;
}

class argument_scan : public ::testing::TestWithParam<scan_case> {};

TEST_P(argument_scan, gives_both_words)
{
    const scan_case& c = GetParam();
    std::string command = lexmill::command_text(c.word);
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
    {"two_words", "*.txt all.txt", "*.txt all.txt", "*.txt", "all.txt"},
    {"case_kept", "Words/*.DIC All.Txt", "Words/*.DIC All.Txt", "Words/*.DIC", "All.Txt"},
    {"one_word", "a.txt", "a.txt", "a.txt", " "},
    {"nothing", "", "", " ", " "},
    {"blanks_only", "   ", "", " ", " "},
    {"two_blanks", "a  b", "a  b", "a", " b"},
    {"three_blanks", "a   b", "a   b", "a", " "},
    {"five_blanks", "a     b", "a     b", "a", " "},
    {"third_not_scanned", "a b c", "a b c", "a", "b"},
    {"leading_blanks", "  a b", "a b", "a", "b"},
    {"trailing_blank", "a b ", "a b ", "a", "b"},
    {"trailing_blanks", "a   ", "a   ", "a", " "},
    {"tab_alone", "\t", "\t", "\t", " "},
    {"tab_in_word", "a\tb", "a\tb", "a\tb", " "},
    {"tab_second", "a \tb", "a \tb", "a", "\tb"},
    {"tab_not_skipped", "\t a", "\t a", "\t", "a"},
    {"cut_at_cr", "a b\rc d", "a b", "a", "b"},
    {"cut_at_cr_in_first", "a\rb c", "a", "a", " "},
    {"cut_at_cr_before_words", "\ra b", "", " ", " "},
    {"cr_after_leading_blanks", "  \ra", "", " ", " "},
    {"high_bytes", "\xC9\xCD \x80", "\xC9\xCD \x80", "\xC9\xCD", "\x80"},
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
    bool quiet = false, lf = false;   // the settings read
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
    EXPECT_EQ(cl.quiet, c.quiet);
    EXPECT_EQ(cl.lf, c.lf);
    EXPECT_EQ(st.filespec, c.filespec) << show(st.filespec);
    EXPECT_EQ(st.output_file, c.output_file) << show(st.output_file);
}

const line_case line_cases[] = {
    {"nothing", {}, request::usage, "", "", ""},
    {"blanks", {"  "}, request::usage, "", "", ""},
    {"cr_alone", {"\r"}, request::usage, "", "", ""},
    {"two_words", {"*.txt", "all.txt"}, request::run, "*.txt", "all.txt", ""},
    // Two words are taken whole: the blanks in them are kept, and so is
    // every other byte (the name rules judge them later).
    {"blank_in_the_first", {"a.txt b.txt", "c.txt"}, request::run, "a.txt b.txt", "c.txt", ""},
    {"blank_in_the_output", {"*.txt", "my words.txt"}, request::run, "*.txt", "my words.txt", ""},
    {"blank_in_the_directory", {"My Dicts/*.txt", "all.txt"}, request::run, "My Dicts/*.txt", "all.txt", ""},
    {"blanks_in_both", {"a b", "c d"}, request::run, "a b", "c d", ""},
    {"leading_blank_kept", {" a.txt", "all.txt"}, request::run, " a.txt", "all.txt", ""},
    {"trailing_blank_kept", {"a.txt", "x.txt "}, request::run, "a.txt", "x.txt ", ""},
    {"cr_kept", {"a\rb", "c"}, request::run, "a\rb", "c", ""},
    {"tab_kept", {"a", "\tb"}, request::run, "a", "\tb", ""},
    {"help_second", {"words.txt", "--help"}, request::run, "words.txt", "--help", ""},
    // One word is scanned at blanks.
    {"one_word_with_a_blank", {"*.txt all.txt"}, request::run, "*.txt", "all.txt", ""},
    {"one_word_trailing_blanks", {"*.txt all.txt  "}, request::run, "*.txt", "all.txt", ""},
    {"one_word_leading_blanks", {"  *.txt all.txt"}, request::run, "*.txt", "all.txt", ""},
    // Two blanks give an output that begins with one: refused by the check
    // of the names typed.
    {"two_blanks", {"*.txt  all.txt"}, request::run, "*.txt", " all.txt", ""},
    {"cut_at_cr", {"*.txt all.txt\rmore"}, request::run, "*.txt", "all.txt", ""},
    // More than two words in one.
    {"three_in_one", {"a b c"}, request::too_many_in_one, "a", "b", ""},
    {"three_in_one_far_apart", {"a b    c"}, request::too_many_in_one, "a", "b", ""},
    {"three_in_one_after_two_blanks", {"a  b c"}, request::too_many_in_one, "a", " b", ""},
    {"three_in_one_before_cr", {"a b c\r"}, request::too_many_in_one, "a", "b", ""},
    {"third_after_cr_is_cut", {"a b\rc"}, request::run, "a", "b", ""},
    // No output name: the scan gives a lone blank.
    {"one_word", {"words.txt"}, request::missing_output, "words.txt", " ", ""},
    {"three_blanks", {"words.txt   all.txt"}, request::missing_output, "words.txt", " ", ""},
    {"cr_before_the_second", {"words.txt\rall.txt"}, request::missing_output, "words.txt", " ", ""},
    // A word that is empty or only blanks is left out, once the words are
    // counted.
    {"empty_second", {"words.txt", ""}, request::missing_output, "words.txt", " ", ""},
    {"blank_second", {"words.txt", " "}, request::missing_output, "words.txt", " ", ""},
    {"empty_first", {"", "all.txt"}, request::missing_output, "all.txt", " ", ""},
    {"blanks_first", {"   ", "all.txt"}, request::missing_output, "all.txt", " ", ""},
    {"empty_first_then_two_in_one", {"", "a b"}, request::run, "a", "b", ""},
    {"both_empty", {"", ""}, request::usage, "", "", ""},
    {"option_as_empty_first", {"", "-v"}, request::missing_output, "-v", " ", ""},
    {"three_words", {"a", "b", "c"}, request::too_many_words, "", "", ""},
    {"three_empty_words", {"", "", ""}, request::too_many_words, "", "", ""},
    {"empty_among_three", {"a", "", "c"}, request::too_many_words, "", "", ""},
    // The options come first; the first that is neither "--" nor a setting
    // decides, whatever follows.
    {"h", {"-h"}, request::help, "", "", ""},
    {"help", {"--help", "words.txt"}, request::help_text, "", "", ""},
    {"help_with_more", {"-h", "x", "y", "z"}, request::help, "", "", ""},
    {"help_then_unknown", {"-h", "-v"}, request::help, "", "", ""},
    {"version", {"--version", "x"}, request::version, "", "", ""},
    {"version_then_help", {"--version", "--help"}, request::version, "", "", ""},
    {"h_then_help", {"-h", "--help"}, request::help, "", "", ""},
    {"help_then_h", {"--help", "-h"}, request::help_text, "", "", ""},
    {"unknown", {"-v"}, request::unknown_option, "", "", "-v"},
    {"unknown_then_help", {"-v", "--help"}, request::unknown_option, "", "", "-v"},
    {"unknown_long", {"--verbose", "a", "b"}, request::unknown_option, "", "", "--verbose"},
    {"unknown_pattern", {"-*.txt", "all.txt"}, request::unknown_option, "", "", "-*.txt"},
    {"dash_alone", {"-", "all.txt"}, request::unknown_option, "", "", "-"},
    {"help_and_a_blank", {"-h x"}, request::unknown_option, "", "", "-h x"},
    // "--" ends the options: the words after it are the command line.
    {"end_of_options", {"--", "-*.txt", "all.txt"}, request::run, "-*.txt", "all.txt", ""},
    {"end_of_options_then_help", {"--", "--help", "all.txt"}, request::run, "--help", "all.txt", ""},
    {"end_of_options_only", {"--"}, request::usage, "", "", ""},
    {"end_of_options_one_word", {"--", "-x"}, request::missing_output, "-x", " ", ""},
    {"end_of_options_two_in_one", {"--", "-x y"}, request::run, "-x", "y", ""},
    {"end_of_options_blank_kept", {"--", "-a b", "c d"}, request::run, "-a b", "c d", ""},
    {"end_of_options_three_words", {"--", "a", "b", "c"}, request::too_many_words, "", "", ""},
    {"end_of_options_twice", {"--", "--", "all.txt"}, request::run, "--", "all.txt", ""},
    // -q and --lf set what they name and go on to the next word, in any
    // order, as often as given; the words after them are read as ever.
    {"quiet", {"-q", "*.dic", "all.txt"}, request::run, "*.dic", "all.txt", "", true},
    {"quiet_long", {"--quiet", "*.dic", "all.txt"}, request::run, "*.dic", "all.txt", "", true},
    {"lf", {"--lf", "*.dic", "all.txt"}, request::run, "*.dic", "all.txt", "", false, true},
    {"both", {"-q", "--lf", "*.dic", "all.txt"}, request::run, "*.dic", "all.txt", "", true, true},
    {"both_the_other_way", {"--lf", "--quiet", "*.dic", "all.txt"}, request::run, "*.dic", "all.txt", "", true,
     true},
    {"twice", {"-q", "-q", "--lf", "--lf", "a", "b"}, request::run, "a", "b", "", true, true},
    {"both_then_end_of_options", {"-q", "--lf", "--", "-x.dic", "-"}, request::run, "-x.dic", "-", "", true, true},
    {"quiet_one_word", {"-q", "a.dic out.txt"}, request::run, "a.dic", "out.txt", "", true},
    {"quiet_alone", {"-q"}, request::usage, "", "", "", true},
    {"lf_missing_output", {"--lf", "words.txt"}, request::missing_output, "words.txt", " ", "", false, true},
    {"quiet_three_words", {"-q", "a", "b", "c"}, request::too_many_words, "", "", "", true},
    // The settings before a deciding option are kept; none after it is read.
    {"quiet_then_h", {"-q", "-h"}, request::help, "", "", "", true},
    {"h_then_quiet", {"-h", "-q"}, request::help, "", "", ""},
    {"lf_then_help", {"--lf", "--help"}, request::help_text, "", "", "", false, true},
    {"quiet_then_version", {"-q", "--version"}, request::version, "", "", "", true},
    {"lf_then_unknown", {"--lf", "-x", "a", "b"}, request::unknown_option, "", "", "-x", false, true},
    {"unknown_then_quiet", {"-x", "-q", "a", "b"}, request::unknown_option, "", "", "-x"},
    // Only the words themselves: no bundling, no letter case, no value.
    {"quiet_glued", {"-qq", "a", "b"}, request::unknown_option, "", "", "-qq"},
    {"quiet_upper", {"-Q", "a", "b"}, request::unknown_option, "", "", "-Q"},
    {"lf_upper", {"--LF", "a", "b"}, request::unknown_option, "", "", "--LF"},
    {"lf_with_a_value", {"--lf=yes", "a", "b"}, request::unknown_option, "", "", "--lf=yes"},
    {"lf_short", {"-lf", "a", "b"}, request::unknown_option, "", "", "-lf"},
    {"quiet_in_one_word", {"-q a b"}, request::unknown_option, "", "", "-q a b"},
    // After "--", or as a word after the first, an option is a name.
    {"quiet_as_a_pattern", {"--", "-q", "all.txt"}, request::run, "-q", "all.txt", ""},
    {"lf_as_the_output", {"*.dic", "--lf"}, request::run, "*.dic", "--lf", ""},
    {"dash_as_the_output", {"*.dic", "-"}, request::run, "*.dic", "-", ""},
    {"dash_in_one_word", {"*.dic -"}, request::run, "*.dic", "-", ""},
};

INSTANTIATE_TEST_SUITE_P(table, command_line, ::testing::ValuesIn(line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The names typed: a blank at either end of either is 64, naming it (the
// filespec first); blanks inside, and every other byte, are left to the
// name rules.
TEST(command_line, names_with_a_blank_at_an_end_are_refused)
{
    const struct {
        std::string filespec, output_file;
        std::string refused;   // the name the failure carries; "" when it passes
    } cases[] = {
        {"*.txt", "all.txt", ""},
        {"My Dicts/*.txt", "my words.txt", ""},
        {"a /b", "c/ d", ""},
        {"\t*.txt", "all.txt\t", ""},
        {"*.txt", "x.txt ", "x.txt "},
        {"*.txt", " all.txt", " all.txt"},
        {"*.txt ", "all.txt", "*.txt "},
        {" *.txt", "all.txt", " *.txt"},
        {" a ", " b ", " a "},
        {"a", " ", " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.filespec) + " " + show(c.output_file));
        lexmill::run_state st;
        st.filespec = c.filespec;
        st.output_file = c.output_file;
        if (c.refused.empty()) {
            EXPECT_NO_THROW(lexmill::check_typed_names(st));
            continue;
        }
        try {
            lexmill::check_typed_names(st);
            ADD_FAILURE() << "not refused";
        } catch (const lexmill::failure& f) {
            EXPECT_EQ(f.number, lexmill::bad_file_name);
            EXPECT_EQ(f.name, c.refused);
            EXPECT_EQ(f.err, 0);
        }
    }
}

} // namespace
