// The framed panel: where drawpanel puts its six rows and what baserow
// becomes, and the texts of the file row and the line row.
#include "console/panel.h"
#include "support/console.h"
#include "support/panelrows.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using lexmill::console::console;
using lexmill::console::panel;
using lxtest::capturedconsole;
using mode = console::mode;
namespace rows = lxtest::panelrows;

std::string row(console& con, int r)
{
    return std::string(con.view().rowtext(r));
}

TEST(panelrows, areeightybyteseach)
{
    for (const std::string& r : rows::usage())
        EXPECT_EQ(r.size(), 80u);
    for (const std::string& r : rows::gathering())
        EXPECT_EQ(r.size(), 80u);
}

struct drawcase {
    int from;      // the cursor's row before drawpanel
    int first;     // the row the title ends up on
    float baserow;
};

void PrintTo(const drawcase& c, std::ostream* os)
{
    *os << "drawpanel from row " << c.from;
}

class drawpanel : public ::testing::TestWithParam<drawcase> {};

TEST_P(drawpanel, drawssixrowsandsetsbaserow)
{
    const drawcase& c = GetParam();
    capturedconsole cc(mode::terminal, 25, 1, 1);
    console& con = cc.con();
    con.moveto(c.from, 1);
    float baserow = 0;
    panel pn(con, baserow);
    pn.drawpanel();

    EXPECT_EQ(baserow, c.baserow);
    EXPECT_EQ(con.view().row(), int(c.baserow));
    EXPECT_EQ(con.view().col(), 1);
    auto want = rows::gathering();
    // The title and the rows below it; the top border is on the row above,
    // unless it was written on row 25, which never scrolls.
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(row(con, c.first + i - 1), want[std::size_t(i)]) << "panel row " << i;
    int toprow = c.from == 25 ? 25 : c.first - 1;
    EXPECT_EQ(row(con, toprow), want[0]);
    // Nothing written below the panel, nor above it.
    for (int col = 1; col <= 80; ++col) {
        if (c.from <= 18) {
            EXPECT_FALSE(con.view().known(c.from + 6, col));
        }
        if (c.from > 1 && c.from <= 18) {
            EXPECT_FALSE(con.view().known(c.from - 1, col));
        }
    }
    if (c.from < 25) {
        for (int col = 1; col <= 80; ++col)
            EXPECT_FALSE(con.view().known(25, col));
    }
}

INSTANTIATE_TEST_SUITE_P(table, drawpanel,
                         ::testing::Values(drawcase{1, 2, 7}, drawcase{5, 6, 11}, drawcase{17, 18, 23},
                                           drawcase{18, 19, 24}, drawcase{19, 19, 24}, drawcase{22, 19, 24},
                                           drawcase{23, 19, 24}, drawcase{24, 19, 24}, drawcase{25, 19, 24}),
                         [](const auto& info) { return "fromrow" + std::to_string(info.param.from); });

TEST(drawpanel, fromamidrowcursorstartsonthenextrow)
{
    capturedconsole cc(mode::terminal, 25, 4, 10);
    float baserow = 0;
    panel pn(cc.con(), baserow);
    pn.drawpanel();
    EXPECT_EQ(baserow, 11.0f);
    EXPECT_EQ(row(cc.con(), 5), rows::top());
    EXPECT_FALSE(cc.con().view().known(4, 10));
}

TEST(drawusage, drawsthesixusagerows)
{
    capturedconsole cc(mode::terminal, 25, 3, 1);
    float baserow = 0;
    panel pn(cc.con(), baserow);
    pn.drawusage();
    auto want = rows::usage();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(row(cc.con(), 3 + i), want[std::size_t(i)]) << i;
    EXPECT_EQ(cc.con().view().row(), 9);
    EXPECT_EQ(cc.con().view().col(), 1);
}

TEST(drawusage, onastreamwritesthesixrowsascrlflines)
{
    capturedconsole cc(mode::stream, 25, 24, 1);
    float baserow = 0;
    panel pn(cc.con(), baserow);
    pn.drawusage();
    cc.con().finish();
    EXPECT_EQ(cc.bytes(), rows::asstream(rows::usage()));
}

TEST(drawpanel, onastreambaserowisthevirtualcursorrow)
{
    capturedconsole cc(mode::stream, 25, 24, 1);
    float baserow = 0;
    panel pn(cc.con(), baserow);
    pn.drawpanel();
    cc.con().finish();
    EXPECT_EQ(baserow, 24.0f);
    EXPECT_EQ(cc.bytes(), rows::asstream(rows::gathering()));
}

