// The painter: the terminal, as an emulator sees the bytes the console
// writes, must equal the screen model after every present().
#include "console/console.h"
#include "console/cp437.h"
#include "console/panel.h"
#include "support/console.h"
#include "support/expected_panel.h"
#include "support/stream.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using lexmill::console::console;
using lexmill::console::panel;
using lxtest::captured_console;
using lxtest::vt;
using mode = lexmill::console::back_end;

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

// Presents, runs the new bytes through the emulator and compares.
void present_and_compare(captured_console& cc, vt& term, const std::string& where)
{
    cc.con().present();
    term.feed(cc.fresh());
    ASSERT_EQ(term.errors(), std::vector<std::string>{}) << where;
    ASSERT_EQ(lxtest::compare_screen(term, cc.con().view()), "") << where;
    ASSERT_FALSE(term.cursor_visible()) << where;
    ASSERT_EQ(term.region_bottom(), cc.con().view().rows() - 1) << where;
}

void finish_and_compare(captured_console& cc, vt& term)
{
    cc.con().finish();
    term.feed(cc.fresh());
    ASSERT_EQ(term.errors(), std::vector<std::string>{});
    ASSERT_EQ(lxtest::compare_screen(term, cc.con().view()), "");
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_top(), 1);
    EXPECT_EQ(term.region_bottom(), cc.con().view().rows());
}

TEST(cp437, the_programs_glyphs_are_code_page_437)
{
    for (int b = 0; b < 256; ++b) {
        std::string glyph = lexmill::console::cp437_utf8[b];
        bool ok = false;
        std::string back = lxtest::to_cp437(glyph, &ok);
        EXPECT_TRUE(ok) << b;
        EXPECT_EQ(back, std::string(1, char(b == 0 ? 0x20 : b))) << "byte " << b;
        if (b != 0) {
            EXPECT_EQ(glyph, lxtest::to_utf8(std::string(1, char(b)))) << "byte " << b;
        }
    }
}

TEST(painter, every_byte_reaches_the_terminal_as_its_glyph)
{
    captured_console cc(mode::terminal, 25, 1, 1);
    vt term(25);
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    cc.con().put_text(all);   // rows 1..4, then row 5 for the next
    cc.con().move_to(10, 77);
    cc.con().put_text(std::string("\x1b[2J\n\r\x07", 7));
    present_and_compare(cc, term, "all bytes");
    for (int b = 1; b < 256; ++b)
        EXPECT_EQ(term.cell(1 + b / 80, 1 + b % 80), b) << b;
    finish_and_compare(cc, term);
}

struct script {
    const char* name;
    int row, col;   // where the console starts
    std::function<void(console&, panel&, const std::function<void(const std::string&)>&)> run;
};

void PrintTo(const script& s, std::ostream* os)
{
    *os << s.name;
}

class equivalence : public ::testing::TestWithParam<script> {};

TEST_P(equivalence, terminal_equals_model_after_every_present)
{
    const script& s = GetParam();
    captured_console cc(mode::terminal, 25, s.row, s.col);
    vt term(25);
    float base_row = 0;
    panel pn(cc.con(), base_row);
    s.run(cc.con(), pn, [&](const std::string& where) { present_and_compare(cc, term, where); });
    if (HasFatalFailure())
        return;
    present_and_compare(cc, term, "end");
    finish_and_compare(cc, term);
}

using check = std::function<void(const std::string&)>;

