// End to end: the words of the command line. Two arguments are taken whole
// (blanks inside kept), one is scanned at blanks, and a name that begins or
// ends with a blank is refused before anything is listed or written. Each
// command line runs in a directory of dictionaries, an earlier output and a
// stale list file; the status, both streams and every file afterwards, with
// its bytes, are compared.
#include "support/expected_panel.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using files = lxtest::file_set;
using lxtest::files_below;

const files before = {
    {"123list.txt", "stale.txt\r\n"},
    {"a.txt", "alpha\n"},
    {"b.txt", "bravo\n"},
    {"c.txt", "charlie\n"},
    {"all.txt", "old output\r\n"},
    {"a b", "a-b\n"},
    {"My Dicts/x.dic", "x-ray\r\n"},
    {"My Dicts/y.dic", "yankee\n"},
};

files after(const files& changes)
{
    return lxtest::with_changes(before, changes);
}

// The stream of a run that gathers these dictionaries, one line each.
std::string gathered(const std::vector<std::string>& names)
{
    lxtest::expected_stream want;
    want.panel();
    for (std::size_t i = 0; i < names.size(); ++i)
        want.dictionary(long(i + 1), long(names.size()), names[i], 1);
    want.finish();
    return want.bytes();
}

// The trap's texts alone: a failure before the panel is drawn.
std::string trapped(int number)
{
    lxtest::expected_stream want;
    want.failure(number);
    return want.bytes();
}

std::string usage_panel()
{
    return lxtest::panel_rows::as_stream(lxtest::panel_rows::usage());
}

const files untouched = before;
const std::string abc = "alpha\r\nbravo\r\ncharlie\r\n";
const std::string done_list = "(gone)";   // a complete run deletes its list file

struct words_case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string out, err;
    files files_after;
};

void PrintTo(const words_case& c, std::ostream* os) { *os << c.label; }

class command_words : public lxtest::temp_dir_test, public ::testing::WithParamInterface<words_case> {};

TEST_P(command_words, status_streams_and_files)
{
    const words_case& c = GetParam();
    for (const auto& [name, bytes] : before)
        tmp.write(name, bytes);
    auto r = lxtest::run_lexmill({.args = c.args, .cwd = tmp.path()});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(lxtest::same_bytes(r.out, c.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(files_below(tmp.path()), c.files_after);
}

const std::string too_many_in_one = "lexmill: more than two words in one argument; quote each name on its own\n";
const std::string missing_output = "lexmill: missing output file\n";

const words_case words_cases[] = {
    // Two words, each taken whole.
    {"blank_in_the_filespec", {"a.txt b.txt", "c.txt"}, 53, trapped(53),
     "lexmill: error 53: File not found: a.txt b.txt\n", untouched},
    {"blank_in_the_output", {"?.txt", "my words.txt"}, 0, gathered({"a.txt", "b.txt", "c.txt"}), "",
     after({{"my words.txt", abc}, {"123list.txt", done_list}})},
    {"blank_in_the_directory", {"My Dicts/*.dic", "all.txt"}, 0,
     gathered({"My Dicts/x.dic", "My Dicts/y.dic"}), "",
     after({{"all.txt", "x-ray\r\nyankee\r\n"}, {"123list.txt", done_list}})},
    {"a_name_with_a_blank", {"a b", "new.txt"}, 0, gathered({"a b"}), "",
     after({{"new.txt", "a-b\r\n"}, {"123list.txt", done_list}})},
    {"after_end_of_options", {"--", "a b", "my words.txt"}, 0, gathered({"a b"}), "",
     after({{"my words.txt", "a-b\r\n"}, {"123list.txt", done_list}})},
    // A blank at an end of a name: 64 before the listing; nothing written.
    {"output_ends_with_a_blank", {"?.txt", "x.txt "}, 64, trapped(64), "lexmill: error 64: Bad file name: x.txt \n",
     untouched},
    {"output_begins_with_a_blank", {"?.txt", " all.txt"}, 64, trapped(64),
     "lexmill: error 64: Bad file name:  all.txt\n", untouched},
    {"filespec_begins_with_a_blank", {" ?.txt", "all.txt"}, 64, trapped(64),
     "lexmill: error 64: Bad file name:  ?.txt\n", untouched},
    {"filespec_ends_with_a_blank", {"?.txt ", "all.txt"}, 64, trapped(64),
     "lexmill: error 64: Bad file name: ?.txt \n", untouched},
    // The one word's scan: two blanks give an output that begins with one.
    {"two_blanks_in_one_word", {"?.txt  all.txt"}, 64, trapped(64), "lexmill: error 64: Bad file name:  all.txt\n",
     untouched},
    // One word is scanned at blanks, as ever.
    {"two_words_in_one", {"?.txt all.txt"}, 0, gathered({"a.txt", "b.txt", "c.txt"}), "",
     after({{"all.txt", abc}, {"123list.txt", done_list}})},
    {"two_words_in_one_with_blanks_around", {"  ?.txt all.txt  "}, 0, gathered({"a.txt", "b.txt", "c.txt"}), "",
     after({{"all.txt", abc}, {"123list.txt", done_list}})},
    {"three_words_in_one", {"a.txt b.txt c.txt"}, 2, usage_panel(), too_many_in_one, untouched},
    {"three_words_in_one_after_end_of_options", {"--", "a.txt b.txt c.txt"}, 2, usage_panel(), too_many_in_one,
     untouched},
    {"one_word_alone", {"a.txt"}, 2, usage_panel(), missing_output, untouched},
    {"three_blanks_in_one_word", {"a.txt   all.txt"}, 2, usage_panel(), missing_output, untouched},
    // More than two arguments, whatever they hold.
    {"three_arguments", {"a.txt", "b.txt", "c.txt"}, 2, usage_panel(),
     "lexmill: too many arguments; quote the pattern, as in: lexmill '*.txt' all.txt\n", untouched},
    // An argument that is empty or only blanks is left out.
    {"empty_filespec", {"", "all.txt"}, 2, usage_panel(), missing_output, untouched},
    {"blank_filespec", {"   ", "all.txt"}, 2, usage_panel(), missing_output, untouched},
    {"blank_output", {"a.txt", " "}, 2, usage_panel(), missing_output, untouched},
    {"both_empty", {"", ""}, 0, usage_panel(), "", untouched},
    // Every other byte of two words is kept for the name rules: a CR (as
    // from a script with CR LF line ends) is a control byte, refused when
    // the output is opened.
    {"cr_ends_the_output", {"?.txt", "all.txt\r"}, 64, [] {
         lxtest::expected_stream want;
         want.panel();
         want.failure(64);
         return want.bytes();
     }(),
     "lexmill: error 64: Bad file name: all.txt\\x0D\n", after({{"123list.txt", "a.txt\r\nb.txt\r\nc.txt\r\n"}})},
};

INSTANTIATE_TEST_SUITE_P(e2e, command_words, ::testing::ValuesIn(words_cases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