class panelrowstext : public ::testing::Test {
protected:
    panelrowstext() : cc(mode::terminal, 25, 3, 1), pn(cc.con(), baserow)
    {
        pn.drawpanel();   // rows 3..8, baserow 9
    }
    console& con() { return cc.con(); }
    // A framed row with text from column 3 over the blank inner row.
    static std::string framedwith(const std::string& text)
    {
        std::string inner = " " + text;
        inner.resize(78, ' ');
        return rows::framed(inner);
    }

    capturedconsole cc;
    float baserow = 0;
    panel pn;
};

TEST_F(panelrowstext, showfilewritesthefilerow)
{
    ASSERT_EQ(baserow, 9.0f);
    pn.showfile(1, 3, "words.txt");
    EXPECT_EQ(row(con(), 6), framedwith("Gathering from file 1 of 3: words.txt" + std::string(27, ' ')));
    EXPECT_EQ(con().view().row(), 6);
    EXPECT_EQ(con().view().col(), 3 + 37 + 27);
    // The other panel rows stay.
    EXPECT_EQ(row(con(), 7), rows::empty());
    EXPECT_EQ(row(con(), 8), rows::bottom());
}

TEST_F(panelrowstext, showfilecountsaresingleprecision)
{
    pn.showfile(12345678.0f, 99999997952.0f, "x");
    EXPECT_EQ(row(con(), 6), framedwith("Gathering from file 1.234568E+07 of 1E+11: x" + std::string(27, ' ')));
}

TEST_F(panelrowstext, showfileoverwritesalongerearliername)
{
    pn.showfile(1, 2, "a-rather-long-name.txt");
    pn.showfile(2, 2, "b.txt");
    // The 27 blanks cover what is left of the longer name.
    EXPECT_EQ(row(con(), 6), framedwith("Gathering from file 2 of 2: b.txt" + std::string(27, ' ')));
}

// A name of distinct bytes, so that the kept head and tail can be told apart.
std::string namebytes(std::size_t n)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name;
    for (std::size_t i = 0; i < n; ++i)
        name += alphabet[i % 62];
    return name;
}

// A name that "Gathering from file N of M: " leaves no room for keeps its
// first and last bytes around "...", so the text ends in column 79; the
// blanks after it stop there too. The right border and the rows below stay.
TEST_F(panelrowstext, showfilekeepsthetextleftoftherightborder)
{
    const struct {
        float fileno, total;
        std::size_t length;
        std::size_t head, tail;   // of a shortened name; 0, 0: shown whole
        std::size_t blanks;
    } cases[] = {
        {1, 1, 22, 0, 0, 27},    // the longest name with all 27 blanks
        {1, 1, 23, 0, 0, 26},    // once written over the border
        {1, 1, 24, 0, 0, 25},    // once pushed onto the line-counter row
        {1, 1, 49, 0, 0, 0},     // ends in column 79
        {1, 1, 50, 23, 23, 0},
        {1, 1, 60, 23, 23, 0},
        {1, 1, 300, 23, 23, 0},
        {1, 10, 60, 22, 23, 0},  // 48 bytes of room: the odd byte goes to the tail
        {10, 12, 300, 22, 22, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, file " + std::to_string(int(c.fileno)) + " of "
                     + std::to_string(int(c.total)));
        std::string name = namebytes(c.length);
        std::string shown = c.head + c.tail == 0 ? name
                                                 : name.substr(0, c.head) + "..." + name.substr(c.length - c.tail);
        std::string text = "Gathering from file " + std::to_string(int(c.fileno)) + " of "
                           + std::to_string(int(c.total)) + ": " + shown + std::string(c.blanks, ' ');
        pn.showfile(c.fileno, c.total, name);
        EXPECT_EQ(row(con(), 6), framedwith(text));
        EXPECT_EQ(con().view().row(), 6);
        EXPECT_EQ(con().view().col(), 3 + int(text.size()));
        EXPECT_EQ(row(con(), 7), rows::empty());
        EXPECT_EQ(row(con(), 8), rows::bottom());
        pn.showfile(1, 1, "");   // wipes the row for the next case
    }
}