const script scripts[] = {
    {"gathering_panel", 3, 1,
     [](console&, panel& pn, const check& present) {
         pn.draw_panel();
         present("drawn");
         pn.show_file(1, 2, "first.dic");
         for (int n = 1; n <= 120; ++n) {
             pn.show_line(n);
             if (n % 7 == 0)
                 present("line " + std::to_string(n));
         }
         pn.clear_line();
         present("cleared");
         pn.show_file(2, 2, "second.dic");
         pn.show_line(1);
         present("second file");
         pn.close_panel();
     }},
    {"panel_at_the_bottom", 22, 1,
     [](console&, panel& pn, const check& present) {
         pn.draw_panel();
         present("drawn");
         pn.show_file(1, 1, "a");
         pn.show_line(99);
         pn.show_line(100);
         present("counted");
         pn.close_panel();
     }},
    {"start_on_the_last_row", 25, 1,
     [](console& con, panel& pn, const check& present) {
         present("start");
         pn.draw_usage();
         present("usage");
         con.put_text("after");
     }},
    {"scrolls", 1, 1,
     [](console& con, panel&, const check& present) {
         for (int i = 0; i < 30; ++i)
             con.put_line("first " + std::to_string(i));
         present("30 lines in one frame");
         for (int i = 0; i < 3; ++i)
             con.put_line("second " + std::to_string(i));
         present("3 more");
         con.put_text("partial");
         present("partial");
         for (int i = 0; i < 100; ++i)
             con.put_line(std::string(std::size_t(i % 81), char('A' + i % 26)));
         present("100 lines");
         con.move_to(25, 1);
         con.put_text("bottom row");
         con.put_line("");
         con.put_line("above");
         present("line breaks from row 25");
     }},
    {"last_column", 5, 1,
     [](console& con, panel&, const check& present) {
         con.move_to(1, 80);
         con.put_text("a");
         present("1,80");
         con.put_text("b");   // wraps in the model
         present("wrapped");
         con.move_to(25, 80);
         con.put_text("c");
         present("25,80");
         con.move_to(24, 80);
         con.put_text("d");
         present("24,80");
         con.put_text(std::string(80, 'e'));   // fit rule: row 25? no: the next row of 24 scrolls
         present("after 24,80");
         con.move_to(10, 1);
         con.put_text(std::string(80, 'f'));
         present("cursor beyond the last column");
         con.put_text("g");
     }},
    {"move_to_and_overwrite", 12, 40,
     [](console& con, panel&, const check& present) {
         con.put_text("hello");
         for (int r = 1; r <= 25; r += 3) {
             con.move_to(r, (r * 7) % 80 + 1);
             con.put_text("r" + std::to_string(r));
         }
         present("scattered");
         con.move_to(4, 1);
         con.put_text("overwritten");
         con.move_to(4, 1);
         con.put_text("OVER");
         present("overwritten");
         con.move_to(4, 1);
         con.put_text("OVERwritten");   // the same cells again: nothing new to paint
         present("unchanged");
         con.move_to(std::nullopt, 60);
         con.put_number(-7);
         con.move_to(20, std::nullopt);
         con.put_number(53);
     }},
    {"clear_screen", 8, 1,
     [](console& con, panel& pn, const check& present) {
         pn.draw_panel();
         pn.show_line(5);
         present("panel");
         con.clear_screen();
         present("cleared");
         con.put_text("Exit with errorcode ");
         con.put_number(5);
         present("trap");
         for (int i = 0; i < 10; ++i)
             con.put_line("x" + std::to_string(i));
         con.clear_screen();
         for (int i = 0; i < 40; ++i)
             con.put_line("y" + std::to_string(i));   // scrolls after a clear, one frame
         present("cleared and scrolled");
         con.put_line("after");
         con.clear_screen();
         con.put_text("z");
     }},
};

INSTANTIATE_TEST_SUITE_P(scripted, equivalence, ::testing::ValuesIn(scripts),
                         [](const auto& info) { return std::string(info.param.name); });

// Longer sequences of every operation, from a fixed seed.
TEST(equivalence, seeded_sequences)
{
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::uint32_t state = seed * 2654435761u;
        auto next = [&](std::uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        int rows = 8 + int(next(20));
        captured_console cc(mode::terminal, rows, 1 + int(next(std::uint32_t(rows))), 1 + int(next(80)));
        console& con = cc.con();
        vt term(rows);
        for (int step = 0; step < 3000; ++step) {
            switch (next(12)) {
            case 0:
            case 1:
            case 2: {
                std::string t(next(100), '\0');
                for (char& c : t)
                    c = char(next(4) == 0 ? next(256) : 'a' + next(26));
                con.put_text(t);
                break;
            }
            case 3:
                con.put_line(std::string(next(10), char('A' + next(26))));
                break;
            case 4:
                con.move_to(1 + int(next(std::uint32_t(rows))), 1 + int(next(80)));
                break;
            case 5:
                con.move_to(std::nullopt, 1 + int(next(80)));
                break;
            case 6:
                con.put_number(int(next(2000)) - 1000);
                break;
            case 7: {
                static constexpr std::string_view prefix = "Gathering line ";
                con.put_count(prefix, std::int64_t(next(100000)));
                break;
            }
            case 8:
                if (next(20) == 0)
                    con.clear_screen();
                break;
            case 9:
                con.cursor_row();
                break;
            default:
                present_and_compare(cc, term, "step " + std::to_string(step));
                if (HasFatalFailure())
                    return;
            }
        }
        present_and_compare(cc, term, "end");
        finish_and_compare(cc, term);
    }
}

