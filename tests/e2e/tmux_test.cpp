// End to end in a real terminal: one run in an 80x25 tmux pane, after two
// lines of the shell. The finished screen shows the panel with the last
// file's row and the cleared line-counter row, the shell's lines above it as
// they were, and the cursor on the second row below the panel. Long names
// keep the frame whole; after a failure the shell's prompt starts on a row
// of its own; a fatal report waits for a key on a terminal too narrow for
// the panel, which shows it as text lines.
#include "support/expected_panel.h"
#include "support/run.h"
#include "support/tempdir.h"
#include "support/tmux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A framed row with text from column 3.
std::string panel_row(std::string_view text)
{
    std::string inner = " " + std::string(text);
    inner.resize(78, ' ');
    return lxtest::panel_rows::framed(inner);
}

std::string padded(std::string text)
{
    text.resize(80, ' ');
    return text;
}

TEST(e2e_tmux, finished_panel_in_an_80x25_pane)
{
    LXTEST_REQUIRE_TMUX();
    lxtest::temp_dir tmp;
    tmp.write("a.txt", "one\r\ntwo\n#three\r");
    tmp.write("b.txt", "four\nfive");

    // The shell prints two lines, runs lexmill, notes its status, and then
    // waits for a key without printing anything, so the cursor stays where
    // the run left it.
    std::string command = "printf 'before-1\\nbefore-2\\n'; '" + std::string(lxtest::lexmill_path())
                          + "' '*.txt' all.txt; echo $? > status.out; read x";
    lxtest::tmux_pane pane(80, 25, command, tmp.path());

    ASSERT_TRUE(pane.wait_for([&] {
        return fs::exists(tmp / "status.out") && fs::file_size(tmp / "status.out") > 0;
    })) << pane.capture();
    EXPECT_EQ(tmp.read("status.out"), "0\n");
    EXPECT_EQ(tmp.read("all.txt"), "one\r\ntwo\r\nfour\r\nfive\r\n");
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));

    std::vector<std::string> want = {
        padded("before-1"),
        padded("before-2"),
        lxtest::panel_rows::top(),
        lxtest::panel_rows::title(),
        lxtest::panel_rows::separator(),
        panel_row("Gathering from file 2 of 3: b.txt"),
        panel_row("Gathering line"),
        lxtest::panel_rows::bottom(),
    };
    want.resize(25, std::string(80, ' '));

    // The program has ended; tmux may still be taking in its last bytes.
    std::vector<std::string> shown;
    pane.wait_for([&] {
        shown = pane.screen();
        return shown == want;
    });
    for (std::size_t row = 0; row < want.size(); ++row)
        EXPECT_EQ(shown[row], want[row]) << "row " << row + 1 << "\n" << pane.capture();

    lxtest::tmux_pane::cursor_state cursor = pane.cursor();
    EXPECT_EQ(cursor.row, 10);   // the bottom border is row 8
    EXPECT_EQ(cursor.col, 1);
    EXPECT_TRUE(cursor.visible);
}

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The rows of a screen that are not blank, their trailing blanks cut.
std::vector<std::string> shown_rows(const std::vector<std::string>& screen)
{
    std::vector<std::string> rows;
    for (const std::string& r : screen)
        if (r.find_first_not_of(' ') != std::string::npos)
            rows.push_back(r.substr(0, r.find_last_not_of(' ') + 1));
    return rows;
}

// Names of 22 bytes and more (the directory part counts), each gathered on a
// cleared screen: the file row keeps its right border, the rows below it
// stay, and a short name after a long one leaves nothing of it behind.
TEST(e2e_tmux, long_names_keep_the_panels_frame)
{
    LXTEST_REQUIRE_TMUX();
    lxtest::temp_dir tmp;
    auto named = [](std::size_t n) { return std::string(n - 4, 'n') + ".dic"; };
    const std::string deep = std::string(89, 'd') + "/";   // a directory part of 90 bytes
    const struct {
        const char* dir;
        std::vector<std::string> files;
        std::string filespec;
        std::string row;   // the file row's text, from column 3 to 79
    } cases[] = {
        {"c22", {named(22)}, "*.dic", "Gathering from file 1 of 1: " + named(22) + std::string(27, ' ')},
        {"c23", {named(23)}, "*.dic", "Gathering from file 1 of 1: " + named(23) + std::string(26, ' ')},
        {"c24", {named(24)}, "*.dic", "Gathering from file 1 of 1: " + named(24) + std::string(25, ' ')},
        {"c60", {named(60)}, "*.dic", "Gathering from file 1 of 1: " + std::string(23, 'n') + "..." + std::string(19, 'n') + ".dic"},
        {"c300", {deep + named(210)}, deep + "*.dic",
         "Gathering from file 1 of 1: " + std::string(23, 'd') + "..." + std::string(19, 'n') + ".dic"},
        {"long_then_short", {"a" + named(59), "b.dic"}, "*.dic", "Gathering from file 2 of 2: b.dic" + std::string(44, ' ')},
    };
    std::string script;
    for (const auto& c : cases) {
        for (const std::string& f : c.files)
            tmp.write(std::string(c.dir) + "/" + f, "word\n");
        script += "printf '\\033[H\\033[2J'; (cd " + std::string(c.dir) + " && " + quoted(lxtest::lexmill_path()) + " "
                  + quoted(c.filespec) + " ../" + c.dir + ".out); echo $? > " + c.dir + ".status; read x\n";
    }
    tmp.write("run.sh", script);
    lxtest::tmux_pane pane(80, 25, "sh run.sh", tmp.path());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        ASSERT_EQ(c.row.size(), 77u);
        fs::path status = tmp / (std::string(c.dir) + ".status");
        ASSERT_TRUE(pane.wait_for([&] { return fs::exists(status) && fs::file_size(status) > 0; })) << pane.capture();
        EXPECT_EQ(tmp.read(status), "0\n");
        std::vector<std::string> want = {
            lxtest::panel_rows::top(),
            lxtest::panel_rows::title(),
            lxtest::panel_rows::separator(),
            "\xBA " + c.row + "\xBA",
            panel_row("Gathering line"),
            lxtest::panel_rows::bottom(),
        };
        want.resize(25, std::string(80, ' '));
        std::vector<std::string> shown;
        pane.wait_for([&] {
            shown = pane.screen();
            return shown == want;
        });
        for (std::size_t row = 0; row < want.size(); ++row)
            EXPECT_EQ(shown[row], want[row]) << "row " << row + 1 << "\n" << pane.capture();
        EXPECT_EQ(pane.cursor().row, 8);
        pane.send_keys({"Enter"});
    }
}

