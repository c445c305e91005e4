// The painter: the terminal, as an emulator sees the bytes the console
// writes, must equal the screen model after every present().
#include "console/console.h"
#include "console/cp437.h"
#include "console/panel.h"
#include "support/console.h"
#include "support/panelrows.h"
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
using lxtest::capturedconsole;
using lxtest::vt;
using mode = console::mode;

// Presents, runs the new bytes through the emulator and compares.
void presentandcompare(capturedconsole& cc, vt& term, const std::string& where)
{
    cc.con().present();
    term.feed(cc.fresh());
    ASSERT_EQ(term.errors(), std::vector<std::string>{}) << where;
    ASSERT_EQ(lxtest::comparescreen(term, cc.con().view()), "") << where;
    ASSERT_FALSE(term.cursorvisible()) << where;
    ASSERT_EQ(term.regionbottom(), cc.con().view().rows() - 1) << where;
}

void finishandcompare(capturedconsole& cc, vt& term)
{
    cc.con().finish();
    term.feed(cc.fresh());
    ASSERT_EQ(term.errors(), std::vector<std::string>{});
    ASSERT_EQ(lxtest::comparescreen(term, cc.con().view()), "");
    EXPECT_TRUE(term.cursorvisible());
    EXPECT_EQ(term.regiontop(), 1);
    EXPECT_EQ(term.regionbottom(), cc.con().view().rows());
}

TEST(cp437, theprogramsglyphsarecodepage437)
{
    for (int b = 0; b < 256; ++b) {
        std::string glyph = lexmill::console::cp437utf8[b];
        bool ok = false;
        std::string back = lxtest::tocp437(glyph, &ok);
        EXPECT_TRUE(ok) << b;
        EXPECT_EQ(back, std::string(1, char(b == 0 ? 0x20 : b))) << "byte " << b;
        if (b != 0) {
            EXPECT_EQ(glyph, lxtest::toutf8(std::string(1, char(b)))) << "byte " << b;
        }
    }
}

