// The console's rules on the screen model (terminal back end) and on the
// byte stream (stream back end).
#include "console/console.h"
#include "console/numtext.h"
#include "base/failure.h"
#include "support/console.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace {

using lexmill::console::console;
using lxtest::capturedconsole;
using mode = console::mode;

// The number of the failure fn raises, or 0 when it raises none.
int raised(const std::function<void()>& fn)
{
    try {
        // Just lexmill::failure is turned into a number; another exception leaves the helper and
        // fails the test.
        fn();
    } catch (const lexmill::failure& f) {
        return f.number;
    }
    return 0;
}

// Returns all 80 columns as a string of its own, so expected values have to be padded to the full
// width.
std::string row(console& con, int r)
{
    return std::string(con.view().rowtext(r));
}

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

// Fills every row of a 25-row terminal console with its own text.
void fillrows(console& con)
{
    // Each row gets its own moveto, so nothing wraps or scrolls while filling. The cursor ends at
    // row 25, column 7, which is why the tests move it before they go on.
    for (int r = 1; r <= 25; ++r) {
        con.moveto(r, 1);
        con.puttext("row " + std::to_string(r));
    }
}

// A full row leaves the cursor at column 81, a resting place beyond the screen, and the move to
// the next row waits until another byte arrives. Wrapping at once would scroll the screen too
// early when the row is the last of the region.
TEST(console, textsofeightycolumnsstayonthelinebutputthecursorbeyond)
{
    capturedconsole cc(mode::terminal, 25, 3, 1);
    console& con = cc.con();
    con.puttext(std::string(79, 'a'));
    EXPECT_EQ(con.view().row(), 3);
    EXPECT_EQ(con.view().col(), 80);

    // An omitted row keeps the current one, so this returns to the start of row 3.
    con.moveto(std::nullopt, 1);
    con.puttext(std::string(80, 'b'));
    EXPECT_EQ(con.view().row(), 3);
    EXPECT_EQ(con.view().col(), 81);
    EXPECT_EQ(row(con, 3), std::string(80, 'b'));
    // known tells whether a cell has been written; row 4 must still be untouched here.
    EXPECT_FALSE(con.view().known(4, 1));

    // The next byte goes to the next row.
    con.puttext("c");
    EXPECT_EQ(con.view().row(), 4);
    EXPECT_EQ(con.view().col(), 2);
    EXPECT_EQ(con.view().cell(4, 1), 'c');
}

struct fitcase {
    int col;
    std::size_t length;
    // Both are 0 in the cases with an empty text, where nothing lands and the test returns before
    // reading them.
    int row, startcol;   // where the text's first byte lands
};

void PrintTo(const fitcase& c, std::ostream* os)
{
    *os << c.length << " bytes at column " << c.col;
}

class fitrule : public ::testing::TestWithParam<fitcase> {};

TEST_P(fitrule, textlongerthantheroomleftstartsonthenextrow)
{
    const fitcase& c = GetParam();
    capturedconsole cc(mode::terminal, 25, 10, 1);
    console& con = cc.con();
    if (c.col <= 80) {
        con.moveto(10, c.col);
    } else {
        con.puttext(std::string(80, '.'));   // the only way beyond the last column
    }
    std::string text(c.length, 'x');
    // The first byte differs from the rest, so the check of the starting cell cannot be met by a
    // byte from the middle of the text.
    if (!text.empty())
        text[0] = 'S';
    con.puttext(text);

    const auto& v = con.view();
    // An empty text must not trigger the pending move to the next row, not even at column 81.
    if (c.length == 0) {
        EXPECT_EQ(v.row(), 10);
        EXPECT_EQ(v.col(), c.col);
        return;
    }
    EXPECT_EQ(v.cell(c.row, c.startcol), 'S');
    // The bytes run on from there, over into the following row.
    int pos = (c.row - 1) * 80 + (c.startcol - 1) + int(c.length);
    // pos counts the cells from the top left up to and including the last byte. For 85 bytes at
    // row 10, column 1 it is 720 + 0 + 85 = 805, so the last byte is on row 804 / 80 + 1 = 11 and
    // the cursor follows it in column 804 % 80 + 2 = 6. Working from the last byte, not the one
    // after it, keeps a full row at column 81: 80 bytes give pos 800, row 10, column 81.
    EXPECT_EQ(v.row(), (pos - 1) / 80 + 1);
    EXPECT_EQ(v.col(), (pos - 1) % 80 + 2);
    // Column 81 is left out because it has no cell, and row 10 was filled with dots to get there.
    if (c.row == 11 && c.col <= 80) {
        // Nothing of the text on the row it did not fit.
        EXPECT_FALSE(v.known(10, c.col));
    }
}

