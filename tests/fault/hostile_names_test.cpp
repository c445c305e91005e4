// Hostile names: dictionary names full of escape sequences and control
// bytes shown on a terminal, shell meta_characters in the output's name,
// an output that reaches a dictionary through a link, and the list file
// given as the output under every spelling.
#include "support/expected_panel.h"
#include "support/pty.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::crlf;
using lxtest::expected_stream;
using lxtest::same_bytes;

// A name that would clear the screen and set the window's title if its
// bytes reached the terminal as they are.
const std::string escape_name = "z\x1b[2J\x1b]0;x\x07.txt";

std::string trimmed(std::string s)
{
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The check itself: the painter's sequences pass, a clear alone (as a
// name would bring it), an OSC and a bell do not.
TEST(hostile_names, the_check_of_sequences_tells_the_painters_from_others)
{
    EXPECT_EQ(lxtest::foreign_sequences("\x1b[1;24r\x1b[?25l\x1b[H\x1b[2J\x1b[12;3Hab\n\x1b[H\x1b[r\x1b[?25h"),
              std::vector<std::string>{});
    EXPECT_EQ(lxtest::foreign_sequences("a\x1b[2Jb").size(), 1u);
    EXPECT_EQ(lxtest::foreign_sequences("\x1b]0;x\x07").size(), 2u);
    EXPECT_EQ(lxtest::foreign_sequences("\x1b[1;2;3H\x1b[5m").size(), 2u);
}

// On the terminal back end: the name cannot be opened (a byte below 0x20)
// and the run stops with error 64. No byte of it reaches the terminal as
// a control: only the painter's own sequences are written.
TEST(hostile_names, escapes_in_a_name_never_reach_the_terminal)
{
    lxtest::temp_dir tmp;
    tmp.write("a.txt", "a1\n");
    tmp.write(escape_name, "never\n");
    auto r = lxtest::run_on_pty({.args = {"*.txt", "out.lst"}, .cwd = tmp.path(), .env = {"TERM=xterm"},
                               .reply = "\x1b[3;1R", .raw_output = true});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_EQ(lxtest::foreign_sequences(r.bytes), std::vector<std::string>{});
    EXPECT_EQ(r.bytes.find("\x1b]"), std::string::npos);
    EXPECT_EQ(r.bytes.find("\x07"), std::string::npos);
    // If the file row was painted before the trap cleared the screen, the
    // name went as its glyphs: ESC as U+2190, BEL as U+2022.
    std::size_t named = r.bytes.find("\xE2\x86\x90[2J\xE2\x86\x90]0;x\xE2\x80\xA2.txt");
    EXPECT_EQ(r.bytes.find("z\x1b"), std::string::npos);
    lxtest::vt term(25, 80);
    term.feed(lxtest::without_queries(r.bytes));
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(trimmed(term.row_text(1, ' ')), "Exit with errorcode  64");
    for (int row = 2; row <= 25; ++row)
        EXPECT_EQ(trimmed(term.row_text(row, ' ')), "") << "row " << row;
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_bottom(), 25);
    EXPECT_EQ(tmp.read("out.lst"), "a1\r\n");
    EXPECT_EQ(tmp.read("123list.txt"), crlf({"123list.txt", "a.txt", escape_name}));
    RecordProperty("namepainted", named != std::string::npos ? "yes" : "no");
}

