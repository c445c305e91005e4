// The test support itself: the child-process runner and the terminal
// emulator the painter tests rely on.
#include "support/run.h"
#include "support/tempdir.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(support_run, captures_both_streams_the_status_and_the_signal)
{
    auto r = lxtest::run("sh", {.args = {"-c", "printf out; printf err >&2; exit 3"}});
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);

    r = lxtest::run("sh", {.args = {"-c", "kill -TERM $$"}});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGTERM);

    r = lxtest::run("/nonexistent/program", {});
    EXPECT_EQ(r.status, 127);
}

TEST(support_run, passes_input_environment_directory_and_limits)
{
    lxtest::temp_dir tmp;
    std::string big(3 << 20, 'x');   // more than any pipe holds
    auto r = lxtest::run("cat", {.input = big});
    EXPECT_EQ(r.out.size(), big.size());
    EXPECT_TRUE(r.out == big);

    r = lxtest::run("sh", {.args = {"-c", "read a; echo \"[$a]\""}});
    EXPECT_EQ(r.out, "[]\n");   // stdin is /dev/null without input

    setenv("LXTEST_GONE", "still here", 1);
    r = lxtest::run("sh", {.args = {"-c", "echo \"$LXTEST_SET|${LXTEST_GONE-unset}\"; pwd"},
                           .cwd = tmp.path(),
                           .env = {"LXTEST_SET=a=b", "LXTEST_GONE"}});
    unsetenv("LXTEST_GONE");
    EXPECT_EQ(r.out, "a=b|unset\n" + std::filesystem::canonical(tmp.path()).string() + "\n");

    r = lxtest::run("sh", {.args = {"-c", "ulimit -n"}, .limits = {{RLIMIT_NOFILE, 17}}});
    EXPECT_EQ(r.out, "17\n");

    r = lxtest::run("sh", {.args = {"-c", "echo to-file"}, .out_file = tmp / "out.txt"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tmp.read("out.txt"), "to-file\n");
}

TEST(support_run, kills_a_program_that_outlives_the_timeout)
{
    auto r = lxtest::run("sh", {.args = {"-c", "echo started; sleep 600"}, .timeout_ms = 300});
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "started\n");
}

TEST(support_vt, pending_wrap_at_the_last_column)
{
    lxtest::vt term(5);
    term.feed(std::string(80, 'a'));
    EXPECT_EQ(term.row(), 1);
    EXPECT_EQ(term.col(), 80);
    EXPECT_TRUE(term.wrap_pending());
    term.feed("\xE2\x95\x94");   // the next glyph wraps first
    EXPECT_EQ(term.cell(2, 1), 0xC9);
    EXPECT_EQ(term.col(), 2);
    term.feed(std::string(79, 'b') + "\x1b[2;80H" + "c");   // a move clears the pending wrap
    EXPECT_EQ(term.cell(2, 80), 'c');
    EXPECT_EQ(term.cell(3, 1), lxtest::vt::untouched);
    EXPECT_TRUE(term.errors().empty());
}

