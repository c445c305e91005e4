// Names as the user sees them on a terminal whose locale is UTF-8: the
// locale's rule, which names are shown as characters and how many cells
// each takes, the panel's elision by cells, and the painter writing them
// (compared with the emulator, which takes its widths from the C library).
#include "console/panel.h"
#include "console/terminal_console.h"
#include "console/utf8_text.h"
#include "support/console.h"
#include "support/expected_panel.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using lexmill::console::characters_of;
using lexmill::console::panel;
using lexmill::console::screen;
using lxtest::captured_console;
using lxtest::vt;

struct locale_case {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
};

TEST(utf8_locale, the_first_of_lc_all_lc_ctype_lang_that_is_set_names_the_codeset)
{
    const locale_case cases[] = {
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "en_US.utf8", true},
        {nullptr, nullptr, "de_DE.Utf-8@euro", true},
        {nullptr, "UTF-8", nullptr, true},   // the codeset alone
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, nullptr, "en_US", false},
        {nullptr, nullptr, nullptr, false},
        {"C", nullptr, "C.UTF-8", false},             // LC_ALL first
        {"", nullptr, "C.UTF-8", true},               // an empty one is not set
        {nullptr, "fr_FR.ISO-8859-15", "C.UTF-8", false},
        {nullptr, "", "fr_FR.UTF-8", true},
        {"en_GB.UTF-8", "C", "C", true},
        {nullptr, nullptr, "UTF-16", false},
        {nullptr, nullptr, "C.utf-88", false},
    };
    for (const locale_case& c : cases) {
        auto shown = [](const char* v) { return v ? "\"" + std::string(v) + "\"" : std::string("unset"); };
        EXPECT_EQ(lexmill::console::utf8_locale(c.lc_all, c.lc_ctype, c.lang), c.utf8)
            << "LC_ALL " << shown(c.lc_all) << ", LC_CTYPE " << shown(c.lc_ctype) << ", LANG " << shown(c.lang);
    }
}

struct text_case {
    const char* label;
    std::string text;
    std::vector<int> cells;   // of each character; empty: not shown as characters
};

void PrintTo(const text_case& c, std::ostream* os) { *os << c.label; }

class characters : public ::testing::TestWithParam<text_case> {};

TEST_P(characters, of_a_name_and_their_cells)
{
    const text_case& c = GetParam();
    auto got = characters_of(c.text);
    if (c.cells.empty()) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    ASSERT_TRUE(got.has_value());
    std::vector<int> cells;
    std::string again;
    for (const lexmill::console::text_char& ch : *got) {
        cells.push_back(ch.cells);
        EXPECT_EQ(c.text.substr(ch.at, ch.bytes), [&] {
            std::string one;
            lexmill::console::append_utf8(one, ch.code);
            return one;
        }());
        again += c.text.substr(ch.at, ch.bytes);
    }
    EXPECT_EQ(cells, c.cells);
    EXPECT_EQ(again, c.text);
}

const text_case text_cases[] = {
    {"ascii", "a.txt", {1, 1, 1, 1, 1}},
    {"latin_letters", "fran\xC3\xA7" "ais", {1, 1, 1, 1, 1, 1, 1, 1}},
    {"greek_and_cyrillic", "\xCE\xB1\xD0\x96", {1, 1}},
    {"wide_cjk", "\xE4\xB8\xAD\xE6\x96\x87", {2, 2}},
    {"wide_hangul_and_fullwidth", "\xEA\xB0\x80\xEF\xBC\xA1", {2, 2}},
    {"emoji", "\xF0\x9F\x98\x80", {2}},
    {"euro_and_no_break_space", "\xE2\x82\xAC\xC2\xA0", {1, 1}},
    // Shown by the glyphs of their bytes, as before:
    {"latin1_byte", "fran\xE7" "ais", {}},
    {"truncated", "a\xC3", {}},
    {"lone_continuation", "\x80z", {}},
    {"overlong_slash", "\xC0\xAF", {}},
    {"overlong_three_bytes", "\xE0\x80\xAF", {}},
    {"surrogate", "\xED\xA0\x80", {}},
    {"beyond_unicode", "\xF4\x90\x80\x80", {}},
    {"c0_control", "a\tb", {}},
    {"escape", "\x1b[2J", {}},
    {"delete", "a\x7f", {}},
    {"c1_control_csi", "\xC2\x9B" "2J", {}},
    {"combining_accent", "e\xCC\x81", {}},
    {"zero_width_joiner", "a\xE2\x80\x8D" "b", {}},
    {"variation_selector", "\xE2\x9D\xA4\xEF\xB8\x8F", {}},
    {"unassigned", "\xCD\xB8", {}},
};

