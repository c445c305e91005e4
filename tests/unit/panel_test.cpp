// The framed panel: where draw_panel puts its six rows and what base_row
// becomes, and the texts of the file row and the line row.
#include "console/panel.h"
#include "support/console.h"
#include "support/expected_panel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using lexmill::console::console;
using lexmill::console::panel;
using lxtest::captured_console;
using mode = lexmill::console::back_end;
namespace rows = lxtest::panel_rows;

std::string row(console& con, int r)
{
    return std::string(con.view().row_text(r));
}

TEST(panel_rows, are_eighty_bytes_each)
{
    for (const std::string& r : rows::usage())
        EXPECT_EQ(r.size(), 80u);
    for (const std::string& r : rows::gathering())
        EXPECT_EQ(r.size(), 80u);
}

struct draw_case {
    int from;      // the cursor's row before draw_panel
    int first;     // the row the title ends up on
    float base_row;
};

void PrintTo(const draw_case& c, std::ostream* os)
{
    *os << "drawpanel from row " << c.from;
}

class draw_panel : public ::testing::TestWithParam<draw_case> {};

TEST_P(draw_panel, draws_six_rows_and_sets_base_row)
{
    const draw_case& c = GetParam();
    captured_console cc(mode::terminal, 25, 1, 1);
    console& con = cc.con();
    con.move_to(c.from, 1);
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();

    EXPECT_EQ(base_row, c.base_row);
    EXPECT_EQ(con.view().row(), int(c.base_row));
    EXPECT_EQ(con.view().col(), 1);
    auto want = rows::gathering();
    // The title and the rows below it; the top border is on the row above,
    // unless it was written on row 25, which never scrolls.
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(row(con, c.first + i - 1), want[std::size_t(i)]) << "panel row " << i;
    int top_row = c.from == 25 ? 25 : c.first - 1;
    EXPECT_EQ(row(con, top_row), want[0]);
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

INSTANTIATE_TEST_SUITE_P(table, draw_panel,
                         ::testing::Values(draw_case{1, 2, 7}, draw_case{5, 6, 11}, draw_case{17, 18, 23},
                                           draw_case{18, 19, 24}, draw_case{19, 19, 24}, draw_case{22, 19, 24},
                                           draw_case{23, 19, 24}, draw_case{24, 19, 24}, draw_case{25, 19, 24}),
                         [](const auto& info) { return "from_row" + std::to_string(info.param.from); });

TEST(draw_panel, from_a_mid_row_cursor_starts_on_the_next_row)
{
    captured_console cc(mode::terminal, 25, 4, 10);
    float base_row = 0;
    panel pn(cc.con(), base_row);
    pn.draw_panel();
    EXPECT_EQ(base_row, 11.0f);
    EXPECT_EQ(row(cc.con(), 5), rows::top());
    EXPECT_FALSE(cc.con().view().known(4, 10));
}

TEST(draw_usage, draws_the_six_usage_rows)
{
    captured_console cc(mode::terminal, 25, 3, 1);
    float base_row = 0;
    panel pn(cc.con(), base_row);
    pn.draw_usage();
    auto want = rows::usage();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(row(cc.con(), 3 + i), want[std::size_t(i)]) << i;
    EXPECT_EQ(cc.con().view().row(), 9);
    EXPECT_EQ(cc.con().view().col(), 1);
}

TEST(draw_usage, on_a_stream_writes_the_six_rows_as_crlf_lines)
{
    captured_console cc(mode::stream, 25, 24, 1);
    float base_row = 0;
    panel pn(cc.con(), base_row);
    pn.draw_usage();
    cc.con().finish();
    EXPECT_EQ(cc.bytes(), rows::as_stream(rows::usage()));
}

TEST(draw_panel, on_a_stream_base_row_is_the_virtual_cursor_row)
{
    captured_console cc(mode::stream, 25, 24, 1);
    float base_row = 0;
    panel pn(cc.con(), base_row);
    pn.draw_panel();
    cc.con().finish();
    EXPECT_EQ(base_row, 24.0f);
    EXPECT_EQ(cc.bytes(), rows::as_stream(rows::gathering()));
}

class panel_rows_text : public ::testing::Test {
protected:
    panel_rows_text() : cc(mode::terminal, 25, 3, 1), pn(cc.con(), base_row)
    {
        pn.draw_panel();   // rows 3..8, base_row 9
    }
    console& con() { return cc.con(); }
    // A framed row with text from column 3 over the blank inner row.
    static std::string framed_with(const std::string& text)
    {
        std::string inner = " " + text;
        inner.resize(78, ' ');
        return rows::framed(inner);
    }

    captured_console cc;
    float base_row = 0;
    panel pn;
};

TEST_F(panel_rows_text, show_file_writes_the_file_row)
{
    ASSERT_EQ(base_row, 9.0f);
    pn.show_file(1, 3, "words.txt");
    EXPECT_EQ(row(con(), 6), framed_with("Gathering from file 1 of 3: words.txt" + std::string(27, ' ')));
    EXPECT_EQ(con().view().row(), 6);
    EXPECT_EQ(con().view().col(), 3 + 37 + 27);
    // The other panel rows stay.
    EXPECT_EQ(row(con(), 7), rows::empty());
    EXPECT_EQ(row(con(), 8), rows::bottom());
}

TEST_F(panel_rows_text, show_file_counts_are_single_precision)
{
    pn.show_file(12345678.0f, 99999997952.0f, "x");
    EXPECT_EQ(row(con(), 6), framed_with("Gathering from file 1.234568E+07 of 1E+11: x" + std::string(27, ' ')));
}

TEST_F(panel_rows_text, show_file_overwrites_a_longer_earlier_name)
{
    pn.show_file(1, 2, "a-rather-long-name.txt");
    pn.show_file(2, 2, "b.txt");
    // The 27 blanks cover what is left of the longer name.
    EXPECT_EQ(row(con(), 6), framed_with("Gathering from file 2 of 2: b.txt" + std::string(27, ' ')));
}

// A name of distinct bytes, so that the kept head and tail can be told apart.
std::string name_bytes(std::size_t n)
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
TEST_F(panel_rows_text, show_file_keeps_the_text_left_of_the_right_border)
{
    const struct {
        float file_number, total;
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
        SCOPED_TRACE(std::to_string(c.length) + " bytes, file " + std::to_string(int(c.file_number)) + " of "
                     + std::to_string(int(c.total)));
        std::string name = name_bytes(c.length);
        std::string shown = c.head + c.tail == 0 ? name
                                                 : name.substr(0, c.head) + "..." + name.substr(c.length - c.tail);
        std::string text = "Gathering from file " + std::to_string(int(c.file_number)) + " of "
                           + std::to_string(int(c.total)) + ": " + shown + std::string(c.blanks, ' ');
        pn.show_file(c.file_number, c.total, name);
        EXPECT_EQ(row(con(), 6), framed_with(text));
        EXPECT_EQ(con().view().row(), 6);
        EXPECT_EQ(con().view().col(), 3 + int(text.size()));
        EXPECT_EQ(row(con(), 7), rows::empty());
        EXPECT_EQ(row(con(), 8), rows::bottom());
        pn.show_file(1, 1, "");   // wipes the row for the next case
    }
}

// The blanks after a short name reach as far as a longer earlier text did,
// but never past column 79.
TEST_F(panel_rows_text, show_file_wipes_a_longer_earlier_text)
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
        pn.show_file(1, 2, std::string(c.first, 'L'));
        pn.show_file(2, 2, std::string(c.second, 's'));
        std::string text = "Gathering from file 2 of 2: " + std::string(c.second, 's') + std::string(c.blanks, ' ');
        EXPECT_EQ(row(con(), 6), framed_with(text));
        EXPECT_EQ(con().view().col(), 3 + int(text.size()));
        pn.show_file(1, 1, "");
    }
}