TEST(painter, everybytereachestheterminalasitsglyph)
{
    capturedconsole cc(mode::terminal, 25, 1, 1);
    vt term(25);
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    cc.con().puttext(all);   // rows 1..4, then row 5 for the next
    cc.con().moveto(10, 77);
    cc.con().puttext(std::string("\x1b[2J\n\r\x07", 7));
    presentandcompare(cc, term, "all bytes");
    for (int b = 1; b < 256; ++b)
        EXPECT_EQ(term.cell(1 + b / 80, 1 + b % 80), b) << b;
    finishandcompare(cc, term);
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

TEST_P(equivalence, terminalequalsmodelaftereverypresent)
{
    const script& s = GetParam();
    capturedconsole cc(mode::terminal, 25, s.row, s.col);
    vt term(25);
    float baserow = 0;
    panel pn(cc.con(), baserow);
    s.run(cc.con(), pn, [&](const std::string& where) { presentandcompare(cc, term, where); });
    if (HasFatalFailure())
        return;
    presentandcompare(cc, term, "end");
    finishandcompare(cc, term);
}

using check = std::function<void(const std::string&)>;

const script scripts[] = {
    {"gatheringpanel", 3, 1,
     [](console&, panel& pn, const check& present) {
         pn.drawpanel();
         present("drawn");
         pn.showfile(1, 2, "first.dic");
         for (int n = 1; n <= 120; ++n) {
             pn.showline(n);
             if (n % 7 == 0)
                 present("line " + std::to_string(n));
         }
         pn.clearline();
         present("cleared");
         pn.showfile(2, 2, "second.dic");
         pn.showline(1);
         present("second file");
         pn.closepanel();
     }},
    {"panelatthebottom", 22, 1,
     [](console&, panel& pn, const check& present) {
         pn.drawpanel();
         present("drawn");
         pn.showfile(1, 1, "a");
         pn.showline(99);
         pn.showline(100);
         present("counted");
         pn.closepanel();
     }},
    {"startonthelastrow", 25, 1,
     [](console& con, panel& pn, const check& present) {
         present("start");
         pn.drawusage();
         present("usage");
         con.puttext("after");
     }},
    {"scrolls", 1, 1,
     [](console& con, panel&, const check& present) {
         for (int i = 0; i < 30; ++i)
             con.putline("first " + std::to_string(i));
         present("30 lines in one frame");
         for (int i = 0; i < 3; ++i)
             con.putline("second " + std::to_string(i));
         present("3 more");
         con.puttext("partial");
         present("partial");
         for (int i = 0; i < 100; ++i)
             con.putline(std::string(std::size_t(i % 81), char('A' + i % 26)));
         present("100 lines");
         con.moveto(25, 1);
         con.puttext("bottom row");
         con.putline("");
         con.putline("above");
         present("line breaks from row 25");
     }},
    {"lastcolumn", 5, 1,
     [](console& con, panel&, const check& present) {
         con.moveto(1, 80);
         con.puttext("a");
         present("1,80");
         con.puttext("b");   // wraps in the model
         present("wrapped");
         con.moveto(25, 80);
         con.puttext("c");
         present("25,80");
         con.moveto(24, 80);
         con.puttext("d");
         present("24,80");
         con.puttext(std::string(80, 'e'));   // fit rule: row 25? no: the next row of 24 scrolls
         present("after 24,80");
         con.moveto(10, 1);
         con.puttext(std::string(80, 'f'));
         present("cursor beyond the last column");
         con.puttext("g");
     }},
    {"movetoandoverwrite", 12, 40,
     [](console& con, panel&, const check& present) {
         con.puttext("hello");
         for (int r = 1; r <= 25; r += 3) {
             con.moveto(r, (r * 7) % 80 + 1);
             con.puttext("r" + std::to_string(r));
         }
         present("scattered");
         con.moveto(4, 1);
         con.puttext("overwritten");
         con.moveto(4, 1);
         con.puttext("OVER");
         present("overwritten");
         con.moveto(4, 1);
         con.puttext("OVERwritten");   // the same cells again: nothing new to paint
         present("unchanged");
         con.moveto(std::nullopt, 60);
         con.putnumber(-7);
         con.moveto(20, std::nullopt);
         con.putnumber(53);
     }},
    {"clearscreen", 8, 1,
     [](console& con, panel& pn, const check& present) {
         pn.drawpanel();
         pn.showline(5);
         present("panel");
         con.clearscreen();
         present("cleared");
         con.puttext("Exit with errorcode ");
         con.putnumber(5);
         present("trap");
         for (int i = 0; i < 10; ++i)
             con.putline("x" + std::to_string(i));
         con.clearscreen();
         for (int i = 0; i < 40; ++i)
             con.putline("y" + std::to_string(i));   // scrolls after a clear, one frame
         present("cleared and scrolled");
         con.putline("after");
         con.clearscreen();
         con.puttext("z");
     }},
};

INSTANTIATE_TEST_SUITE_P(scripted, equivalence, ::testing::ValuesIn(scripts),
                         [](const auto& info) { return std::string(info.param.name); });

// Longer sequences of every operation, from a fixed seed.
TEST(equivalence, seededsequences)
{
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::uint32_t state = seed * 2654435761u;
        auto next = [&](std::uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        int rows = 8 + int(next(20));
        capturedconsole cc(mode::terminal, rows, 1 + int(next(std::uint32_t(rows))), 1 + int(next(80)));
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
                con.puttext(t);
                break;
            }
            case 3:
                con.putline(std::string(next(10), char('A' + next(26))));
                break;
            case 4:
                con.moveto(1 + int(next(std::uint32_t(rows))), 1 + int(next(80)));
                break;
            case 5:
                con.moveto(std::nullopt, 1 + int(next(80)));
                break;
            case 6:
                con.putnumber(int(next(2000)) - 1000);
                break;
            case 7: {
                static constexpr std::string_view prefix = "Gathering line ";
                con.putcount(prefix, std::int64_t(next(100000)));
                break;
            }
            case 8:
                if (next(20) == 0)
                    con.clearscreen();
                break;
            case 9:
                con.cursorrow();
                break;
            default:
                presentandcompare(cc, term, "step " + std::to_string(step));
                if (HasFatalFailure())
                    return;
            }
        }
        presentandcompare(cc, term, "end");
        finishandcompare(cc, term);
    }
}

