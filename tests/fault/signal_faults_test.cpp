// Signals in the middle of a large gathering on a real terminal (an 80x25
// tmux pane): SIGINT (Ctrl-C on the terminal) and SIGTERM end the run
// with 128 + N, every record completed before is in the output and none
// is cut, the list file stays, and the terminal is given back whole.
// Then SIGPIPE: a standard output nobody reads changes nothing.
//
// The run is held where the signal is to find it: in the middle of a
// dictionary by an output FIFO that the test stops reading, or between
// two dictionaries by a lease on the second one, which keeps the run
// waiting in that dictionary's open.
#include "support/pty.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/tmux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::same_bytes;

constexpr std::size_t mib = std::size_t(1) << 20;

struct corpus {
    std::string dictionary, gathered;
    explicit corpus(std::size_t bytes, const std::string& prefix = "w")
    {
        for (int i = 0; dictionary.size() < bytes; ++i) {
            std::string w = prefix + std::to_string(i);
            dictionary += w + "\n";
            gathered += w + "\r\n";
        }
    }
};

std::string padded(std::string s)
{
    s.resize(80, ' ');
    return s;
}

// Reads a FIFO: up to gate bytes, then only after release(), to the end.
class gated_reader {
public:
    gated_reader(const fs::path& fifo, std::size_t gate) : gate(gate)
    {
        worker = std::thread([this, p = fifo.string()] {
            int fd = open(p.c_str(), O_RDONLY);
            if (fd < 0)
                return;
            char buf[65536];
            for (;;) {
                std::size_t want = sizeof buf;
                {
                    std::unique_lock<std::mutex> l(lock);
                    if (bytes.size() >= this->gate && !released) {
                        at_gate = true;
                        change.notify_all();
                        change.wait(l, [&] { return released; });
                    }
                    if (!released)
                        want = std::min(want, this->gate - bytes.size());
                }
                ssize_t n = read(fd, buf, want);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> l(lock);
                bytes.append(buf, std::size_t(n));
            }
            close(fd);
        });
    }
    ~gated_reader()
    {
        release();
        worker.join();
    }
    bool wait_gate()
    {
        std::unique_lock<std::mutex> l(lock);
        return change.wait_for(l, std::chrono::seconds(60), [&] { return at_gate; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(lock);
        released = true;
        change.notify_all();
    }
    std::string finish()
    {
        release();
        worker.join();
        worker = std::thread([] {});
        return bytes;
    }

private:
    std::size_t gate;
    std::string bytes;
    std::mutex lock;
    std::condition_variable change;
    bool at_gate = false, released = false;
    std::thread worker;
};

// A lease on a dictionary holds the run in its open, until the lease is
// closed: on a file system without leases, the test is skipped.
class held_open {
public:
    explicit held_open(const fs::path& file) : old_sigio(std::signal(SIGIO, SIG_IGN))
    {
        fd = open(file.c_str(), O_RDONLY);
        if (fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
            why = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    ~held_open()
    {
        if (fd >= 0)
            close(fd);
        std::signal(SIGIO, old_sigio);
    }
    bool held() const { return fd >= 0; }
    // The run's open has broken the lease (to a read lease, which is not
    // taken): the run now waits in that open.
    bool waiting() const { return fd >= 0 && fcntl(fd, F_GETLEASE) != F_WRLCK; }
    std::string why;

private:
    void (*old_sigio)(int);
    int fd = -1;
};

// An interactive shell in an 80x25 pane, with lexmill on its PATH.
class pane_run : public lxtest::temp_dir_test {
protected:
    int sig = SIGINT;   // the signal sent: SIGINT as Ctrl-C, SIGTSTP as Ctrl-Z, others by kill

    std::unique_ptr<lxtest::tmux_pane> shell()
    {
        std::string bindir = fs::path(lxtest::lexmill_path()).parent_path().string();
        tmp.write("rc.sh", "PS1='$ '\nPATH='" + bindir + "':$PATH\n");
        auto pane = std::make_unique<lxtest::tmux_pane>(80, 25, "sh", tmp.path(),
                                                       std::vector<std::string>{"ENV=" + (tmp / "rc.sh").string()});
        EXPECT_TRUE(pane->wait_for([&] { return pane->screen()[0] == padded("$ "); })) << pane->capture();
        return pane;
    }
    // Starts `lexmill '*.txt' output` from the shell; its pid goes to pid.out.
    pid_t start(lxtest::tmux_pane& pane, const std::string& output)
    {
        tmp.write("run.sh", "echo $$ > pid.out\nexec lexmill '*.txt' " + output + "\n");
        pane.type_line("sh run.sh; echo \"status $?\"");
        pid_t pid = 0;
        pane.wait_for([&] {
            if (!fs::exists(tmp / "pid.out") || fs::file_size(tmp / "pid.out") == 0)
                return false;
            pid = std::stoi(tmp.read("pid.out"));
            return true;
        });
        return pid;
    }
    void send_signal(lxtest::tmux_pane& pane, pid_t pid)
    {
        if (sig == SIGINT)
            pane.send_keys({"C-c"});
        else if (sig == SIGTSTP)
            pane.send_keys({"C-z"});
        else
            kill(pid, sig);
    }
    // The shell's line with the status: the run has ended.
    bool ended(lxtest::tmux_pane& pane)
    {
        return pane.wait_for([&] { return pane.contains("status " + std::to_string(128 + sig)); });
    }
    void usable_afterwards(lxtest::tmux_pane& pane)
    {
        EXPECT_TRUE(pane.cursor().visible);
        pane.type_line("seq 1 40");
        std::vector<std::string> shown;
        ASSERT_TRUE(pane.wait_for([&] {
            shown = pane.screen();
            return shown[24] == padded("$ ") && shown[23] == padded("40");
        })) << pane.capture();
        for (int r = 1; r < 25; ++r)
            EXPECT_EQ(shown[std::size_t(r - 1)], padded(std::to_string(16 + r))) << "row " << r;
        auto cursor = pane.cursor();
        EXPECT_EQ(cursor.row, 25);
        EXPECT_EQ(cursor.col, 3);
        EXPECT_TRUE(cursor.visible);
        pane.type("echo typed");
        EXPECT_TRUE(pane.wait_for([&] { return pane.screen()[24] == padded("$ echo typed"); })) << pane.capture();
    }
    // The panel's rows on the screen, the file row naming the dictionary.
    // The run leaves the cursor where it stopped (after the file row's or
    // the line row's text), so the shell's next lines go over the panel's
    // lower rows; with whole, those rows are checked too, and the shell's
    // status line below the panel.
    void panel_shown(lxtest::tmux_pane& pane, const std::string& file_row, bool whole = false)
    {
        std::vector<std::string> shown = pane.screen();
        std::size_t top = 0;
        while (top < shown.size() && shown[top] != lxtest::panel_rows::top())
            ++top;
        ASSERT_LT(top + 7, shown.size()) << pane.capture();
        EXPECT_EQ(shown[top + 1], lxtest::panel_rows::title());
        EXPECT_EQ(shown[top + 2], lxtest::panel_rows::separator());
        EXPECT_TRUE(shown[top + 3].starts_with("\xBA " + file_row)) << pane.capture();
        if (!whole)
            return;
        EXPECT_TRUE(shown[top + 3].ends_with("\xBA")) << pane.capture();
        EXPECT_TRUE(shown[top + 4].starts_with("\xBA Gathering line ")) << pane.capture();
        EXPECT_TRUE(shown[top + 4].ends_with("\xBA")) << pane.capture();
        EXPECT_EQ(shown[top + 5], lxtest::panel_rows::bottom()) << pane.capture();
        EXPECT_EQ(shown[top + 7], padded("status " + std::to_string(128 + sig))) << pane.capture();
    }
    // A run held in the middle of a 24 MiB dictionary (4 MiB of its output
    // read) and stopped there; returns the output.
    std::string stop_in_the_middle(lxtest::tmux_pane& pane)
    {
        gated_reader reader(tmp / "out.fifo", 4 * mib);
        pid_t pid = start(pane, "out.fifo");
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(reader.wait_gate()) << pane.capture();
        if (pid > 0)
            send_signal(pane, pid);
        std::string output = reader.finish();
        EXPECT_TRUE(ended(pane)) << pane.capture();
        return output;
    }
};

// The output is the start of the complete output and ends where a record
// ends: no record is cut.
void whole_records(const std::string& output, const std::string& complete)
{
    EXPECT_TRUE(same_bytes(output, complete.substr(0, output.size())));
    EXPECT_TRUE(output.empty() || output.ends_with("\r\n")) << "a record cut short";
    EXPECT_LT(output.size(), complete.size()) << "the signal came after the end";
}

class signals : public pane_run, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { sig = GetParam(); }
};

// In the middle of a 24 MiB dictionary: the run is held with 4 MiB of its
// output read, and the signal comes then.
TEST_P(signals, in_the_middle_of_a_dictionary)
{
    LXTEST_REQUIRE_TMUX();
    corpus a(24 * mib);
    tmp.write("a.txt", a.dictionary);
    tmp.write("b.txt", "b1\n");
    ASSERT_EQ(mkfifo((tmp / "out.fifo").c_str(), 0644), 0);
    auto pane = shell();
    std::string output = stop_in_the_middle(*pane);

    whole_records(output, a.gathered + "b1\r\n");
    EXPECT_GE(output.size(), 4 * mib);
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
    panel_shown(*pane, "Gathering from file 1 of 3: a.txt");
    usable_afterwards(*pane);
}

// After a stop the cursor ends below the panel, on the second row below
// it as after a complete run (the panel's closing line break in the
// ending), not where the run stopped inside it (after the line count's
// text, or after the file row's while a dictionary's open waits), where
// the shell's next lines would be written over the panel's lower rows.
TEST_P(signals, the_cursor_ends_below_the_panel)
{
    LXTEST_REQUIRE_TMUX();
    corpus a(24 * mib);
    tmp.write("a.txt", a.dictionary);
    ASSERT_EQ(mkfifo((tmp / "out.fifo").c_str(), 0644), 0);
    auto pane = shell();
    stop_in_the_middle(*pane);
    panel_shown(*pane, "Gathering from file 1 of 2: a.txt", true);
}

// Between two dictionaries: the first (16 MiB) is gathered, and the run
// waits in the open of the second, on which the test holds a lease. Every
// record of the first is in the output file, and nothing else.
TEST_P(signals, between_two_dictionaries)
{
    LXTEST_REQUIRE_TMUX();
    corpus a(16 * mib);
    tmp.write("a.txt", a.dictionary);
    fs::path b = tmp.write("b.txt", "b1\n");
    tmp.write("c.txt", "c1\n");
    held_open lease(b);
    if (!lease.held())
        GTEST_SKIP() << "no lease on this file system: " << lease.why;
    auto pane = shell();
    pid_t pid = start(*pane, "out.lst");
    bool waiting = pane->wait_for([&] { return lease.waiting(); }, 60000);
    if (waiting)
        send_signal(*pane, pid);
    ASSERT_TRUE(waiting) << pane->capture();
    ASSERT_TRUE(ended(*pane)) << pane->capture();

    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), a.gathered));
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
    panel_shown(*pane, "Gathering from file 2 of 4: b.txt");
    usable_afterwards(*pane);
}

