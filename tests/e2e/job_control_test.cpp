// Job control in a real terminal: an interactive bash in an 80x25 tmux
// pane runs lexmill, and the user stops it with Ctrl-Z, goes on with fg or
// bg, kills it with kill %1, or starts it in the background with &. A
// stopped run shows in the shell as any program does (status 148); killed
// while stopped, it ends (143) with every line it read whole in the
// output; in the background it writes nothing to the terminal and changes
// none of its settings; back in the foreground it draws its panel anew at
// the cursor, the copy above left as it was, and ends exactly below the new
// panel. The key prompt of a fatal report is suspended the same way.
//
// The run is held in its second dictionary (support/held_run.h), so that
// it reads, counts and paints only what the test feeds it.
#include "support/expected_panel.h"
#include "support/held_run.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/tmux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace rows = lxtest::panel_rows;

void pause(int ms) { lxtest::pause_ms(ms); }

std::string padded(std::string s)
{
    s.resize(80, ' ');
    return s;
}

// The panel of the held run in b.txt, its line row showing count ("":
// cleared, as the run leaves it).
std::vector<std::string> held_panel(const std::string& count)
{
    std::vector<std::string> panel = rows::gathering();
    panel[3] = rows::framed(padded(" Gathering from file 2 of 2: b.txt").substr(0, 78));
    panel[4] = rows::framed(padded(" Gathering line" + (count.empty() ? "" : " " + count)).substr(0, 78));
    return panel;
}

// The state of a process as /proc shows it ('T': stopped), 0 once it is gone.
char state_of(pid_t pid)
{
    // Read with read(2): a process that ends between the open and the read
    // makes the read fail (ESRCH), which a stream would throw for.
    std::string stat;
    int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            stat.assign(buf, std::size_t(n));
        close(fd);
    }
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Whether the settings that `stty -a` wrote show a flag on ("echo", not "-echo").
bool flag_on(const std::string& settings, const std::string& flag)
{
    std::istringstream words(settings);
    for (std::string w; words >> w;) {
        if (!w.empty() && w.back() == ';')
            w.pop_back();
        if (w == flag)
            return true;
    }
    return false;
}

// The rows from row (0-based) on, as many as want has.
bool rows_are(const std::vector<std::string>& shown, std::size_t row, const std::vector<std::string>& want)
{
    if (row + want.size() > shown.size())
        return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (shown[row + i] != want[i])
            return false;
    return true;
}

// The rows (0-based) where a panel's top border stands.
std::vector<std::size_t> panel_tops(const std::vector<std::string>& shown)
{
    std::vector<std::size_t> tops;
    for (std::size_t r = 0; r < shown.size(); ++r)
        if (shown[r] == rows::top())
            tops.push_back(r);
    return tops;
}