// After a failure the trap's row stands alone on the screen (on a terminal
// too narrow for the panel, written as a text line at the end); standard
// error's line starts on the next row, and the shell's prompt on the row
// after it.
TEST(e2e_tmux, after_a_failure_the_prompt_starts_on_its_own_row)
{
    LXTEST_REQUIRE_TMUX();
    for (int cols : {80, 70}) {
        SCOPED_TRACE(std::to_string(cols) + " columns");
        lxtest::temp_dir tmp;
        tmp.write("a.txt", "alpha\n");
        fs::create_directory(tmp / "sub");
        std::string command = quoted(lxtest::lexmill_path()) + " '*.txt' sub; printf 'PROMPT$ '; read x";
        lxtest::tmux_pane pane(cols, 25, command, tmp.path());
        std::vector<std::string> rows;
        ASSERT_TRUE(pane.wait_for([&] {
            rows = shown_rows(pane.screen());
            return !rows.empty() && rows.back() == "PROMPT$";
        })) << pane.capture();
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[rows.size() - 3], "Exit with errorcode  75");
        EXPECT_EQ(rows[rows.size() - 2], "lexmill: error 75: Path/File access error: sub: Is a directory");
        if (cols == 80) {
            EXPECT_EQ(rows.size(), 3u);   // the trap cleared the screen
        }
        auto cursor = pane.cursor();
        EXPECT_EQ(pane.screen()[std::size_t(cursor.row - 1)].substr(0, 8), "PROMPT$ ");
        EXPECT_EQ(cursor.col, 9);
    }
}

// On a 70-column terminal, which shows the panel clipped and the report
// as text lines, a fatal report still waits for a key before the program
// ends.
TEST(e2e_tmux, fatal_report_waits_for_a_key_in_a_narrow_pane)
{
    LXTEST_REQUIRE_TMUX();
    lxtest::temp_dir tmp;
    std::string words;
    for (int i = 0; words.size() < 10000; ++i)
        words += "w" + std::to_string(i) + "\n";
    tmp.write("a.txt", words);
    tmp.write("b.txt", std::string(40000, 'L'));   // a line too long: error 5
    // The output's last buffer does not fit under the limit when the ending
    // writes it: a fatal report.
    std::string command = "ulimit -f 8; " + quoted(lxtest::lexmill_path())
                          + " '*.txt' out.lst; echo $? > status.out; printf 'PROMPT$ '; read x";
    lxtest::tmux_pane pane(70, 25, command, tmp.path());
    ASSERT_TRUE(pane.wait_for([&] { return pane.contains("Hit any key to return to system"); })) << pane.capture();
    // Still waiting, a while later.
    long long until = lxtest::now_ms() + 500;
    pane.wait_for([&] { return lxtest::now_ms() >= until; });
    EXPECT_FALSE(fs::exists(tmp / "status.out"));
    pane.type("x");
    ASSERT_TRUE(pane.wait_for([&] { return fs::exists(tmp / "status.out") && fs::file_size(tmp / "status.out") > 0; }))
        << pane.capture();
    EXPECT_EQ(tmp.read("status.out"), "61\n");
    std::vector<std::string> rows;
    ASSERT_TRUE(pane.wait_for([&] {
        rows = shown_rows(pane.screen());
        return !rows.empty() && rows.back() == "PROMPT$";
    })) << pane.capture();
    // The line of error 5 is wider than the pane: it wraps.
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[rows.size() - 5], "Hit any key to return to system");
    EXPECT_EQ(rows[rows.size() - 4], "lexmill: error 5: Illegal function call: b.txt: line longer than 32767");
    EXPECT_EQ(rows[rows.size() - 3], " bytes");
    EXPECT_EQ(rows[rows.size() - 2], "lexmill: error 61: Disk full: out.lst: File too large");
}

} // namespace