// Where the frame held before, a stream gets the very same texts: the name
// and 27 blanks, whatever came before it within 27 bytes.
TEST(show_file, ordinary_names_on_a_stream_keep_their_texts)
{
    captured_console cc(mode::stream, 25, 24, 1);
    float base_row = 0;
    panel pn(cc.con(), base_row);
    pn.draw_panel();
    std::string want = rows::as_stream(rows::gathering());
    std::size_t after = want.size();
    const std::vector<std::string> names = {"a.txt", std::string(22, 'n'), "b", "dict/words.txt", std::string(20, 'x')};
    long file_number = 0;
    for (const std::string& name : names) {
        ++file_number;
        pn.show_file(float(file_number), 5, name);
        std::string text = "Gathering from file " + std::to_string(file_number) + " of 5: " + name + std::string(27, ' ');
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

TEST_F(panel_rows_text, show_line_and_clear_line)
{
    pn.show_line(42);
    EXPECT_EQ(row(con(), 7), framed_with("Gathering line 42"));
    EXPECT_EQ(con().view().row(), 7);
    EXPECT_EQ(con().view().col(), 3 + 17);

    pn.show_line(1234567);
    EXPECT_EQ(row(con(), 7), framed_with("Gathering line 1234567"));
    pn.show_line(9);   // a shorter count leaves the old digits after it
    EXPECT_EQ(row(con(), 7), framed_with("Gathering line 9234567"));

    pn.clear_line();
    EXPECT_EQ(row(con(), 7), framed_with("Gathering line"));
    EXPECT_EQ(con().view().row(), 7);
    EXPECT_EQ(con().view().col(), 3 + 14 + 31);
    EXPECT_EQ(row(con(), 6), rows::empty());
}

TEST_F(panel_rows_text, show_line_uses_the_row_fixed_by_draw_panel)
{
    pn.show_file(1, 1, "a");
    pn.show_line(1);
    pn.show_file(1, 1, "b");
    pn.show_line(2);
    EXPECT_EQ(row(con(), 6), framed_with("Gathering from file 1 of 1: b" + std::string(27, ' ')));
    EXPECT_EQ(row(con(), 7), framed_with("Gathering line 2"));
}

TEST_F(panel_rows_text, close_panel_breaks_the_line_below_the_panel)
{
    pn.show_line(5);
    pn.close_panel();
    EXPECT_EQ(con().view().row(), 10);
    EXPECT_EQ(con().view().col(), 1);
    EXPECT_EQ(row(con(), 8), rows::bottom());
    EXPECT_EQ(row(con(), 7), framed_with("Gathering line 5"));
    for (int col = 1; col <= 80; ++col)
        EXPECT_FALSE(con().view().known(9, col));
}

TEST(close_panel, at_the_bottom_scrolls_the_panel_up)
{
    captured_console cc(mode::terminal, 25, 22, 1);
    float base_row = 0;
    panel pn(cc.con(), base_row);
    pn.draw_panel();
    ASSERT_EQ(base_row, 24.0f);
    pn.show_line(7);
    pn.close_panel();
    console& con = cc.con();
    EXPECT_EQ(con.view().row(), 24);
    EXPECT_EQ(con.view().col(), 1);
    EXPECT_EQ(row(con, 17), rows::top());
    EXPECT_EQ(row(con, 21), "\xBA Gathering line 7" + std::string(61, ' ') + "\xBA");
    EXPECT_EQ(row(con, 22), rows::bottom());
    EXPECT_EQ(row(con, 23), std::string(80, ' '));
}

} // namespace
