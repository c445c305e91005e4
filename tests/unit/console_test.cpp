// The console's rules on the screen model (terminal back end) and on the
// byte stream (stream back end).
#include "base/failure.h"
#include "console/console.h"
#include "console/number_text.h"
#include "support/console.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace {

using lexmill::console::console;
using lxtest::captured_console;
using mode = lexmill::console::back_end;

// The number of the failure fn raises, or 0 when it raises none.
int raised(const std::function<void()>& fn)
{
    // Failures of lexmill's own type become their number, so a test can compare a refusal and a
    // success with one EXPECT_EQ. An exception of another type is not caught here and fails the
    // test by itself.
    try {
        fn();
    } catch (const lexmill::failure& f) {
        return f.number;
    }
    return 0;
}

std::string row(console& con, int r)
{
    // The row comes back as 80 characters, and cells that were never written read as blanks. To
    // tell an unwritten cell from a written blank, a test has to ask view().known().
    return std::string(con.view().row_text(r));
}

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

// Fills every row of a 25-row terminal console with its own text.
void fill_rows(console& con)
{
    // Each row is reached with move_to and gets at most six bytes, so no line break happens and
    // nothing scrolls while filling. Afterwards "row 7" stands on row 7, which lets a test read
    // from the texts how far a scroll has moved them.
    for (int r = 1; r <= 25; ++r) {
        con.move_to(r, 1);
        con.put_text("row " + std::to_string(r));
    }
}

TEST(console, texts_of_eighty_columns_stay_on_the_line_but_put_the_cursor_beyond)
{
    // The numbers are the screen's rows, then the cursor's starting row and column. 79 bytes from
    // column 1 leave the cursor on column 80, still a real cell.
    captured_console cc(mode::terminal, 25, 3, 1);
    console& con = cc.con();
    con.put_text(std::string(79, 'a'));
    EXPECT_EQ(con.view().row(), 3);
    EXPECT_EQ(con.view().col(), 80);

    // Leaving out the row keeps row 3. The 80 bytes then fill it exactly, and the cursor stands at
    // 81, a column that has no cell; the move to the next row waits for the next byte.
    con.move_to(std::nullopt, 1);
    con.put_text(std::string(80, 'b'));
    EXPECT_EQ(con.view().row(), 3);
    EXPECT_EQ(con.view().col(), 81);
    EXPECT_EQ(row(con, 3), std::string(80, 'b'));
    EXPECT_FALSE(con.view().known(4, 1));

    // The next byte goes to the next row.
    con.put_text("c");
    // Only now is the wrap carried out: 'c' lands on row 4, column 1, and the cursor goes to
    // column 2.
    EXPECT_EQ(con.view().row(), 4);
    EXPECT_EQ(con.view().col(), 2);
    EXPECT_EQ(con.view().cell(4, 1), 'c');
}

// One text put at column col of row 10. For a length of 0 nothing lands, so the expected row and
// start_col are given as 0 and never looked at.
struct fit_case {
    int col;
    std::size_t length;
    int row, start_col;   // where the text's first byte lands
};

void PrintTo(const fit_case& c, std::ostream* os)
{
    *os << c.length << " bytes at column " << c.col;
}

class fit_rule : public ::testing::TestWithParam<fit_case> {};