// Cells the program never wrote keep what the terminal showed, moved only
// by the region's scrolls; row R is never touched.
TEST(painter, cellsneverwrittenkeeptheearliercontents)
{
    for (int from : {10, 22}) {
        SCOPED_TRACE("panel from row " + std::to_string(from));
        capturedconsole cc(mode::terminal, 25, from, 1);
        vt term(25);
        for (int r = 1; r <= 25; ++r)
            term.setrow(r, "shell line " + std::to_string(r));
        float baserow = 0;
        panel pn(cc.con(), baserow);
        pn.drawpanel();
        presentandcompare(cc, term, "drawn");
        int scrolls = from == 22 ? 4 : 0;
        int top = from - scrolls;
        for (int r = 1; r < top; ++r) {
            std::string want = "shell line " + std::to_string(r + scrolls);
            want.resize(80, ' ');
            EXPECT_EQ(term.rowtext(r), want) << r;
        }
        for (int r = top + 6 + (scrolls ? 1 : 0); r <= 25; ++r) {
            std::string want = r == 25 || !scrolls ? "shell line " + std::to_string(r) : "";
            want.resize(80, ' ');
            EXPECT_EQ(term.rowtext(r), want) << r;
        }
        finishandcompare(cc, term);
    }
}

TEST(painter, amillioncountspaintonlythefinalframewhennoframeisdue)
{
    capturedconsole cc(mode::terminal, 25, 3, 1);
    console& con = cc.con();
    con.setclock(lxtest::stillclock);
    float baserow = 0;
    panel pn(con, baserow);
    pn.drawpanel();
    pn.showfile(1, 1, "big.dic");
    for (std::int64_t n = 1; n <= 1'000'000; ++n)
        pn.showline(n);
    EXPECT_EQ(con.framespainted(), 0);
    con.finish();
    EXPECT_EQ(con.framespainted(), 1);
    EXPECT_LT(cc.bytes().size(), 4096u);

    vt term(25);
    term.feed(cc.bytes());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(lxtest::comparescreen(term, con.view()), "");
    std::string want = "\xBA Gathering line 1000000";
    want.resize(79, ' ');
    EXPECT_EQ(term.rowtext(7), want + "\xBA");
    EXPECT_TRUE(term.cursorvisible());
}

TEST(painter, amillioncountspaintaboundednumberofframes)
{
    capturedconsole cc(mode::terminal, 25, 3, 1);
    console& con = cc.con();
    con.setclock(lxtest::stepclock);   // a frame is due at every look at the clock
    float baserow = 0;
    panel pn(con, baserow);
    pn.drawpanel();
    pn.showfile(1, 1, "big.dic");
    for (std::int64_t n = 1; n <= 1'000'000; ++n)
        pn.showline(n);
    con.finish();
    // The clock is looked at once every few thousand operations.
    EXPECT_GE(con.framespainted(), 2);
    EXPECT_LE(con.framespainted(), 1'000'000 / 1000);
    EXPECT_LT(cc.bytes().size(), 64u * 1024);

    vt term(25);
    term.feed(cc.bytes());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(lxtest::comparescreen(term, con.view()), "");
    EXPECT_EQ(term.rowtext(7).substr(0, 24), "\xBA Gathering line 1000000");
}

// ---------------------------------------------------------------- resizes

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