// Cells the program never wrote keep what the terminal showed, moved only
// by the region's scrolls; row R is never touched.
TEST(painter, cells_never_written_keep_the_earlier_contents)
{
    for (int from : {10, 22}) {
        SCOPED_TRACE("panel from row " + std::to_string(from));
        captured_console cc(mode::terminal, 25, from, 1);
        vt term(25);
        for (int r = 1; r <= 25; ++r)
            term.set_row(r, "shell line " + std::to_string(r));
        float base_row = 0;
        panel pn(cc.con(), base_row);
        pn.draw_panel();
        present_and_compare(cc, term, "drawn");
        int scrolls = from == 22 ? 4 : 0;
        int top = from - scrolls;
        for (int r = 1; r < top; ++r) {
            std::string want = "shell line " + std::to_string(r + scrolls);
            want.resize(80, ' ');
            EXPECT_EQ(term.row_text(r), want) << r;
        }
        for (int r = top + 6 + (scrolls ? 1 : 0); r <= 25; ++r) {
            std::string want = r == 25 || !scrolls ? "shell line " + std::to_string(r) : "";
            want.resize(80, ' ');
            EXPECT_EQ(term.row_text(r), want) << r;
        }
        finish_and_compare(cc, term);
    }
}

TEST(painter, a_million_counts_paint_only_the_final_frame_when_no_frame_is_due)
{
    captured_console cc(mode::terminal, 25, 3, 1);
    console& con = cc.con();
    con.set_clock(lxtest::still_clock);
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();
    pn.show_file(1, 1, "big.dic");
    for (std::int64_t n = 1; n <= 1'000'000; ++n)
        pn.show_line(n);
    EXPECT_EQ(con.frames_painted(), 0);
    con.finish();
    EXPECT_EQ(con.frames_painted(), 1);
    EXPECT_LT(cc.bytes().size(), 4096u);

    vt term(25);
    term.feed(cc.bytes());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(lxtest::compare_screen(term, con.view()), "");
    std::string want = "\xBA Gathering line 1000000";
    want.resize(79, ' ');
    EXPECT_EQ(term.row_text(7), want + "\xBA");
    EXPECT_TRUE(term.cursor_visible());
}

TEST(painter, a_million_counts_paint_a_bounded_number_of_frames)
{
    captured_console cc(mode::terminal, 25, 3, 1);
    console& con = cc.con();
    con.set_clock(lxtest::step_clock);   // a frame is due at every look at the clock
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();
    pn.show_file(1, 1, "big.dic");
    for (std::int64_t n = 1; n <= 1'000'000; ++n)
        pn.show_line(n);
    con.finish();
    // The clock is looked at once every few thousand operations.
    EXPECT_GE(con.frames_painted(), 2);
    EXPECT_LE(con.frames_painted(), 1'000'000 / 1000);
    EXPECT_LT(cc.bytes().size(), 64u * 1024);

    vt term(25);
    term.feed(cc.bytes());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(lxtest::compare_screen(term, con.view()), "");
    EXPECT_EQ(term.row_text(7).substr(0, 24), "\xBA Gathering line 1000000");
}

// ---------------------------------------------------------------- terminals of other sizes

// A terminal of another size than the model shows a view of it: the
// terminal's row t is the model's row t + offset (console/painter.h), its
// first columns. The region is the model's rows 1..R-1 in view.
struct view_size {
    const char* name;
    int rows, cols;
};

