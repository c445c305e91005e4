// Faults of the terminal: terminals smaller or taller than the panel can
// stand on, TERM dumb or unset, standard input that is not the terminal,
// no controlling terminal, a terminal that never answers the cursor
// position query. Each run is on
// a pseudo-terminal of the test's own, every byte the program writes is
// captured, and the screen it leaves is worked out by the test's terminal
// emulator; a tmux pane then shows that a real terminal is left usable.
#include "support/expected_panel.h"
#include "support/file_bytes.h"
#include "support/pty.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/tmux.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::same_bytes;

// Two dictionaries and the list file: b.txt is file 2 of 3.
void two_dictionaries(const lxtest::temp_dir& tmp)
{
    tmp.write("a.txt", "one\r\ntwo\n#three\r");
    tmp.write("b.txt", "four\nfive");
}

std::string gathered() { return "one\r\ntwo\r\nfour\r\nfive\r\n"; }

// What standard output holds in stream mode for two_dictionaries().
std::string stream_of_the_two()
{
    lxtest::expected_stream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", 3);
    want.dictionary(2, 3, "b.txt", 2);
    want.finish();
    return want.bytes();
}

// A terminal that cannot be driven (TERM dumb or unset, no size): the
// stream that a pipe gets, with every byte of its texts as its glyph
// in UTF-8 (the box characters readable, no byte of a name a control) and
// CR LF between its lines; not one escape sequence, not even the cursor
// position query.
struct stream_case {
    const char* label;
    int rows, cols;
    std::vector<std::string> env;
    std::string reply = "\x1b[25;1R";   // were the cursor position asked for
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.label; }

class stream_terminal : public lxtest::temp_dir_test, public ::testing::WithParamInterface<stream_case> {};

// The stream as a terminal gets it: each line's bytes as glyphs.
std::string as_glyphs(const std::string& stream)
{
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = stream.find("\r\n", start);
        out += lxtest::to_utf8(stream.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return out;
        out += "\r\n";
        start = end + 2;
    }
}

TEST_P(stream_terminal, gets_the_glyph_stream_and_no_escape_sequence)
{
    const stream_case& c = GetParam();
    two_dictionaries(tmp);
    auto r = lxtest::run_on_pty({.args = {"*.txt", "all.txt"}, .cwd = tmp.path(), .env = c.env,
                               .rows = c.rows, .cols = c.cols, .reply = c.reply, .raw_output = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.queries, 0);
    EXPECT_TRUE(same_bytes(r.bytes, as_glyphs(stream_of_the_two())));
    EXPECT_EQ(r.bytes.find('\x1b'), std::string::npos);
    EXPECT_TRUE(r.echo && r.icanon) << "the terminal's modes were changed";
    EXPECT_EQ(tmp.read("all.txt"), gathered());
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
}

const stream_case stream_cases[] = {
    {"term_dumb", 25, 80, {"TERM=dumb"}},
    {"term_unset", 25, 80, {"TERM"}},
    {"term_empty", 25, 80, {"TERM="}},
    {"no_size", 0, 0, {"TERM=xterm"}},   // a terminal that reports no size
};

INSTANTIATE_TEST_SUITE_P(fault, stream_terminal, ::testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Where the panel must end up, worked out from the rules of the screen:
// rows 1..R-1 scroll, row R never does; a cursor on row R starts on R-1
// after one scroll; a cursor past column 1 starts the 80-byte top border
// on the next row; the closing line break follows the bottom border.
struct placement {
    int top;      // the row of the top border
    int cursor;   // the row of the cursor afterwards (column 1)
};

placement place_panel(int rows, int row, int col)
{
    row = std::clamp(row, 1, rows);
    int scrolls = 0;
    if (row == rows)
        row = rows - 1;
    auto line_break = [&] {
        if (row < rows - 1)
            ++row;
        else
            ++scrolls;
    };
    if (col > 1)
        line_break();
    int start = row, before = scrolls;
    for (int i = 0; i < 6; ++i)
        line_break();
    line_break();   // the closing line break
    return {start - (scrolls - before), row};
}

struct terminal_case {
    const char* label;
    int rows, cols;
    std::string reply;   // the answer to the cursor position query; "" never
    bool stdin_null, controlling;
    int start_row, start_col;   // where the program must take the cursor to be
    bool asks;                // whether it can ask at all
};

void PrintTo(const terminal_case& c, std::ostream* os) { *os << c.label; }

class terminal_panel : public lxtest::temp_dir_test, public ::testing::WithParamInterface<terminal_case> {};

TEST_P(terminal_panel, is_drawn_where_the_cursor_is_and_the_terminal_given_back)
{
    const terminal_case& c = GetParam();
    two_dictionaries(tmp);
    auto r = lxtest::run_on_pty({.args = {"*.txt", "all.txt"}, .cwd = tmp.path(), .env = {"TERM=xterm"},
                               .rows = c.rows, .cols = c.cols, .reply = c.reply, .raw_output = true,
                               .stdin_null = c.stdin_null, .controlling = c.controlling});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.queries, c.asks ? 1 : 0);
    EXPECT_EQ(lxtest::foreign_sequences(r.bytes), std::vector<std::string>{});
    EXPECT_TRUE(r.echo && r.icanon) << "the terminal's modes were not given back";
    EXPECT_EQ(tmp.read("all.txt"), gathered());

    lxtest::vt term(c.rows, c.cols);
    term.feed(lxtest::without_queries(r.bytes));
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    placement at = place_panel(c.rows, c.start_row, c.start_col);
    std::vector<std::string> panel = lxtest::panel_rows::gathering();
    panel[3] = lxtest::panel_rows::framed(" Gathering from file 2 of 3: b.txt" + std::string(44, ' '));
    panel[4] = lxtest::panel_rows::framed(" Gathering line" + std::string(63, ' '));
    // On the smallest terminal the closing line break scrolls the top
    // border off: six rows and the cursor two rows below leave no room.
    for (int i = std::max(0, 1 - at.top); i < 6; ++i)
        EXPECT_EQ(lxtest::escaped(term.row_text(at.top + i, ' ').substr(0, 80)),
                  lxtest::escaped(panel[std::size_t(i)])) << "panel row " << i;
    // Nothing anywhere else: every other cell is as it was, or blank.
    for (int row = 1; row <= c.rows; ++row) {
        if (row >= at.top && row < at.top + 6)
            continue;
        std::string text = term.row_text(row, ' ');
        EXPECT_EQ(text.find_first_not_of(' '), std::string::npos) << "row " << row << ": " << text;
    }
    EXPECT_EQ(term.row(), at.cursor);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_top(), 1);
    EXPECT_EQ(term.region_bottom(), c.rows);
}

