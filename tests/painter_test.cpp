// The painter: the terminal, as an emulator sees the bytes the console
// writes, must equal the screen model after every present().
#include "console/console.h"
#include "console/cp437.h"
#include "console/panel.h"
#include "support/console.h"
#include "support/vt.h"

#include <gtest/gtest.h>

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

} // namespace