void PrintTo(const view_size& v, std::ostream* os) { *os << v.name; }

void region_is_the_views(const vt& term, int model_rows, int offset, const std::string& where)
{
    int top = std::max(1, 1 - offset), bottom = std::min(term.rows(), model_rows - 1 - offset);
    if (bottom <= top) {
        top = 1;   // a region of one row cannot be set
        bottom = term.rows();
    }
    EXPECT_EQ(term.region_top(), top) << where;
    EXPECT_EQ(term.region_bottom(), bottom) << where;
}

void present_in_view(captured_console& cc, vt& term, const std::string& where)
{
    lexmill::console::terminal_console& con = cc.terminal();
    con.present();
    term.feed(cc.fresh());
    ASSERT_EQ(term.errors(), std::vector<std::string>{}) << where;
    ASSERT_EQ(lxtest::compare_view(term, con.view(), con.view_offset()), "") << where;
    ASSERT_FALSE(term.cursor_visible()) << where;
    region_is_the_views(term, con.view().rows(), con.view_offset(), where);
}

// Every script and the seeded sequences, on terminals larger and smaller
// than the model: after every frame the view is exact; at the end the
// terminal is given back (a screen cleared for a report is written as
// text lines then, tested on its own below).
class view_equivalence : public ::testing::TestWithParam<std::tuple<script, view_size>> {};

TEST_P(view_equivalence, the_view_equals_the_model_after_every_present)
{
    const auto& [s, size] = GetParam();
    captured_console cc(25, s.row, s.col, size.rows, size.cols);
    vt term(size.rows, size.cols);
    float base_row = 0;
    panel pn(cc.con(), base_row);
    s.run(cc.con(), pn, [&](const std::string& where) { present_in_view(cc, term, where); });
    if (HasFatalFailure())
        return;
    present_in_view(cc, term, "end");
    cc.con().finish();
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_top(), 1);
    EXPECT_EQ(term.region_bottom(), size.rows);
    if (std::string(s.name) != "clear_screen" || (size.rows >= 25 && size.cols >= 80)) {
        EXPECT_EQ(lxtest::compare_view(term, cc.con().view(), cc.terminal().view_offset()), "");
    }
}

const view_size view_sizes[] = {
    {"wider_and_taller", 40, 100}, {"narrow_79x25", 25, 79}, {"narrow_60x20", 20, 60}, {"low_80x8", 8, 80},
    {"low_30x5", 5, 30},           {"two_rows", 2, 80},      {"one_row", 1, 80},        {"one_column", 25, 1},
};

