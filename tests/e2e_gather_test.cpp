// End to end: the built program gathers dictionaries in a fresh directory,
// standard output a pipe (stream mode). Each test compares the exact bytes
// of standard output and of the output file, the exit status, and whether
// the list file is left behind.
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include "files/channels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::crlf;
using lxtest::expectedstream;
using lxtest::lexmillin;
using lxtest::samebytes;

class gather : public lxtest::tempdirtest {
protected:
    bool listleft() const { return fs::exists(fs::symlink_status(tmp / "123list.txt")); }
};

TEST_F(gather, lineendsandbytesofthreedictionaries)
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

    auto r = lexmillin(tmp.path(), {"d*.txt", "all.txt"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samebytes(tmp.read("all.txt"),
                          crlf({"alpha", "beta", "gamma", "delta", "   ", " #not a comment",
                                "nul\0byte"s, "sub\x1Amid", "high\x80\xE9\xFF", "\x1A",
                                "last-unterminated", "second", "tail", "zeta"})));
    expectedstream want;
    want.panel();
    want.dictionary(1, 3, "d1.txt", 12);
    want.dictionary(2, 3, "d2.txt", 3);
    want.dictionary(3, 3, "d3.txt", 1);
    want.finish();
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(listleft());
}

// The list file lists itself when the pattern matches it, and is counted
// but never gathered; so is an earlier output that the pattern matches.
TEST_F(gather, rerunlistsandskipsthelistfileandtheearlieroutput)
{
    tmp.write("a.txt", "one\r\ntwo\r\n");
    tmp.write("b.txt", "three\n");
    // Left by a failed run: replaced, not added to.
    tmp.write("123list.txt", crlf({"stale.txt", "a.txt"}));
    std::string gathered = crlf({"one", "two", "three"});

    auto first = lexmillin(tmp.path(), {"*.txt", "all.txt"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(samebytes(tmp.read("all.txt"), gathered));
    expectedstream want1;   // 123list.txt a.txt b.txt
    want1.panel();
    want1.dictionary(1, 3, "a.txt", 2);
    want1.dictionary(2, 3, "b.txt", 1);
    want1.finish();
    EXPECT_TRUE(samebytes(first.out, want1.bytes()));

    auto second = lexmillin(tmp.path(), {"*.txt", "all.txt"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(samebytes(tmp.read("all.txt"), gathered));
    expectedstream want2;   // 123list.txt a.txt all.txt b.txt
    want2.panel();
    want2.dictionary(1, 4, "a.txt", 2);
    want2.dictionary(2, 4, "b.txt", 1);
    want2.finish();
    EXPECT_TRUE(samebytes(second.out, want2.bytes()));
    EXPECT_FALSE(listleft());
    EXPECT_EQ(lxtest::entries(tmp.path()), (std::vector<std::string>{"a.txt", "all.txt", "b.txt"}));
}

// Which names a pattern lists, in which order, and how they are shown.
struct listcase {
    const char* label;
    std::string filespec;
    std::vector<std::string> shown;   // the names gathered, in order
    long total;                       // lines of the list file
};

void PrintTo(const listcase& c, std::ostream* os) { *os << c.label; }

class patterns : public lxtest::tempdirtest,
                 public ::testing::WithParamInterface<listcase> {};

TEST_P(patterns, listandgather)
{
    const listcase& c = GetParam();
    // Every dictionary holds one line: its own path.
    for (const char* name : {"a.txt", "b.txt", "B.TXT", "ab.txt", "README", ".hidden.txt",
                             "words/c.txt", "words/d.txt", "words/e.dic", "words/.x.txt",
                             "words/123list.txt"})
        tmp.write(name, name);
    fs::create_directory(tmp / "folder.txt");                 // a directory is never listed
    fs::create_symlink("a.txt", tmp / "link.txt");             // a symlink to a file is
    fs::create_symlink("nowhere", tmp / "dangling.txt");       // a dangling one is not
    ASSERT_EQ(mkfifo((tmp / "pipe.txt").c_str(), 0644), 0);      // nor a FIFO

    auto r = lexmillin(tmp.path(), {c.filespec, "out.all"});

    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    expectedstream want;
    want.panel();
    long fileno = 0;
    for (const std::string& name : c.shown) {
        std::string stored = name.starts_with("./") ? name.substr(2) : name;
        lines.push_back(stored == "link.txt" ? "a.txt" : stored);
        want.dictionary(++fileno, c.total, name, 1);
    }
    want.finish();
    EXPECT_TRUE(samebytes(tmp.read("out.all"), crlf(lines)));
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
}

const listcase listcases[] = {
    {"starfromhere", "*.txt", {"B.TXT", "a.txt", "ab.txt", "b.txt", "link.txt"}, 6},
    {"letterscaseinsensitive", "A*.TXT", {"a.txt", "ab.txt"}, 2},
    {"questionmarkisonebyte", "?.txt", {"B.TXT", "a.txt", "b.txt"}, 3},
    {"stardotstareverything", "*.*", {"B.TXT", "README", "a.txt", "ab.txt", "b.txt", "link.txt"}, 7},
    {"hiddenonlywhenasked", ".*", {".hidden.txt"}, 1},
    {"literalname", "ab.txt", {"ab.txt"}, 1},
    {"directorypart", "words/*.txt",
     {"words/123list.txt", "words/c.txt", "words/d.txt"}, 3},
    {"directorywithoutwildcards", "words", {"words/123list.txt", "words/c.txt", "words/d.txt",
                                             "words/e.dic"}, 4},
    {"directorywithslash", "words/", {"words/123list.txt", "words/c.txt", "words/d.txt",
                                       "words/e.dic"}, 4},
    {"dotslashlistsourlistfiletoo", "./*.txt",
     {"./B.TXT", "./a.txt", "./ab.txt", "./b.txt", "./link.txt"}, 6},
};

INSTANTIATE_TEST_SUITE_P(e2e, patterns, ::testing::ValuesIn(listcases),
                         [](const auto& info) { return std::string(info.param.label); });

// A name that is the list file or the output, by name in any letter case or
// by being the same file, is counted but not gathered.
struct skipcase {
    const char* label;
    std::string output;
    std::vector<std::string> shown;
    long total;
};

void PrintTo(const skipcase& c, std::ostream* os) { *os << c.label; }

class skips : public lxtest::tempdirtest, public ::testing::WithParamInterface<skipcase> {};

TEST_P(skips, outputisnevergathered)
{
    const skipcase& c = GetParam();
    tmp.write("a.txt", "a\n");
    tmp.write("all.txt", "old output\n");
    tmp.write("z.txt", "z\n");
    fs::create_directory(tmp / "sub");
    fs::create_symlink("all.txt", tmp / "link.lnk");

    auto r = lexmillin(tmp.path(), {"*.txt", c.output});

    ASSERT_EQ(r.status, 0) << r.err;
    expectedstream want;
    want.panel();
    long fileno = 0;
    std::vector<std::string> lines;
    for (const std::string& name : c.shown) {
        want.dictionary(++fileno, c.total, name, 1);
        lines.push_back(name.substr(0, 1));
    }
    want.finish();
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_TRUE(samebytes(tmp.read(c.output), crlf(lines)));
}

const skipcase skipcases[] = {
    {"samename", "all.txt", {"a.txt", "z.txt"}, 4},
    {"dotslash", "./all.txt", {"a.txt", "z.txt"}, 4},
    {"throughaparent", "sub/../all.txt", {"a.txt", "z.txt"}, 4},
    {"throughasymlink", "link.lnk", {"a.txt", "z.txt"}, 4},
    {"otherlettercase", "ALL.TXT", {"a.txt", "z.txt"}, 4},
};

INSTANTIATE_TEST_SUITE_P(e2e, skips, ::testing::ValuesIn(skipcases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(gather, otherlettercaseleavestheoldfileasitwas)
{
    tmp.write("a.txt", "a\n");
    tmp.write("all.txt", "old output\n");
    auto r = lexmillin(tmp.path(), {"*.txt", "ALL.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read("all.txt"), "old output\n");
    EXPECT_EQ(tmp.read("ALL.TXT"), "a\r\n");
}

// Byte order with bytes from 0x80 up sorting last; names that cannot stand
// on one line of the list file (CR, LF, 0x1A) are left out; a blank inside a
// name is an ordinary byte.
TEST_F(gather, namesinbyteorder)
{
    std::vector<std::string> shown = {"0.txt", "Z.txt", "_.txt", "a b.txt", "a.txt",
                                      std::string(200, 'n') + ".txt", "~.txt",
                                      "\x80.txt", "\xE9t\xE9.txt", "\xFF.txt"};
    for (const std::string& name : shown)
        tmp.write(name, "in " + name + "\n");
    for (const char* name : {"cr\rname.txt", "lf\nname.txt", "eof\x1Aname.txt"})
        tmp.write(name, "never\n");

    auto r = lexmillin(tmp.path(), {"*.txt", "out.lst"});

    ASSERT_EQ(r.status, 0) << r.err;
    expectedstream want;
    want.panel();
    std::vector<std::string> lines;
    long fileno = 0;
    for (const std::string& name : shown) {
        want.dictionary(++fileno, long(shown.size()) + 1, name, 1);
        lines.push_back("in " + name);
    }
    want.finish();
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_TRUE(samebytes(tmp.read("out.lst"), crlf(lines)));
}

// What scripts/run-examples does, on a copy of examples/.
TEST_F(gather, theexamples)
{
    fs::copy(fs::path(LEXMILL_SOURCE_DIR) / "examples", tmp / "examples");
    auto r = lexmillin(tmp.path(), {"examples/*.txt", "all.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samebytes(tmp.read("all.txt"),
                          crlf({"badger", "cat", "dog", "otter", "wolf", "amber", "crimson",
                                "indigo", "teal", "apple", "banana", "cherry", "damson",
                                "chisel", "hammer", "saw"})));
    expectedstream want;
    want.panel();
    want.dictionary(1, 4, "examples/animals.txt", 6);
    want.dictionary(2, 4, "examples/colours.txt", 5);
    want.dictionary(3, 4, "examples/fruits.txt", 4);
    want.dictionary(4, 4, "examples/tools.txt", 5);
    want.finish();
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
}

// Standard output redirected into a file that the pattern matches: the run
// never reads its own panel texts back as a dictionary.
TEST_F(gather, aredirectedstandardoutputisnevergathered)
{
    tmp.write("a.txt", "one\ntwo\n");
    auto r = lxtest::runlexmill({.args = {"*.txt", "all.lst"}, .cwd = tmp.path(),
                                 .outfile = tmp / "log.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read("all.lst"), "one\r\ntwo\r\n");
    expectedstream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", 2);
    want.finish();
    EXPECT_TRUE(samebytes(tmp.read("log.txt"), want.bytes()));
}

TEST_F(gather, longeroldoutputiscut)
{
    tmp.write("a.txt", "new\n");
    tmp.write("out.lst", std::string(100000, 'o'));
    auto r = lexmillin(tmp.path(), {"a.txt", "out.lst"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read("out.lst"), "new\r\n");
}

// Enough lines to fill the output's buffer several times over, so that the
// output grows in blocks while the run goes on and is cut only once.
TEST_F(gather, largedictionaryacrossblocks)
{
    std::string dict, want;
    for (int i = 0; i < 200000; ++i) {
        std::string word = "word" + std::to_string(i);
        dict += word + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
        want += word + "\r\n";
    }
    tmp.write("big.txt", dict);
    tmp.write("out.lst", std::string(5'000'000, 'o'));
    auto r = lexmillin(tmp.path(), {"big.txt", "out.lst"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samebytes(tmp.read("out.lst"), want));
    expectedstream stream;
    stream.panel();
    stream.dictionary(1, 1, "big.txt", 200000);
    stream.finish();
    EXPECT_TRUE(samebytes(r.out, stream.bytes()));
}

// How a dictionary ends, also where a read block ends: only a last line
// that is the single byte 0x1A is dropped.
struct endingcase {
    const char* label;
    std::string dictionary;
    std::vector<std::string> lines;
    std::int64_t counted;
};

void PrintTo(const endingcase& c, std::ostream* os) { *os << c.label; }

class endings : public lxtest::tempdirtest, public ::testing::WithParamInterface<endingcase> {};

TEST_P(endings, lastline)
{
    const endingcase& c = GetParam();
    tmp.write("d.txt", c.dictionary);
    tmp.write("e.txt", "next");
    auto r = lexmillin(tmp.path(), {"?.txt", "out.lst"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = c.lines;
    lines.push_back("next");
    EXPECT_TRUE(samebytes(tmp.read("out.lst"), crlf(lines)));
    expectedstream want;
    want.panel();
    want.dictionary(1, 2, "d.txt", c.counted);
    want.dictionary(2, 2, "e.txt", 1);
    want.finish();
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
}

// Whole lines of 1,024 bytes (1,022 and CR LF), n bytes in all.
std::string filled(std::size_t n)
{
    std::string s;
    while (s.size() < n)
        s += std::string(1022, 'f') + "\r\n";
    return s;
}

std::vector<std::string> filledlines(std::size_t n, std::vector<std::string> more = {})
{
    std::vector<std::string> lines(n / 1024, std::string(1022, 'f'));
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

constexpr std::size_t readblock = lexmill::channels::byteblock;   // the program's read size

const endingcase endingcases[] = {
    {"empty", "", {}, 0},
    {"onlythemark", "\x1A", {}, 0},
    {"onlylineends", "\r\n\n\r\r\n", {}, 0},
    {"twomarks", "\x1A\x1A", {"\x1A\x1A"}, 1},
    {"markafteraword", "word\x1A", {"word\x1A"}, 1},
    {"markthenlineend", "a\n\x1A\n", {"a", "\x1A"}, 2},
    {"markafterlineend", "a\r\n\x1A", {"a"}, 1},
    {"markalonginthelastblock", filled(readblock) + "\x1A", filledlines(readblock), readblock / 1024},
    {"markjoinsthelineacrossablock", filled(readblock - 1024) + std::string(1024, 'g') + "\x1A",
     filledlines(readblock - 1024, {std::string(1024, 'g') + "\x1A"}), readblock / 1024},
    {"crlfsplitbyablock", filled(readblock - 1024) + std::string(1023, 'g') + "\r\nh",
     filledlines(readblock - 1024, {std::string(1023, 'g'), "h"}), readblock / 1024 + 1},
    {"unterminatedlastblock", filled(readblock) + "tail", filledlines(readblock, {"tail"}),
     readblock / 1024 + 1},
};

INSTANTIATE_TEST_SUITE_P(e2e, endings, ::testing::ValuesIn(endingcases),
                         [](const auto& info) { return std::string(info.param.label); });

// Lines of the longest length pass, also across the dictionary's read
// blocks; one byte more is error 5, with every earlier line kept.
struct longcase {
    const char* label;
    std::size_t length;
    std::size_t before;     // bytes of other lines in front of it
    std::size_t each;       // the length of each of those lines
    bool terminated;
};

void PrintTo(const longcase& c, std::ostream* os) { *os << c.label; }

class longlines : public lxtest::tempdirtest, public ::testing::WithParamInterface<longcase> {};

TEST_P(longlines, limitis32767bytes)
{
    const longcase& c = GetParam();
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
    std::string longline(c.length, 'L');
    dict += longline + (c.terminated ? "\r\n" : "");
    tmp.write("d.txt", dict);
    tmp.write("e.txt", "next\n");

    auto r = lexmillin(tmp.path(), {"*.txt", "all.txt"});

    expectedstream want;
    want.panel();
    want.file(1, 3, "d.txt");
    want.counts(std::int64_t(kept.size()));
    if (c.length <= 32767) {
        EXPECT_EQ(r.status, 0) << r.err;
        want.counts(std::int64_t(kept.size()) + 1, std::int64_t(kept.size()) + 1);
        want.endfile();
        want.dictionary(2, 3, "e.txt", 1);
        want.finish();
        kept.push_back(longline);
        kept.push_back("next");
        EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
    } else {
        EXPECT_EQ(r.status, 5) << r.err;
        want.failure(5);
        ASSERT_TRUE(fs::exists(tmp / "123list.txt"));
        EXPECT_EQ(tmp.read("123list.txt"), crlf({"123list.txt", "d.txt", "e.txt"}));
    }
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
    EXPECT_TRUE(samebytes(tmp.read("all.txt"), crlf(kept)));
}

const longcase longcases[] = {
    {"longestalone", 32767, 0, 0, true},
    {"longestunterminated", 32767, 20, 999, false},
    {"longestacrossablock", 32767, readblock - 100, 999, true},
    {"longestaftershortlines", 32767, readblock - 100, 9, true},
    {"onemore", 32768, 2500, 999, true},
    {"onemoreaftershortlines", 32768, 2500, 5, true},
    {"onemoreunterminated", 32768, 0, 0, false},
    {"onemoreacrossablock", 32768, readblock - 100, 999, true},
    {"onemoreatablockstart", 32768, readblock, 999, true},
    {"muchlongeraftershortlines", 100000, 100, 9, true},
};

INSTANTIATE_TEST_SUITE_P(e2e, longlines, ::testing::ValuesIn(longcases),
                         [](const auto& info) { return std::string(info.param.label); });

// NUL as the output name is the null device: nothing is stored, and no
// file appears.
TEST_F(gather, nulastheoutputisthenulldevice)
{
    tmp.write("a.txt", "a\n");
    auto r = lexmillin(tmp.path(), {"*.txt", "NUL"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lxtest::entries(tmp.path()), std::vector<std::string>{"a.txt"});
    expectedstream want;
    want.panel();
    want.dictionary(1, 2, "a.txt", 1);   // the list file is listed too
    want.finish();
    EXPECT_TRUE(samebytes(r.out, want.bytes()));
}

} // namespace
