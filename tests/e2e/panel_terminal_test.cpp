// The built program in a real terminal (a tmux pane of 80 x 25): the usage
// panel drawn in box glyphs from the cursor's row, and the terminal given
// back whole afterwards.
#include "support/expected_panel.h"
#include "support/run.h"
#include "support/tempdir.h"
#include "support/tmux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string padded(std::string s)
{
    s.resize(80, ' ');
    return s;
}

class terminal : public lxtest::temp_dir_test {
protected:
    // An interactive sh with the prompt "$ " and lexmill on its PATH (set
    // in the shell's start file: tmux's own shell may reset PATH).
    std::vector<std::string> shell_env()
    {
        std::string bindir = std::filesystem::path(lxtest::lexmill_path()).parent_path().string();
        tmp.write("rc.sh", "PS1='$ '\nPATH=" + quoted(bindir) + ":$PATH\n");
        return {"ENV=" + (tmp / "rc.sh").string()};
    }
    static std::string quoted(const std::string& s)
    {
        std::string out = "'";
        for (char c : s)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
};

// Runs lexmill with the cursor on each of the rows given, in a pane of
// cols x rows, and checks the screen after it and after `seq 1 40`.
void usage_at_each_row(lxtest::temp_dir& tmp, const std::vector<std::string>& env, int cols, int rows,
                    const std::vector<int>& starts)
{
    // Clears the screen, writes lines until the cursor is on the row asked
    // for, and runs lexmill there.
    tmp.write("place.sh",
              "printf '\\033[H\\033[2J'\n"
              "n=1\n"
              "while [ \"$n\" -lt \"$1\" ]; do echo \"line $n\"; n=$((n+1)); done\n"
              "lexmill\n"
              "s=$?\n"
              "echo \"done $1 $s\"\n");
    auto pad = [&](std::string s) {
        s.resize(std::size_t(cols), ' ');
        return s;
    };
    lxtest::tmux_pane pane(cols, rows, "sh", tmp.path(), env);
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen()[0] == pad("$ "); })) << pane.capture();

    const std::vector<std::string> panel = lxtest::panel_rows::usage();
    for (int start : starts) {
        SCOPED_TRACE("lexmill started on row " + std::to_string(start) + " of " + std::to_string(rows));
        int top = std::min(start, rows - 7);   // the panel scrolls up to stay above the last row
        int scrolls = start - top;
        int done_row = top + 6;

        pane.type_line("sh place.sh " + std::to_string(start));
        std::vector<std::string> shown;
        ASSERT_TRUE(pane.wait_for([&] {
            shown = pane.screen();
            return shown[std::size_t(done_row)] == pad("$ ")
                && shown[std::size_t(done_row - 1)].starts_with("done " + std::to_string(start) + " ");
        })) << pane.capture();

        for (int r = 1; r < top; ++r)
            EXPECT_EQ(shown[std::size_t(r - 1)], pad("line " + std::to_string(r + scrolls))) << "row " << r;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(shown[std::size_t(top - 1 + i)], pad(panel[std::size_t(i)])) << "panel row " << i;
        EXPECT_EQ(shown[std::size_t(done_row - 1)], pad("done " + std::to_string(start) + " 0"));
        for (int r = done_row + 2; r <= rows; ++r)
            EXPECT_EQ(shown[std::size_t(r - 1)], pad("")) << "row " << r;
        // The glyphs themselves: the top border's corners.
        std::string raw = pane.capture();
        EXPECT_NE(raw.find("\xE2\x95\x94\xE2\x95\x90"), std::string::npos);   // the top left corner, a double bar
        EXPECT_NE(raw.find("\xE2\x95\x90\xE2\x95\x9D"), std::string::npos);   // the bottom right corner

        auto cursor = pane.cursor();
        EXPECT_EQ(cursor.row, done_row + 1);
        EXPECT_EQ(cursor.col, 3);
        EXPECT_TRUE(cursor.visible);

        // The scrolling region is the whole screen again: output scrolls
        // over every row, with the prompt on the last one.
        pane.type_line("seq 1 40");
        ASSERT_TRUE(pane.wait_for([&] {
            shown = pane.screen();
            return shown[std::size_t(rows - 1)] == pad("$ ") && shown[std::size_t(rows - 2)] == pad("40");
        })) << pane.capture();
        for (int r = 1; r < rows; ++r)
            EXPECT_EQ(shown[std::size_t(r - 1)], pad(std::to_string(41 - rows + r))) << "row " << r;
        cursor = pane.cursor();
        EXPECT_EQ(cursor.row, rows);
        EXPECT_EQ(cursor.col, 3);
        EXPECT_TRUE(cursor.visible);
    }
}

TEST_F(terminal, usage_panel_from_the_cursors_row_then_the_whole_screen_scrolls)
{
    LXTEST_REQUIRE_TMUX();
    usage_at_each_row(tmp, shell_env(), 80, 25, {1, 12, 18, 19, 24, 25});
}

TEST_F(terminal, usage_panel_in_a_larger_pane)
{
    LXTEST_REQUIRE_TMUX();
    usage_at_each_row(tmp, shell_env(), 120, 30, {2, 23, 29, 30});
}

TEST_F(terminal, typed_keys_are_echoed_again_after_the_panel)
{
    LXTEST_REQUIRE_TMUX();
    lxtest::tmux_pane pane(80, 25, "sh", tmp.path(), shell_env());
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen()[0] == padded("$ "); })) << pane.capture();
    pane.type_line("lexmill -h; echo \"status $?\"");
    std::vector<std::string> rows;
    ASSERT_TRUE(pane.wait_for([&] {
        rows = pane.screen();
        return rows[8] == padded("$ ");
    })) << pane.capture();
    EXPECT_EQ(rows[1], lxtest::panel_rows::top());
    EXPECT_EQ(rows[6], lxtest::panel_rows::bottom());
    EXPECT_EQ(rows[7], padded("status 0"));
    pane.type("echo typed");
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen()[8] == padded("$ echo typed"); })) << pane.capture();
}

} // namespace