// The pairs sit on both sides of the limit: from column 40 there are 41 columns left, so 41 bytes
// stay and 42 move on. A text longer than a whole row starts in place at column 1, as with 85
// bytes, but from column 50 a text of 100 bytes first goes to the next row.
INSTANTIATE_TEST_SUITE_P(table, fitrule,
                         ::testing::Values(fitcase{1, 80, 10, 1}, fitcase{1, 85, 10, 1},
                                           fitcase{1, 200, 10, 1}, fitcase{2, 79, 10, 2},
                                           fitcase{2, 80, 11, 1}, fitcase{40, 41, 10, 40},
                                           fitcase{40, 42, 11, 1}, fitcase{50, 100, 11, 1},
                                           fitcase{80, 1, 10, 80}, fitcase{80, 2, 11, 1},
                                           fitcase{81, 1, 11, 1}, fitcase{81, 0, 0, 0},
                                           fitcase{30, 0, 0, 0}),
                         [](const auto& info) {
                             // Column and length together make the test name, so a pair may appear
                             // just once in the table.
                             return "col" + std::to_string(info.param.col) + "len" + std::to_string(info.param.length);
                         });

// Rows 1 to 24 form the scrolling region and row 25 stands still. A break on row 23 simply moves
// down, one on row 24 scrolls, and one on row 25 scrolls too and puts the cursor back on row 24.
TEST(console, linebreaksonthelasttworowsscrolltheregionbutnotthelastrow)
{
    for (int from : {23, 24, 25}) {
        SCOPED_TRACE("line break on row " + std::to_string(from));
        capturedconsole cc(mode::terminal, 25, 1, 1);
        console& con = cc.con();
        fillrows(con);
        con.moveto(from, 7);
        con.putline("");
        const auto& v = con.view();
        EXPECT_EQ(v.col(), 1);
        if (from == 23) {
            EXPECT_EQ(v.row(), 24);
            for (int r = 1; r <= 25; ++r)
                EXPECT_EQ(row(con, r), "row " + std::to_string(r) + blanks(r < 10 ? 75 : 74));
            continue;
        }
        EXPECT_EQ(v.row(), 24);
        // After one scroll row r holds the text of row r + 1, so the padding depends on r + 1: row
        // 9 now shows "row 10".
        for (int r = 1; r <= 23; ++r)
            EXPECT_EQ(row(con, r), "row " + std::to_string(r + 1) + blanks(r + 1 < 10 ? 75 : 74)) << r;
        EXPECT_EQ(row(con, 24), blanks(80));
        EXPECT_EQ(row(con, 25), "row 25" + blanks(74));
    }
}

TEST(console, atextrunningoffthelastrowscrollstheregion)
{
    capturedconsole cc(mode::terminal, 25, 1, 1);
    console& con = cc.con();
    fillrows(con);
    con.moveto(25, 1);
    // The 84 bytes start at column 1, so they are written in place: 80 fill row 25, and the
    // remaining four scroll the region once and land on row 24. Row 25 keeps its part, since it is
    // not scrolled.
    con.puttext(std::string(80, 'L') + "tail");
    EXPECT_EQ(row(con, 25), std::string(80, 'L'));
    EXPECT_EQ(row(con, 24), "tail" + blanks(76));
    EXPECT_EQ(row(con, 23), "row 24" + blanks(74));
    EXPECT_EQ(row(con, 1), "row 2" + blanks(75));
    EXPECT_EQ(con.view().row(), 24);
    EXPECT_EQ(con.view().col(), 5);
}

