// End to end: the built program gathers dictionaries in a fresh directory,
// standard output a pipe (stream mode). Each test compares the exact bytes
// of standard output and of the output file, the exit status, and whether
// the list file is left behind.
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include "gather/cutting_crew.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::crlf;
using lxtest::expected_stream;
using lxtest::lexmill_in;
using lxtest::same_bytes;

class gather : public lxtest::temp_dir_test {
protected:
    bool list_left() const { return fs::exists(fs::symlink_status(tmp / "123list.txt")); }
};

TEST_F(gather, line_ends_and_bytes_of_three_dictionaries)
{
    using namespace std::string_literals;
    tmp.write("d1.txt",
              "alpha\r\n"             // CR LF
              "beta\n"                // LF only
              "gamma\r"               // CR only
              "delta\n\r"             // LF CR
              "\r\n\n\r\r"            // empty lines
              "   \r\n"               // a line of blanks
              "# comment\r\n"         // counted, not written
              " #not a comment\n"     // a blank before '#'
              "nul\0byte\n"s          // 0x00 inside
              "sub\x1Amid\n"          // 0x1A inside
              "high\x80\xE9\xFF\n"    // bytes 0x80..0xFF
              "\x1A\n"                // a terminated line of one 0x1A
              "last-unterminated");   // no line end
    tmp.write("d2.txt", "#first line a comment\nsecond\r\ntail\r\n\x1A");   // a final lone 0x1A
    tmp.write("d3.txt", "\nzeta");

    auto r = lexmill_in(tmp.path(), {"d*.txt", "all.txt"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(tmp.read("all.txt"),
                          crlf({"alpha", "beta", "gamma", "delta", "   ", " #not a comment",
                                "nul\0byte"s, "sub\x1Amid", "high\x80\xE9\xFF", "\x1A",
                                "last-unterminated", "second", "tail", "zeta"})));
    expected_stream want;
    want.panel();
    want.dictionary(1, 3, "d1.txt", 12);
    want.dictionary(2, 3, "d2.txt", 3);
    want.dictionary(3, 3, "d3.txt", 1);
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(list_left());
}

// The list file lists itself when the pattern matches it, and is counted
// but never gathered; so is an earlier output that the pattern matches.
TEST_F(gather, rerun_lists_and_skips_the_list_file_and_the_earlier_output)
{
    tmp.write("a.txt", "one\r\ntwo\r\n");
    tmp.write("b.txt", "three\n");
    // Left by a failed run: replaced, not added to.
    tmp.write("123list.txt", crlf({"stale.txt", "a.txt"}));
    std::string gathered = crlf({"one", "two", "three"});

    auto first = lexmill_in(tmp.path(), {"*.txt", "all.txt"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(same_bytes(tmp.read("all.txt"), gathered));
    expected_stream want_1;   // 123list.txt a.txt b.txt
    want_1.panel();
    want_1.dictionary(1, 3, "a.txt", 2);
    want_1.dictionary(2, 3, "b.txt", 1);
    want_1.finish();
    EXPECT_TRUE(same_bytes(first.out, want_1.bytes()));

    auto second = lexmill_in(tmp.path(), {"*.txt", "all.txt"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(same_bytes(tmp.read("all.txt"), gathered));
    expected_stream want_2;   // 123list.txt a.txt all.txt b.txt
    want_2.panel();
    want_2.dictionary(1, 4, "a.txt", 2);
    want_2.dictionary(2, 4, "b.txt", 1);
    want_2.finish();
    EXPECT_TRUE(same_bytes(second.out, want_2.bytes()));
    EXPECT_FALSE(list_left());
    EXPECT_EQ(lxtest::entries(tmp.path()), (std::vector<std::string>{"a.txt", "all.txt", "b.txt"}));
}

// Which names a pattern lists, in which order, and how they are shown.
struct list_case {
    const char* label;
    std::string filespec;
    std::vector<std::string> shown;   // the names gathered, in order
    long total;                       // lines of the list file
};

void PrintTo(const list_case& c, std::ostream* os) { *os << c.label; }

class patterns : public lxtest::temp_dir_test,
                 public ::testing::WithParamInterface<list_case> {};

TEST_P(patterns, list_and_gather)
{
    const list_case& c = GetParam();
    // Every dictionary holds one line: its own path.
    for (const char* name : {"a.txt", "b.txt", "B.TXT", "ab.txt", "README", ".hidden.txt",
                             "words/c.txt", "words/d.txt", "words/e.dic", "words/.x.txt",
                             "words/123list.txt"})
        tmp.write(name, name);
    fs::create_directory(tmp / "folder.txt");                 // a directory is never listed
    fs::create_symlink("a.txt", tmp / "link.txt");             // a symlink to a file is
    fs::create_symlink("nowhere", tmp / "dangling.txt");       // a dangling one is not
    ASSERT_EQ(mkfifo((tmp / "pipe.txt").c_str(), 0644), 0);      // nor a FIFO

    auto r = lexmill_in(tmp.path(), {c.filespec, "out.all"});

    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    expected_stream want;
    want.panel();
    long file_number = 0;
    for (const std::string& name : c.shown) {
        std::string stored = name.starts_with("./") ? name.substr(2) : name;
        lines.push_back(stored == "link.txt" ? "a.txt" : stored);
        want.dictionary(++file_number, c.total, name, 1);
    }
    want.finish();
    EXPECT_TRUE(same_bytes(tmp.read("out.all"), crlf(lines)));
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
}

const list_case list_cases[] = {
    {"star_from_here", "*.txt", {"B.TXT", "a.txt", "ab.txt", "b.txt", "link.txt"}, 6},
    {"letters_case_insensitive", "A*.TXT", {"a.txt", "ab.txt"}, 2},
    {"question_mark_is_one_byte", "?.txt", {"B.TXT", "a.txt", "b.txt"}, 3},
    {"star_dot_star_everything", "*.*", {"B.TXT", "README", "a.txt", "ab.txt", "b.txt", "link.txt"}, 7},
    {"hidden_only_when_asked", ".*", {".hidden.txt"}, 1},
    {"literal_name", "ab.txt", {"ab.txt"}, 1},
    {"directory_part", "words/*.txt",
     {"words/123list.txt", "words/c.txt", "words/d.txt"}, 3},
    {"directory_without_wild_cards", "words", {"words/123list.txt", "words/c.txt", "words/d.txt",
                                             "words/e.dic"}, 4},
    {"directory_with_slash", "words/", {"words/123list.txt", "words/c.txt", "words/d.txt",
                                       "words/e.dic"}, 4},
    {"dot_slash_lists_our_list_file_too", "./*.txt",
     {"./B.TXT", "./a.txt", "./ab.txt", "./b.txt", "./link.txt"}, 6},
};

INSTANTIATE_TEST_SUITE_P(e2e, patterns, ::testing::ValuesIn(list_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A name that is the list file or the output, by name in any letter case or
// by being the same file, is counted but not gathered.
struct skip_case {
    const char* label;
    std::string output;
    std::vector<std::string> shown;
    long total;
};

void PrintTo(const skip_case& c, std::ostream* os) { *os << c.label; }

class skips : public lxtest::temp_dir_test, public ::testing::WithParamInterface<skip_case> {};

TEST_P(skips, output_is_never_gathered)
{
    const skip_case& c = GetParam();
    tmp.write("a.txt", "a\n");
    tmp.write("all.txt", "old output\n");
    tmp.write("z.txt", "z\n");
    fs::create_directory(tmp / "sub");
    fs::create_symlink("all.txt", tmp / "link.lnk");

    auto r = lexmill_in(tmp.path(), {"*.txt", c.output});

    ASSERT_EQ(r.status, 0) << r.err;
    expected_stream want;
    want.panel();
    long file_number = 0;
    std::vector<std::string> lines;
    for (const std::string& name : c.shown) {
        want.dictionary(++file_number, c.total, name, 1);
        lines.push_back(name.substr(0, 1));
    }
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_TRUE(same_bytes(tmp.read(c.output), crlf(lines)));
}

const skip_case skip_cases[] = {
    {"same_name", "all.txt", {"a.txt", "z.txt"}, 4},
    {"dot_slash", "./all.txt", {"a.txt", "z.txt"}, 4},
    {"through_a_parent", "sub/../all.txt", {"a.txt", "z.txt"}, 4},
    {"through_a_symlink", "link.lnk", {"a.txt", "z.txt"}, 4},
    {"other_letter_case", "ALL.TXT", {"a.txt", "z.txt"}, 4},
};

INSTANTIATE_TEST_SUITE_P(e2e, skips, ::testing::ValuesIn(skip_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(gather, other_letter_case_leaves_the_old_file_as_it_was)
{
    tmp.write("a.txt", "a\n");
    tmp.write("all.txt", "old output\n");
    auto r = lexmill_in(tmp.path(), {"*.txt", "ALL.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read("all.txt"), "old output\n");
    EXPECT_EQ(tmp.read("ALL.TXT"), "a\r\n");
}

// Byte order with bytes from 0x80 up sorting last; a blank inside a name
// is an ordinary byte. (Names that cannot stand on one line of the list
// file stop the run: tests/e2e/nothing_lost_test.cpp.)
TEST_F(gather, names_in_byte_order)
{
    std::vector<std::string> shown = {"0.txt", "Z.txt", "_.txt", "a b.txt", "a.txt",
                                      std::string(200, 'n') + ".txt", "~.txt",
                                      "\x80.txt", "\xE9t\xE9.txt", "\xFF.txt"};
    for (const std::string& name : shown)
        tmp.write(name, "in " + name + "\n");

    auto r = lexmill_in(tmp.path(), {"*.txt", "out.lst"});

    ASSERT_EQ(r.status, 0) << r.err;
    expected_stream want;
    want.panel();
    std::vector<std::string> lines;
    long file_number = 0;
    for (const std::string& name : shown) {
        want.dictionary(++file_number, long(shown.size()) + 1, name, 1);
        lines.push_back("in " + name);
    }
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), crlf(lines)));
}

// What scripts/run-examples does, on a copy of examples/.
TEST_F(gather, the_examples)
{
    fs::copy(fs::path(LEXMILL_SOURCE_DIR) / "examples", tmp / "examples");
    auto r = lexmill_in(tmp.path(), {"examples/*.txt", "all.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(tmp.read("all.txt"),
                          crlf({"badger", "cat", "dog", "otter", "wolf", "amber", "crimson",
                                "indigo", "teal", "apple", "banana", "cherry", "damson",
                                "chisel", "hammer", "saw"})));
    expected_stream want;
    want.panel();
    want.dictionary(1, 4, "examples/animals.txt", 6);
    want.dictionary(2, 4, "examples/colours.txt", 5);
    want.dictionary(3, 4, "examples/fruits.txt", 4);
    want.dictionary(4, 4, "examples/tools.txt", 5);
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
}

// Standard output redirected into a file that the pattern matches: the run
// never reads its own panel texts back as a dictionary.
TEST_F(gather, a_redirected_standard_output_is_never_gathered)
{
    tmp.write("a.txt", "one\ntwo\n");
    auto r = lxtest::run_lexmill({.args = {"*.txt", "all.lst"}, .cwd = tmp.path(),
                                 .out_file = tmp / "log.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read("all.lst"), "one\r\ntwo\r\n");
    expected_stream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", 2);
    want.finish();
    EXPECT_TRUE(same_bytes(tmp.read("log.txt"), want.bytes()));
}

TEST_F(gather, longer_old_output_is_cut)
{
    tmp.write("a.txt", "new\n");
    tmp.write("out.lst", std::string(100000, 'o'));
    auto r = lexmill_in(tmp.path(), {"a.txt", "out.lst"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read("out.lst"), "new\r\n");
}

// Enough lines to fill the output's buffer several times over, so that the
// output grows in blocks while the run goes on and is cut only once.
TEST_F(gather, large_dictionary_across_blocks)
{
    std::string dict, want;
    for (int i = 0; i < 200000; ++i) {
        std::string word = "word" + std::to_string(i);
        dict += word + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
        want += word + "\r\n";
    }
    tmp.write("big.txt", dict);
    tmp.write("out.lst", std::string(5'000'000, 'o'));
    auto r = lexmill_in(tmp.path(), {"big.txt", "out.lst"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), want));
    expected_stream stream;
    stream.panel();
    stream.dictionary(1, 1, "big.txt", 200000);
    stream.finish();
    EXPECT_TRUE(same_bytes(r.out, stream.bytes()));
}

// How a dictionary ends, also where a read block ends: only a last line
// that is the single byte 0x1A is dropped.
struct ending_case {
    const char* label;
    std::string dictionary;
    std::vector<std::string> lines;
    std::int64_t counted;
};

void PrintTo(const ending_case& c, std::ostream* os) { *os << c.label; }

class endings : public lxtest::temp_dir_test, public ::testing::WithParamInterface<ending_case> {};

TEST_P(endings, last_line)
{
    const ending_case& c = GetParam();
    tmp.write("d.txt", c.dictionary);
    tmp.write("e.txt", "next");
    auto r = lexmill_in(tmp.path(), {"?.txt", "out.lst"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = c.lines;
    lines.push_back("next");
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), crlf(lines)));
    expected_stream want;
    want.panel();
    want.dictionary(1, 2, "d.txt", c.counted);
    want.dictionary(2, 2, "e.txt", 1);
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
}

// Whole lines of 1,024 bytes (1,022 and CR LF), n bytes in all.
std::string filled(std::size_t n)
{
    std::string s;
    while (s.size() < n)
        s += std::string(1022, 'f') + "\r\n";
    return s;
}

std::vector<std::string> filled_lines(std::size_t n, std::vector<std::string> more = {})
{
    std::vector<std::string> lines(n / 1024, std::string(1022, 'f'));
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

constexpr std::size_t read_block = lexmill::crew_settings{}.chunk_size;   // the program's read size

const ending_case ending_cases[] = {
    {"empty", "", {}, 0},
    {"only_the_mark", "\x1A", {}, 0},
    {"only_line_ends", "\r\n\n\r\r\n", {}, 0},
    {"two_marks", "\x1A\x1A", {"\x1A\x1A"}, 1},
    {"mark_after_a_word", "word\x1A", {"word\x1A"}, 1},
    {"mark_then_line_end", "a\n\x1A\n", {"a", "\x1A"}, 2},
    {"mark_after_line_end", "a\r\n\x1A", {"a"}, 1},
    {"mark_alone_in_the_last_block", filled(read_block) + "\x1A", filled_lines(read_block), read_block / 1024},
    {"mark_joins_the_line_across_a_block", filled(read_block - 1024) + std::string(1024, 'g') + "\x1A",
     filled_lines(read_block - 1024, {std::string(1024, 'g') + "\x1A"}), read_block / 1024},
    {"crlf_split_by_a_block", filled(read_block - 1024) + std::string(1023, 'g') + "\r\nh",
     filled_lines(read_block - 1024, {std::string(1023, 'g'), "h"}), read_block / 1024 + 1},
    {"unterminated_last_block", filled(read_block) + "tail", filled_lines(read_block, {"tail"}),
     read_block / 1024 + 1},
};

INSTANTIATE_TEST_SUITE_P(e2e, endings, ::testing::ValuesIn(ending_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Lines of the longest length pass, also across the dictionary's read
// blocks; one byte more is error 5, with every earlier line kept.
struct long_case {
    const char* label;
    std::size_t length;
    std::size_t before;     // bytes of other lines in front of it
    std::size_t each;       // the length of each of those lines
    bool terminated;
};

void PrintTo(const long_case& c, std::ostream* os) { *os << c.label; }

class long_lines : public lxtest::temp_dir_test, public ::testing::WithParamInterface<long_case> {};

TEST_P(long_lines, limit_is_32767_bytes)
{
    const long_case& c = GetParam();
    std::vector<std::string> kept;
    std::string dict;
    while (dict.size() + c.each + 1 <= c.before) {
        kept.push_back(std::string(c.each, char('a' + kept.size() % 26)));
        dict += kept.back() + "\n";
    }
    if (dict.size() < c.before) {
        kept.push_back(std::string(c.before - dict.size() - 1, 'f'));
        dict += kept.back() + "\n";
    }
    std::string long_line(c.length, 'L');
    dict += long_line + (c.terminated ? "\r\n" : "");
    tmp.write("d.txt", dict);
    tmp.write("e.txt", "next\n");

    auto r = lexmill_in(tmp.path(), {"*.txt", "all.txt"});

    expected_stream want;
    want.panel();
    want.file(1, 3, "d.txt");
    want.counts(std::int64_t(kept.size()));
    if (c.length <= 32767) {
        EXPECT_EQ(r.status, 0) << r.err;
        want.counts(std::int64_t(kept.size()) + 1, std::int64_t(kept.size()) + 1);
        want.end_file();
        want.dictionary(2, 3, "e.txt", 1);
        want.finish();
        kept.push_back(long_line);
        kept.push_back("next");
        EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
    } else {
        EXPECT_EQ(r.status, 5) << r.err;
        want.failure(5);
        ASSERT_TRUE(fs::exists(tmp / "123list.txt"));
        EXPECT_EQ(tmp.read("123list.txt"), crlf({"123list.txt", "d.txt", "e.txt"}));
    }
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_TRUE(same_bytes(tmp.read("all.txt"), crlf(kept)));
}

const long_case long_cases[] = {
    {"longest_alone", 32767, 0, 0, true},
    {"longest_unterminated", 32767, 20, 999, false},
    {"longest_across_a_block", 32767, read_block - 100, 999, true},
    {"longest_after_short_lines", 32767, read_block - 100, 9, true},
    {"one_more", 32768, 2500, 999, true},
    {"one_more_after_short_lines", 32768, 2500, 5, true},
    {"one_more_unterminated", 32768, 0, 0, false},
    {"one_more_across_a_block", 32768, read_block - 100, 999, true},
    {"one_more_at_a_block_start", 32768, read_block, 999, true},
    {"much_longer_after_short_lines", 100000, 100, 9, true},
};

INSTANTIATE_TEST_SUITE_P(e2e, long_lines, ::testing::ValuesIn(long_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// NUL as the output name is the null device: nothing is stored, and no
// file appears.
TEST_F(gather, nul_as_the_output_is_the_null_device)
{
    tmp.write("a.txt", "a\n");
    auto r = lexmill_in(tmp.path(), {"*.txt", "NUL"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lxtest::entries(tmp.path()), std::vector<std::string>{"a.txt"});
    expected_stream want;
    want.panel();
    want.dictionary(1, 2, "a.txt", 1);   // the list file is listed too
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
}

} // namespace