// A name that can be opened but holds DEL, the 8-bit controls CSI (0x9B),
// OSC (0x9D) and DCS (0x90), and the texts of sequences: gathered, its
// row left on the screen, every byte of it shown as its glyph.
TEST(hostile_names, control_bytes_in_a_name_show_as_their_glyphs)
{
    lxtest::temp_dir tmp;
    const std::string name = "z\x7f[2J\x9b" "2J\x9d" "0;y\x90q.txt";
    tmp.write("a.txt", "a1\n");
    tmp.write(name, "z1\n");
    auto r = lxtest::run_on_pty({.args = {"*.txt", "out.lst"}, .cwd = tmp.path(), .env = {"TERM=xterm"},
                               .reply = "\x1b[3;1R", .raw_output = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lxtest::foreign_sequences(r.bytes), std::vector<std::string>{});
    EXPECT_NE(r.bytes.find("z\xE2\x8C\x82[2J\xC2\xA2" "2J\xC2\xA5" "0;y\xC3\x89q.txt"), std::string::npos)
        << lxtest::escaped(r.bytes);
    lxtest::vt term(25, 80);
    term.feed(lxtest::without_queries(r.bytes));
    EXPECT_EQ(term.errors(), std::vector<std::string>{});   // nothing but glyphs and the painter's sequences
    std::string row = " Gathering from file 2 of 3: " + name;
    EXPECT_EQ(lxtest::escaped(term.row_text(6, ' ').substr(0, 80)),
              lxtest::escaped(lxtest::panel_rows::framed(row + std::string(78 - row.size(), ' '))));
    EXPECT_EQ(tmp.read("out.lst"), "a1\r\nz1\r\n");
}

// The same names on a terminal that gets the plain stream (TERM dumb),
// and on one narrower than the panel, which is painted clipped, whatever
// the locale.
//
// The stream back end on a terminal. The stream is code page 437 bytes by
// design, right for a pipe or a file, but on a terminal (stream mode
// chosen for its TERM) its control bytes would be controls: there every
// byte of a text is written as its glyph in UTF-8, as the terminal back
// end writes them, so a name's escapes never reach the terminal. On a
// UTF-8 terminal a name of characters is shown as them, but never one
// with a control character, 8-bit (C1) ones included.
struct stream_tty_case {
    const char* label;
    int rows, cols;
    const char* term;
    std::string name;
    bool painted;   // the terminal back end: only the painter's sequences
};

void PrintTo(const stream_tty_case& c, std::ostream* os) { *os << c.label; }

class hostile_stream : public lxtest::temp_dir_test, public ::testing::WithParamInterface<stream_tty_case> {};

TEST_P(hostile_stream, escapes_in_a_name_never_reach_a_terminal)
{
    const stream_tty_case& c = GetParam();
    tmp.write("a.txt", "a1\n");
    tmp.write(c.name, "never\n");
    auto r = lxtest::run_on_pty({.args = {"*.txt", "out.lst"}, .cwd = tmp.path(),
                               .env = {std::string("TERM=") + c.term, "LC_ALL=C.UTF-8"}, .rows = c.rows,
                               .cols = c.cols, .reply = "\x1b[3;1R", .raw_output = true});
    if (c.painted) {
        EXPECT_EQ(lxtest::foreign_sequences(r.bytes), std::vector<std::string>{});
        EXPECT_EQ(r.bytes.find("\x1b]"), std::string::npos);
    } else {
        EXPECT_EQ(r.bytes.find('\x1b'), std::string::npos) << lxtest::escaped(r.bytes);
    }
    EXPECT_EQ(r.bytes.find('\x07'), std::string::npos);
    EXPECT_EQ(r.bytes.find("\xC2\x9B"), std::string::npos);   // CSI as a UTF-8 character
    EXPECT_EQ(r.bytes.find("\xC2\x9D"), std::string::npos);   // OSC
}

const std::string c1_name = "z\xC2\x9B" "2J\xC2\x9D" "0;y.txt";

INSTANTIATE_TEST_SUITE_P(fault, hostile_stream,
                         ::testing::Values(stream_tty_case{"narrow_60x20", 20, 60, "xterm", escape_name, true},
                                           stream_tty_case{"term_dumb", 25, 80, "dumb", escape_name, false},
                                           stream_tty_case{"c1_narrow_60x20", 20, 60, "xterm", c1_name, true},
                                           stream_tty_case{"c1_80x25", 25, 80, "xterm", c1_name, true},
                                           stream_tty_case{"c1_term_dumb", 25, 80, "dumb", c1_name, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Shell meta_characters where the safety tests do not put them: in the
// output's name (it is only a name: a file of that name is written) and
// line ends in the pattern. Nothing is run; no other file appears.
struct meta_case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string output;   // the file written, "" when none
    std::string gathered;
};

void PrintTo(const meta_case& c, std::ostream* os) { *os << c.label; }

class name_meta_characters : public lxtest::temp_dir_test, public ::testing::WithParamInterface<meta_case> {};

TEST_P(name_meta_characters, run_nothing)
{
    const meta_case& c = GetParam();
    tmp.write("a.txt", "a1\n");
    auto r = lxtest::lexmill_in(tmp.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> want = {"a.txt"};
    // A command line that cannot run, or a pattern that matches nothing,
    // makes no list file.
    if (c.status != 2 && c.status != 53)
        want.push_back(c.status == 0 ? c.output : "123list.txt");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lxtest::entries(tmp.path()), want);
    if (!c.output.empty()) {
        EXPECT_EQ(tmp.read(c.output), c.gathered);
    }
    EXPECT_EQ(tmp.read("a.txt"), "a1\n");
}

const meta_case meta_cases[] = {
    {"output_command_substitution", {"*.txt", "$(touch${IFS}x)"}, 0, "$(touch${IFS}x)", "a1\r\n"},
    {"output_back_quotes", {"*.txt", "`touch${IFS}y`"}, 0, "`touch${IFS}y`", "a1\r\n"},
    {"output_semicolon", {"*.txt", "o;touch${IFS}z"}, 0, "o;touch${IFS}z", "a1\r\n"},
    {"output_pipe", {"*.txt", "o|touch${IFS}u"}, 0, "o|touch${IFS}u", "a1\r\n"},
    {"output_redirection", {"*.txt", ">o"}, 0, ">o", "a1\r\n"},
    // A line end in the output's name is a control byte: error 64.
    {"output_newline", {"*.txt", "o\ntouch${IFS}v"}, 64, "", ""},
    // A CR or a newline is just a byte of the pattern: nothing matches.
    {"pattern_carriage_return", {"*.txt\rtouch${IFS}w", "all.txt"}, 53, "", ""},
    {"pattern_newline", {"*\ntouch${IFS}t", "all.txt"}, 53, "", ""},
};

INSTANTIATE_TEST_SUITE_P(fault, name_meta_characters, ::testing::ValuesIn(meta_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// The output reaches a dictionary through a link: that dictionary is
// passed over (never read while it is rewritten), and it ends up holding
// the output. The dictionary is large, so that reading it while writing
// it could not go unnoticed.
struct link_case {
    const char* label;
    std::string filespec, output;
    std::function<void(const lxtest::temp_dir&)> link;   // makes the output's name
    long total;
};

void PrintTo(const link_case& c, std::ostream* os) { *os << c.label; }

class output_link : public lxtest::temp_dir_test, public ::testing::WithParamInterface<link_case> {};

TEST_P(output_link, the_dictionary_it_reaches_is_passed_over)
{
    const link_case& c = GetParam();
    std::string dir = c.filespec.substr(0, c.filespec.rfind('/') + 1);
    std::string big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += "big" + std::to_string(i) + "\n";
    tmp.write(dir + "a.txt", "a1\n");
    tmp.write(dir + "b.txt", big);
    tmp.write(dir + "c.txt", "c1\n");
    c.link(tmp);

    auto r = lxtest::lexmill_in(tmp.path(), {c.filespec, c.output});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read(c.output), "a1\r\nc1\r\n");
    EXPECT_EQ(tmp.read(dir + "b.txt"), "a1\r\nc1\r\n");
    expected_stream want;
    want.panel();
    want.dictionary(1, c.total, dir + "a.txt", 1);
    want.dictionary(2, c.total, dir + "c.txt", 1);
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
}

const link_case link_cases[] = {
    {"hard_link", "*.txt", "out.lst",
     [](const lxtest::temp_dir& t) { fs::create_hard_link(t / "b.txt", t / "out.lst"); }, 4},
    {"symlink_chain", "*.txt", "out.lst",
     [](const lxtest::temp_dir& t) {
         fs::create_symlink("b.txt", t / "mid.lnk");
         fs::create_symlink("mid.lnk", t / "out.lst");
     },
     4},
    {"absolute_symlink", "*.txt", "out.lst",
     [](const lxtest::temp_dir& t) { fs::create_symlink(t / "b.txt", t / "out.lst"); }, 4},
    {"symlink_to_another_directory", "words/*.txt", "out.lst",
     [](const lxtest::temp_dir& t) { fs::create_symlink("words/b.txt", t / "out.lst"); }, 3},
    // The link is listed too: passed over by its name as well.
    {"symlink_the_pattern_matches", "*.txt", "out.txt",
     [](const lxtest::temp_dir& t) { fs::create_symlink("b.txt", t / "out.txt"); }, 5},
};

INSTANTIATE_TEST_SUITE_P(fault, output_link, ::testing::ValuesIn(link_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// The list file as the output, under spellings the error tests do not
// try: error 55 after the panel, and the list file as it was written.
struct spelling_case {
    const char* label;
    std::function<std::string(const lxtest::temp_dir&)> output;   // makes links, gives the name
};

void PrintTo(const spelling_case& c, std::ostream* os) { *os << c.label; }

class list_file_as_output : public lxtest::temp_dir_test, public ::testing::WithParamInterface<spelling_case> {};

TEST_P(list_file_as_output, is_refused_with_error_55)
{
    const spelling_case& c = GetParam();
    tmp.write("a.txt", "a1\n");
    std::string output = c.output(tmp);
    std::vector<std::string> before = lxtest::entries(tmp.path());

    auto r = lxtest::lexmill_in(tmp.path(), {"*.txt", output});

    EXPECT_EQ(r.status, 55) << r.err;
    expected_stream want;
    want.panel();
    want.failure(55);
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / "123list.txt")));
    EXPECT_EQ(tmp.read("123list.txt"), crlf({"123list.txt", "a.txt"}));
    before.push_back("123list.txt");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(lxtest::entries(tmp.path()), before);
    EXPECT_EQ(tmp.read("a.txt"), "a1\n");
}

const spelling_case spelling_cases[] = {
    {"absolute", [](const lxtest::temp_dir& t) { return (t / "123list.txt").string(); }},
    {"absolute_uppercase", [](const lxtest::temp_dir& t) { return (t / "123LIST.TXT").string(); }},
    {"double_slash", [](const lxtest::temp_dir&) { return std::string(".//123list.txt"); }},
    {"trailing_slash", [](const lxtest::temp_dir&) { return std::string("123list.txt/"); }},
    {"up_and_back_in",
     [](const lxtest::temp_dir& t) { return "../" + t.path().filename().string() + "/123List.txt"; }},
    {"symlinked_directory",
     [](const lxtest::temp_dir& t) {
         fs::create_symlink(".", t / "here");
         return std::string("here/123list.txt");
     }},
    {"absolute_symlink",
     [](const lxtest::temp_dir& t) {
         fs::create_symlink(t / "123list.txt", t / "list.lnk");
         return std::string("list.lnk");
     }},
    {"symlink_chain",
     [](const lxtest::temp_dir& t) {
         fs::create_symlink("123list.txt", t / "one.lnk");
         fs::create_symlink("one.lnk", t / "two.lnk");
         return std::string("two.lnk");
     }},
};

INSTANTIATE_TEST_SUITE_P(fault, list_file_as_output, ::testing::ValuesIn(spelling_cases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