const terminal_case terminal_cases[] = {
    {"answered_mid_screen", 25, 80, "\x1b[12;1R", false, true, 12, 1, true},
    {"answered_bottom", 25, 80, "\x1b[25;1R", false, true, 25, 1, true},
    {"answered_mid_row", 25, 80, "\x1b[12;5R", false, true, 12, 5, true},
    {"answer_after_keys_typed_ahead", 25, 80, "xy\x1b[7;1R", false, true, 7, 1, true},
    {"answer_beyond_the_screen", 25, 80, "\x1b[99;300R", false, true, 25, 80, true},
    // No answer: after its wait the program takes the bottom row.
    {"never_answered", 25, 80, "", false, true, 25, 1, true},
    {"smallest_terminal_80x8", 8, 80, "\x1b[3;1R", false, true, 3, 1, true},
    {"larger_terminal_120x30", 30, 120, "\x1b[2;1R", false, true, 2, 1, true},
    {"tallest_terminal_80x256", 256, 80, "\x1b[256;1R", false, true, 256, 1, true},
    {"answer_of_row_and_column_zero", 25, 80, "\x1b[0;0R", false, true, 1, 1, true},
    {"answer_not_understood", 25, 80, "\x1b[12R", false, true, 25, 1, true},
    // Standard input not the terminal: the question goes through /dev/tty.
    {"stdin_not_a_terminal", 25, 80, "\x1b[5;1R", true, true, 5, 1, true},
    // No controlling terminal either: nothing to ask; the bottom row.
    {"no_controlling_terminal", 25, 80, "\x1b[5;1R", true, false, 25, 1, false},
};

