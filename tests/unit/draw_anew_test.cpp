// The terminal taken again after Ctrl-Z and fg: the console gives the
// terminal back with the cursor on the row below the panel, and when it
// goes on draws the panel's rows anew where the terminal's cursor stands
// then, as at the start (scrolling the terminal up when that is low), the
// copy above left as the shell has it; with the cursor still where the run
// left it, nothing was written, and the panel stays. The panel's rows move with it
// unseen: what the run shows next lands in the new panel, and its end
// leaves the cursor on the second row below it.
//
// Driven in-process: a captured terminal console, an emulator for the
// terminal, and what the shell writes while the run is stopped fed to the
// emulator in between; the console finds the cursor where the emulator has
// it (or gets no answer).
#include "console/panel.h"
#include "console/terminal_console.h"
#include "support/console.h"
#include "support/expected_panel.h"
#include "support/stream.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using lexmill::console::panel;
using lxtest::captured_console;
using lxtest::vt;
namespace rows = lxtest::panel_rows;

// Where the console finds the terminal's cursor: the emulator's, or none.
struct shell_cursor {
    static inline const vt* term = nullptr;
    static inline bool answers = true;
    static bool locate(int& row, int& col)
    {
        if (!answers)
            return false;
        row = term->row();
        col = term->col();
        return true;
    }
};

std::string padded(std::string s)
{
    s.resize(80, ' ');
    return s;
}

std::vector<std::string> panel_rows_with(const std::string& file_row, const std::string& line_row)
{
    std::vector<std::string> panel = rows::gathering();
    panel[3] = rows::framed(padded(" " + file_row).substr(0, 78));
    panel[4] = rows::framed(padded(" " + line_row).substr(0, 78));
    return panel;
}

std::vector<std::string> shown_rows(const vt& term)
{
    std::vector<std::string> out;
    for (int r = 1; r <= term.rows(); ++r)
        out.push_back(term.row_text(r, ' '));
    return out;
}

// One stop: what the shell writes while the run is stopped (the cursor
// stands at column 1 of the row below the panel when it starts), and
// whether the terminal answers the cursor query when the run goes on.
struct stop {
    std::string shell;
    bool answers = true;
};

struct anew_case {
    const char* label;
    int start_row;             // where the panel is drawn from
    std::vector<stop> stops;
};

void PrintTo(const anew_case& c, std::ostream* os) { *os << c.label; }

class drawn_anew : public ::testing::TestWithParam<anew_case> {
protected:
    void TearDown() override
    {
        shell_cursor::term = nullptr;
        shell_cursor::answers = true;
    }
};