// The terminal's size as console::setsizer learns it; set() with signal
// notes a resize as SIGWINCH does.
struct fakesize {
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
        term.setrow(r, std::string(std::size_t(cols), char('0' + r % 10)));
    return term;
}

// The whole terminal shows the model on its top R rows and first 80
// columns and is blank everywhere else; the cursor is the model's, hidden,
// and the region is 1..R-1.
void showsexactly(const vt& term, const lexmill::console::screen& model, const std::string& where)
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
    EXPECT_FALSE(term.cursorvisible()) << where;
    EXPECT_EQ(term.regiontop(), 1) << where;
    EXPECT_EQ(term.regionbottom(), model.rows() - 1) << where;
}

// A size the terminal takes: by a resize, or while the run is suspended
// (the run gets no signal for that one; it reads the size when it goes on).
struct sizestep {
    int rows, cols;
    bool suspended = false;
};

struct resizecase {
    const char* name;
    std::vector<sizestep> steps;
};

void PrintTo(const resizecase& c, std::ostream* os) { *os << c.name; }

class resized : public ::testing::TestWithParam<resizecase> {
protected:
    void SetUp() override { fakesize::set(25, 80, false); }
};

// A run near the bottom of a 25-row terminal goes on at every size: while
// the terminal is smaller than 80 x 25 not a byte is written; once it is
// large enough (again), the first frame alone makes the whole terminal
// exact, whatever it showed, and the frames after it paint by difference.
TEST_P(resized, drawnothingtoosmallandeverythingonceitfits)
{
    capturedconsole cc(mode::terminal, 25, 22, 1);
    console& con = cc.con();
    con.setsizer(fakesize::resized, fakesize::size);
    vt term(25);
    float baserow = 0;
    panel pn(con, baserow);
    pn.drawpanel();
    pn.showfile(1, 9, "a.dic");
    pn.showlines(1, 50);
    presentandcompare(cc, term, "before");
    int file = 1;
    std::int64_t count = 50;
    bool fits = true;
    for (const sizestep& s : GetParam().steps) {
        std::string where = std::to_string(s.cols) + "x" + std::to_string(s.rows) + (s.suspended ? " suspended" : "");
        if (s.suspended) {
            con.suspend();
            cc.fresh();
            fakesize::set(s.rows, s.cols, false);
            con.resume();
        } else {
            fakesize::set(s.rows, s.cols, true);
        }
        // The run goes on: a file row, counts, a line break that scrolls.
        ++file;
        pn.showfile(float(file), 9, "dictionary " + std::to_string(file) + ".dic");
        pn.showlines(count + 1, count + 20);
        count += 20;
        con.moveto(24, 1);
        con.putline("scrolled");
        int frames = con.framespainted();
        con.present();
        fits = s.rows >= 25 && s.cols >= 80;
        EXPECT_EQ(con.paused(), !fits) << where;
        if (!fits) {
            EXPECT_EQ(lxtest::escaped(cc.fresh()), "") << where << ": drawn on a terminal too small";
            EXPECT_EQ(con.framespainted(), frames) << where;
            continue;
        }
        term = scrambled(s.rows, s.cols);
        term.feed(cc.fresh());
        ASSERT_EQ(term.errors(), std::vector<std::string>{}) << where;
        showsexactly(term, con.view(), where);
        pn.showlines(count + 1, count + 5);
        count += 5;
        con.present();
        term.feed(cc.fresh());
        showsexactly(term, con.view(), where + ", the next frame");
    }
    ASSERT_TRUE(fits);
    con.finish();
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_TRUE(term.cursorvisible());
    EXPECT_EQ(term.regiontop(), 1);
    EXPECT_EQ(term.regionbottom(), term.rows());
    EXPECT_EQ(term.row(), con.view().row());
    EXPECT_EQ(term.col(), std::min(con.view().col(), lexmill::console::width));
}

