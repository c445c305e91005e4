// A terminal resized during a run, in a real terminal: a tmux pane of
// 80x25 whose shell has scrolled 60 lines, so that the run starts on the
// bottom row and tmux has lines to bring back from its history when the
// pane grows. At every size the whole pane is blanked and the panel
// painted anew where it stood: on the top 25 rows of a pane large enough,
// else clipped to the pane's columns and its rows (the panel's 25 rows
// ending on the pane's last row); the final screen is exact, the shell
// below the panel. A run started on a pane narrower than the panel paints
// it clipped, and growing the pane paints the rest. Either way the
// terminal is given back whole.
//
// The run is held in its second dictionary, a FIFO that the test writes
// lines into, so that it counts (and paints) at every size. Then the
// same for the key prompt of a fatal report, which waits.
#include "support/expected_panel.h"
#include "support/held_run.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/tmux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <memory>
#include <ostream>
#include <string>
#include <time.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace rows = lxtest::panel_rows;

void pause(int ms) { lxtest::pause_ms(ms); }

std::string padded(std::string s, int cols)
{
    s.resize(std::size_t(cols), ' ');
    return s;
}

// A size the pane takes during the run: by a resize while the run goes
// on, or while it is suspended (Ctrl-Z, the resize, fg), when the run
// gets no SIGWINCH.
struct step {
    bool suspended;
    int cols, rows;
    bool fits() const { return cols >= 80 && rows >= 25; }
};

struct resize_case {
    const char* label;
    std::vector<step> steps;
};

void PrintTo(const resize_case& c, std::ostream* os) { *os << c.label; }

// An interactive shell in a pane, with lexmill on its PATH and the
// prompt "$ "; and a run held in its second dictionary.
class resize_pane : public lxtest::temp_dir_test {
protected:
    std::unique_ptr<lxtest::tmux_pane> shell(int cols = 80, int n_rows = 25)
    {
        std::string bindir = fs::path(lxtest::lexmill_path()).parent_path().string();
        tmp.write("rc.sh", "PS1='$ '\nPATH='" + bindir + "':$PATH\n");
        auto pane = std::make_unique<lxtest::tmux_pane>(cols, n_rows, "sh", tmp.path(),
                                                       std::vector<std::string>{"ENV=" + (tmp / "rc.sh").string()});
        EXPECT_TRUE(pane->wait_for([&] { return pane->screen()[0] == padded("$ ", cols); })) << pane->capture();
        return pane;
    }

    // `sh run.sh`: 60 lines of seq, then a run over a.txt and b.txt into
    // out.fifo, held in b.txt until start_run returns, then its status.
    void start_run(lxtest::tmux_pane& pane)
    {
        tmp.write("run.sh", "seq 1 60\nlexmill '?.txt' out.fifo\necho \"status $?\"\n");
        pane.type_line("sh run.sh");
        ASSERT_TRUE(held.hold()) << pane.capture();
    }
    // n more lines of b.txt; the run counts them at once.
    void feed(int n) { held.feed(n); }
    // The end of b.txt: the run ends, and its output is checked.
    void end_run(lxtest::tmux_pane& pane)
    {
        held.end();
        ASSERT_TRUE(pane.wait_for([&] { return pane.history().find("status 0") != std::string::npos; }))
            << pane.capture();
        EXPECT_TRUE(lxtest::same_bytes(held.output(), held.gathered()));
    }

    // After the run: the cursor is visible, what is typed is echoed, and
    // output scrolls the whole pane (`seq 1 99` reaches the last row).
    void usable_afterwards(lxtest::tmux_pane& pane)
    {
        int n_rows = pane.height(), cols = pane.width();
        EXPECT_TRUE(pane.cursor().visible);
        pane.type_line("clear; seq 1 99");
        std::vector<std::string> shown;
        ASSERT_TRUE(pane.wait_for([&] {
            shown = pane.screen();
            return shown.back() == padded("$ ", cols) && shown[std::size_t(n_rows - 2)] == padded("99", cols);
        })) << pane.capture();
        for (int r = 1; r < n_rows; ++r)
            EXPECT_EQ(shown[std::size_t(r - 1)], padded(std::to_string(100 - n_rows + r), cols)) << "row " << r;
        auto cursor = pane.cursor();
        EXPECT_EQ(cursor.row, n_rows);
        EXPECT_EQ(cursor.col, 3);
        pane.type("echo typed");
        EXPECT_TRUE(pane.wait_for([&] { return pane.screen().back() == padded("$ echo typed", cols); }))
            << pane.capture();
    }

