// The one error trap and the ending.
#include "app/trap.h"
#include "base/failure.h"
#include "base/signals.h"
#include "console/panel.h"
#include "support/console.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <source_location>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

using lexmill::console::console;
using lxtest::captured_console;
using mode = lexmill::console::back_end;

std::string row(console& con, int r)
{
    return std::string(con.view().row_text(r));
}

// With a terminal on both standard input and output the ending waits for a
// key after a fatal report; the tests read from /dev/null so that they do
// the same wherever they are run.
class stdin_from_null {
public:
    stdin_from_null() : saved(dup(STDIN_FILENO))
    {
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    ~stdin_from_null()
    {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }

private:
    int saved;
};

// Every cell blank except the ones of the rows given, from row 1 on.
void expect_only_rows(console& con, const std::vector<std::string>& rows)
{
    for (int r = 1; r <= con.view().rows(); ++r) {
        std::string want = std::size_t(r) <= rows.size() ? rows[std::size_t(r - 1)] : "";
        want.resize(80, ' ');
        EXPECT_EQ(row(con, r), want) << "row " << r;
        for (int c = 1; c <= 80; ++c)
            ASSERT_TRUE(con.view().known(r, c)) << r << "," << c;
    }
}

TEST(trap, a_failure_clears_the_screen_and_shows_the_error_code)
{
    struct {
        const char* name;
        std::function<void(console&)> fail;
        int number;
        const char* text;
    } cases[] = {
        {"illegal_function", [](console&) { lexmill::raise(5); }, 5, "Exit with errorcode  5 "},
        {"file_not_found", [](console&) { lexmill::raise(53); }, 53, "Exit with errorcode  53 "},
        {"largest", [](console&) { lexmill::raise(255); }, 255, "Exit with errorcode  255 "},
        {"out_of_memory", [](console&) { throw std::bad_alloc(); }, 7, "Exit with errorcode  7 "},
        // Exceptions that no rule raises are trapped too, never left to
        // std::terminate: a thread the system refuses is out of memory.
        {"thread_refused", [](console&) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         7, "Exit with errorcode  7 "},
        {"too_long", [](console&) { throw std::length_error("vector"); }, 7, "Exit with errorcode  7 "},
        {"anything_else", [](console&) { throw std::out_of_range("substr"); }, 51, "Exit with errorcode  51 "},
        {"not_an_exception", [](console&) { throw 3; }, 51, "Exit with errorcode  51 "},
        {"from_the_console", [](console& con) { con.move_to(26, 1); }, 5, "Exit with errorcode  5 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stdin_from_null quiet;
        captured_console cc(mode::terminal, 25, 10, 1);
        console& con = cc.con();
        int closed = 0;
        lexmill::trap tr(con, [&] { ++closed; });
        float base_row = 0;
        lexmill::console::panel pn(con, base_row);
        int status = tr.run([&]() -> int {
            pn.draw_panel();
            pn.show_file(1, 2, "a.txt");
            pn.show_line(17);
            c.fail(con);
            return 0;
        });
        EXPECT_EQ(status, c.number);
        EXPECT_EQ(closed, 1);
        expect_only_rows(con, {c.text});
        EXPECT_EQ(con.view().row(), 1);
        EXPECT_EQ(con.view().col(), int(std::string(c.text).size()) + 1);
    }
}

TEST(trap, the_painted_terminal_shows_only_the_error_code)
{
    stdin_from_null quiet;
    captured_console cc(mode::terminal, 25, 10, 1);
    console& con = cc.con();
    lexmill::trap tr(con, [] {});
    float base_row = 0;
    lexmill::console::panel pn(con, base_row);
    tr.run([&]() -> int {
        pn.draw_panel();
        pn.show_line(3);
        con.present();
        lexmill::raise(5);
    });
    // finish() has painted and given the terminal back.
    lxtest::vt term(25);
    term.feed(cc.bytes());
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_EQ(lxtest::compare_screen(term, con.view()), "");
    EXPECT_EQ(term.row_text(1), "Exit with errorcode  5 " + std::string(57, ' '));
    for (int r = 2; r <= 25; ++r)
        EXPECT_EQ(term.row_text(r), std::string(80, ' ')) << r;
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_bottom(), 25);
    EXPECT_EQ(term.row(), 1);
    EXPECT_EQ(term.col(), 24);
}

TEST(trap, a_complete_run_goes_through_the_ending_with_the_phases_status)
{
    for (int want : {0, 2}) {
        captured_console cc(mode::terminal, 25, 10, 1);
        int closed = 0;
        lexmill::trap tr(cc.con(), [&] { ++closed; });
        EXPECT_EQ(tr.run([&] {
            cc.con().put_text("done");
            return want;
        }), want);
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(row(cc.con(), 10).substr(0, 5), "done ");
        EXPECT_FALSE(cc.con().view().known(1, 1));
    }
}

TEST(trap, a_stop_signal_ends_without_clearing_the_screen)
{
    captured_console cc(mode::terminal, 25, 10, 1);
    int closed = 0;
    lexmill::trap tr(cc.con(), [&] { ++closed; });
    int status = tr.run([&]() -> int {
        cc.con().put_text("working");
        throw lexmill::stopped{SIGTERM};
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(row(cc.con(), 10).substr(0, 8), "working ");
    EXPECT_FALSE(cc.con().view().known(1, 1));
}

std::string fatal_line(int number, const std::source_location& where)
{
    return std::string(lexmill::message(number)) + " in line No line number in module LEXMILL  at address "
        + lexmill::location(where);
}

TEST(trap, a_failure_while_closing_gets_the_fatal_report_after_the_traps_row)
{
    stdin_from_null quiet;
    captured_console cc(mode::terminal, 25, 10, 1);
    console& con = cc.con();
    int calls = 0;
    std::source_location where;
    lexmill::trap tr(con, [&] {
        if (++calls == 1) {
            where = std::source_location::current();
            throw lexmill::failure{57, where};
        }
    });
    int status = tr.run([&]() -> int { lexmill::raise(5); });
    EXPECT_EQ(status, 57);
    EXPECT_EQ(calls, 2);   // called again for the channels still open
    std::string report = fatal_line(57, where);
    ASSERT_LE(report.size(), 80u);
    expect_only_rows(con, {"Exit with errorcode  5 ", report});
    EXPECT_EQ(con.view().row(), 3);
    EXPECT_EQ(con.view().col(), 1);
}

// In the ending, a first stop signal (raised by a wait of close_all) is not
// a failure: the ending goes on and closes the rest; an exception that is
// not a failure gets the fatal report like one.
TEST(trap, the_ending_goes_on_after_a_stop_and_reports_any_exception)
{
    stdin_from_null quiet;
    captured_console cc(mode::terminal, 25, 10, 1);
    console& con = cc.con();
    int calls = 0;
    lexmill::trap tr(con, [&] {
        ++calls;
        if (calls == 1)
            throw lexmill::stopped{SIGINT};
        if (calls == 2)
            throw std::bad_alloc();
    });
    int status = tr.run([&]() -> int { lexmill::raise(61); });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(row(con, 1).substr(0, 24), "Exit with errorcode  61 ");
    EXPECT_EQ(row(con, 2).substr(0, 59), "Out of memory in line No line number in module LEXMILL  at ");
}

TEST(trap, each_failure_while_closing_gets_its_own_report)
{
    stdin_from_null quiet;
    captured_console cc(mode::terminal, 25, 10, 1);
    console& con = cc.con();
    int calls = 0;
    std::source_location first, second;
    lexmill::trap tr(con, [&] {
        ++calls;
        if (calls == 1) {
            first = std::source_location::current();
            throw lexmill::failure{61, first};
        }
        if (calls == 2) {
            second = std::source_location::current();
            throw lexmill::failure{200, second};   // no message of its own
        }
    });
    int status = tr.run([&]() -> int { lexmill::raise(53); });
    EXPECT_EQ(status, 200);
    EXPECT_EQ(calls, 3);
    // Each report is put between two line breaks.
    expect_only_rows(con, {"Exit with errorcode  53 ", fatal_line(61, first), "", fatal_line(200, second)});
    EXPECT_EQ(con.view().row(), 5);
    EXPECT_EQ(std::string(lexmill::message(200)), "Unprintable error");
}

TEST(trap, a_fatal_report_after_a_complete_run_starts_on_the_next_row)
{
    stdin_from_null quiet;
    captured_console cc(mode::terminal, 25, 10, 1);
    console& con = cc.con();
    int calls = 0;
    std::source_location where;
    lexmill::trap tr(con, [&] {
        if (++calls == 1) {
            where = std::source_location::current();
            throw lexmill::failure{75, where};
        }
    });
    int status = tr.run([&] {
        con.put_text("gathered");
        return 0;
    });
    EXPECT_EQ(status, 75);
    std::string report = fatal_line(75, where);   // longer than a row: it runs on
    ASSERT_GT(report.size(), 80u);
    EXPECT_EQ(row(con, 10).substr(0, 9), "gathered ");
    EXPECT_EQ(row(con, 11), report.substr(0, 80));
    EXPECT_EQ(row(con, 12).substr(0, report.size() - 80 + 1), report.substr(80) + " ");
    EXPECT_EQ(con.view().row(), 13);
    EXPECT_EQ(con.view().col(), 1);
}

// What the trap reported, for the lines on standard error: the trapped
// failure with its name and errno, then those of the fatal reports; and
// whether its last text left the cursor inside a row.
TEST(trap, keeps_every_failure_it_reported)
{
    const struct {
        const char* name;
        std::function<int()> phases;
        int close_failures;   // how many times the ending's close fails
        std::vector<std::string> lines;
        bool mid_row;
    } cases[] = {
        {"trapped", []() -> int { lexmill::raise(75, EACCES, "all.txt"); }, 0,
         {"lexmill: error 75: Path/File access error: all.txt: Permission denied"}, true},
        {"trapped_then_fatal", []() -> int { lexmill::raise(5); }, 1,
         {"lexmill: error 5: Illegal function call", "lexmill: error 61: Disk full: out.lst: File too large"}, false},
        {"out_of_memory", []() -> int { throw std::bad_alloc(); }, 0, {"lexmill: error 7: Out of memory"}, true},
        {"complete", [] { return 0; }, 0, {}, false},
        {"stopped", []() -> int { throw lexmill::stopped{SIGTERM}; }, 0, {}, false},
        {"stopped_then_fatal", []() -> int { throw lexmill::stopped{SIGTERM}; }, 1,
         {"lexmill: error 61: Disk full: out.lst: File too large"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stdin_from_null quiet;
        captured_console cc(mode::terminal, 25, 10, 1);
        int failures = c.close_failures;
        lexmill::trap tr(cc.con(), [&] {
            if (failures-- > 0)
                lexmill::raise(61, EFBIG, "out.lst");
        });
        tr.run(c.phases);
        std::vector<std::string> lines;
        for (const lexmill::failure& f : tr.reported())
            lines.push_back(lexmill::error_line(f));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(tr.mid_row(), c.mid_row);
    }
}

// A failure that came before the one caught and is still to be reported
// (a write of the background writer) is asked for when a failure is
// caught, and reported in its place; a stop, or a failure that earlier
// does not replace, is reported as it came. earlier is not asked after a
// stop or a complete run.
TEST(trap, a_failure_that_came_earlier_is_reported_in_the_place_of_the_one_caught)
{
    const struct {
        const char* name;
        std::function<int()> phases;
        std::function<void()> earlier;
        int status;
        std::vector<std::string> lines;
        int asked;
    } cases[] = {
        {"earlier_write_failed", []() -> int { lexmill::raise(75, EACCES, "b.txt"); },
         [] { lexmill::raise(61, EFBIG, "out.lst"); }, 61, {"lexmill: error 61: Disk full: out.lst: File too large"}, 1},
        {"out_of_memory_after_it", []() -> int { throw std::bad_alloc(); },
         [] { lexmill::raise(61, EFBIG, "out.lst"); }, 61, {"lexmill: error 61: Disk full: out.lst: File too large"}, 1},
        {"no_earlier_failure", []() -> int { lexmill::raise(5, 0, "b.txt"); }, [] {}, 5,
         {"lexmill: error 5: Illegal function call: b.txt"}, 1},
        {"a_stop_while_asking", []() -> int { lexmill::raise(5, 0, "b.txt"); },
         [] { throw lexmill::stopped{SIGINT}; }, 5, {"lexmill: error 5: Illegal function call: b.txt"}, 1},
        {"stopped", []() -> int { throw lexmill::stopped{SIGTERM}; }, [] { lexmill::raise(61); }, 128 + SIGTERM, {}, 0},
        {"complete", [] { return 0; }, [] { lexmill::raise(61); }, 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stdin_from_null quiet;
        captured_console cc(mode::terminal, 25, 10, 1);
        int asked = 0;
        lexmill::trap tr(cc.con(), [] {}, {}, [&] {
            ++asked;
            c.earlier();
        });
        EXPECT_EQ(tr.run(c.phases), c.status);
        std::vector<std::string> lines;
        for (const lexmill::failure& f : tr.reported())
            lines.push_back(lexmill::error_line(f));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(asked, c.asked);
        if (c.status != 0 && c.status < 128) {
            std::string shown = "Exit with errorcode  " + std::to_string(c.status) + " ";
            shown.resize(80, ' ');
            EXPECT_EQ(row(cc.con(), 1), shown);
        }
    }
}

TEST(errors, location_is_two_groups_of_four_hex_digits)
{
    std::source_location here = std::source_location::current();
    std::string loc = lexmill::location(here);
    ASSERT_EQ(loc.size(), 9u) << loc;
    for (std::size_t i = 0; i < loc.size(); ++i) {
        char c = loc[i];
        if (i == 4) {
            EXPECT_EQ(c, ':') << loc;
        } else {
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << loc;
        }
    }
    char line[8];
    std::snprintf(line, sizeof line, "%04X", unsigned(here.line()));
    EXPECT_EQ(loc.substr(5), line);
    // The same file and line give the same place, wherever the build is.
    EXPECT_EQ(lexmill::location(here), loc);
}

TEST(errors, raise_carries_the_number_and_the_place)
{
    int line = 0;
    try {
        line = __LINE__ + 1;
        lexmill::raise(64);
    } catch (const lexmill::failure& f) {
        EXPECT_EQ(f.number, 64);
        EXPECT_EQ(int(f.where.line()), line);
        return;
    }
    ADD_FAILURE() << "raise returned";
}

} // namespace
