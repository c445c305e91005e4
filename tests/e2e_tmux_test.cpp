// End to end in a real terminal: one run in an 80x25 tmux pane, after two
// lines of the shell. The finished screen shows the panel with the last
// file's row and the cleared line-counter row, the shell's lines above it as
// they were, and the cursor on the second row below the panel.
#include "support/run.h"
#include "support/tempdir.h"
#include "support/tmux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string panelrow(std::string_view text)
{
    std::string row(80, ' ');
    row.front() = '\xBA';
    row.back() = '\xBA';
    row.replace(2, text.size(), text);
    return row;
}

std::string padded(std::string text)
{
    text.resize(80, ' ');
    return text;
}

TEST(e2etmux, finishedpanelinan80x25pane)
{
    LXTEST_REQUIRE_TMUX();
    lxtest::tempdir tmp;
    tmp.write("a.txt", "one\r\ntwo\n#three\r");
    tmp.write("b.txt", "four\nfive");

    // The shell prints two lines, runs lexmill, notes its status, and then
    // waits for a key without printing anything, so the cursor stays where
    // the run left it.
    std::string command = "printf 'before-1\\nbefore-2\\n'; '" + std::string(lxtest::lexmillpath())
                          + "' '*.txt' all.txt; echo $? > status.out; read x";
    lxtest::tmuxpane pane(80, 25, command, tmp.path());

    ASSERT_TRUE(pane.waitfor([&] {
        return fs::exists(tmp / "status.out") && fs::file_size(tmp / "status.out") > 0;
    })) << pane.capture();
    EXPECT_EQ(tmp.read("status.out"), "0\n");
    EXPECT_EQ(tmp.read("all.txt"), "one\r\ntwo\r\nfour\r\nfive\r\n");
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));

    std::vector<std::string> want = {
        padded("before-1"),
        padded("before-2"),
        "\xC9" + std::string(78, '\xCD') + "\xBB",
        "\xBA Lexmill v1.5 by Tarnu - Gathers multiple dictionaries into one wordlist file \xBA",
        "\xCC" + std::string(78, '\xCD') + "\xB9",
        panelrow("Gathering from file 2 of 3: b.txt"),
        panelrow("Gathering line"),
        "\xC8" + std::string(78, '\xCD') + "\xBC",
    };
    want.resize(25, std::string(80, ' '));

    // The program has ended; tmux may still be taking in its last bytes.
    std::vector<std::string> shown;
    pane.waitfor([&] {
        shown = pane.screen();
        return shown == want;
    });
    for (std::size_t row = 0; row < want.size(); ++row)
        EXPECT_EQ(shown[row], want[row]) << "row " << row + 1 << "\n" << pane.capture();

    lxtest::tmuxpane::cursorstate cursor = pane.cursor();
    EXPECT_EQ(cursor.row, 10);   // the bottom border is row 8
    EXPECT_EQ(cursor.col, 1);
    EXPECT_TRUE(cursor.visible);
}

} // namespace