TEST_P(fit_rule, text_longer_than_the_room_left_starts_on_the_next_row)
{
    const fit_case& c = GetParam();
    captured_console cc(mode::terminal, 25, 10, 1);
    console& con = cc.con();
    // move_to refuses columns above 80, so a case with column 81 is set up by filling row 10 from
    // column 1 instead.
    if (c.col <= 80) {
        con.move_to(10, c.col);
    } else {
        con.put_text(std::string(80, '.'));   // the only way beyond the last column
    }
    std::string text(c.length, 'x');
    // The first byte differs from the rest, so the cell where the text starts can be told from
    // those it runs on into. An empty text has no first byte to mark.
    if (!text.empty())
        text[0] = 'S';
    con.put_text(text);

    const auto& v = con.view();
    // An empty text must leave even a cursor at column 81 where it is: it has no byte that would
    // force the wrap.
    if (c.length == 0) {
        EXPECT_EQ(v.row(), 10);
        EXPECT_EQ(v.col(), c.col);
        return;
    }
    EXPECT_EQ(v.cell(c.row, c.start_col), 'S');
    // The bytes run on from there, over into the following row.
    int pos = (c.row - 1) * 80 + (c.start_col - 1) + int(c.length);
    // pos counts the cells from the top left corner through the text's last byte. The last byte's
    // own index, pos - 1, is divided so that a full row gives column 81 and not column 1 of the
    // next. 200 bytes at row 10, column 1: pos = 720 + 0 + 200 = 920, 919 / 80 + 1 = row 12, 919 %
    // 80 + 2 = column 41.
    EXPECT_EQ(v.row(), (pos - 1) / 80 + 1);
    EXPECT_EQ(v.col(), (pos - 1) % 80 + 2);
    // Column 81 is left out because there is no such cell to ask about.
    if (c.row == 11 && c.col <= 80) {
        // Nothing of the text on the row it did not fit.
        EXPECT_FALSE(v.known(10, c.col));
    }
}

// The edge is where column + length - 1 passes 80: at column 40, 41 bytes end on column 80 and
// stay, 42 go to row 11. A text at column 1 stays on row 10 even with 85 or 200 bytes, since a new
// row would give it no more room.
INSTANTIATE_TEST_SUITE_P(table, fit_rule,
                         ::testing::Values(fit_case{1, 80, 10, 1}, fit_case{1, 85, 10, 1},
                                           fit_case{1, 200, 10, 1}, fit_case{2, 79, 10, 2},
                                           fit_case{2, 80, 11, 1}, fit_case{40, 41, 10, 40},
                                           fit_case{40, 42, 11, 1}, fit_case{50, 100, 11, 1},
                                           fit_case{80, 1, 10, 80}, fit_case{80, 2, 11, 1},
                                           fit_case{81, 1, 11, 1}, fit_case{81, 0, 0, 0},
                                           fit_case{30, 0, 0, 0}),
                         [](const auto& info) {
                             return "col" + std::to_string(info.param.col) + "len" + std::to_string(info.param.length);
                         });

TEST(console, line_breaks_on_the_last_two_rows_scroll_the_region_but_not_the_last_row)
{
    // Row 23 is the last from which a line break just goes down. From row 24 or 25 rows 1 to 24
    // move up by one, row 24 becomes blank and the cursor ends there, while row 25 keeps its text.
    for (int from : {23, 24, 25}) {
        SCOPED_TRACE("line break on row " + std::to_string(from));
        captured_console cc(mode::terminal, 25, 1, 1);
        console& con = cc.con();
        fill_rows(con);
        // Column 7 is just past the six bytes of "row 23", "row 24" or "row 25", so the break also
        // has to bring the column back to 1.
        con.move_to(from, 7);
        con.put_line("");
        const auto& v = con.view();
        EXPECT_EQ(v.col(), 1);
        if (from == 23) {
            EXPECT_EQ(v.row(), 24);
            // The padding makes up 80 columns: "row 9" has five bytes and needs 75 blanks, "row
            // 10" has six and needs 74.
            for (int r = 1; r <= 25; ++r)
                EXPECT_EQ(row(con, r), "row " + std::to_string(r) + blanks(r < 10 ? 75 : 74));
            continue;
        }
        EXPECT_EQ(v.row(), 24);
        for (int r = 1; r <= 23; ++r)
            EXPECT_EQ(row(con, r), "row " + std::to_string(r + 1) + blanks(r + 1 < 10 ? 75 : 74)) << r;
        EXPECT_EQ(row(con, 24), blanks(80));
        EXPECT_EQ(row(con, 25), "row 25" + blanks(74));
    }
}