    // Made before each test's pane (support/held_run.h).
    lxtest::held_run held{tmp};
};

// The whole pane: blank but for the panel, from row top (rows above the
// pane's first are cut), clipped to the pane's columns, with the file row
// of b.txt and the line row with count (none: cleared).
std::vector<std::string> panel_only(int top, const std::string& count, int cols, int n_rows)
{
    std::vector<std::string> want(std::size_t(n_rows), std::string(std::size_t(cols), ' '));
    std::vector<std::string> panel = rows::gathering();
    panel[3] = rows::framed(padded(" Gathering from file 2 of 2: b.txt", 78));
    panel[4] = rows::framed(padded(" Gathering line" + (count.empty() ? "" : " " + count), 78));
    for (std::size_t i = 0; i < panel.size(); ++i)
        if (top + int(i) >= 1 && top + int(i) <= n_rows)
            want[std::size_t(top - 1) + i] = padded(panel[i], cols);
    return want;
}

class resizes : public resize_pane, public ::testing::WithParamInterface<resize_case> {};

TEST_P(resizes, paint_clipped_when_small_and_leave_an_exact_screen)
{
    LXTEST_REQUIRE_TMUX();
    const resize_case& c = GetParam();
    auto owned = shell();
    lxtest::tmux_pane& pane = *owned;
    start_run(pane);
    feed(3);
    // Started on row 25, the panel stands on rows 18 to 23.
    const int top = 18;
    std::vector<std::string> shown;
    ASSERT_TRUE(pane.wait_for([&] {
        shown = pane.screen();
        return shown[top + 3] == rows::framed(padded(" Gathering line 3", 78));
    })) << pane.capture();
    ASSERT_EQ(shown[top - 1], rows::top());

    for (const step& s : c.steps) {
        SCOPED_TRACE(std::to_string(s.cols) + "x" + std::to_string(s.rows) + (s.suspended ? " suspended" : ""));
        if (s.suspended) {
            pane.send_keys({"C-z"});
            ASSERT_TRUE(pane.wait_for([&] { return pane.contains("Stopped"); })) << pane.capture();
            pane.resize(s.cols, s.rows);
            pane.type_line("fg");
        } else {
            pane.resize(s.cols, s.rows);
        }
        feed(3);
        // The panel where it stands with the count of now, clipped to a
        // pane smaller than 80x25 (its 25 rows end on the pane's last);
        // nothing else. tmux may pass the new size on to the terminal a
        // little later, and the run looks at it when it next paints: so
        // one line more now and then.
        int offset = std::max(0, 25 - s.rows);
        bool exact = false;
        for (int i = 0; i < 100 && !exact; ++i) {
            feed(1);
            std::vector<std::string> want = panel_only(top - offset, std::to_string(held.fed()), s.cols, s.rows);
            exact = pane.wait_for([&] { return (shown = pane.screen()) == want; }, 200);
        }
        EXPECT_TRUE(exact) << pane.capture();
    }

    end_run(pane);
    // The line row is cleared, and the closing line break on the row below
    // the panel scrolls the panel up one row; the shell goes on below it.
    const step& last = c.steps.back();
    int offset = std::max(0, 25 - last.rows);
    std::vector<std::string> want = panel_only(top - 1 - offset, "", last.cols, last.rows);
    want[std::size_t(23 - offset)] = padded("status 0", last.cols);
    want[std::size_t(24 - offset)] = padded("$ ", last.cols);
    EXPECT_TRUE(pane.wait_for([&] { return (shown = pane.screen()) == want; })) << pane.capture();
    EXPECT_EQ(pane.cursor().row, 25 - offset);
    usable_afterwards(pane);
}

const resize_case resize_cases[] = {
    {"shrunk_and_restored", {{false, 60, 15}, {false, 80, 25}}},
    {"grown", {{false, 100, 40}}},
    {"lower_then_wider", {{false, 80, 24}, {false, 120, 25}}},
    {"resized_while_suspended", {{true, 100, 40}}},
    {"ending_clipped", {{false, 60, 15}}},
    {"suspended_and_shrunk", {{true, 70, 12}, {false, 80, 25}}},
};

