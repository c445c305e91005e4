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

// ---------------------------------------------------------------- resizes

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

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

// The whole terminal shows the model on its top R rows and first 80
// columns and is blank everywhere else; the cursor is the model's, hidden,
// and the region is 1..R-1.
void shows_exactly(const vt& term, const lexmill::console::screen& model, const std::string& where)
{
    int wrong = 0;
    for (int r = 1; r <= term.rows(); ++r) {
        for (int c = 1; c <= term.cols(); ++c) {
            int want = ' ';
            if (r <= model.rows() && c <= lexmill::console::width && model.known(r, c) && model.cell(r, c))
                want = model.cell(r, c);
            if (term.cell(r, c) != want && wrong++ < 8)
                ADD_FAILURE() << where << ": cell " << r << "," << c << " shows " << term.cell(r, c)
                              << ", not " << want;
        }
    }
    EXPECT_EQ(wrong, 0) << where;
    EXPECT_EQ(term.row(), model.row()) << where;
    EXPECT_EQ(term.col(), std::min(model.col(), lexmill::console::width)) << where;
    EXPECT_FALSE(term.cursor_visible()) << where;
    EXPECT_EQ(term.region_top(), 1) << where;
    EXPECT_EQ(term.region_bottom(), model.rows() - 1) << where;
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

// A run near the bottom of a 25-row terminal goes on at every size: while
// the terminal is smaller than 80 x 25 not a byte is written; once it is
// large enough (again), the first frame alone makes the whole terminal
// exact, whatever it showed, and the frames after it paint by difference.
TEST_P(resized, draw_nothing_too_small_and_everything_once_it_fits)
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
    bool fits = true;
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
        int frames = con.frames_painted();
        con.present();
        fits = s.rows >= 25 && s.cols >= 80;
        EXPECT_EQ(con.paused(), !fits) << where;
        if (!fits) {
            EXPECT_EQ(lxtest::escaped(cc.fresh()), "") << where << ": drawn on a terminal too small";
            EXPECT_EQ(con.frames_painted(), frames) << where;
            continue;
        }
        term = scrambled(s.rows, s.cols);
        term.feed(cc.fresh());
        ASSERT_EQ(term.errors(), std::vector<std::string>{}) << where;
        shows_exactly(term, con.view(), where);
        pn.show_lines(count + 1, count + 5);
        count += 5;
        con.present();
        term.feed(cc.fresh());
        shows_exactly(term, con.view(), where + ", the next frame");
    }
    ASSERT_TRUE(fits);
    con.finish();
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_top(), 1);
    EXPECT_EQ(term.region_bottom(), term.rows());
    EXPECT_EQ(term.row(), con.view().row());
    EXPECT_EQ(term.col(), std::min(con.view().col(), lexmill::console::width));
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
    {"many_times", {{15, 60}, {20, 70}, {25, 80}, {26, 81}, {24, 200}, {25, 80, true}, {25, 80}}},
};

INSTANTIATE_TEST_SUITE_P(table, resized, ::testing::ValuesIn(resize_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that ends on a terminal still too small: the terminal is given
// back (whole-screen region, visible cursor), and the final screen, from
// its first written row to the row above the cursor, is written as text
// lines on a new line at the bottom, the cursor below them.
TEST_F(resized, a_run_that_ends_too_small_writes_its_final_screen_as_lines)
{
    captured_console cc(mode::terminal, 25, 3, 1);
    lexmill::console::terminal_console& con = cc.terminal();
    con.set_sizer(fake_size::resized, fake_size::size);
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();
    pn.show_file(1, 2, "a.dic");
    pn.show_lines(1, 10);
    con.present();
    cc.fresh();
    fake_size::set(15, 80, true);
    pn.show_file(2, 2, "b.dic");
    pn.show_line(1);
    pn.clear_line();
    pn.close_panel();
    con.present();
    EXPECT_EQ(cc.fresh().size(), 0u);
    con.finish();

    vt term = scrambled(15, 80);
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    std::vector<std::string> want = lxtest::panel_rows::gathering();
    want[3] = lxtest::panel_rows::framed(" Gathering from file 2 of 2: b.dic" + blanks(44));
    want[4] = lxtest::panel_rows::framed(" Gathering line" + blanks(63));
    want.push_back(blanks(80));   // the row between the panel and the cursor
    want.push_back(blanks(80));   // the cursor's
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(lxtest::escaped(term.row_text(int(8 + i))), lxtest::escaped(want[i])) << "row " << 8 + i;
    EXPECT_EQ(term.row(), 15);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_top(), 1);
    EXPECT_EQ(term.region_bottom(), 15);
}

// The key prompt of a fatal report on a terminal too small for the model:
// shown as lines before the wait, so that it can be read, and not again
// when the run ends.
TEST_F(resized, a_key_prompt_on_a_terminal_too_small_is_shown_once)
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
    con.clear_screen();
    con.put_text("Exit with errorcode ");
    con.put_number(61);
    con.put_line("");
    con.put_text("Hit any key to return to system");
    con.wait_key();   // without a terminal to read from, it does not wait
    std::string before = cc.fresh();
    con.put_line("");
    con.finish();
    std::string after = cc.fresh();
    EXPECT_EQ(after.find("Hit any key"), std::string::npos) << lxtest::escaped(after);

    vt term = scrambled(20, 60);
    term.feed(before + after);
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(term.row_text(17), "Exit with errorcode  61" + blanks(37));
    EXPECT_EQ(term.row_text(18), "Hit any key to return to system" + blanks(29));
    EXPECT_EQ(term.row(), 20);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_bottom(), 20);
}

} // namespace