// Ctrl-Z gives the terminal back before the run stops (SIGTSTP: the
// ending's restore, the cursor below the panel, then the stop) and takes
// it again when it goes on (e2e/job_control_test.cpp): otherwise the shell
// would work on the terminal as the run holds it, the cursor hidden, echo
// off, output scrolling rows 1 to 24 only.
TEST_F(pane_run, a_suspended_run_gives_the_terminal_back)
{
    LXTEST_REQUIRE_TMUX();
    sig = SIGTSTP;
    corpus a(24 * mib);
    tmp.write("a.txt", a.dictionary);
    ASSERT_EQ(mkfifo((tmp / "out.fifo").c_str(), 0644), 0);
    auto pane = shell();
    gated_reader reader(tmp / "out.fifo", 4 * mib);
    pid_t pid = start(*pane, "out.fifo");
    struct killer {
        pid_t pid;
        ~killer()
        {
            if (pid > 0)
                kill(pid, SIGKILL);   // lets the reader see the output's end
        }
    } end{pid};
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(reader.wait_gate()) << pane->capture();
    send_signal(*pane, pid);
    ASSERT_TRUE(pane->wait_for([&] { return pane->contains("Stopped"); })) << pane->capture();
    pane->type_line("clear");
    usable_afterwards(*pane);
}