// An interactive bash in an 80x25 pane, prompt "$ ", lexmill on its PATH.
class job_control : public lxtest::temp_dir_test {
protected:
    std::unique_ptr<lxtest::tmux_pane> shell()
    {
        std::string bindir = fs::path(lxtest::lexmill_path()).parent_path().string();
        tmp.write("rc.sh", "PS1='$ '\nPATH='" + bindir + "':$PATH\nHISTFILE='" + (tmp / "history").string() + "'\n");
        auto pane = std::make_unique<lxtest::tmux_pane>(
            80, 25, "exec bash --rcfile '" + (tmp / "rc.sh").string() + "' --noprofile -i", tmp.path());
        EXPECT_TRUE(pane->wait_for([&] { return pane->screen()[0] == padded("$ "); })) << pane->capture();
        return pane;
    }
    // Types the line and waits for the text to show on the screen.
    bool run_line(lxtest::tmux_pane& pane, const std::string& line, const std::string& shows)
    {
        pane.type_line(line);
        return pane.wait_for([&] { return pane.contains(shows); });
    }
    // The pid the shell wrote into pid.out.
    pid_t written_pid()
    {
        pid_t pid = 0;
        for (int i = 0; i < 1000 && pid == 0; ++i) {
            if (fs::exists(tmp / "pid.out") && fs::file_size(tmp / "pid.out") > 0)
                pid = pid_t(std::atol(tmp.read("pid.out").c_str()));
            else
                pause(20);
        }
        return pid;
    }
    void terminal_settings_given_back(lxtest::tmux_pane& pane)
    {
        ASSERT_TRUE(run_line(pane, "stty -a > modes.out; echo \"modes $?\"", "modes 0")) << pane.capture();
        std::string settings = tmp.read("modes.out");
        EXPECT_TRUE(flag_on(settings, "echo")) << settings;
        EXPECT_TRUE(flag_on(settings, "icanon")) << settings;
        EXPECT_TRUE(pane.cursor().visible);
    }
    // After the run has ended: the panel from row top (0-based) with its
    // line row cleared, a blank row, the shell's prompt with the cursor,
    // and blank rows to the bottom; the rows above it as they were.
    void ends_below(lxtest::tmux_pane& pane, std::size_t top)
    {
        std::vector<std::string> shown;
        auto done = [&] {
            shown = pane.screen();
            return top + 8 <= shown.size() && rows_are(shown, top, held_panel("")) && shown[top + 7] == padded("$ ");
        };
        ASSERT_TRUE(pane.wait_for(done)) << pane.capture();
        std::vector<std::string> want(shown.begin(), shown.begin() + long(top));
        for (const std::string& r : held_panel(""))
            want.push_back(r);
        want.push_back(padded(""));
        want.push_back(padded("$ "));
        want.resize(25, padded(""));
        EXPECT_EQ(shown, want) << pane.capture();
        auto cursor = pane.cursor();
        EXPECT_EQ(cursor.row, int(top) + 8);
        EXPECT_EQ(cursor.col, 3);
        EXPECT_TRUE(cursor.visible);
    }
    // After fg of a run that goes on while the test feeds it: the new
    // panel, found below the command that fg echoes, with the count fed.
    // Returns its top row (0-based), 0 when it never shows.
    std::size_t panel_anew(lxtest::tmux_pane& pane, lxtest::held_run& held, std::size_t old_tops)
    {
        for (int i = 0; i < 100; ++i) {
            std::vector<std::string> shown;
            bool drawn = pane.wait_for(
                [&] {
                    shown = pane.screen();
                    auto tops = panel_tops(shown);
                    return tops.size() == old_tops + 1
                           && rows_are(shown, tops.back(), held_panel(std::to_string(held.fed())));
                },
                200);
            if (drawn) {
                std::size_t top = panel_tops(shown).back();
                EXPECT_EQ(shown[top - 1], padded("lexmill '?.txt' out.fifo")) << pane.capture();
                return top;
            }
            held.feed(1);   // the run looks at the terminal at its next line
        }
        ADD_FAILURE() << "no panel after fg\n" << pane.capture();
        return 0;
    }
};

// Ctrl-Z stops the run as any program (status 148) with the cursor below
// the panel, so that the shell's notice leaves the panel whole; kill %1
// (TERM, then CONT, the run still in the background) ends it with 143
// through the ending, kill -HUP %1 with 129: every line it read in the
// output, the terminal's settings as they were.
struct kill_case {
    const char* label;
    const char* command;
    int status;
};

void PrintTo(const kill_case& c, std::ostream* os) { *os << c.label; }

class killed_while_stopped : public job_control, public ::testing::WithParamInterface<kill_case> {};

TEST_P(killed_while_stopped, ends_through_the_ending)
{
    LXTEST_REQUIRE_TMUX();
    lxtest::held_run held(tmp);
    auto pane = shell();
    pane->type_line("clear; lexmill '?.txt' out.fifo");
    ASSERT_TRUE(held.hold()) << pane->capture();
    held.feed(3);
    ASSERT_TRUE(pane->wait_for([&] { return rows_are(pane->screen(), 0, held_panel("3")); })) << pane->capture();

    pane->send_keys({"C-z"});
    ASSERT_TRUE(pane->wait_for([&] { return pane->contains("Stopped"); })) << pane->capture();
    ASSERT_TRUE(run_line(*pane, "echo \"status $?\"; jobs -p > pid.out", "status 148")) << pane->capture();
    pid_t pid = written_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(state_of(pid), 'T');
    std::vector<std::string> shown = pane->screen();
    EXPECT_TRUE(rows_are(shown, 0, held_panel("3"))) << pane->capture();
    EXPECT_EQ(shown[6], padded("")) << pane->capture();
    EXPECT_TRUE(shown[7].starts_with("[1]+  Stopped")) << pane->capture();

    pane->type_line(GetParam().command);
    // (wait %1 at once could find the job still stopped: the shell learns
    // of the continue only when its SIGCHLD comes.)
    ASSERT_TRUE(pane->wait_for([&] {
        char state = state_of(pid);
        return state == 0 || state == 'Z';
    })) << pane->capture();
    ASSERT_TRUE(run_line(*pane, "wait %1; echo \"killed $?\"", "killed " + std::to_string(GetParam().status)))
        << pane->capture();
    EXPECT_EQ(state_of(pid), 0);
    EXPECT_TRUE(lxtest::same_bytes(held.output(), held.gathered()));
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
    EXPECT_TRUE(rows_are(pane->screen(), 0, held_panel("3"))) << pane->capture();
    terminal_settings_given_back(*pane);
}