INSTANTIATE_TEST_SUITE_P(scripted, view_equivalence, ::testing::Combine(::testing::ValuesIn(scripts), ::testing::ValuesIn(view_sizes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST(view_equivalence, seeded_sequences_on_terminals_of_every_size)
{
    for (std::uint32_t seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        std::uint32_t state = seed * 2654435761u;
        auto next = [&](std::uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        int rows = 8 + int(next(20));
        int term_rows = 1 + int(next(std::uint32_t(rows + 12))), term_cols = 1 + int(next(100));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", model " + std::to_string(rows) + " rows, terminal "
                     + std::to_string(term_cols) + "x" + std::to_string(term_rows));
        captured_console cc(rows, 1 + int(next(std::uint32_t(term_rows))), 1 + int(next(80)), term_rows, term_cols);
        console& con = cc.con();
        vt term(term_rows, term_cols);
        for (int step = 0; step < 3000; ++step) {
            switch (next(11)) {
            case 0:
            case 1:
            case 2: {
                std::string t(next(100), '\0');
                for (char& c : t)
                    c = char(next(4) == 0 ? next(256) : 'a' + next(26));
                con.put_text(t);
                break;
            }
            case 3:
                con.put_line(std::string(next(10), char('A' + next(26))));
                break;
            case 4:
                con.move_to(1 + int(next(std::uint32_t(rows))), 1 + int(next(80)));
                break;
            case 5:
                con.put_number(int(next(2000)) - 1000);
                break;
            case 6: {
                static constexpr std::string_view prefix = "Gathering line ";
                con.put_count(prefix, std::int64_t(next(100000)));
                break;
            }
            case 7:
                if (next(20) == 0)
                    con.clear_screen();
                break;
            default:
                present_in_view(cc, term, "step " + std::to_string(step));
                if (HasFatalFailure())
                    return;
            }
        }
        present_in_view(cc, term, "end");
    }
}

// On a terminal lower than the panel's 8 rows the model still has 8: the
// panel's rows can all be moved to, and the terminal shows the bottom ones.
TEST(view_equivalence, a_terminal_of_five_rows_shows_the_panels_last_rows)
{
    captured_console cc(lexmill::console::terminal_console::rows_for(5), 5, 1, 5, 80);
    lexmill::console::terminal_console& con = cc.terminal();
    vt term(5, 80);
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();
    pn.show_file(1, 2, "a.dic");
    pn.show_lines(1, 42);
    present_in_view(cc, term, "drawn");
    EXPECT_EQ(con.view().rows(), 8);
    EXPECT_EQ(con.view_offset(), 3);
    EXPECT_EQ(term.row_text(1, ' '), lxtest::panel_rows::framed(" Gathering from file 1 of 2: a.dic" + blanks(44)));
    EXPECT_EQ(term.row_text(2, ' '), lxtest::panel_rows::framed(" Gathering line 42" + blanks(60)));
    EXPECT_EQ(term.row_text(3, ' '), lxtest::panel_rows::bottom());
    pn.clear_line();
    pn.close_panel();
    con.finish();
    term.feed(cc.fresh());
    EXPECT_EQ(term.row_text(1, ' '), lxtest::panel_rows::framed(" Gathering line" + blanks(63)));
    EXPECT_EQ(term.row_text(2, ' '), lxtest::panel_rows::bottom());
    EXPECT_EQ(term.row(), 4);   // the second row below the panel
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursor_visible());
}

// ---------------------------------------------------------------- resizes

// The terminal's size as console::set_sizer learns it; set() with signal
// notes a resize as SIGWINCH does.
struct fake_size {
    static inline int rows = 25, cols = 80;
    static inline bool noted = false;
    static void set(int r, int c, bool signal)
    {
        rows = r;
        cols = c;
        noted = signal;
    }
    static bool resized()
    {
        bool n = noted;
        noted = false;
        return n;
    }
    static bool size(int& r, int& c)
    {
        r = rows;
        c = cols;
        return true;
    }
};

// A terminal of the new size that shows anything anywhere, as one may
// after a resize (rows cut, rewrapped, moved to or from its scrollback).
vt scrambled(int rows, int cols)
{
    vt term(rows, cols);
    for (int r = 1; r <= rows; ++r)
        term.set_row(r, std::string(std::size_t(cols), char('0' + r % 10)));
    return term;
}

// The whole terminal shows the view of the model (its row t the model's
// row t + offset, its first columns) and is blank everywhere else; the
// cursor is the model's when in view, hidden, and the region is the
// model's rows 1..R-1 in view.
void shows_exactly(const vt& term, const lexmill::console::screen& model, int offset, const std::string& where)
{
    int wrong = 0;
    for (int r = 1; r <= term.rows(); ++r) {
        for (int c = 1; c <= term.cols(); ++c) {
            int m = r + offset;
            int want = ' ';
            if (m >= 1 && m <= model.rows() && c <= lexmill::console::width && model.known(m, c) && model.cell(m, c))
                want = model.cell(m, c);
            if (term.cell(r, c) != want && wrong++ < 8)
                ADD_FAILURE() << where << ": cell " << r << "," << c << " shows " << term.cell(r, c)
                              << ", not " << want;
        }
    }
    EXPECT_EQ(wrong, 0) << where;
    if (model.row() - offset >= 1 && model.row() - offset <= term.rows()) {
        EXPECT_EQ(term.row(), model.row() - offset) << where;
        EXPECT_EQ(term.col(), std::min({model.col(), lexmill::console::width, term.cols()})) << where;
    }
    EXPECT_FALSE(term.cursor_visible()) << where;
    region_is_the_views(term, model.rows(), offset, where);
}

// A size the terminal takes: by a resize, or while the run is suspended
// (the run gets no signal for that one; it reads the size when it goes on).
struct size_step {
    int rows, cols;
    bool suspended = false;
};

struct resize_case {
    const char* name;
    std::vector<size_step> steps;
};

void PrintTo(const resize_case& c, std::ostream* os) { *os << c.name; }

class resized : public ::testing::TestWithParam<resize_case> {
protected:
    void SetUp() override { fake_size::set(25, 80, false); }
};

// A run near the bottom of a 25-row terminal goes on at every size: after
// a resize the first frame alone makes the whole terminal exact, whatever
// it showed: the model on the top rows of a terminal large enough, else
// clipped to its columns and its bottom rows; the frames after it paint by
// difference. The end gives the terminal back with the cursor the model's.
TEST_P(resized, paint_the_view_at_every_size_the_first_frame_all_of_it)
{
    captured_console cc(mode::terminal, 25, 22, 1);
    lexmill::console::terminal_console& con = cc.terminal();
    con.set_sizer(fake_size::resized, fake_size::size);
    vt term(25);
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();
    pn.show_file(1, 9, "a.dic");
    pn.show_lines(1, 50);
    present_and_compare(cc, term, "before");
    int file = 1;
    std::int64_t count = 50;
    for (const size_step& s : GetParam().steps) {
        std::string where = std::to_string(s.cols) + "x" + std::to_string(s.rows) + (s.suspended ? " suspended" : "");
        if (s.suspended) {
            con.suspend();
            cc.fresh();
            fake_size::set(s.rows, s.cols, false);
            con.resume();
        } else {
            fake_size::set(s.rows, s.cols, true);
        }
        // The run goes on: a file row, counts, a line break that scrolls.
        ++file;
        pn.show_file(float(file), 9, "dictionary " + std::to_string(file) + ".dic");
        pn.show_lines(count + 1, count + 20);
        count += 20;
        con.move_to(24, 1);
        con.put_line("scrolled");
        con.present();
        EXPECT_EQ(con.clipped(), s.rows < 25 || s.cols < 80) << where;
        EXPECT_FALSE(con.paused()) << where;
        EXPECT_EQ(con.view_offset(), std::max(0, 25 - s.rows)) << where;
        term = scrambled(s.rows, s.cols);
        term.feed(cc.fresh());
        ASSERT_EQ(term.errors(), std::vector<std::string>{}) << where;
        shows_exactly(term, con.view(), con.view_offset(), where);
        pn.show_lines(count + 1, count + 5);
        count += 5;
        con.move_to(24, 1);
        con.put_line("again");
        con.present();
        term.feed(cc.fresh());
        shows_exactly(term, con.view(), con.view_offset(), where + ", the next frame");
    }
    con.finish();
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_top(), 1);
    EXPECT_EQ(term.region_bottom(), term.rows());
    EXPECT_EQ(term.row(), std::clamp(con.view().row() - con.view_offset(), 1, term.rows()));
    EXPECT_EQ(term.col(), std::min({con.view().col(), lexmill::console::width, term.cols()}));
}

const resize_case resize_cases[] = {
    // Shrunk and restored before the console looked: still painted anew.
    {"same_size_again", {{25, 80}}},
    {"shrunk_and_restored", {{15, 60}, {25, 80}}},
    {"grown_beyond_the_model", {{40, 120}}},
    {"one_row_too_few", {{24, 80}, {25, 80}}},
    {"one_column_too_few", {{25, 79}, {30, 100}}},
    {"suspended_and_grown", {{40, 100, true}}},
    {"suspended_and_shrunk", {{15, 60, true}, {25, 80}}},
    {"ending_clipped", {{15, 60}}},
    {"down_to_one_row", {{3, 80}, {1, 80}, {2, 40}}},
    {"many_times", {{15, 60}, {20, 70}, {25, 80}, {26, 81}, {24, 200}, {25, 80, true}, {25, 80}}},
};

INSTANTIATE_TEST_SUITE_P(table, resized, ::testing::ValuesIn(resize_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A panel drawn high up on a terminal then made lower than it: the
// terminal shows the model's bottom rows, so the panel is moved down into
// them, the callers' rows with it; the run ends with the cursor on the
// second row below it, where the shell goes on.
TEST_F(resized, a_panel_above_a_lower_terminals_rows_is_moved_into_them)
{
    captured_console cc(mode::terminal, 25, 3, 1);
    lexmill::console::terminal_console& con = cc.terminal();
    con.set_sizer(fake_size::resized, fake_size::size);
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();
    const float drawn_base = base_row;
    pn.show_file(1, 2, "a.dic");
    pn.show_lines(1, 10);
    con.present();
    cc.fresh();
    fake_size::set(15, 60, true);
    pn.clear_line();
    pn.show_file(2, 2, "b.dic");
    pn.show_line(1);
    con.present();
    vt term = scrambled(15, 60);
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    shows_exactly(term, con.view(), con.view_offset(), "moved");
    std::vector<std::string> want = lxtest::panel_rows::gathering();
    want[3] = lxtest::panel_rows::framed(" Gathering from file 2 of 2: b.dic" + blanks(44));
    want[4] = lxtest::panel_rows::framed(" Gathering line 1" + blanks(61));
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(term.row_text(int(8 + i)), want[i].substr(0, 60)) << "row " << 8 + i;
    EXPECT_EQ(base_row, drawn_base);
    pn.clear_line();
    pn.close_panel();
    con.finish();
    term.feed(cc.fresh());
    EXPECT_EQ(term.row_text(11), lxtest::panel_rows::framed(" Gathering line" + blanks(63)).substr(0, 60));
    EXPECT_EQ(term.row_text(12), lxtest::panel_rows::bottom().substr(0, 60));
    EXPECT_EQ(term.row(), 14);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_bottom(), 15);
}

// The key prompt of a fatal report on a terminal too small for the model:
// shown as text lines over what the terminal showed, from its first row,
// wrapped by the terminal, so that it can be read; not again when the run
// ends.
TEST_F(resized, a_key_prompt_on_a_terminal_too_small_is_shown_once_as_lines)
{
    captured_console cc(mode::terminal, 25, 3, 1);
    lexmill::console::terminal_console& con = cc.terminal();
    con.set_sizer(fake_size::resized, fake_size::size);
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();
    con.present();
    cc.fresh();
    fake_size::set(20, 60, true);
    const std::string report = "Disk full in line No line number in module LEXMILL  at address 1234:5678";
    con.clear_screen();
    con.put_text("Exit with errorcode ");
    con.put_number(61);
    con.put_line("");
    con.put_text(report);
    con.put_line("");
    con.put_text("Hit any key to return to system");
    con.wait_key();   // without a terminal to read from, it does not wait
    EXPECT_TRUE(con.paused());
    std::string before = cc.fresh();
    con.put_line("");
    con.finish();
    std::string after = cc.fresh();
    EXPECT_EQ(after.find("Hit any key"), std::string::npos) << lxtest::escaped(after);

    vt term = scrambled(20, 60);
    term.feed(before + after);
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(term.row_text(1), "Exit with errorcode  61" + blanks(37));
    EXPECT_EQ(term.row_text(2), report.substr(0, 60));
    EXPECT_EQ(term.row_text(3), report.substr(60) + blanks(60 - (report.size() - 60)));
    EXPECT_EQ(term.row_text(4), "Hit any key to return to system" + blanks(29));
    for (int r = 5; r <= 20; ++r)
        EXPECT_EQ(term.row_text(r), blanks(60)) << "row " << r;
    EXPECT_EQ(term.row(), 5);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_bottom(), 20);
}

// A failure's report that ends the run on a clipped terminal without a key
// prompt is written as text lines at the end, from its first row; the
// panel before it was painted clipped.
TEST(clipped, a_report_at_the_end_is_written_as_lines)
{
    captured_console cc(25, 15, 1, 15, 60);
    lexmill::console::terminal_console& con = cc.terminal();
    vt term = scrambled(15, 60);
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();
    pn.show_file(1, 1, "a.dic");
    con.present();
    term.feed(cc.fresh());
    EXPECT_EQ(lxtest::compare_view(term, con.view(), con.view_offset()), "");
    const std::string report(100, 'r');
    con.clear_screen();
    con.put_text("Exit with errorcode ");
    con.put_number(5);
    con.put_line("");
    con.put_text(report);
    con.finish();
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    // The model's rows of 80 as lines, each wrapped at 60 by the terminal.
    EXPECT_EQ(term.row_text(1), "Exit with errorcode  5" + blanks(38));
    EXPECT_EQ(term.row_text(2), std::string(60, 'r'));
    EXPECT_EQ(term.row_text(3), std::string(20, 'r') + blanks(40));
    EXPECT_EQ(term.row_text(4), std::string(20, 'r') + blanks(40));
    EXPECT_EQ(term.row_text(5), blanks(60));
    EXPECT_EQ(term.row(), 5);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_bottom(), 15);
}

} // namespace