// The blanks after a short name reach as far as a longer earlier text did,
// but never past column 79.
TEST_F(panelrowstext, showfilewipesalongerearliertext)
{
    const struct {
        std::size_t first, second;
        std::size_t blanks;   // after the second text
    } cases[] = {
        {60, 5, 44},    // 77 - 33
        {300, 22, 27},  // 77 - 50: the usual 27 reach column 79
        {40, 1, 39},    // 68 - 29: more than 27
        {32, 5, 27},    // 27 bytes longer: 27 blanks, as always
        {23, 24, 25},   // a longer second text needs no more than its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        pn.showfile(1, 2, std::string(c.first, 'L'));
        pn.showfile(2, 2, std::string(c.second, 's'));
        std::string text = "Gathering from file 2 of 2: " + std::string(c.second, 's') + std::string(c.blanks, ' ');
        EXPECT_EQ(row(con(), 6), framedwith(text));
        EXPECT_EQ(con().view().col(), 3 + int(text.size()));
        pn.showfile(1, 1, "");
    }
}

// Where the frame held before, a stream gets the very same texts: the name
// and 27 blanks, whatever came before it within 27 bytes.
TEST(showfile, ordinarynamesonastreamkeeptheirtexts)
{
    capturedconsole cc(mode::stream, 25, 24, 1);
    float baserow = 0;
    panel pn(cc.con(), baserow);
    pn.drawpanel();
    std::string want = rows::asstream(rows::gathering());
    std::size_t after = want.size();
    const std::vector<std::string> names = {"a.txt", std::string(22, 'n'), "b", "dict/words.txt", std::string(20, 'x')};
    long fileno = 0;
    for (const std::string& name : names) {
        ++fileno;
        pn.showfile(float(fileno), 5, name);
        std::string text = "Gathering from file " + std::to_string(fileno) + " of 5: " + name + std::string(27, ' ');
        // The stream's fit rule: a text that does not fit the rest of the
        // 80-byte line starts a new one.
        std::size_t col = want.size() - after;
        if (col + text.size() > 80 && col > 0) {
            want += "\r\n";
            after = want.size();
        }
        want += text;
    }
    cc.con().finish();
    EXPECT_EQ(cc.bytes(), want);
}

TEST_F(panelrowstext, showlineandclearline)
{
    pn.showline(42);
    EXPECT_EQ(row(con(), 7), framedwith("Gathering line 42"));
    EXPECT_EQ(con().view().row(), 7);
    EXPECT_EQ(con().view().col(), 3 + 17);

    pn.showline(1234567);
    EXPECT_EQ(row(con(), 7), framedwith("Gathering line 1234567"));
    pn.showline(9);   // a shorter count leaves the old digits after it
    EXPECT_EQ(row(con(), 7), framedwith("Gathering line 9234567"));

    pn.clearline();
    EXPECT_EQ(row(con(), 7), framedwith("Gathering line"));
    EXPECT_EQ(con().view().row(), 7);
    EXPECT_EQ(con().view().col(), 3 + 14 + 31);
    EXPECT_EQ(row(con(), 6), rows::empty());
}

TEST_F(panelrowstext, showlineusestherowfixedbydrawpanel)
{
    pn.showfile(1, 1, "a");
    pn.showline(1);
    pn.showfile(1, 1, "b");
    pn.showline(2);
    EXPECT_EQ(row(con(), 6), framedwith("Gathering from file 1 of 1: b" + std::string(27, ' ')));
    EXPECT_EQ(row(con(), 7), framedwith("Gathering line 2"));
}

TEST_F(panelrowstext, closepanelbreaksthelinebelowthepanel)
{
    pn.showline(5);
    pn.closepanel();
    EXPECT_EQ(con().view().row(), 10);
    EXPECT_EQ(con().view().col(), 1);
    EXPECT_EQ(row(con(), 8), rows::bottom());
    EXPECT_EQ(row(con(), 7), framedwith("Gathering line 5"));
    for (int col = 1; col <= 80; ++col)
        EXPECT_FALSE(con().view().known(9, col));
}

TEST(closepanel, atthebottomscrollsthepanelup)
{
    capturedconsole cc(mode::terminal, 25, 22, 1);
    float baserow = 0;
    panel pn(cc.con(), baserow);
    pn.drawpanel();
    ASSERT_EQ(baserow, 24.0f);
    pn.showline(7);
    pn.closepanel();
    console& con = cc.con();
    EXPECT_EQ(con.view().row(), 24);
    EXPECT_EQ(con.view().col(), 1);
    EXPECT_EQ(row(con, 17), rows::top());
    EXPECT_EQ(row(con, 21), "\xBA Gathering line 7" + std::string(61, ' ') + "\xBA");
    EXPECT_EQ(row(con, 22), rows::bottom());
    EXPECT_EQ(row(con, 23), std::string(80, ' '));
}

} // namespace