TEST(console, manylinebreaksscrolleverythingoutoftheregion)
{
    capturedconsole cc(mode::terminal, 25, 1, 1);
    console& con = cc.con();
    fillrows(con);
    con.moveto(1, 1);
    for (int i = 0; i < 100; ++i)
        con.putline("x" + std::to_string(i));
    // The last line was written on row 24 and its own line break pushed it up to row 23. The 23
    // rows above the blank one therefore hold x77 to x99, as 99 - 22 = 77.
    EXPECT_EQ(row(con, 23), "x99" + blanks(77));
    EXPECT_EQ(row(con, 1), "x77" + blanks(77));
    EXPECT_EQ(row(con, 24), blanks(80));
    EXPECT_EQ(row(con, 25), "row 25" + blanks(74));
}

struct movecase {
    std::optional<int> row, col;
    // Otherwise the failure number that moveto has to raise.
    int number;   // 0: allowed
};

void PrintTo(const movecase& c, std::ostream* os)
{
    *os << "moveto(" << (c.row ? std::to_string(*c.row) : "none") << ", " << (c.col ? std::to_string(*c.col) : "none")
        << ")";
}

class movetorule : public ::testing::TestWithParam<movecase> {};

TEST_P(movetorule, offthescreenraisesillegalfunction)
{
    const movecase& c = GetParam();
    capturedconsole cc(mode::terminal, 25, 7, 9);
    console& con = cc.con();
    EXPECT_EQ(raised([&] { con.moveto(c.row, c.col); }), c.number);
    const auto& v = con.view();
    // A refused move changes neither coordinate. With {1, 81} the row alone would be valid, yet
    // the cursor stays at 7, 9, so both values must be checked before either is stored.
    if (c.number) {
        EXPECT_EQ(v.row(), 7);
        EXPECT_EQ(v.col(), 9);
    } else {
        EXPECT_EQ(v.row(), c.row.value_or(7));
        EXPECT_EQ(v.col(), c.col.value_or(9));
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, movetorule,
    ::testing::Values(movecase{0, 1, 5}, movecase{26, 1, 5}, movecase{-1, 1, 5}, movecase{256, 1, 5},
                      movecase{100000, 1, 5}, movecase{1, 0, 5}, movecase{1, 81, 5},
                      movecase{1, -3, 5}, movecase{1, 256, 5}, movecase{0, std::nullopt, 5},
                      movecase{std::nullopt, 81, 5}, movecase{std::nullopt, 0, 5},
                      movecase{INT_MIN, INT_MIN, 5}, movecase{25, 1, 0}, movecase{1, 80, 0},
                      movecase{25, 80, 0}, movecase{std::nullopt, 1, 0}, movecase{12, std::nullopt, 0},
                      movecase{std::nullopt, std::nullopt, 0}),
    [](const auto& info) {
        auto part = [](std::optional<int> v) {
            // Test names may not contain a minus sign, so it is spelled out. The value is widened
            // before it is negated because -INT_MIN does not fit an int.
            return !v ? std::string("none") : *v < 0 ? "minus" + std::to_string(-std::int64_t(*v)) : std::to_string(*v);
        };
        return "row" + part(info.param.row) + "col" + part(info.param.col);
    });

// Row 255 is the highest that moveto accepts, even though this screen has 300 rows; the limit is
// separate from the check against the screen's height.
TEST(console, movetobeyondtwohundredfiftyfiveraisesevenonatallscreen)
{
    capturedconsole cc(mode::terminal, 300, 1, 1);
    console& con = cc.con();
    EXPECT_EQ(raised([&] { con.moveto(255, 1); }), 0);
    EXPECT_EQ(raised([&] { con.moveto(256, 1); }), 5);
    EXPECT_EQ(con.view().row(), 255);
}

// In stream mode moveto keeps the same range checks and updates the cursor, but produces no
// output, and present adds none either.
TEST(console, movetoinstreammodekeepsthecursorandwritesnothing)
{
    capturedconsole cc(mode::stream, 25, 24, 1);
    console& con = cc.con();
    con.moveto(3, 40);
    EXPECT_EQ(raised([&] { con.moveto(26, 1); }), 5);
    EXPECT_EQ(con.cursorrow(), 3);
    con.present();
    EXPECT_EQ(cc.bytes(), "");
}

TEST(console, cursorrowbeyondthelastcolumnreportsthenextrowwithoutmoving)
{
    struct {
        int row;
        int fill;   // bytes written from column 1
        // The row where the next byte would land. A full row 5 gives 6, while full rows 24 and 25
        // both give 24, because the move on from them would scroll the region.
        int expect;
    } cases[] = {{5, 80, 6}, {5, 79, 5}, {1, 80, 2}, {23, 80, 24}, {24, 80, 24}, {25, 80, 24}, {25, 3, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + ", " + std::to_string(c.fill) + " bytes");
        capturedconsole cc(mode::terminal, 25, 1, 1);
        console& con = cc.con();
        con.moveto(c.row, 1);
        con.puttext(std::string(std::size_t(c.fill), 'z'));
        EXPECT_EQ(con.cursorrow(), c.expect);
        // Read after cursorrow on purpose: the call may report the next row but must leave the
        // cursor at column 81, without wrapping or scrolling.
        EXPECT_EQ(con.view().row(), c.row);
        EXPECT_EQ(con.view().col(), c.fill + 1);
    }
}

// A number that is not negative gets a blank in the place of its sign, and each number is followed
// by a blank. INT_MIN is in the table because its digits cannot be obtained by negating it as an
// int.
TEST(console, putnumberputsthesignorablankandatrailingblank)
{
    struct {
        int n;
        const char* text;
    } cases[] = {{53, " 53 "}, {-7, "-7 "}, {0, " 0 "}, {5, " 5 "}, {255, " 255 "},
                 {INT_MAX, " 2147483647 "}, {INT_MIN, "-2147483648 "}};
    for (const auto& c : cases) {
        capturedconsole cc(mode::terminal, 25, 2, 1);
        console& con = cc.con();
        con.puttext("n=");
        con.putnumber(c.n);
        std::string want = std::string("n=") + c.text;
        EXPECT_EQ(row(con, 2), want + blanks(80 - want.size())) << c.n;
        EXPECT_EQ(con.view().col(), int(want.size()) + 1);
    }
}

TEST(console, putnumberfollowsthefitrule)
{
    capturedconsole cc(mode::terminal, 25, 2, 1);
    console& con = cc.con();
    con.moveto(2, 78);
    con.putnumber(53);   // " 53 " needs 4 columns, 3 are left
    EXPECT_FALSE(con.view().known(2, 78));
    // The number moves as a whole, with its leading blank. The fifth column was never written and
    // reads as a blank.
    EXPECT_EQ(row(con, 3).substr(0, 5), " 53  ");
}

// Below ten million a float is printed as a whole number; from there on it has at most seven
// significant digits, with trailing zeros dropped, and an exponent.
TEST(numtext, floatsfromtenmilliongotheexponentform)
{
    using lexmill::console::numtext;
    // The two forms treat a tie differently. Whole numbers go to the even neighbour, so 2.5 gives
    // 2 and 3.5 gives 4, but in the exponent form 10000005 lies halfway between 1.000000 and
    // 1.000001 and goes up to 1.000001E+07.
    struct {
        float f;
        const char* text;
    } cases[] = {
        {0.0f, "0"}, {1.0f, "1"}, {53.0f, "53"}, {9999999.0f, "9999999"}, {10000000.0f, "1E+07"},
        {12345678.0f, "1.234568E+07"}, {12345670.0f, "1.234567E+07"}, {16777216.0f, "1.677722E+07"},
        {12999995.0f, "1.3E+07"}, {10000004.0f, "1E+07"}, {10000005.0f, "1.000001E+07"},
        // 99,999,995 is no float (it is stored as 99,999,992); the float
        // 99,999,997,952 has seven nines and rounds up into the next power.
        {99999995.0f, "9.999999E+07"}, {99999997952.0f, "1E+11"}, {1e15f, "1E+15"},
        {-53.0f, "-53"}, {-12345678.0f, "-1.234568E+07"}, {2.5f, "2"}, {3.5f, "4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numtext(c.f), c.text) << c.f;
}

// The 64-bit form writes plain digits over its whole range and never changes to an exponent.
// INT64_MIN has no positive counterpart in the type, so its digits need care.
TEST(numtext, wholecounts)
{
    using lexmill::console::numtext;
    EXPECT_EQ(numtext(std::int64_t(0)), "0");
    EXPECT_EQ(numtext(std::int64_t(1000000)), "1000000");
    EXPECT_EQ(numtext(std::int64_t(-10)), "-10");
    EXPECT_EQ(numtext(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(numtext(INT64_MAX), "9223372036854775807");
}

TEST(console, clearscreenblankseverycellandhomesthecursor)
{
    capturedconsole cc(mode::terminal, 25, 1, 1);
    console& con = cc.con();
    fillrows(con);
    con.moveto(12, 40);
    con.clearscreen();
    const auto& v = con.view();
    EXPECT_EQ(v.row(), 1);
    EXPECT_EQ(v.col(), 1);
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(row(con, r), blanks(80)) << r;
        for (int c = 1; c <= 80; ++c)
            ASSERT_TRUE(v.known(r, c)) << r << "," << c;
    }
    con.puttext("after");
    EXPECT_EQ(row(con, 1).substr(0, 6), "after ");
}

// The counters are faster forms of moveto and puttext of prefix and
// digits: on either back end the screen model and the bytes written must
// end up the same as with moveto and puttext, whatever comes between the
// calls.
struct countop {
    char kind;   // 'a' putcountat, 'n' putcount, 'u' putcountrun n..last, 'm' moveto, 't' text,
                 // 'l' line break, 'r' cursorrow, 'p' present, 'x' clear, 'q' other prefix putcountat,
                 // 'w' putcount with the start of lineprefix (the same first byte, fewer bytes)
    std::int64_t n = 0, last = 0;
    int row = 0, col = 0;   // col 0: omitted
};

// These are 15 bytes, which sets the columns in the scripts: from column 65 there are 16 left,
// enough for one digit, while from column 64 two digits fit.
constexpr std::string_view lineprefix = "Gathering line ";
constexpr std::string_view otherprefix = "Count ";
constexpr std::string_view longprefix = "A prefix of more than twenty-eight bytes: ";

void applycounted(console& con, const countop& o)
{
    switch (o.kind) {
    case 'a': con.putcountat(o.row, o.col, lineprefix, o.n); break;
    // The parity of the count picks the prefix, so successive counts switch between a short and a
    // long one and text prepared for one prefix cannot serve the next.
    case 'q': con.putcountat(o.row, o.col, o.n % 2 ? otherprefix : longprefix, o.n); break;
    case 'n': con.putcount(lineprefix, o.n); break;
    case 'w': con.putcount(lineprefix.substr(0, 9), o.n); break;
    case 'u': con.putcountrun(o.row, o.col, lineprefix, o.n, o.last); break;
    case 'm': con.moveto(o.row, o.col ? std::optional<int>(o.col) : std::nullopt); break;
    case 't': con.puttext("text"); break;
    case 'l': con.putline(""); break;
    // The result is dropped; the call is here to show that asking for the row between two counts
    // does not disturb them.
    case 'r': con.cursorrow(); break;
    case 'p': con.present(); break;
    case 'x': con.clearscreen(); break;
    }
}

// The reference side: each counter is spelled out as moveto and puttext of the joined text.
// Operations without a counter form go through applycounted, so both consoles receive the same
// calls.
void applyplain(console& con, const countop& o)
{
    auto text = [](std::string_view prefix, std::int64_t n) { return std::string(prefix) + std::to_string(n); };
    switch (o.kind) {
    case 'a': con.moveto(o.row, o.col); con.puttext(text(lineprefix, o.n)); break;
    case 'q': con.moveto(o.row, o.col); con.puttext(text(o.n % 2 ? otherprefix : longprefix, o.n)); break;
    case 'n': con.puttext(text(lineprefix, o.n)); break;
    case 'w': con.puttext(text(lineprefix.substr(0, 9), o.n)); break;
    case 'u':
        // With last below n the loop does nothing, not even a moveto, so an empty run such as 5 to
        // 4 must leave the cursor where it was.
        for (std::int64_t n = o.n; n <= o.last; ++n) {
            con.moveto(o.row, o.col);
            con.puttext(text(lineprefix, n));
        }
        break;
    default: applycounted(con, o);
    }
}

void runcounts(const std::vector<countop>& ops, int rows = 25)
{
    for (mode m : {mode::terminal, mode::stream}) {
        SCOPED_TRACE(m == mode::terminal ? "terminal" : "stream");
        capturedconsole fast(m, rows, 1, 1), plain(m, rows, 1, 1);
        // Comparing after each operation makes a failure name the first one that diverges, before
        // later writes can cover the difference.
        for (std::size_t i = 0; i < ops.size(); ++i) {
            applycounted(fast.con(), ops[i]);
            applyplain(plain.con(), ops[i]);
            const auto& a = fast.con().view();
            const auto& b = plain.con().view();
            ASSERT_EQ(a.row(), b.row()) << "after op " << i;
            ASSERT_EQ(a.col(), b.col()) << "after op " << i;
            for (int r = 1; r <= rows; ++r)
                ASSERT_EQ(a.rowtext(r), b.rowtext(r)) << "row " << r << " after op " << i;
        }
        // Both consoles are finished before their bytes are read, so that output still held back
        // is included.
        fast.con().finish();
        plain.con().finish();
        // Terminal runs are judged by the screen model after each operation, stream runs by their
        // bytes as well.
        if (m == mode::stream) {
            ASSERT_EQ(fast.bytes(), plain.bytes());
        }
    }
}

TEST(console, countersactasmovetoandputtext)
{
    // The values in braces are kind, n, last, row and column. The counts cross places where the
    // number of digits changes: 9 to 10 and 99 to 100 grow, 10 to 9 and -10 to -9 shrink. At
    // column 65, count 9 fills the row exactly and count 10 needs 17 columns, so it starts on row
    // 6. Other scripts put texts, moves, clears or another prefix between two counts, after which
    // a counter may not rely on what it wrote before.
    const std::vector<std::vector<countop>> scripts = {
        {{'a', 1, 0, 5, 3}, {'a', 2, 0, 5, 3}, {'a', 10, 0, 5, 3}, {'a', 9, 0, 5, 3}},
        {{'a', 99, 0, 5, 3}, {'a', 100, 0, 5, 3}, {'a', 101, 0, 5, 3}, {'t'}},
        {{'a', 7, 0, 5, 3}, {'m', 0, 0, 9, 1}, {'t'}, {'a', 8, 0, 5, 3}, {'r'}, {'a', 9, 0, 5, 3}},
        {{'a', 5, 0, 5, 3}, {'q', 6, 0, 5, 3}, {'a', 7, 0, 5, 3}, {'q', 8, 0, 5, 3}, {'q', 9, 0, 5, 3}},
        {{'a', 12345, 0, 5, 60}, {'a', 123456, 0, 5, 60}, {'a', 1234567, 0, 5, 60}},
        // Counts that outgrow the row: the fit rule moves the text on.
        {{'a', 9, 0, 5, 65}, {'a', 10, 0, 5, 65}, {'a', 11, 0, 5, 65}},
        {{'a', 99, 0, 5, 64}, {'a', 100, 0, 5, 64}, {'a', 101, 0, 5, 64}},
        {{'a', 9999, 0, 5, 62}, {'a', 10000, 0, 5, 62}, {'t'}},
        {{'a', -1, 0, 5, 64}, {'a', 0, 0, 5, 64}, {'a', -10, 0, 5, 64}, {'a', -9, 0, 5, 64}},
        {{'a', -100, 0, 5, 63}, {'a', -1000, 0, 5, 62}, {'n', -10}},
        {{'a', INT64_MAX - 1, 0, 5, 1}, {'a', INT64_MAX, 0, 5, 1}, {'a', INT64_MIN, 0, 6, 1}},
        {{'a', 3, 0, 24, 70}, {'l'}, {'a', 4, 0, 24, 70}, {'a', 5, 0, 24, 70}, {'l'}, {'l'}},
        {{'a', 1, 0, 25, 64}, {'a', 2, 0, 25, 64}, {'a', 99, 0, 25, 64}, {'a', 100, 0, 25, 64}},
        {{'a', 1, 0, 5, 3}, {'x'}, {'a', 2, 0, 5, 3}, {'a', 3, 0, 1, 1}},
        {{'a', 1, 0, 5, 3}, {'m', 0, 0, 5, 0}, {'p'}, {'a', 2, 0, 5, 3}, {'p'}, {'a', 3, 0, 5, 3}},
        {{'a', 1, 0, 5, 3}, {'m', 0, 0, 7, 7}, {'a', 2, 0, 5, 3}, {'t'}},
        {{'a', 1, 0, 5, 3}, {'m', 0, 0, 7, 7}, {'t'}, {'a', 2, 0, 5, 3}},
        {{'n', 1}, {'n', 2}, {'a', 3, 0, 1, 1}, {'n', 4}, {'n', 5}},
        {{'n', 1}, {'w', 2}, {'n', 3}, {'w', 4}, {'a', 5, 0, 1, 1}, {'w', 6}},
        {{'u', 1, 50, 5, 3}, {'u', 51, 120, 5, 3}, {'t'}, {'u', 121, 121, 5, 3}, {'u', 5, 4, 5, 3}},
        {{'u', 1, 50, 5, 3}, {'a', 51, 0, 5, 3}, {'u', 52, 99999, 5, 60}, {'u', 1, 12, 5, 3}},
        {{'u', 95, 105, 5, 64}, {'u', 9990, 10010, 5, 62}, {'u', -3, 3, 5, 3}},
        {{'u', 9998, 10001, 5, 3}, {'u', 99999998, 100000001, 5, 3}, {'u', 0, 20, 24, 1}},
    };
    for (std::size_t s = 0; s < scripts.size(); ++s) {
        SCOPED_TRACE("script " + std::to_string(s));
        runcounts(scripts[s]);
        // A fatal assertion inside runcounts returns from that helper alone, so the test has to
        // stop itself.
        if (HasFatalFailure())
            return;
    }
}

TEST(console, countersactasmovetoandputtextinseededsequences)
{
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::uint32_t state = seed * 2246822519u;
        auto next = [&](std::uint32_t n) {
            state = state * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after a short cycle, the lowest one simply
            // alternating, so they are shifted out. The result lies in 0 to n - 1.
            return int((state >> 8) % n);
        };
        std::vector<countop> ops;
        // Count and position last from one step to the next, so counters often continue at the
        // same place, with other operations mixed in between.
        std::int64_t n = 0;
        int row = 5, col = 3;
        for (int i = 0; i < 3000; ++i) {
            switch (next(20)) {
            case 0: row = 1 + next(25); col = 1 + next(80); break;
            // Gives a start between -5 and 199993. A factor of 0 brings it back to -5, so runs
            // through the change of sign and the first digit growth come up often.
            case 1: n = std::int64_t(next(3)) * std::int64_t(next(100000)) - 5; break;
            // A column of 0 stands for an omitted one, hence 81 possible values.
            case 2: ops.push_back({'m', 0, 0, 1 + next(25), next(81)}); break;
            case 3: ops.push_back({'t'}); break;
            case 4: ops.push_back({'l'}); break;
            case 5: ops.push_back({'p'}); break;
            case 6: ops.push_back({'r'}); break;
            // Clearing is kept rare, about one step in 200, so that old text builds up on the
            // screen and wrong leftovers can show.
            case 7: if (next(10) == 0) ops.push_back({'x'}); break;
            case 8: ops.push_back({'q', n++, 0, row, col}); break;
            case 9: ops.push_back({next(2) ? 'n' : 'w', n++}); break;
            case 10: {
                // The run covers 1 to 300 counts, and n then goes on after its last one.
                std::int64_t last = n + next(300);
                ops.push_back({'u', n, last, row, col});
                n = last + 1;
                break;
            }
            // Draws 11 to 19 end here, so nearly half of the steps are plain counters at the
            // current place.
            default: ops.push_back({'a', n++, 0, row, col}); break;
            }
        }
        runcounts(ops);
        if (HasFatalFailure())
            return;
    }
}

// The stream back end: bytes as they are, CR LF for a line break, and the
// fit rule on the stream's own column.
TEST(streamconsole, textthatdoesnotfitstartsanewline)
{
    struct {
        const char* name;
        std::function<void(console&)> ops;
        // A std::string, since one expected output contains a zero byte, which would end a C
        // string; that case passes its length of 5 for the same reason.
        std::string bytes;
    } cases[] = {
        {"eighty", [](console& c) { c.puttext(std::string(80, 'a')); }, std::string(80, 'a')},
        {"longerthanaline", [](console& c) { c.puttext(std::string(100, 'a')); }, std::string(100, 'a')},
        {"seventyninethentwo", [](console& c) { c.puttext(std::string(79, 'a')); c.puttext("bb"); },
         std::string(79, 'a') + "\r\nbb"},
        {"seventyninethenone", [](console& c) { c.puttext(std::string(79, 'a')); c.puttext("b"); },
         std::string(79, 'a') + "b"},
        {"eightythenone", [](console& c) { c.puttext(std::string(80, 'a')); c.puttext("b"); },
         std::string(80, 'a') + "\r\nb"},
        {"eightythenempty", [](console& c) { c.puttext(std::string(80, 'a')); c.puttext(""); c.putline(""); },
         std::string(80, 'a') + "\r\n"},
        {"putline", [](console& c) { c.putline("x"); c.putline(""); c.puttext("y"); }, "x\r\n\r\ny"},
        {"lineresetscolumn", [](console& c) { c.putline(std::string(70, 'a')); c.puttext(std::string(80, 'b')); },
         std::string(70, 'a') + "\r\n" + std::string(80, 'b')},
        {"putnumber", [](console& c) { c.puttext(std::string(77, 'a')); c.putnumber(53); },
         std::string(77, 'a') + "\r\n 53 "},
        {"count", [](console& c) { c.puttext(std::string(70, 'a')); c.putcount("Gathering line ", 7); },
         std::string(70, 'a') + "\r\nGathering line 7"},
        {"countfits", [](console& c) { c.puttext(std::string(64, 'a')); c.putcount("Gathering line ", 7); },
         std::string(64, 'a') + "Gathering line 7"},
        {"counts", [](console& c) { for (int n = 8; n <= 11; ++n) c.putcount("n", n); },
         "n8n9n10n11"},
        {"controlbytesasthey are", [](console& c) { c.puttext(std::string("\x01\x1b\n\r\x00", 5)); },
         std::string("\x01\x1b\n\r\x00", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capturedconsole cc(mode::stream, 25, 24, 1);
        c.ops(cc.con());
        cc.con().finish();
        EXPECT_EQ(cc.bytes(), c.bytes);
    }
}

TEST(streamconsole, largeoutputarrivescompleteandinorder)
{
    capturedconsole cc(mode::stream, 25, 24, 1);
    std::string want;
    // Writes well over 300,000 bytes in small pieces before the single large text, so the order
    // must hold across both kinds of write.
    for (int i = 0; i < 50000; ++i) {
        std::string t = std::to_string(i);
        cc.con().putline(t);
        want += t + "\r\n";
    }
    cc.con().putcount("Gathering line ", 1);
    cc.con().puttext(std::string(300000, 'q'));
    // The count leaves 64 columns, so the long text is preceded by one CR LF and then runs on
    // without further breaks.
    want += "Gathering line 1\r\n" + std::string(300000, 'q');
    cc.con().finish();
    EXPECT_EQ(cc.bytes().size(), want.size());
    // Compared as a bool so that a mismatch does not print more than 600,000 bytes twice; the size
    // check above gives the first clue.
    EXPECT_TRUE(cc.bytes() == want);
}

} // namespace