INSTANTIATE_TEST_SUITE_P(fault, terminal_panel, ::testing::ValuesIn(terminal_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A terminal narrower than the panel, lower than its 8 rows, or taller
// than 256 rows (no row beyond 255 can be moved to): the panel is drawn
// all the same, on a screen of 80 columns and 8 to 256 rows of which the
// terminal shows its first columns and, when lower, the bottom rows, when
// taller 256 of its rows from the cursor's (or up to its last row). The
// end gives it back with the cursor on the second row below the panel.
struct clipped_case {
    const char* label;
    int rows, cols;
    int cursor;   // the row the terminal answers the cursor query with
};

void PrintTo(const clipped_case& c, std::ostream* os) { *os << c.label; }

class clipped_panel : public lxtest::temp_dir_test, public ::testing::WithParamInterface<clipped_case> {};

TEST_P(clipped_panel, is_drawn_clipped_and_the_terminal_given_back)
{
    const clipped_case& c = GetParam();
    two_dictionaries(tmp);
    auto r = lxtest::run_on_pty({.args = {"*.txt", "all.txt"}, .cwd = tmp.path(), .env = {"TERM=xterm"},
                               .rows = c.rows, .cols = c.cols,
                               .reply = "\x1b[" + std::to_string(c.cursor) + ";1R", .raw_output = true});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.queries, 1);
    EXPECT_EQ(lxtest::foreign_sequences(r.bytes), std::vector<std::string>{});
    EXPECT_TRUE(r.echo && r.icanon) << "the terminal's modes were not given back";
    EXPECT_EQ(tmp.read("all.txt"), gathered());

    // The screen's rows, and which of them the terminal shows: its row t
    // is the screen's row t + offset.
    const int screen_rows = std::clamp(c.rows, 8, 256);
    const int cursor = std::clamp(c.cursor, 1, c.rows);
    int offset = 0;
    if (c.rows < screen_rows)
        offset = screen_rows - c.rows;
    else if (c.rows > screen_rows)
        offset = std::clamp(1 - cursor, screen_rows - c.rows, 0);
    placement at = place_panel(screen_rows, cursor + offset, 1);
    lxtest::vt term(c.rows, c.cols);
    term.feed(lxtest::without_queries(r.bytes));
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    std::vector<std::string> panel = lxtest::panel_rows::gathering();
    panel[3] = lxtest::panel_rows::framed(" Gathering from file 2 of 3: b.txt" + std::string(44, ' '));
    panel[4] = lxtest::panel_rows::framed(" Gathering line" + std::string(63, ' '));
    for (int t = 1; t <= c.rows; ++t) {
        int i = t + offset - at.top;
        std::string want = i >= 0 && i < 6 ? panel[std::size_t(i)] : "";
        want.resize(std::size_t(c.cols), ' ');
        EXPECT_EQ(lxtest::escaped(term.row_text(t, ' ')), lxtest::escaped(want)) << "row " << t;
    }
    EXPECT_EQ(term.row(), std::clamp(at.cursor - offset, 1, c.rows));
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_top(), 1);
    EXPECT_EQ(term.region_bottom(), c.rows);
}

const clipped_case clipped_cases[] = {
    {"narrow_79x25", 25, 79, 25},
    {"narrow_60x20", 20, 60, 3},
    {"narrowest_1x25", 25, 1, 12},
    {"low_80x7", 7, 80, 7},
    {"low_80x6", 6, 80, 2},
    {"low_40x5", 5, 40, 5},
    {"two_rows", 2, 80, 2},
    {"one_row", 1, 80, 1},
    {"tall_80x257", 257, 80, 257},
    {"tall_80x300_cursor_low", 300, 80, 280},
    {"tall_80x300_cursor_high", 300, 80, 3},
    {"tall_80x300_cursor_mid", 300, 80, 60},
};