TEST_P(drawn_anew, at_the_cursor_and_the_run_ends_below_it)
{
    const anew_case& c = GetParam();
    captured_console cc(lexmill::console::back_end::terminal, 25, c.start_row, 1);
    lexmill::console::terminal_console& con = cc.terminal();
    vt term(25);
    for (int r = 1; r < c.start_row; ++r)
        term.set_row(r, "shell line " + std::to_string(r));
    shell_cursor::term = &term;
    con.set_locator(shell_cursor::locate);
    float base_row = 0;
    panel pn(con, base_row);
    pn.draw_panel();
    const float drawn_base = base_row;
    pn.show_file(1, 2, "a.dic");
    pn.show_lines(1, 40);
    con.present();
    term.feed(cc.fresh());
    ASSERT_EQ(term.errors(), std::vector<std::string>{});

    std::int64_t count = 40;
    int top = c.start_row == 25 ? 18 : c.start_row;   // the panel's first row
    for (const stop& s : c.stops) {
        SCOPED_TRACE("stop after count " + std::to_string(count));
        con.suspend();
        term.feed(cc.fresh());
        // Given back with the cursor below the panel: the row under its
        // bottom border, column 1.
        ASSERT_TRUE(term.cursor_visible());
        ASSERT_EQ(term.region_bottom(), 25);
        ASSERT_EQ(term.row_text(term.row() - 1, ' '), rows::bottom());
        ASSERT_EQ(term.col(), 1);
        term.feed(s.shell);
        std::vector<std::string> stopped = shown_rows(term);
        int cursor = term.col() > 1 ? term.row() + 1 : term.row();   // the panel starts on a row of its own
        // The panel and the row below it fit above the last row, the
        // terminal scrolled up as far as it takes.
        int scrolled = std::max(0, cursor + 6 - 24);
        top = cursor - scrolled;
        shell_cursor::answers = s.answers;
        if (!s.answers) {
            // Taken to be on the last row, as at the start.
            scrolled = 25 + 6 - 24;
            top = 18;
        } else if (s.shell.empty()) {
            // The cursor where the run left it: nothing was written, and
            // the panel stays where it is.
            scrolled = 0;
            top = term.row() - 6;
        }
        con.resume();
        term.feed(cc.fresh());
        ASSERT_EQ(term.errors(), std::vector<std::string>{});
        EXPECT_FALSE(term.cursor_visible());
        EXPECT_EQ(term.region_bottom(), 24);
        std::vector<std::string> now = shown_rows(term);
        // Everything above the new panel as the shell left it, scrolled.
        for (int r = 1; r < top; ++r)
            EXPECT_EQ(lxtest::escaped(now[std::size_t(r - 1)]), lxtest::escaped(stopped[std::size_t(r - 1 + scrolled)]))
                << "row " << r;
        std::vector<std::string> want = panel_rows_with("Gathering from file 1 of 2: a.dic",
                                                        "Gathering line " + std::to_string(count));
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(lxtest::escaped(now[std::size_t(top - 1) + i]), lxtest::escaped(want[i])) << "row " << top + int(i);
        EXPECT_EQ(lxtest::compare_screen(term, con.view()), "");

        // The run goes on in the new panel; its rows are the same to it.
        pn.show_lines(count + 1, count + 5);
        count += 5;
        con.present();
        term.feed(cc.fresh());
        EXPECT_EQ(term.row_text(top + 4, ' '),
                  panel_rows_with("", "Gathering line " + std::to_string(count))[4]);
        for (int r = 1; r < top; ++r)
            EXPECT_EQ(term.row_text(r, ' '), now[std::size_t(r - 1)]) << "row " << r;
        EXPECT_EQ(base_row, drawn_base);
    }

    // The end: the second dictionary, the line row cleared, the cursor on
    // the second row below the panel (the region scrolled up a row when
    // the row below the panel is its last).
    pn.show_file(2, 2, "b.dic");
    pn.show_line(1);
    pn.clear_line();
    pn.close_panel();
    con.finish();
    term.feed(cc.fresh());
    ASSERT_EQ(term.errors(), std::vector<std::string>{});
    int end_top = top + 6 == 24 ? top - 1 : top;
    std::vector<std::string> want = panel_rows_with("Gathering from file 2 of 2: b.dic", "Gathering line");
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(lxtest::escaped(term.row_text(end_top + int(i), ' ')), lxtest::escaped(want[i]))
            << "row " << end_top + int(i);
    EXPECT_EQ(term.row(), end_top + 7);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_bottom(), 25);
}

// What the shell writes after Ctrl-Z and until fg: its notice, the
// prompt, fg and the command, each line ending with CR LF.
std::string shell_says(int lines)
{
    std::string s = "\r\n[1]+  Stopped     lexmill '*.dic' all.txt\r\n$ fg\r\n";
    for (int i = 3; i < lines; ++i)
        s += "line " + std::to_string(i) + "\r\n";
    return s + "lexmill '*.dic' all.txt\r\n";
}

const anew_case anew_cases[] = {
    {"below_the_copy", 3, {{shell_says(3)}}},
    {"near_the_bottom_scrolled_up", 3, {{shell_says(12)}}},
    {"on_the_last_row", 3, {{shell_says(40)}}},
    {"after_text_on_the_cursors_row", 3, {{shell_says(3) + "$ "}}},
    {"no_answer_taken_as_the_last_row", 3, {{shell_says(3), false}}},
    {"started_at_the_bottom", 25, {{shell_says(3)}}},
    {"twice", 2, {{shell_says(3)}, {shell_says(5)}}},
    {"nothing_written_in_between", 3, {{""}, {shell_says(3)}, {""}}},
};

INSTANTIATE_TEST_SUITE_P(table, drawn_anew, ::testing::ValuesIn(anew_cases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