namespace {

// Where the console finds the terminal's cursor when it takes it again.
struct found_cursor {
    static inline const vt* term = nullptr;
    static bool locate(int& row, int& col)
    {
        row = term->row();
        col = term->col();
        return true;
    }
};

struct anew_view {
    const char* name;
    int model_rows, term_rows, term_cols, start_row;
};

void PrintTo(const anew_view& v, std::ostream* os) { *os << v.name; }

class drawn_anew_in_view : public ::testing::TestWithParam<anew_view> {
protected:
    void TearDown() override { found_cursor::term = nullptr; }
};

// Ctrl-Z and fg on a terminal that shows a view of the model: the panel
// is drawn anew at the cursor, below what the shell wrote (scrolled up to
// fit), also when the shell's lines leave the cursor on the very row the
// run left it on; the copy above stays as the shell has it.
TEST_P(drawn_anew_in_view, at_the_cursor_below_the_shells_lines)
{
    const anew_view& v = GetParam();
    captured_console cc(v.model_rows, v.start_row, 1, v.term_rows, v.term_cols);
    lexmill::console::terminal_console& con = cc.terminal();
    vt term(v.term_rows, v.term_cols);
    found_cursor::term = &term;
    con.set_locator(found_cursor::locate);
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();
    pn.show_file(1, 2, "b.txt");
    pn.show_lines(1, 6);
    con.present();
    con.suspend();
    term.feed(cc.fresh());
    const int below = term.row();   // the row below the panel, where the shell goes on
    const std::vector<std::string> shell = {"[1]+ Stopped", "$ fg", "lexmill '*.txt' all.txt"};
    for (const std::string& line : shell)
        term.feed(line + "\r\n");
    con.resume();
    pn.show_lines(7, 9);
    con.present();
    term.feed(cc.fresh());
    ASSERT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(lxtest::compare_view(term, con.view(), con.view_offset()), "");
    // The new panel right below the shell's lines: its top border on the
    // row after the command, all six rows in view.
    int command = 0;
    for (int r = 1; r <= term.rows(); ++r)
        if (term.row_text(r, ' ').starts_with(shell.back()))
            command = r;
    ASSERT_GT(command, 0) << "the shell's lines were painted over";
    EXPECT_EQ(term.row_text(command - 1, ' ').substr(0, 4), "$ fg");
    EXPECT_EQ(term.row_text(command + 1, ' '), lxtest::panel_rows::top().substr(0, std::size_t(v.term_cols)));
    EXPECT_EQ(term.row_text(command + 5, ' ').substr(0, 18), "\xBA Gathering line 9");
    EXPECT_LE(command + 6, v.term_rows);
    EXPECT_GE(below, 1);
    pn.clear_line();
    pn.close_panel();
    con.finish();
    term.feed(cc.fresh());
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_bottom(), v.term_rows);
    EXPECT_EQ(term.row_text(term.row() - 2, ' '), lxtest::panel_rows::bottom().substr(0, std::size_t(v.term_cols)));
}

const anew_view anew_views[] = {
    {"narrow_and_low_60x15", 25, 15, 60, 15},
    {"narrow_60x20_from_the_top", 20, 20, 60, 2},
    {"low_80x12", 25, 12, 80, 12},
    {"taller_than_the_model", 25, 40, 80, 30},
};

INSTANTIATE_TEST_SUITE_P(table, drawn_anew_in_view, ::testing::ValuesIn(anew_views),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