INSTANTIATE_TEST_SUITE_P(e2e, killed_while_stopped,
                         ::testing::Values(kill_case{"term", "kill %1", 143}, kill_case{"hup", "kill -HUP %1", 129}),
                         [](const auto& info) { return std::string(info.param.label); });

// fg after Ctrl-Z: the panel is drawn anew at the cursor, below the
// shell's lines, scrolling them up when the cursor is low; the copy above
// is left as it was at the stop, and the run ends below the new panel.
struct fg_case {
    const char* label;
    const char* before;   // what the shell runs before lexmill
};

void PrintTo(const fg_case& c, std::ostream* os) { *os << c.label; }

class fg_after_ctrl_z : public job_control, public ::testing::WithParamInterface<fg_case> {};

TEST_P(fg_after_ctrl_z, draws_the_panel_anew_at_the_cursor)
{
    LXTEST_REQUIRE_TMUX();
    lxtest::held_run held(tmp);
    auto pane = shell();
    pane->type_line(std::string("clear; ") + GetParam().before + "lexmill '?.txt' out.fifo");
    ASSERT_TRUE(held.hold()) << pane->capture();
    held.feed(3);
    std::vector<std::string> at_stop;
    ASSERT_TRUE(pane->wait_for([&] {
        at_stop = pane->screen();
        auto tops = panel_tops(at_stop);
        return tops.size() == 1 && rows_are(at_stop, tops[0], held_panel("3"));
    })) << pane->capture();
    std::size_t stop_top = panel_tops(at_stop)[0];

    pane->send_keys({"C-z"});
    ASSERT_TRUE(pane->wait_for([&] { return pane->contains("Stopped"); })) << pane->capture();
    pane->type_line("fg");
    std::size_t top = panel_anew(*pane, held, 1);
    ASSERT_GT(top, 0u);
    // The copy above as it was at the stop, the shell's lines below it.
    std::vector<std::string> shown = pane->screen();
    std::size_t old_top = top - 10;
    std::vector<std::string> old_copy(at_stop.begin() + long(stop_top), at_stop.begin() + long(stop_top) + 6);
    EXPECT_TRUE(rows_are(shown, old_top, old_copy)) << pane->capture();
    EXPECT_EQ(shown[old_top + 6], padded("")) << pane->capture();
    EXPECT_TRUE(shown[old_top + 7].starts_with("[1]+  Stopped")) << pane->capture();
    EXPECT_EQ(shown[old_top + 8], padded("$ fg")) << pane->capture();
    EXPECT_FALSE(pane->cursor().visible);

    held.feed(2);
    EXPECT_TRUE(pane->wait_for([&] { return rows_are(pane->screen(), top, held_panel(std::to_string(held.fed()))); }))
        << pane->capture();
    held.end();
    // The panel's closing line break scrolls it up a row when the row
    // below it is the lowest of the scrolling region (row 24).
    ends_below(*pane, top + 6 >= 23 ? top - 1 : top);
    EXPECT_TRUE(lxtest::same_bytes(held.output(), held.gathered()));
    ASSERT_TRUE(run_line(*pane, "echo \"status $?\"", "status 0")) << pane->capture();
    terminal_settings_given_back(*pane);
}

INSTANTIATE_TEST_SUITE_P(e2e, fg_after_ctrl_z,
                         ::testing::Values(fg_case{"from_the_top", ""}, fg_case{"at_the_bottom", "seq 1 30; "}),
                         [](const auto& info) { return std::string(info.param.label); });