INSTANTIATE_TEST_SUITE_P(fault, signals, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "sigint" : "sigterm"); });

// The terminal goes away (its window closed) between two dictionaries:
// SIGHUP ends the run with 129 through the ending, which neither hangs nor
// fails on the terminal that is gone; the first dictionary is whole in
// the output and the list file stays.
TEST(hangup, the_terminal_goes_away)
{
    lxtest::temp_dir tmp;
    corpus a(8 * mib);
    tmp.write("a.txt", a.dictionary);
    fs::path b = tmp.write("b.txt", "b1\n");
    held_open lease(b);
    if (!lease.held())
        GTEST_SKIP() << "no lease on this file system: " << lease.why;
    auto r = lxtest::run_on_pty({.args = {"?.txt", "out.lst"}, .cwd = tmp.path(), .env = {"TERM=xterm"},
                               .reply = "\x1b[3;1R", .hang_up_when = [&] { return lease.waiting(); }});
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.hung_up);
    EXPECT_EQ(r.status, 128 + SIGHUP) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), a.gathered));
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
}

// An output FIFO whose reader leaves after a few bytes: the writes fail
// (EPIPE, as SIGPIPE is ignored), error 75 through the trap.
TEST(pipe, output_fifo_whose_reader_leaves)
{
    lxtest::temp_dir tmp;
    corpus a(6 * mib);
    tmp.write("a.txt", a.dictionary);
    fs::path fifo = tmp / "out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[100];
        ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf) : 0;
        if (n > 0)
            got.assign(buf, std::size_t(n));
        if (fd >= 0)
            close(fd);
    });
    auto r = lxtest::lexmill_in(tmp.path(), {"a.txt", "out.fifo"});
    reader.join();
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_TRUE(r.out.ends_with("Exit with errorcode  75 ")) << lxtest::escaped(r.out.substr(r.out.size() - 80));
    EXPECT_EQ(r.out.find("Disk full"), std::string::npos);
    EXPECT_TRUE(same_bytes(got, a.gathered.substr(0, got.size())));
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
}