INSTANTIATE_TEST_SUITE_P(e2e, resizes, ::testing::ValuesIn(resize_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A run on a pane narrower than the panel (60x20) paints it clipped from
// the start: no stream of texts, the count in place. Growing the pane
// paints the rest of the panel (its 20 rows on the pane's top rows),
// shrinking it clips it again, its 20 rows ending on the pane's last row.
TEST_F(resize_pane, a_narrow_pane_is_painted_clipped_and_growing_it_paints_the_rest)
{
    LXTEST_REQUIRE_TMUX();
    auto owned = shell(60, 20);
    lxtest::tmux_pane& pane = *owned;
    start_run(pane);
    // Started on row 20, the panel stands on rows 13 to 18.
    const int top = 13;
    std::vector<std::string> shown;
    for (auto [cols, n_rows] : {std::pair{60, 20}, {100, 40}, {50, 10}, {79, 20}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(n_rows));
        if (cols != pane.width() || n_rows != pane.height())
            pane.resize(cols, n_rows);
        int offset = std::max(0, 20 - n_rows);
        bool exact = false;
        for (int i = 0; i < 100 && !exact; ++i) {
            feed(1);
            std::vector<std::string> want = panel_only(top - offset, std::to_string(held.fed()), cols, n_rows);
            if (cols == 60 && n_rows == 20) {
                // The shell's lines above the panel, as at the start.
                for (int r = 1; r < top; ++r)
                    want[std::size_t(r - 1)] = padded(std::to_string(48 + r), cols);
            }
            exact = pane.wait_for([&] { return (shown = pane.screen()) == want; }, 200);
        }
        EXPECT_TRUE(exact) << pane.capture();
    }
    end_run(pane);
    EXPECT_EQ(pane.capture(true), pane.capture());   // no attribute was set
    std::vector<std::string> want = panel_only(top - 1, "", 79, 20);
    want[18] = padded("status 0", 79);
    want[19] = padded("$ ", 79);
    EXPECT_TRUE(pane.wait_for([&] { return (shown = pane.screen()) == want; })) << pane.capture();
    // Not one count text reached the history as a stream would have.
    EXPECT_EQ(pane.history().find("Gathering line 1Gathering"), std::string::npos);
    usable_afterwards(pane);
}

// The key prompt of a fatal report (a line too long, error 5, then the
// output's close fails on the file-size limit) waits through a pane made
// too small and then larger: the report is painted anew on a blank pane,
// and the shell goes on below it after the key.
TEST_F(resize_pane, key_prompt_is_painted_anew_after_a_resize)
{
    LXTEST_REQUIRE_TMUX();
    std::string words;
    for (int i = 0; i < 10000; ++i)
        words += "w" + std::to_string(i) + "\n";
    tmp.write("a.txt", words);
    tmp.write("b.txt", std::string(40000, 'L'));
    auto owned = shell();
    lxtest::tmux_pane& pane = *owned;
    // (Standard error, where the failures are told once more, elsewhere.)
    pane.type_line("seq 1 60; prlimit --fsize=4096 lexmill '*.txt' out.lst 2>/dev/null; echo \"status $?\"");
    const std::string prompt = "Hit any key to return to system";
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen()[3] == padded(prompt, 80); })) << pane.capture();

    pane.resize(60, 15);
    pause(300);
    pane.resize(100, 30);
    auto report = [&](std::vector<std::string> tail) {
        std::vector<std::string> want = {"Exit with errorcode  5", "", "", prompt};
        want.insert(want.end(), tail.begin(), tail.end());
        want.resize(30);
        for (std::string& r : want)
            r = padded(r, 100);
        return want;
    };
    auto matches = [&](const std::vector<std::string>& want, std::vector<std::string>& shown) {
        shown = pane.screen();
        // The report's second row names an address that varies.
        const std::string head = "Disk full in line No line number in module LEXMILL  at address ";
        if (!shown[1].starts_with(head))
            return false;
        shown[1] = padded("", 100);
        return shown == want;
    };
    std::vector<std::string> shown;
    EXPECT_TRUE(pane.wait_for([&] { return matches(report({}), shown); })) << pane.capture();

    pane.type("x");
    EXPECT_TRUE(pane.wait_for([&] { return matches(report({"status 61", "$ "}), shown); })) << pane.capture();
    usable_afterwards(pane);
}

} // namespace