// bg after Ctrl-Z: the run reads on in the background (far more than the
// FIFO holds) and leaves the terminal as the shell has it; fg draws the
// panel anew at the cursor at the run's next line.
TEST_F(job_control, a_run_in_the_background_leaves_the_terminal_alone)
{
    LXTEST_REQUIRE_TMUX();
    lxtest::held_run held(tmp);
    auto pane = shell();
    pane->type_line("clear; lexmill '?.txt' out.fifo");
    ASSERT_TRUE(held.hold()) << pane->capture();
    held.feed(3);
    ASSERT_TRUE(pane->wait_for([&] { return rows_are(pane->screen(), 0, held_panel("3")); })) << pane->capture();
    pane->send_keys({"C-z"});
    ASSERT_TRUE(pane->wait_for([&] { return pane->contains("Stopped"); })) << pane->capture();
    ASSERT_TRUE(run_line(*pane, "bg; jobs -p > pid.out; echo \"status $?\"", "status 0")) << pane->capture();
    pid_t pid = written_pid();
    ASSERT_GT(pid, 0);

    std::vector<std::string> quiet = pane->screen();
    held.feed(20000);   // 150 KB: the run must read on for the feed to end
    ASSERT_TRUE(pane->wait_for([&] { return held.drained(); })) << pane->capture();
    pause(300);
    EXPECT_EQ(pane->screen(), quiet) << pane->capture();
    EXPECT_NE(state_of(pid), 'T');
    terminal_settings_given_back(*pane);

    pane->type_line("fg");
    std::size_t top = panel_anew(*pane, held, 1);
    ASSERT_GT(top, 0u);
    EXPECT_EQ(pane->screen()[top - 2], padded("$ fg")) << pane->capture();
    held.end();
    ends_below(*pane, top + 6 >= 23 ? top - 1 : top);
    EXPECT_TRUE(lxtest::same_bytes(held.output(), held.gathered()));
}

// A run started with &: nothing is drawn and no setting changed (not even
// the cursor asked for, whose answer would reach the shell as typed keys)
// until fg; then the panel is drawn at the cursor, as at a start there.
TEST_F(job_control, a_run_started_in_the_background_draws_at_fg)
{
    LXTEST_REQUIRE_TMUX();
    lxtest::held_run held(tmp);
    auto pane = shell();
    pane->type_line("clear; lexmill '?.txt' out.fifo &");
    ASSERT_TRUE(held.hold()) << pane->capture();
    held.feed(3);
    ASSERT_TRUE(pane->wait_for([&] { return held.drained(); })) << pane->capture();
    pause(300);
    std::vector<std::string> shown = pane->screen();
    EXPECT_TRUE(shown[0].starts_with("[1] ")) << pane->capture();
    EXPECT_EQ(shown[1], padded("$ ")) << pane->capture();
    EXPECT_TRUE(std::all_of(shown.begin() + 2, shown.end(), [](const std::string& r) { return r == padded(""); }))
        << pane->capture();
    terminal_settings_given_back(*pane);

    pane->type_line("fg");
    std::size_t top = panel_anew(*pane, held, 0);
    ASSERT_GT(top, 0u);
    EXPECT_EQ(pane->screen()[top - 2], padded("$ fg")) << pane->capture();
    held.end();
    ends_below(*pane, top);
    EXPECT_TRUE(lxtest::same_bytes(held.output(), held.gathered()));
    ASSERT_TRUE(run_line(*pane, "echo \"status $?\"", "status 0")) << pane->capture();
}