// A standard output that nobody reads: every write to it fails (EPIPE,
// SIGPIPE), and the output file is complete all the same.
TEST(pipe, standard_output_without_a_reader)
{
    lxtest::temp_dir tmp;
    corpus a(3 * mib);
    tmp.write("a.txt", a.dictionary);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    std::string dir = tmp.path().string();
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(p[1], 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execl(lxtest::lexmill_path(), "lexmill", "a.txt", "out.lst", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws)) << "ended by signal " << WTERMSIG(ws);
    EXPECT_EQ(WEXITSTATUS(ws), 0);
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), a.gathered));
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
}

// Standard streams closed: the files the run opens take the lowest free
// numbers, 1 among them, and what the run writes as its standard output
// must never reach one of them.
struct closed_case {
    const char* label;
    bool in, out, err;
};

void PrintTo(const closed_case& c, std::ostream* os) { *os << c.label; }

class closed_streams : public lxtest::temp_dir_test, public ::testing::WithParamInterface<closed_case> {};

TEST_P(closed_streams, change_nothing)
{
    const closed_case& c = GetParam();
    corpus a(3 * mib);
    tmp.write("a.txt", a.dictionary);
    tmp.write("b.txt", "b1\n");
    std::string dir = tmp.path().string();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null, fd);
        close(null);
        if ((c.in && close(0) != 0) || (c.out && close(1) != 0) || (c.err && close(2) != 0))
            _exit(126);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execl(lxtest::lexmill_path(), "lexmill", "*.txt", "out.lst", static_cast<char*>(nullptr));
        _exit(127);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), a.gathered + "b1\r\n"));
    EXPECT_EQ(tmp.read("b.txt"), "b1\n");
    EXPECT_EQ(lxtest::entries(tmp.path()), (std::vector<std::string>{"a.txt", "b.txt", "out.lst"}));
}

INSTANTIATE_TEST_SUITE_P(fault, closed_streams,
                         ::testing::Values(closed_case{"output", false, true, false},
                                           closed_case{"input_and_output", true, true, false},
                                           closed_case{"all_three", true, true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A reader that goes away after its first byte.
TEST(pipe, standard_output_read_by_one_that_leaves_at_once)
{
    lxtest::temp_dir tmp;
    corpus a(3 * mib);
    tmp.write("a.txt", a.dictionary);
    auto r = lxtest::run("sh", {.args = {"-c", "{ \"$0\" a.txt out.lst; echo $? > status.out; } | head -c 1 > /dev/null",
                                         lxtest::lexmill_path()},
                                .cwd = tmp.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp.read("status.out"), "0\n");
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), a.gathered));
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
}

} // namespace