TEST(console, a_text_running_off_the_last_row_scrolls_the_region)
{
    captured_console cc(mode::terminal, 25, 1, 1);
    console& con = cc.con();
    fill_rows(con);
    con.move_to(25, 1);
    // The text is longer than a row but starts in column 1, so its first 80 bytes stay on row 25.
    // The 81st needs a line break from there, which scrolls rows 1 to 24 and puts "tail" on the
    // freed row 24, not on row 25.
    con.put_text(std::string(80, 'L') + "tail");
    EXPECT_EQ(row(con, 25), std::string(80, 'L'));
    EXPECT_EQ(row(con, 24), "tail" + blanks(76));
    EXPECT_EQ(row(con, 23), "row 24" + blanks(74));
    EXPECT_EQ(row(con, 1), "row 2" + blanks(75));
    EXPECT_EQ(con.view().row(), 24);
    EXPECT_EQ(con.view().col(), 5);
}

TEST(console, many_line_breaks_scroll_everything_out_of_the_region)
{
    captured_console cc(mode::terminal, 25, 1, 1);
    console& con = cc.con();
    fill_rows(con);
    con.move_to(1, 1);
    for (int i = 0; i < 100; ++i)
        con.put_line("x" + std::to_string(i));
    // Each break leaves the cursor on a blank row 24 once the region is full, so the last line,
    // x99, ends on row 23. Row 1 is 22 rows higher and holds x77.
    EXPECT_EQ(row(con, 23), "x99" + blanks(77));
    EXPECT_EQ(row(con, 1), "x77" + blanks(77));
    EXPECT_EQ(row(con, 24), blanks(80));
    EXPECT_EQ(row(con, 25), "row 25" + blanks(74));
}

// A value left out means that coordinate stays as it is. In number, 5 is the failure expected for
// a position off the screen.
struct move_case {
    std::optional<int> row, col;
    int number;   // 0: allowed
};

void PrintTo(const move_case& c, std::ostream* os)
{
    *os << "moveto(" << (c.row ? std::to_string(*c.row) : "none") << ", " << (c.col ? std::to_string(*c.col) : "none")
        << ")";
}

class move_to_rule : public ::testing::TestWithParam<move_case> {};