TEST(support_vt, region_scrolls_and_homes)
{
    lxtest::vt term(5);
    for (int r = 1; r <= 5; ++r)
        term.set_row(r, "row" + std::to_string(r));
    term.feed("\x1b[4;1H\x1b[1;4r");
    EXPECT_EQ(term.row(), 1);   // setting the region homes the cursor
    EXPECT_EQ(term.col(), 1);
    term.feed("\x1b[4;3H\n\n");   // two scrolls of rows 1..4; the column stays
    EXPECT_EQ(term.row(), 4);
    EXPECT_EQ(term.col(), 3);
    EXPECT_EQ(term.row_text(1).substr(0, 4), "row3");
    EXPECT_EQ(term.row_text(2).substr(0, 4), "row4");
    EXPECT_EQ(term.row_text(3), std::string(80, ' '));
    EXPECT_EQ(term.row_text(5).substr(0, 4), "row5");
    term.feed("\x1b[?25l");
    EXPECT_FALSE(term.cursor_visible());
    term.feed("\x1b[r\x1b[?25h");
    EXPECT_EQ(term.region_bottom(), 5);
    EXPECT_TRUE(term.cursor_visible());
    term.feed("\x1b[5;1H\n");   // the bottom of the whole screen now
    EXPECT_EQ(term.row_text(1).substr(0, 4), "row4");
    term.feed("\x1b[H\x1b[2J");
    EXPECT_EQ(term.row_text(4), std::string(80, ' '));
    // Erasing to the end of the row, of the screen; CR to column 1.
    for (int r = 1; r <= 5; ++r)
        term.set_row(r, "row" + std::to_string(r));
    term.feed("\x1b[2;3H\x1b[K\x1b[4;2H\x1b[J\rR");
    EXPECT_EQ(term.row_text(1).substr(0, 4), "row1");
    EXPECT_EQ(term.row_text(2), "ro" + std::string(78, ' '));
    EXPECT_EQ(term.row_text(3).substr(0, 4), "row3");
    EXPECT_EQ(term.row_text(4), "R" + std::string(79, ' '));
    EXPECT_EQ(term.row_text(5), std::string(80, ' '));
    EXPECT_TRUE(term.errors().empty());
}

// Glyphs without a code page 437 byte, wide ones, and what writing over
// half of a wide one does, as tmux shows them; a region from a row other
// than the first.
TEST(support_vt, keeps_characters_and_wide_ones)
{
    lxtest::vt term(3, 6);
    term.feed("\xE2\x82\xAC\xE4\xB8\xAD\xC3\xA7");   // the euro sign, a wide CJK character, c cedilla
    EXPECT_EQ(term.cell(1, 1), lxtest::vt::character_cell(U'\u20AC'));
    EXPECT_EQ(term.cell(1, 2), lxtest::vt::character_cell(U'\u4E2D'));
    EXPECT_EQ(term.cell(1, 3), lxtest::vt::wide_tail);
    EXPECT_EQ(term.cell(1, 4), 0x87);   // its code page 437 byte
    EXPECT_EQ(term.col(), 5);
    EXPECT_EQ(term.row_utf8(1), "\xE2\x82\xAC\xE4\xB8\xAD\xC3\xA7");
    EXPECT_EQ(term.row_text(1, ' '), "???\x87  ");
    term.feed("x\xE4\xB8\xAD");   // a wide one with only the last column left starts the next row
    EXPECT_EQ(term.row_utf8(1), "\xE2\x82\xAC\xE4\xB8\xAD\xC3\xA7x");   // the last column blank
    EXPECT_EQ(term.row_utf8(2), "\xE4\xB8\xAD");
    term.feed("\x1b[1;3Hy");   // over the second half: the first half blank
    EXPECT_EQ(term.row_utf8(1), "\xE2\x82\xAC y\xC3\xA7x");
    term.feed("\x1b[2;1Hz");   // over the first half: the second half blank
    EXPECT_EQ(term.cell(2, 2), ' ');
    term.feed("\x1b[2;3r");
    EXPECT_EQ(term.region_top(), 2);
    EXPECT_EQ(term.region_bottom(), 3);
    term.feed("\x1b[3;1H\n");
    EXPECT_EQ(term.row_utf8(2), "");
    EXPECT_EQ(term.row_utf8(1), "\xE2\x82\xAC y\xC3\xA7x");
    EXPECT_TRUE(term.errors().empty());
}

TEST(support_vt, flags_what_the_painter_never_writes)
{
    // Besides sequences and controls: a combining mark, a C1 control.
    for (std::string bytes : {"\x07", "\x1b[5m", "\x1b(B", "\x1b[3J", "\xE2\x82", "\xFF", "\xCC\x81", "\xC2\x85"}) {
        lxtest::vt term(5);
        term.feed(bytes + "x");
        EXPECT_FALSE(term.errors().empty()) << lxtest::to_utf8(bytes);
    }
}

} // namespace