INSTANTIATE_TEST_SUITE_P(table, characters, ::testing::ValuesIn(text_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- the file row

// A row of the model as UTF-8: each character once, every byte by its glyph.
std::string row_utf8(const screen& model, int r)
{
    std::string out;
    for (int c = 1; c <= lexmill::console::width; ++c) {
        char32_t ch = model.character(r, c);
        if (ch == screen::wide_tail)
            continue;
        if (ch)
            lexmill::console::append_utf8(out, ch);
        else
            out += lxtest::to_utf8(std::string(1, char(model.cell(r, c))));
    }
    return out;
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The file row of a name, as UTF-8: the frame, the text from column 3 and
// blanks up to column 79 (the shown text is `cells` wide).
std::string file_row(const std::string& shown, int cells)
{
    std::string text = " Gathering from file 1 of 1: ";
    return lxtest::to_utf8("\xBA") + text + shown + std::string(std::size_t(78 - int(text.size()) - cells), ' ')
        + lxtest::to_utf8("\xBA");
}

const std::string e_acute = "\xC3\xA9", wide = "\xE4\xB8\xAD";

struct elision_case {
    const char* label;
    std::string name;
    std::string shown;   // the name as the row shows it
    int cells;
};

void PrintTo(const elision_case& c, std::ostream* os) { *os << c.label; }

class elision : public ::testing::TestWithParam<elision_case> {};

// "Gathering from file 1 of 1: " leaves 49 cells: a longer name keeps its
// first characters in 23 cells and its last ones in the rest around
// "...", a wide character that would be cut left out; the painted row is
// the model's.
TEST_P(elision, of_a_name_of_characters_counts_cells)
{
    const elision_case& c = GetParam();
    captured_console cc(lexmill::console::back_end::terminal, 25, 3, 1);
    cc.terminal().show_characters(true);
    float base_row = 0;
    panel pn(cc.con(), base_row);
    pn.draw_panel();
    pn.show_file(1, 1, c.name);
    EXPECT_EQ(row_utf8(cc.con().view(), 6), file_row(c.shown, c.cells));
    cc.con().present();
    vt term(25);
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(lxtest::compare_screen(term, cc.con().view()), "");
    EXPECT_EQ(term.row_utf8(6), file_row(c.shown, c.cells));
}

const elision_case elision_cases[] = {
    {"french", "fran\xC3\xA7" "ais.dic", "fran\xC3\xA7" "ais.dic", 12},
    {"fits_exactly", repeat(e_acute, 49), repeat(e_acute, 49), 49},
    {"one_cell_over", repeat(e_acute, 50), repeat(e_acute, 23) + "..." + repeat(e_acute, 23), 49},
    {"wide_fits_exactly", "x" + repeat(wide, 24), "x" + repeat(wide, 24), 49},
    {"wide_over", repeat(wide, 25), repeat(wide, 11) + "..." + repeat(wide, 12), 49},
    // 23 cells, then a tail of 11 wide ones: one cell is left blank.
    {"wide_cut_at_both_ends", "a" + repeat(wide, 30), "a" + repeat(wide, 11) + "..." + repeat(wide, 11), 48},
    {"mixed", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E-" + repeat("ab", 30) + "-\xED\x95\x9C.dic",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E-" + repeat("ab", 8) + "..." + repeat("ab", 8) + "-\xED\x95\x9C.dic",
     49},
};

INSTANTIATE_TEST_SUITE_P(table, elision, ::testing::ValuesIn(elision_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Names that are not characters keep the glyphs of their bytes, shortened
// by bytes, on a console that shows characters too; and a console that
// does not (the locale is not UTF-8) shows every name by its bytes.
TEST(elision, names_that_are_not_characters_keep_their_bytes)
{
    for (bool chars : {true, false}) {
        for (std::string name : {std::string("fran\xE7" "ais.txt"), std::string("e\xCC\x81" ".txt"),
                                 std::string("fran\xC3\xA7" "ais.txt"), repeat(e_acute, 30)}) {
            if (chars && characters_of(name))
                continue;
            SCOPED_TRACE(lxtest::to_utf8(name) + (chars ? ", characters shown" : ", bytes shown"));
            captured_console with(lexmill::console::back_end::terminal, 25, 3, 1), without(lexmill::console::back_end::terminal, 25, 3, 1);
            with.terminal().show_characters(chars);
            float b1 = 0, b2 = 0;
            panel p1(with.con(), b1), p2(without.con(), b2);
            p1.draw_panel();
            p2.draw_panel();
            p1.show_file(1, 1, name);
            p2.show_file(1, 1, name);
            with.con().finish();
            without.con().finish();
            EXPECT_EQ(with.bytes(), without.bytes());
            EXPECT_EQ(with.con().view().character(6, 31), 0u);
        }
    }
}

// A shorter name after a longer one: every cell of the longer one is
// written over, the halves of its wide characters with it; on a terminal
// of 60 columns a wide character on the last one shows as a blank.
TEST(elision, names_written_over_each_other_on_terminals_of_two_widths)
{
    for (int cols : {80, 60}) {
        SCOPED_TRACE(std::to_string(cols) + " columns");
        captured_console cc(25, 3, 1, 25, cols);
        lexmill::console::terminal_console& con = cc.terminal();
        con.show_characters(true);
        vt term(25, cols);
        float base_row = 0;
        panel pn(con, base_row);
        pn.draw_panel();
        const std::vector<std::string> names = {
            std::string(29, 'x') + wide + "y" + repeat(wide, 5),   // a wide one on columns 60 and 61
            "a" + repeat(wide, 3),
            std::string(28, 'z') + wide + wide,                     // wide ones on columns 59 to 62
            "b" + e_acute,
            repeat(wide, 30),
            "c.txt",
        };
        for (const std::string& name : names) {
            pn.show_file(1, 1, name);
            con.present();
            term.feed(cc.fresh());
            ASSERT_EQ(term.errors(), std::vector<std::string>{}) << lxtest::to_utf8(name);
            ASSERT_EQ(lxtest::compare_view(term, con.view(), con.view_offset()), "") << name;
        }
        const std::string last = lxtest::to_utf8("\xBA") + " Gathering from file 1 of 1: c.txt";
        EXPECT_EQ(term.row_utf8(6), cols == 80 ? file_row("c.txt", 5) : last);
    }
}

} // namespace

namespace {

// A byte written over either half of a wide character blanks the other
// half, in the model as on a terminal.
TEST(wide_characters, a_byte_over_either_half_blanks_the_other)
{
    captured_console cc(lexmill::console::back_end::terminal, 8, 1, 1);
    lexmill::console::console& con = cc.con();
    vt term(8);
    con.put_characters(wide + wide + wide);
    con.present();
    term.feed(cc.fresh());
    con.move_to(1, 2);   // the second half of the first
    con.put_text("x");
    con.move_to(1, 5);   // the first half of the third
    con.put_text("y");
    con.present();
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(lxtest::compare_screen(term, con.view()), "");
    EXPECT_EQ(term.row_utf8(1), " x" + wide + "y");
    const screen& model = con.view();
    EXPECT_EQ(model.character(1, 1), 0u);
    EXPECT_EQ(model.cell(1, 1), ' ');
    EXPECT_EQ(model.character(1, 3), U'\u4E2D');
    EXPECT_EQ(model.character(1, 4), screen::wide_tail);
    EXPECT_EQ(model.character(1, 6), 0u);
    EXPECT_EQ(model.cell(1, 6), ' ');
}

// A wide character that would start on column 80 starts the next row,
// column 80 blanked; the fit rule counts cells.
TEST(wide_characters, one_that_would_start_on_the_last_column_starts_the_next_row)
{
    captured_console cc(lexmill::console::back_end::terminal, 8, 1, 1);
    lexmill::console::console& con = cc.con();
    con.move_to(2, 1);
    con.put_text(std::string(79, 'a'));
    con.put_characters(wide);
    EXPECT_EQ(con.view().cell(2, 80), ' ');
    EXPECT_EQ(con.view().character(3, 1), U'\u4E2D');
    con.move_to(5, 70);
    con.put_characters(repeat(wide, 5) + "z");   // 11 cells in the 11 of columns 70 to 80
    EXPECT_EQ(con.view().character(5, 70), U'\u4E2D');
    EXPECT_EQ(con.view().cell(5, 80), 'z');
    con.move_to(6, 71);
    con.put_characters(repeat(wide, 5) + "z");   // 11 cells in 10: on the next row
    EXPECT_EQ(con.view().character(7, 1), U'\u4E2D');
    vt term(8);
    con.present();
    term.feed(cc.fresh());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(lxtest::compare_screen(term, con.view()), "");
}

} // namespace