INSTANTIATE_TEST_SUITE_P(fault, clipped_panel, ::testing::ValuesIn(clipped_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// While the run waits (in the open of a FIFO, for its other end, or in a
// read of one, for its writer) the terminal shows where it is: the panel
// while the output's open waits, the file row while the dictionary's open
// waits, and every line counted before each wait for more.
TEST(waits, the_terminal_is_up_to_date_while_the_run_waits)
{
    lxtest::temp_dir tmp;
    tmp.write("a.txt", "a1\n");
    tmp.write("b.txt", "listed as a file\n");
    ASSERT_EQ(mkfifo((tmp / "out.fifo").c_str(), 0644), 0);
    std::mutex lock;
    std::string bytes;
    std::atomic<bool> done{false};
    lxtest::pty_result r;
    std::thread program([&] {
        r = lxtest::run_on_pty({.args = {"?.txt", "out.fifo"}, .cwd = tmp.path(), .env = {"TERM=xterm"},
                              .reply = "\x1b[3;1R", .raw_output = true,
                              .watch = [&](const std::string& b) {
                                  std::lock_guard<std::mutex> l(lock);
                                  bytes = b;
                              },
                              .timeout_ms = 180000});
        done = true;
    });
    auto row = [&](int n) {
        lxtest::vt term(25, 80);
        std::lock_guard<std::mutex> l(lock);
        term.feed(lxtest::without_queries(bytes));
        return term.row_text(n, ' ');
    };
    auto showing = [&](int n, const std::string& text) {
        struct timespec pause = {0, 2'000'000};
        for (int i = 0; i < 10000 && !done; ++i) {
            if (row(n).starts_with(text))
                return true;
            nanosleep(&pause, nullptr);
        }
        return row(n).starts_with(text);
    };
    std::string output;
    std::thread reader;
    int writer = -1;
    // However the test ends, whatever the run still waits for comes and
    // goes, and the threads are joined.
    struct ending {
        std::function<void()> f;
        ~ending() { f(); }
    } end{[&] {
        if (writer >= 0)
            close(writer);
        writer = -1;
        int w = open((tmp / "out.fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            close(w);
        int fr = open((tmp / "b.txt").c_str(), O_RDONLY | O_NONBLOCK);
        if (fr >= 0)
            close(fr);
        if (program.joinable())
            program.join();
        if (reader.joinable())
            reader.join();
    }};

    // Waiting in the output's open: the panel is on the screen.
    bool panel = showing(3, lxtest::panel_rows::top()) && showing(5, lxtest::panel_rows::separator());
    EXPECT_TRUE(panel) << lxtest::escaped(row(3));
    ASSERT_TRUE(fs::exists(tmp / "123list.txt"));
    fs::remove(tmp / "b.txt");
    ASSERT_EQ(mkfifo((tmp / "b.txt").c_str(), 0644), 0);
    reader = std::thread([&] { lxtest::read_until_closed(tmp / "out.fifo", output); });
    // Waiting in the open of b.txt: its file row is on the screen.
    EXPECT_TRUE(showing(6, "\xBA Gathering from file 2 of 2: b.txt")) << row(6);
    for (int i = 0; i < 60000 && writer < 0; ++i) {
        writer = open((tmp / "b.txt").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) {
            struct timespec pause = {0, 1'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    ASSERT_GE(writer, 0);
    // Waiting in a read: every line of the chunk before is counted on it.
    ASSERT_EQ(write(writer, "x1\nx2\n", 6), 6);
    EXPECT_TRUE(showing(7, "\xBA Gathering line 2 ")) << row(7);
    ASSERT_EQ(write(writer, "x3\n", 3), 3);
    EXPECT_TRUE(showing(7, "\xBA Gathering line 3 ")) << row(7);
    end.f();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(output, "a1\r\nx1\r\nx2\r\nx3\r\n");
    EXPECT_EQ(lxtest::foreign_sequences(r.bytes), std::vector<std::string>{});
}

// In real terminals (tmux panes): an interactive shell with lexmill on its
// PATH and the prompt "$ ".
class panes : public lxtest::temp_dir_test {
protected:
    std::vector<std::string> shell_env()
    {
        std::string bindir = fs::path(lxtest::lexmill_path()).parent_path().string();
        tmp.write("rc.sh", "PS1='$ '\nPATH='" + bindir + "':$PATH\n");
        return {"ENV=" + (tmp / "rc.sh").string()};
    }
    static std::string padded(std::string s, int cols)
    {
        s.resize(std::size_t(cols), ' ');
        return s;
    }
    // After the run: the cursor is visible, what is typed is echoed, and
    // output scrolls the whole screen (`seq 1 40` reaches the last row).
    void usable_afterwards(lxtest::tmux_pane& pane)
    {
        int rows = pane.height(), cols = pane.width();
        EXPECT_TRUE(pane.cursor().visible);
        pane.type_line("seq 1 40");
        std::vector<std::string> shown;
        ASSERT_TRUE(pane.wait_for([&] {
            shown = pane.screen();
            return shown[std::size_t(rows - 1)] == padded("$ ", cols)
                && shown[std::size_t(rows - 2)] == padded("40", cols);
        })) << pane.capture();
        for (int r = 1; r < rows; ++r)
            EXPECT_EQ(shown[std::size_t(r - 1)], padded(std::to_string(41 - rows + r), cols)) << "row " << r;
        auto cursor = pane.cursor();
        EXPECT_EQ(cursor.row, rows);
        EXPECT_EQ(cursor.col, 3);
        EXPECT_TRUE(cursor.visible);
        pane.type("echo typed");
        EXPECT_TRUE(pane.wait_for([&] { return pane.screen()[std::size_t(rows - 1)] == padded("$ echo typed", cols); }))
            << pane.capture();
    }
};

// Standard input from /dev/null: still the panel, from the cursor's row.
TEST_F(panes, standard_input_not_a_terminal)
{
    LXTEST_REQUIRE_TMUX();
    two_dictionaries(tmp);
    lxtest::tmux_pane pane(80, 25, "sh", tmp.path(), shell_env());
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen()[0] == padded("$ ", 80); })) << pane.capture();
    pane.type_line("echo before; lexmill '*.txt' all.txt < /dev/null; echo \"status $?\"");
    std::vector<std::string> shown;
    ASSERT_TRUE(pane.wait_for([&] {
        shown = pane.screen();
        return shown[10] == padded("$ ", 80);
    })) << pane.capture();
    std::vector<std::string> panel = lxtest::panel_rows::gathering();
    panel[3] = lxtest::panel_rows::framed(" Gathering from file 2 of 3: b.txt" + std::string(44, ' '));
    panel[4] = lxtest::panel_rows::framed(" Gathering line" + std::string(63, ' '));
    EXPECT_EQ(shown[1], padded("before", 80));
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(shown[2 + i], panel[i]) << "panel row " << i;
    EXPECT_EQ(shown[8], padded("", 80));
    EXPECT_EQ(shown[9], padded("status 0", 80));
    EXPECT_EQ(tmp.read("all.txt"), gathered());
    usable_afterwards(pane);
}

// Too narrow or too low for the panel: the panel painted clipped (its
// bytes are checked on the test's own terminal above). What a real
// terminal shows of it: the panel's last rows in place, no stream of its
// texts, the shell's lines below it; and the terminal afterwards as it was.
struct small_pane {
    const char* label;
    int cols, rows;
};

void PrintTo(const small_pane& c, std::ostream* os) { *os << c.label; }

class small_panes : public panes, public ::testing::WithParamInterface<small_pane> {};

TEST_P(small_panes, show_the_panel_clipped_and_stay_usable)
{
    LXTEST_REQUIRE_TMUX();
    const small_pane& c = GetParam();
    two_dictionaries(tmp);
    lxtest::tmux_pane pane(c.cols, c.rows, "sh", tmp.path(), shell_env());
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen()[0] == padded("$ ", c.cols); })) << pane.capture();
    pane.type_line("lexmill '*.txt' all.txt; echo \"status $?\"");
    std::vector<std::string> shown;
    ASSERT_TRUE(pane.wait_for([&] {
        shown = pane.screen();
        auto status = std::find(shown.begin(), shown.end(), padded("status 0", c.cols));
        return status != shown.end() && status + 1 != shown.end() && status[1] == padded("$ ", c.cols);
    })) << pane.capture();
    EXPECT_EQ(tmp.read("all.txt"), gathered());
    // No attribute was set, so no escape sequence beyond the painter's.
    EXPECT_EQ(pane.capture(true), pane.capture());
    // The last file's row and the cleared line row, in that order, above
    // the shell's status; no text of the run as a stream would have it.
    std::string history = pane.history();
    // A row that holds the text and then only blanks and the border.
    auto row_of = [&](const std::string& text) {
        for (std::size_t at = history.find(text); at != std::string::npos; at = history.find(text, at + 1)) {
            std::size_t end = history.find('\n', at);
            if (history.find_first_not_of(" \xBA", at + text.size()) >= end)
                return at;
        }
        return std::string::npos;
    };
    std::size_t file_row = row_of("\xBA Gathering from file 2 of 3: b.txt");
    std::size_t line_row = row_of("\xBA Gathering line");
    EXPECT_NE(file_row, std::string::npos) << history;
    EXPECT_NE(line_row, std::string::npos) << history;
    EXPECT_LT(file_row, line_row);
    EXPECT_LT(line_row, history.find("status 0"));
    EXPECT_EQ(history.find("Gathering from file 1 of 3"), std::string::npos) << history;
    EXPECT_EQ(history.find("Gathering line 1"), std::string::npos) << history;
    usable_afterwards(pane);
}

INSTANTIATE_TEST_SUITE_P(fault, small_panes,
                         ::testing::Values(small_pane{"narrow_60x20", 60, 20}, small_pane{"low_80x6", 80, 6}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
