// Terminals smaller than the panel, and names as the user sees them, in
// real terminals (tmux panes) against the built program.
//
// A pane of 60x20 or 79x25 (a tmux split is often 79 columns) and a run
// of two million lines, long enough that a stream of count texts would
// flood it: the panel is painted clipped to the pane's columns, the count
// in place, and the run ends with the shell's prompt below the panel; the
// output is exact. How long the run took is recorded (no bound on it).
//
// A pane whose locale is UTF-8 shows a name that is UTF-8 as its
// characters, a long one shortened by cells with the frame whole; a name
// that is not, or a locale that is not UTF-8, shows the code page 437
// glyphs of the bytes as before, and a redirected stream stays bytes.
#include "support/expected_panel.h"
#include "support/file_bytes.h"
#include "support/pty.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/tmux.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace rows = lxtest::panel_rows;

std::string padded(std::string s, int cols)
{
    s.resize(std::size_t(cols), ' ');
    return s;
}

// An interactive sh in a pane of cols x rows, lexmill on its PATH, the
// prompt "$ ".
std::unique_ptr<lxtest::tmux_pane> shell_pane(const lxtest::temp_dir& tmp, int cols, int n_rows,
                                              std::vector<std::string> env = {})
{
    std::string bindir = fs::path(lxtest::lexmill_path()).parent_path().string();
    tmp.write("rc.sh", "PS1='$ '\nPATH='" + bindir + "':$PATH\n");
    env.push_back("ENV=" + (tmp / "rc.sh").string());
    auto pane = std::make_unique<lxtest::tmux_pane>(cols, n_rows, "sh", tmp.path(), env);
    EXPECT_TRUE(pane->wait_for([&] { return pane->screen()[0] == padded("$ ", cols); })) << pane->capture();
    return pane;
}

struct pane_size {
    const char* label;
    int cols, rows;
};

void PrintTo(const pane_size& c, std::ostream* os) { *os << c.label; }

class small_pane : public lxtest::temp_dir_test, public ::testing::WithParamInterface<pane_size> {};

TEST_P(small_pane, paints_a_long_run_clipped_and_ends_below_the_panel)
{
    LXTEST_REQUIRE_TMUX();
    const pane_size& c = GetParam();
    tmp.write("a.dic", "one\ntwo\n");
    std::string big, want = "one\r\ntwo\r\n";
    big.reserve(18'000'000);
    want.reserve(20'000'000);
    char line[16];
    for (int i = 1; i <= 2'000'000; ++i) {
        int n = std::snprintf(line, sizeof line, "w%07d", i);
        big.append(line, std::size_t(n)).push_back('\n');
        want.append(line, std::size_t(n)).append("\r\n");
    }
    tmp.write("big.dic", big);
    auto owned = shell_pane(tmp, c.cols, c.rows);
    lxtest::tmux_pane& pane = *owned;
    // From a cleared screen: the panel on rows 1 to 6, the shell's lines
    // from row 8; the run's time in milliseconds after its status.
    pane.type_line("clear; s=$(date +%s%N); lexmill '*.dic' all.txt; e=$?; "
                   "echo \"status $e $(( ($(date +%s%N) - s) / 1000000 )) ms\"");
    std::vector<std::string> shown;
    ASSERT_TRUE(pane.wait_for([&] {
        shown = pane.screen();
        return shown[7].starts_with("status ") && shown[8] == padded("$ ", c.cols);
    }, 120000)) << pane.capture();
    int status = -1, ms = -1;
    std::sscanf(shown[7].c_str(), "status %d %d ms", &status, &ms);
    EXPECT_EQ(status, 0) << shown[7];
    RecordProperty("run_ms", ms);
    std::vector<std::string> panel = rows::gathering();
    panel[3] = rows::framed(padded(" Gathering from file 2 of 2: big.dic", 78));
    panel[4] = rows::framed(padded(" Gathering line", 78));
    for (std::size_t i = 0; i < panel.size(); ++i)
        EXPECT_EQ(shown[i], padded(panel[i], c.cols)) << "row " << i + 1;
    EXPECT_EQ(shown[6], padded("", c.cols));
    auto cursor = pane.cursor();
    EXPECT_EQ(cursor.row, 9);
    EXPECT_EQ(cursor.col, 3);
    EXPECT_TRUE(cursor.visible);
    // Painted, not streamed: not one count text in the pane's history.
    std::string history = pane.history();
    EXPECT_EQ(history.find("Gathering line 1"), std::string::npos);
    EXPECT_EQ(history.find("Gathering line 2Gathering"), std::string::npos);
    EXPECT_EQ(pane.capture(true), pane.capture());   // no attribute was set
    EXPECT_TRUE(lxtest::same_bytes(tmp.read("all.txt"), want));
}