TEST_P(move_to_rule, off_the_screen_raises_illegal_function)
{
    const move_case& c = GetParam();
    captured_console cc(mode::terminal, 25, 7, 9);
    console& con = cc.con();
    // The start at row 7, column 9 serves both outcomes. A refused move must change neither
    // coordinate, even when only one is out of range: row 1 with column 81 still leaves row 7. An
    // allowed move falls back on 7 or 9 for a value left out.
    EXPECT_EQ(raised([&] { con.move_to(c.row, c.col); }), c.number);
    const auto& v = con.view();
    if (c.number) {
        EXPECT_EQ(v.row(), 7);
        EXPECT_EQ(v.col(), 9);
    } else {
        EXPECT_EQ(v.row(), c.row.value_or(7));
        EXPECT_EQ(v.col(), c.col.value_or(9));
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, move_to_rule,
    ::testing::Values(move_case{0, 1, 5}, move_case{26, 1, 5}, move_case{-1, 1, 5}, move_case{256, 1, 5},
                      move_case{100000, 1, 5}, move_case{1, 0, 5}, move_case{1, 81, 5},
                      move_case{1, -3, 5}, move_case{1, 256, 5}, move_case{0, std::nullopt, 5},
                      move_case{std::nullopt, 81, 5}, move_case{std::nullopt, 0, 5},
                      move_case{INT_MIN, INT_MIN, 5}, move_case{25, 1, 0}, move_case{1, 80, 0},
                      move_case{25, 80, 0}, move_case{std::nullopt, 1, 0}, move_case{12, std::nullopt, 0},
                      move_case{std::nullopt, std::nullopt, 0}),
    [](const auto& info) {
        auto part = [](std::optional<int> v) {
            // Test names may hold only letters, digits and underscores, so a minus sign is spelled
            // out. The value is widened before it is negated because -INT_MIN does not fit an int:
            // it becomes "minus2147483648".
            return !v ? std::string("none") : *v < 0 ? "minus" + std::to_string(-std::int64_t(*v)) : std::to_string(*v);
        };
        return "row" + part(info.param.row) + "col" + part(info.param.col);
    });

TEST(console, move_to_beyond_two_hundred_fifty_five_raises_even_on_a_tall_screen)
{
    // On 25 rows a move to 256 would fail for the screen's height alone. With 300 rows the height
    // allows it, so the refusal at 256 shows the separate limit of 255.
    captured_console cc(mode::terminal, 300, 1, 1);
    console& con = cc.con();
    EXPECT_EQ(raised([&] { con.move_to(255, 1); }), 0);
    EXPECT_EQ(raised([&] { con.move_to(256, 1); }), 5);
    EXPECT_EQ(con.view().row(), 255);
}

TEST(console, move_to_in_stream_mode_keeps_the_cursor_and_writes_nothing)
{
    captured_console cc(mode::stream, 25, 24, 1);
    console& con = cc.con();
    // The stream back end still tracks the position and checks its range: the move to row 26 is
    // refused and row 3 stays. Even after present() no byte has come out.
    con.move_to(3, 40);
    EXPECT_EQ(raised([&] { con.move_to(26, 1); }), 5);
    EXPECT_EQ(con.cursor_row(), 3);
    con.present();
    EXPECT_EQ(cc.bytes(), "");
}

TEST(console, cursor_row_beyond_the_last_column_reports_the_next_row_without_moving)
{
    struct {
        int row;
        int fill;   // bytes written from column 1
        int expect;
    } cases[] = {{5, 80, 6}, {5, 79, 5}, {1, 80, 2}, {23, 80, 24}, {24, 80, 24}, {25, 80, 24}, {25, 3, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + ", " + std::to_string(c.fill) + " bytes");
        captured_console cc(mode::terminal, 25, 1, 1);
        console& con = cc.con();
        con.move_to(c.row, 1);
        con.put_text(std::string(std::size_t(c.fill), 'z'));
        EXPECT_EQ(con.cursor_row(), c.expect);
        // Asking must not carry out the pending wrap or scroll, so the model still has the old row
        // and the column one past the bytes written.
        EXPECT_EQ(con.view().row(), c.row);
        EXPECT_EQ(con.view().col(), c.fill + 1);
    }
}

TEST(console, put_number_puts_the_sign_or_a_blank_and_a_trailing_blank)
{
    // INT_MIN is here because its digits cannot be had by negating it as an int.
    struct {
        int n;
        const char* text;
    } cases[] = {{53, " 53 "}, {-7, "-7 "}, {0, " 0 "}, {5, " 5 "}, {255, " 255 "},
                 {INT_MAX, " 2147483647 "}, {INT_MIN, "-2147483648 "}};
    for (const auto& c : cases) {
        captured_console cc(mode::terminal, 25, 2, 1);
        console& con = cc.con();
        con.put_text("n=");
        con.put_number(c.n);
        std::string want = std::string("n=") + c.text;
        EXPECT_EQ(row(con, 2), want + blanks(80 - want.size())) << c.n;
        // The trailing blank looks the same as an unwritten cell in the row's text, so only the
        // column proves it was put: "n= 53 " has 6 bytes and leaves column 7.
        EXPECT_EQ(con.view().col(), int(want.size()) + 1);
    }
}

TEST(console, put_number_follows_the_fit_rule)
{
    captured_console cc(mode::terminal, 25, 2, 1);
    console& con = cc.con();
    con.move_to(2, 78);
    con.put_number(53);   // " 53 " needs 4 columns, 3 are left
    // The number moves as a whole, its leading blank included; no part of it may be left on row 2.
    EXPECT_FALSE(con.view().known(2, 78));
    EXPECT_EQ(row(con, 3).substr(0, 5), " 53  ");
}

TEST(number_text, floats_from_ten_million_go_the_exponent_form)
{
    using lexmill::console::number_text;
    // Below ten million the value is rounded to a whole number, with a half going to the even
    // neighbour: 2.5 gives 2, 3.5 gives 4. From ten million on, seven significant digits are kept,
    // a half goes up (10000005 gives 1.000001E+07) and trailing zeros are dropped, so 12999995
    // rounds to 1.300000 and shows as 1.3E+07.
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
        EXPECT_EQ(number_text(c.f), c.text) << c.f;
}

TEST(number_text, whole_counts)
{
    using lexmill::console::number_text;
    // The cast picks the 64-bit integer form over the float one. It writes every digit with no
    // exponent and no blank around it, to both ends of the range; INT64_MIN has no positive
    // counterpart in its own type.
    EXPECT_EQ(number_text(std::int64_t(0)), "0");
    EXPECT_EQ(number_text(std::int64_t(1000000)), "1000000");
    EXPECT_EQ(number_text(std::int64_t(-10)), "-10");
    EXPECT_EQ(number_text(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(number_text(INT64_MAX), "9223372036854775807");
}

TEST(console, clear_screen_blanks_every_cell_and_homes_the_cursor)
{
    captured_console cc(mode::terminal, 25, 1, 1);
    console& con = cc.con();
    fill_rows(con);
    // The cursor is taken away from the corner first, so that the check for row 1, column 1 means
    // something.
    con.move_to(12, 40);
    con.clear_screen();
    const auto& v = con.view();
    EXPECT_EQ(v.row(), 1);
    EXPECT_EQ(v.col(), 1);
    // Clearing must also make cells known that fill_rows never wrote. The row text alone cannot
    // show this, as unknown cells read as blanks too.
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(row(con, r), blanks(80)) << r;
        for (int c = 1; c <= 80; ++c)
            ASSERT_TRUE(v.known(r, c)) << r << "," << c;
    }
    con.put_text("after");
    EXPECT_EQ(row(con, 1).substr(0, 6), "after ");
}

// The counters are faster forms of move_to and put_text of prefix and
// digits: on either back end the screen model and the bytes written must
// end up the same as with move_to and put_text, whatever comes between the
// calls.
struct count_op {
    // The scripts below fill these fields by position: kind, n, last, row, col. A move is
    // therefore written {'m', 0, 0, 9, 1}, with two zeros for the counts it does not use.
    char kind;   // 'a' put_count_at, 'n' put_count, 'u' put_count_run n..last, 'm' move_to, 't' text,
                 // 'l' line break, 'r' cursor_row, 'p' present, 'x' clear, 'q' other prefix put_count_at,
                 // 'w' put_count with the start of line_prefix (the same first byte, fewer bytes)
    std::int64_t n = 0, last = 0;
    // Only 'm' turns a column of 0 into one left out; the counters pass their column on as it is,
    // so they need 1 to 80.
    int row = 0, col = 0;   // col 0: omitted
};

constexpr std::string_view line_prefix = "Gathering line ";
constexpr std::string_view other_prefix = "Count ";
constexpr std::string_view long_prefix = "A prefix of more than twenty-eight bytes: ";

void apply_counted(console& con, const count_op& o)
{
    switch (o.kind) {
    case 'a': con.put_count_at(o.row, o.col, line_prefix, o.n); break;
    // An odd count takes the short prefix and an even one the long. Counting on with 'q' thus
    // changes the prefix at every step, and 'a' in between brings back line_prefix.
    case 'q': con.put_count_at(o.row, o.col, o.n % 2 ? other_prefix : long_prefix, o.n); break;
    case 'n': con.put_count(line_prefix, o.n); break;
    // The first 9 bytes are "Gathering" without the blank, so a count of 2 reads "Gathering2".
    case 'w': con.put_count(line_prefix.substr(0, 9), o.n); break;
    case 'u': con.put_count_run(o.row, o.col, line_prefix, o.n, o.last); break;
    case 'm': con.move_to(o.row, o.col ? std::optional<int>(o.col) : std::nullopt); break;
    case 't': con.put_text("text"); break;
    case 'l': con.put_line(""); break;
    case 'r': con.cursor_row(); break;
    case 'p': con.present(); break;
    case 'x': con.clear_screen(); break;
    }
}

// The reference side: every counter is spelled out as move_to and put_text, and operations that
// are no counters go to apply_counted, so both consoles get the same call.
void apply_plain(console& con, const count_op& o)
{
    auto text = [](std::string_view prefix, std::int64_t n) { return std::string(prefix) + std::to_string(n); };
    switch (o.kind) {
    case 'a': con.move_to(o.row, o.col); con.put_text(text(line_prefix, o.n)); break;
    case 'q': con.move_to(o.row, o.col); con.put_text(text(o.n % 2 ? other_prefix : long_prefix, o.n)); break;
    case 'n': con.put_text(text(line_prefix, o.n)); break;
    case 'w': con.put_text(text(line_prefix.substr(0, 9), o.n)); break;
    case 'u':
        // The run includes last. When last is below n, as in {'u', 5, 4, 5, 3}, the loop does
        // nothing at all, so put_count_run must not even move the cursor.
        for (std::int64_t n = o.n; n <= o.last; ++n) {
            con.move_to(o.row, o.col);
            con.put_text(text(line_prefix, n));
        }
        break;
    default: apply_counted(con, o);
    }
}

void run_counts(const std::vector<count_op>& ops, int rows = 25)
{
    for (mode m : {mode::terminal, mode::stream}) {
        SCOPED_TRACE(m == mode::terminal ? "terminal" : "stream");
        // Two consoles start alike and take the same operations, one through the counters and one
        // through the plain calls.
        captured_console fast(m, rows, 1, 1), plain(m, rows, 1, 1);
        for (std::size_t i = 0; i < ops.size(); ++i) {
            apply_counted(fast.con(), ops[i]);
            apply_plain(plain.con(), ops[i]);
            const auto& a = fast.con().view();
            const auto& b = plain.con().view();
            // Comparing after every operation names the first one that goes wrong, before later
            // output can cover the difference. A failing ASSERT only leaves this function, so
            // callers check HasFatalFailure() themselves.
            ASSERT_EQ(a.row(), b.row()) << "after op " << i;
            ASSERT_EQ(a.col(), b.col()) << "after op " << i;
            for (int r = 1; r <= rows; ++r)
                ASSERT_EQ(a.row_text(r), b.row_text(r)) << "row " << r << " after op " << i;
        }
        fast.con().finish();
        plain.con().finish();
        // The bytes are compared on the stream back end only, once both consoles are finished; for
        // the terminal the comparison is that of the screen models above.
        if (m == mode::stream) {
            ASSERT_EQ(fast.bytes(), plain.bytes());
        }
    }
}

TEST(console, counters_act_as_move_to_and_put_text)
{
    const std::vector<std::vector<count_op>> scripts = {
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
        run_counts(scripts[s]);
        // Stops at the first failing script, so its trace is not followed by those of later ones.
        if (HasFatalFailure())
            return;
    }
}

TEST(console, counters_act_as_move_to_and_put_text_in_seeded_sequences)
{
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The sequence depends on the seed alone, so the seed in the trace is enough to run a
        // failure again. Unsigned arithmetic wraps at 32 bits, as the generator needs.
        std::uint32_t state = seed * 2246822519u;
        auto next = [&](std::uint32_t n) {
            state = state * 1664525u + 1013904223u;
            // Gives 0 to n - 1. The low 8 bits are dropped because in a generator of this kind
            // they repeat after short periods.
            return int((state >> 8) % n);
        };
        std::vector<count_op> ops;
        std::int64_t n = 0;
        int row = 5, col = 3;
        for (int i = 0; i < 3000; ++i) {
            // Values 11 to 19 fall to the default, so 9 steps in 20 are a put_count_at with the
            // next count. Row and column stay the same until case 0 draws new ones, which gives
            // long stretches of counting in one place with other operations mixed in.
            switch (next(20)) {
            case 0: row = 1 + next(25); col = 1 + next(80); break;
            case 1: n = std::int64_t(next(3)) * std::int64_t(next(100000)) - 5; break;
            // next(81) can give 0, so some moves leave the column out.
            case 2: ops.push_back({'m', 0, 0, 1 + next(25), next(81)}); break;
            case 3: ops.push_back({'t'}); break;
            case 4: ops.push_back({'l'}); break;
            case 5: ops.push_back({'p'}); break;
            case 6: ops.push_back({'r'}); break;
            // Clears are kept rare, about one step in 200, so that the screen has time to fill and
            // scroll.
            case 7: if (next(10) == 0) ops.push_back({'x'}); break;
            case 8: ops.push_back({'q', n++, 0, row, col}); break;
            case 9: ops.push_back({next(2) ? 'n' : 'w', n++}); break;
            case 10: {
                // A run has 1 to 300 counts, since last may equal n. The next count goes on at
                // last + 1, as if the run had been made of single counts.
                std::int64_t last = n + next(300);
                ops.push_back({'u', n, last, row, col});
                n = last + 1;
                break;
            }
            default: ops.push_back({'a', n++, 0, row, col}); break;
            }
        }
        run_counts(ops);
        if (HasFatalFailure())
            return;
    }
}

// The stream back end: bytes as they are, CR LF for a line break, and the
// fit rule on the stream's own column.
TEST(stream_console, text_that_does_not_fit_starts_a_new_line)
{
    struct {
        const char* name;
        std::function<void(console&)> ops;
        std::string bytes;
    } cases[] = {
        {"eighty", [](console& c) { c.put_text(std::string(80, 'a')); }, std::string(80, 'a')},
        {"longer_than_a_line", [](console& c) { c.put_text(std::string(100, 'a')); }, std::string(100, 'a')},
        {"seventy_nine_then_two", [](console& c) { c.put_text(std::string(79, 'a')); c.put_text("bb"); },
         std::string(79, 'a') + "\r\nbb"},
        {"seventy_nine_then_one", [](console& c) { c.put_text(std::string(79, 'a')); c.put_text("b"); },
         std::string(79, 'a') + "b"},
        {"eighty_then_one", [](console& c) { c.put_text(std::string(80, 'a')); c.put_text("b"); },
         std::string(80, 'a') + "\r\nb"},
        {"eighty_then_empty", [](console& c) { c.put_text(std::string(80, 'a')); c.put_text(""); c.put_line(""); },
         std::string(80, 'a') + "\r\n"},
        {"put_line", [](console& c) { c.put_line("x"); c.put_line(""); c.put_text("y"); }, "x\r\n\r\ny"},
        {"line_resets_column", [](console& c) { c.put_line(std::string(70, 'a')); c.put_text(std::string(80, 'b')); },
         std::string(70, 'a') + "\r\n" + std::string(80, 'b')},
        {"put_number", [](console& c) { c.put_text(std::string(77, 'a')); c.put_number(53); },
         std::string(77, 'a') + "\r\n 53 "},
        {"count", [](console& c) { c.put_text(std::string(70, 'a')); c.put_count("Gathering line ", 7); },
         std::string(70, 'a') + "\r\nGathering line 7"},
        {"count_fits", [](console& c) { c.put_text(std::string(64, 'a')); c.put_count("Gathering line ", 7); },
         std::string(64, 'a') + "Gathering line 7"},
        {"counts", [](console& c) { for (int n = 8; n <= 11; ++n) c.put_count("n", n); },
         "n8n9n10n11"},
        {"controlbytesasthey are", [](console& c) { c.put_text(std::string("\x01\x1b\n\r\x00", 5)); },
         std::string("\x01\x1b\n\r\x00", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new console for each case, starting at column 1, so no column is carried over from the
        // case before.
        captured_console cc(mode::stream, 25, 24, 1);
        c.ops(cc.con());
        cc.con().finish();
        EXPECT_EQ(cc.bytes(), c.bytes);
    }
}

TEST(stream_console, large_output_arrives_complete_and_in_order)
{
    captured_console cc(mode::stream, 25, 24, 1);
    std::string want;
    // These lines alone make 338,890 bytes, so the output cannot pass through in a few small
    // writes unnoticed if a piece is lost or swapped.
    for (int i = 0; i < 50000; ++i) {
        std::string t = std::to_string(i);
        cc.con().put_line(t);
        want += t + "\r\n";
    }
    cc.con().put_count("Gathering line ", 1);
    // The count leaves the cursor at column 17, where 300,000 bytes do not fit: one CR LF comes
    // first, then the whole text without a break.
    cc.con().put_text(std::string(300000, 'q'));
    want += "Gathering line 1\r\n" + std::string(300000, 'q');
    cc.con().finish();
    EXPECT_EQ(cc.bytes().size(), want.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of over 600,000
    // bytes; the sizes above tell whether bytes are missing or only differ.
    EXPECT_TRUE(cc.bytes() == want);
}

} // namespace