const resizecase resizecases[] = {
    // Shrunk and restored before the console looked: still painted anew.
    {"samesizeagain", {{25, 80}}},
    {"shrunkandrestored", {{15, 60}, {25, 80}}},
    {"grownbeyondthemodel", {{40, 120}}},
    {"onerowtoofew", {{24, 80}, {25, 80}}},
    {"onecolumntoofew", {{25, 79}, {30, 100}}},
    {"suspendedandgrown", {{40, 100, true}}},
    {"suspendedandshrunk", {{15, 60, true}, {25, 80}}},
    {"manytimes", {{15, 60}, {20, 70}, {25, 80}, {26, 81}, {24, 200}, {25, 80, true}, {25, 80}}},
};

INSTANTIATE_TEST_SUITE_P(table, resized, ::testing::ValuesIn(resizecases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that ends on a terminal still too small: the terminal is given
// back (whole-screen region, visible cursor), and the final screen, from
// its first written row to the row above the cursor, is written as text
// lines on a new line at the bottom, the cursor below them.
TEST_F(resized, arunthatendstoosmallwritesitsfinalscreenaslines)
{
    capturedconsole cc(mode::terminal, 25, 3, 1);
    console& con = cc.con();
    con.setsizer(fakesize::resized, fakesize::size);
    float baserow = 0;
    panel pn(con, baserow);
    pn.drawpanel();
    pn.showfile(1, 2, "a.dic");
    pn.showlines(1, 10);
    con.present();
    cc.fresh();
    fakesize::set(15, 80, true);
    pn.showfile(2, 2, "b.dic");
    pn.showline(1);
    pn.clearline();
    pn.closepanel();
    con.present();
    EXPECT_EQ(cc.fresh().size(), 0u);
    con.finish();

    vt term = scrambled(15, 80);
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    std::vector<std::string> want = lxtest::panelrows::gathering();
    want[3] = lxtest::panelrows::framed(" Gathering from file 2 of 2: b.dic" + blanks(44));
    want[4] = lxtest::panelrows::framed(" Gathering line" + blanks(63));
    want.push_back(blanks(80));   // the row between the panel and the cursor
    want.push_back(blanks(80));   // the cursor's
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(lxtest::escaped(term.rowtext(int(8 + i))), lxtest::escaped(want[i])) << "row " << 8 + i;
    EXPECT_EQ(term.row(), 15);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursorvisible());
    EXPECT_EQ(term.regiontop(), 1);
    EXPECT_EQ(term.regionbottom(), 15);
}

// The key prompt of a fatal report on a terminal too small for the model:
// shown as lines before the wait, so that it can be read, and not again
// when the run ends.
TEST_F(resized, akeypromptonaterminaltoosmallisshownonce)
{
    capturedconsole cc(mode::terminal, 25, 3, 1);
    console& con = cc.con();
    con.setsizer(fakesize::resized, fakesize::size);
    float baserow = 0;
    panel pn(con, baserow);
    pn.drawpanel();
    con.present();
    cc.fresh();
    fakesize::set(20, 60, true);
    con.clearscreen();
    con.puttext("Exit with errorcode ");
    con.putnumber(61);
    con.putline("");
    con.puttext("Hit any key to return to system");
    con.waitkey();   // without a terminal to read from, it does not wait
    std::string before = cc.fresh();
    con.putline("");
    con.finish();
    std::string after = cc.fresh();
    EXPECT_EQ(after.find("Hit any key"), std::string::npos) << lxtest::escaped(after);

    vt term = scrambled(20, 60);
    term.feed(before + after);
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(term.rowtext(17), "Exit with errorcode  61" + blanks(37));
    EXPECT_EQ(term.rowtext(18), "Hit any key to return to system" + blanks(29));
    EXPECT_EQ(term.row(), 20);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursorvisible());
    EXPECT_EQ(term.regionbottom(), 20);
}

} // namespace