INSTANTIATE_TEST_SUITE_P(e2e, small_pane,
                         ::testing::Values(pane_size{"split_60x20", 60, 20}, pane_size{"split_79x25", 79, 25}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- names

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const std::string wide = "\xE4\xB8\xAD";   // a CJK character, two cells

struct name_case {
    const char* label;
    std::string environment;   // what the command line sets, through env
    std::string name;          // the one dictionary
    std::string shown;         // the name as the file row shows it, UTF-8
    int cells;                 // its cells
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.label; }

class names_in_a_pane : public lxtest::temp_dir_test, public ::testing::WithParamInterface<name_case> {};

// The file row of the finished panel, as the pane shows it.
TEST_P(names_in_a_pane, show_as_the_user_sees_them)
{
    LXTEST_REQUIRE_TMUX();
    const name_case& c = GetParam();
    fs::create_directory(tmp / "d");
    tmp.write("d/" + c.name, "x1\ny1\n");
    auto owned = shell_pane(tmp, 80, 25);
    lxtest::tmux_pane& pane = *owned;
    pane.type_line("clear; env " + c.environment + " lexmill 'd/*' all.txt; echo \"status $?\"");
    ASSERT_TRUE(pane.wait_for([&] { return pane.contains("status 0"); })) << pane.capture();
    std::string text = pane.capture();
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
    }
    ASSERT_GE(lines.size(), 7u);
    const std::string start = " Gathering from file 1 of 1: d/";
    std::string want = lxtest::to_utf8("\xBA") + start + c.shown
                       + std::string(std::size_t(78 - int(start.size()) - c.cells), ' ') + lxtest::to_utf8("\xBA");
    EXPECT_EQ(lines[3], want);
    EXPECT_EQ(lines[0], lxtest::to_utf8(rows::top()));
    EXPECT_EQ(lines[5], lxtest::to_utf8(rows::bottom()));
    EXPECT_EQ(tmp.read("all.txt"), "x1\r\ny1\r\n");
}

const name_case name_cases[] = {
    {"french_utf8_locale", "LC_ALL=C.UTF-8", "fran\xC3\xA7" "ais.dic", "fran\xC3\xA7" "ais.dic", 12},
    // A UTF-8 locale that is not installed: the widths of C.UTF-8.
    {"french_lang_only", "-u LC_ALL -u LC_CTYPE LANG=fr_FR.UTF-8", "fran\xC3\xA7" "ais.dic",
     "fran\xC3\xA7" "ais.dic", 12},
    {"wide_and_long", "LC_ALL=C.UTF-8", repeat(wide, 30) + ".dic", repeat(wide, 10) + "..." + repeat(wide, 10) + ".dic",
     47},
    // As before: the glyphs of the bytes.
    {"french_c_locale", "LC_ALL=C", "fran\xC3\xA7" "ais.dic", lxtest::to_utf8("fran\xC3\xA7" "ais.dic"), 13},
    {"lc_ctype_not_utf8", "-u LC_ALL LC_CTYPE=POSIX LANG=C.UTF-8", "fran\xC3\xA7" "ais.dic",
     lxtest::to_utf8("fran\xC3\xA7" "ais.dic"), 13},
    {"latin1_name_utf8_locale", "LC_ALL=C.UTF-8", "fran\xE7" "ais.dic", lxtest::to_utf8("fran\xE7" "ais.dic"), 12},
    {"combining_accent", "LC_ALL=C.UTF-8", "cafe\xCC\x81.dic", lxtest::to_utf8("cafe\xCC\x81.dic"), 10},
};

INSTANTIATE_TEST_SUITE_P(e2e, names_in_a_pane, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Where the texts are a stream, the locale changes nothing: a pipe gets
// the bytes of the name, a dumb terminal the glyphs of its bytes.
TEST(names_in_a_stream, stay_bytes_whatever_the_locale)
{
    lxtest::temp_dir tmp;
    const std::string name = "fran\xC3\xA7" "ais.dic";
    tmp.write(name, "x1\n");
    lxtest::expected_stream want;
    want.panel();
    want.dictionary(1, 1, name, 1);
    want.finish();
    auto piped = lxtest::run_lexmill({.args = {"*.dic", "all.txt"}, .cwd = tmp.path(), .env = {"LC_ALL=C.UTF-8"}});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(lxtest::same_bytes(piped.out, want.bytes()));
    auto dumb = lxtest::run_on_pty({.args = {"*.dic", "all.txt"}, .cwd = tmp.path(),
                                   .env = {"TERM=dumb", "LC_ALL=C.UTF-8"}, .raw_output = true});
    EXPECT_EQ(dumb.status, 0) << dumb.err;
    EXPECT_NE(dumb.bytes.find(lxtest::to_utf8("Gathering from file 1 of 1: " + name)), std::string::npos)
        << lxtest::escaped(dumb.bytes);
    EXPECT_EQ(dumb.bytes.find(name), std::string::npos);
}

} // namespace