// Ctrl-Z at the key prompt of a fatal report (a line too long, error 5,
// then the output's close fails on the file-size limit) suspends the run
// as anywhere else; fg draws the report anew at the cursor and waits for
// the key again.
TEST_F(job_control, ctrl_z_at_the_key_prompt)
{
    LXTEST_REQUIRE_TMUX();
    std::string words;
    for (int i = 0; i < 10000; ++i)
        words += "w" + std::to_string(i) + "\n";
    tmp.write("a.txt", words);
    tmp.write("b.txt", std::string(40000, 'L'));
    auto pane = shell();
    // (Standard error, where the failures are told once more, elsewhere.)
    pane->type_line("clear; prlimit --fsize=4096 lexmill '*.txt' out.lst 2>err.out");
    const std::string prompt = "Hit any key to return to system";
    ASSERT_TRUE(pane->wait_for([&] { return pane->screen()[3] == padded(prompt); })) << pane->capture();
    std::vector<std::string> report = pane->screen();
    report.resize(4);
    ASSERT_TRUE(report[0].starts_with("Exit with errorcode  5")) << pane->capture();

    pane->send_keys({"C-z"});
    ASSERT_TRUE(pane->wait_for([&] { return pane->contains("Stopped"); })) << pane->capture();
    ASSERT_TRUE(run_line(*pane, "echo \"status $?\"", "status 148")) << pane->capture();
    std::vector<std::string> shown = pane->screen();
    EXPECT_TRUE(rows_are(shown, 0, report)) << pane->capture();
    EXPECT_EQ(shown[4], padded("")) << pane->capture();
    EXPECT_TRUE(shown[5].starts_with("[1]+  Stopped")) << pane->capture();

    // "$ fg", the command as the shell shows it, then the report.
    pane->type_line("fg");
    std::size_t at = 0;
    EXPECT_TRUE(pane->wait_for([&] {
        shown = pane->screen();
        for (at = 6; at + 4 <= shown.size(); ++at)
            if (shown[at] == padded("$ fg") && rows_are(shown, at + 2, report))
                return true;
        return false;
    })) << pane->capture();
    EXPECT_TRUE(rows_are(shown, 0, report)) << pane->capture();   // the copy above as it was
    pane->type("x");
    std::vector<std::string> want = shown;
    want[at + 6] = padded("$ ");
    EXPECT_TRUE(pane->wait_for([&] { return (shown = pane->screen()) == want; })) << pane->capture();
    ASSERT_TRUE(run_line(*pane, "echo \"status $?\"", "status 61")) << pane->capture();
    terminal_settings_given_back(*pane);
}

// The shell of a script stops first at Ctrl-Z, and the interactive shell
// takes the terminal before the run has seen its own SIGTSTP (here the
// script's shell alone is stopped, so that the run finds itself in the
// background at its next line). The run then gives back what it set,
// region, cursor and echo, without moving the shell's cursor, and writes
// nothing more; fg draws its panel anew at the cursor.
TEST_F(job_control, a_run_whose_shell_took_the_terminal_gives_it_back)
{
    LXTEST_REQUIRE_TMUX();
    lxtest::held_run held(tmp);
    auto pane = shell();
    tmp.write("run.sh", "echo $$ > pid.out\nlexmill '?.txt' out.fifo\necho \"status $?\"\n");
    pane->type_line("clear; sh run.sh");
    ASSERT_TRUE(held.hold()) << pane->capture();
    held.feed(3);
    ASSERT_TRUE(pane->wait_for([&] { return rows_are(pane->screen(), 0, held_panel("3")); })) << pane->capture();
    pid_t script = written_pid();
    ASSERT_GT(script, 0);
    ASSERT_EQ(kill(script, SIGTSTP), 0);
    ASSERT_TRUE(pane->wait_for([&] { return pane->contains("Stopped"); })) << pane->capture();
    held.feed(1);
    ASSERT_TRUE(pane->wait_for([&] { return held.drained() && pane->cursor().visible; })) << pane->capture();
    terminal_settings_given_back(*pane);
    std::vector<std::string> shown = pane->screen();
    std::size_t at = 0;
    while (at + 1 < shown.size() && shown[at] != padded("$ stty -a > modes.out; echo \"modes $?\""))
        ++at;
    EXPECT_EQ(shown[at + 1], padded("modes 0")) << pane->capture();
    // The shell wrote its notice where the run had the cursor (on the
    // bottom border); the count is still the one at the stop.
    std::vector<std::string> upper = held_panel("3");
    upper.resize(5);
    EXPECT_TRUE(rows_are(shown, 0, upper)) << pane->capture();
    held.feed(20000);
    ASSERT_TRUE(pane->wait_for([&] { return held.drained(); })) << pane->capture();
    pause(300);
    EXPECT_EQ(pane->screen(), shown) << pane->capture();

    pane->type_line("fg");
    ASSERT_TRUE(pane->wait_for([&] { return pane->contains("sh run.sh"); })) << pane->capture();
    bool drawn = false;
    for (int i = 0; i < 100 && !drawn; ++i) {
        held.feed(1);
        drawn = pane->wait_for(
            [&] {
                auto now = pane->screen();
                auto tops = panel_tops(now);
                return tops.size() == 2 && rows_are(now, tops[1], held_panel(std::to_string(held.fed())));
            },
            200);
    }
    EXPECT_TRUE(drawn) << pane->capture();
    held.end();
    EXPECT_TRUE(pane->wait_for([&] { return pane->contains("status 0"); })) << pane->capture();
    EXPECT_TRUE(lxtest::same_bytes(held.output(), held.gathered()));
}

} // namespace
