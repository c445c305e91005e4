// A run held up by another program that takes nothing: an output FIFO
// whose reader never reads (in the clean-up's last write, or while the
// background writer's buffer waits for it), a standard output pipe that
// nobody drains, a terminal that is not read or was stopped with Ctrl-S,
// a dictionary FIFO whose writer writes nothing. A first stop signal ends
// each run within about a second through the ending, with 128 + N, and
// every line gathered before it is in the output file. A reader that goes
// on reading, however slowly, still gets every byte; a second stop gives a
// held-up ending up at once, with the terminal given back, and so it does
// while the gathering still waits for the writer. A regular output on a
// slow file system gets about a second of writes after a stop, then is
// cut back to its last whole record; a standard output redirected to a
// file there (the stream of the panel's texts) gets the same second, and
// then nothing more.
#include "support/file_faults.h"
#include "support/pty.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::now_ms;
using lxtest::same_bytes;

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = kib * kib;

struct corpus {
    std::string dictionary, gathered;
    explicit corpus(std::size_t output_bytes)
    {
        for (int i = 0; gathered.size() < output_bytes; ++i) {
            std::string w = "w" + std::to_string(i);
            dictionary += w + "\n";
            gathered += w + "\r\n";
        }
    }
};

using lxtest::pause_ms;

// lexmill in dir with the given standard input and output (on a terminal
// when they are one: it becomes the controlling terminal); standard error
// to /dev/null. With one_cpu, on one CPU only: no dictionary is cut in
// chunks.
pid_t spawn(const fs::path& dir, const std::vector<std::string>& args, int in, int out,
            const std::vector<std::string>& env, bool one_cpu = false)
{
    lxtest::exec_line line("lexmill", args, env);
    std::string cwd = dir.string();
    cpu_set_t one;
    CPU_ZERO(&one);
    if (one_cpu) {
        cpu_set_t all;
        if (sched_getaffinity(0, sizeof all, &all) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &all)) {
                    CPU_SET(c, &one);
                    break;
                }
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (one_cpu)
            sched_setaffinity(0, sizeof one, &one);
        setsid();
        if (isatty(out))
            ioctl(out, TIOCSCTTY, 0);
        lxtest::child_signal_defaults();
        int null = open("/dev/null", O_RDWR);
        dup2(in, 0);
        dup2(out, 1);
        dup2(null, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        execve(lxtest::lexmill_path(), line.argv(), line.envp());
        _exit(127);
    }
    return pid;
}

// The size of a file now, 0 while it is not there.
long size_now(const fs::path& file)
{
    std::error_code ec;
    auto n = fs::file_size(file, ec);
    return ec ? 0 : long(n);
}

// A run stopped by SIGINT, once or twice (the second 250 ms after the
// first), and waited for up to wait_ms; the moments are recorded as the
// test's properties.
struct stopped_run {
    int status;
    long long first, last, ended;   // the stops and the end, ms
};
stopped_run stop_and_wait(pid_t pid, int stops, int wait_ms)
{
    stopped_run r{};
    r.first = r.last = now_ms();
    kill(pid, SIGINT);
    if (stops == 2) {
        pause_ms(250);
        r.last = now_ms();
        kill(pid, SIGINT);
    }
    r.status = lxtest::wait_for_exit(pid, wait_ms);
    r.ended = now_ms();
    ::testing::Test::RecordProperty("first_stop_to_end_ms", int(r.ended - r.first));
    if (stops == 2)
        ::testing::Test::RecordProperty("second_stop_to_end_ms", int(r.ended - r.last));
    return r;
}

// Bytes waiting in a pipe, a FIFO or a terminal's master side.
long queued(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Waits until count() is above 0 and has not changed for 300 ms: the
// writer is held up.
bool settles(const std::function<long()>& count)
{
    long last = -1;
    long long since = now_ms(), deadline = now_ms() + 60000;
    while (now_ms() < deadline) {
        long now = count();
        if (now != last) {
            last = now;
            since = now_ms();
        } else if (now > 0 && now_ms() - since >= 300) {
            return true;
        }
        pause_ms(10);
    }
    return false;
}

// Everything fd holds now, without waiting.
std::string drain(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, std::size_t(n));
    return got;
}

// The last "Gathering line N" of a stream, or 0.
long last_count(const std::string& shown)
{
    std::size_t at = shown.rfind("Gathering line ");
    if (at == std::string::npos)
        return 0;
    return std::atol(shown.c_str() + at + 15);
}

long lines(const std::string& s)
{
    return long(std::count(s.begin(), s.end(), '\n'));
}

// Where the run is held up.
enum class holdup {
    output_fifo,      // the output is a FIFO whose reader never reads
    stdout_pipe,      // standard output is a pipe nobody drains
    terminal,        // standard output is a terminal that nobody reads
    stopped_terminal, // ... one that is read, but was stopped with Ctrl-S
    dictionary_fifo,  // a dictionary is a FIFO that nobody writes to
};

struct stall_case {
    const char* label;
    holdup where;
    std::size_t output;   // bytes a complete run would write
    int sig;
};

void PrintTo(const stall_case& c, std::ostream* os) { *os << c.label; }

class stalls : public lxtest::temp_dir_test, public ::testing::WithParamInterface<stall_case> {};

TEST_P(stalls, end_within_a_second_of_the_first_stop)
{
    const stall_case& c = GetParam();
    corpus a(c.output);
    tmp.write("a.txt", a.dictionary);
    std::vector<std::string> args = {"a.txt", "out.lst"};
    std::vector<std::string> env;
    int in = open("/dev/null", O_RDONLY), out = -1;   // the program's
    int watched = -1;                                  // where the test sees it held up
    int master = -1;
    std::thread reader;
    std::atomic<long> read_bytes{0};
    std::string fifo_bytes;
    switch (c.where) {
    case holdup::output_fifo:
        ASSERT_EQ(mkfifo((tmp / "out.fifo").c_str(), 0644), 0);
        watched = open((tmp / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);   // never read
        args[1] = "out.fifo";
        out = open((tmp / "stdout.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case holdup::dictionary_fifo:
        // The listing passes a FIFO over: b.txt becomes one once it is
        // listed, while the run waits in the output FIFO's open.
        tmp.write("b.txt", "");
        ASSERT_EQ(mkfifo((tmp / "out.fifo").c_str(), 0644), 0);
        args = {"?.txt", "out.fifo"};
        out = open((tmp / "stdout.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case holdup::stdout_pipe: {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        watched = p[0];
        out = p[1];
        break;
    }
    case holdup::terminal:
    case holdup::stopped_terminal: {
        int slave = -1;
        struct winsize ws = {25, 80, 0, 0};
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        close(in);
        in = dup(slave);
        out = slave;
        env = {"TERM=dumb"};
        if (c.where == holdup::stopped_terminal) {
            // Read as it comes, until Ctrl-S has stopped the output.
            reader = std::thread([&, m = master] {
                char buf[65536];
                bool stopped = false;
                for (ssize_t n; (n = read(m, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);) {
                    read_bytes += n > 0 ? n : 0;
                    if (!stopped && read_bytes > long(256 * kib)) {
                        (void)!write(m, "\x13", 1);
                        stopped = true;
                    }
                }
            });
        } else {
            watched = master;
        }
        break;
    }
    }
    ASSERT_GE(out, 0);
    pid_t pid = spawn(tmp.path(), args, in, out, env);
    close(in);
    close(out);
    ASSERT_GT(pid, 0);
    bool reaped = false;
    struct cleanup {
        std::function<void()> f;
        ~cleanup() { f(); }
    } end{[&] {
        if (!reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable())
            reader.join();   // the terminal's last holder is gone: its reads end
        if (master >= 0)
            close(master);
    }};

    if (c.where == holdup::dictionary_fifo) {
        ASSERT_TRUE(settles([&] { return long(fs::exists(tmp / "123list.txt")); }));
        fs::remove(tmp / "b.txt");
        ASSERT_EQ(mkfifo((tmp / "b.txt").c_str(), 0644), 0);
        watched = open((tmp / "b.txt").c_str(), O_RDWR);   // a writer that writes nothing
        int fifo = open((tmp / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo, 0);
        reader = std::thread([&, fifo] {
            struct pollfd p = {fifo, POLLIN, 0};
            char buf[65536];
            while (poll(&p, 1, 20000) > 0) {
                ssize_t n = read(fifo, buf, sizeof buf);
                if (n == 0)
                    break;
                if (n > 0)
                    fifo_bytes.append(buf, std::size_t(n));
            }
            close(fifo);
        });
    }
    bool held = c.where == holdup::stopped_terminal ? settles([&] { return read_bytes.load(); })
              : c.where == holdup::dictionary_fifo ? settles([&] { return long(fs::file_size(tmp / "stdout.bin")); })
                                                  : settles([&] { return queued(watched); });
    ASSERT_TRUE(held) << "the run was never held up";
    long long stop = now_ms();
    kill(pid, c.sig);
    int status = lxtest::wait_for_exit(pid, 10000);
    reaped = true;
    long long took = now_ms() - stop;
    RecordProperty("endedms", int(took));

    EXPECT_EQ(status, 128 + c.sig) << "ended " << took << " ms after the stop";
    EXPECT_LT(took, 10000);
    std::string file;
    long shown = 0;
    switch (c.where) {
    case holdup::output_fifo:
        // What the FIFO took is the start of the output; what it did not
        // take is lost.
        file = drain(watched);
        EXPECT_GT(file.size(), 0u);
        break;
    case holdup::dictionary_fifo:
        reader.join();
        file = fifo_bytes;
        EXPECT_TRUE(same_bytes(file, a.gathered));
        break;
    case holdup::stdout_pipe:
    case holdup::terminal:
        shown = last_count(drain(watched));
        file = tmp.read("out.lst");
        break;
    case holdup::stopped_terminal:
        file = tmp.read("out.lst");
        break;
    }
    EXPECT_TRUE(same_bytes(file, a.gathered.substr(0, file.size())));
    if (c.where != holdup::output_fifo) {
        EXPECT_TRUE(file.ends_with("\r\n")) << "a record cut short";
        EXPECT_GE(lines(file), shown) << "a line shown as gathered is not in the output";
        EXPECT_GT(lines(file), 0);
    }
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
    if (watched >= 0 && watched != master)
        close(watched);
}

const stall_case stall_cases[] = {
    // Less than one buffer: the clean-up's write, in the run's own thread.
    {"output_fifo_in_the_closing_write", holdup::output_fifo, 300 * kib, SIGINT},
    // Buffers for the background writer: the run waits to hand over the next.
    {"output_fifo_at_the_hand_over", holdup::output_fifo, 6 * mib, SIGTERM},
    {"standard_output_pipe_nobody_drains", holdup::stdout_pipe, 6 * mib, SIGTERM},
    {"terminal_nobody_reads", holdup::terminal, 6 * mib, SIGHUP},
    {"terminal_stopped_with_ctrl_s", holdup::stopped_terminal, 6 * mib, SIGTERM},
    {"dictionary_fifo_nobody_writes", holdup::dictionary_fifo, 2 * mib, SIGINT},
};

INSTANTIATE_TEST_SUITE_P(fault, stalls, ::testing::ValuesIn(stall_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Reads a FIFO: nothing until go(), then `chunk` bytes every `every_ms`, to
// the end.
class slow_reader {
public:
    slow_reader(const fs::path& fifo, std::size_t chunk, int every_ms)
        : fd(open(fifo.c_str(), O_RDONLY | O_NONBLOCK)), chunk(chunk), every_ms(every_ms)
    {
    }
    ~slow_reader()
    {
        done = true;
        if (worker.joinable())
            worker.join();
        close(fd);
    }
    void go()
    {
        worker = std::thread([this] {
            std::vector<char> buf(chunk);
            while (!done) {
                ssize_t n = read(fd, buf.data(), buf.size());
                if (n == 0)
                    break;
                if (n > 0)
                    got.append(buf.data(), std::size_t(n));
                pause_ms(every_ms);
            }
        });
    }
    std::string finish()
    {
        if (worker.joinable())
            worker.join();
        return got;
    }
    int fd;

private:
    std::size_t chunk;
    int every_ms;
    std::atomic<bool> done{false};
    std::string got;
    std::thread worker;
};

// After the stop the reader reads a little every quarter second: the
// ending's writes never go a second without progress, so the reader gets
// the whole output, and the status is still that of the stop.
TEST(slow_reader, gets_every_byte_after_the_stop)
{
    lxtest::temp_dir tmp;
    corpus a(256 * kib);
    tmp.write("a.txt", a.dictionary);
    ASSERT_EQ(mkfifo((tmp / "out.fifo").c_str(), 0644), 0);
    slow_reader reader(tmp / "out.fifo", 16 * kib, 250);
    int in = open("/dev/null", O_RDONLY);
    int out = open((tmp / "stdout.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = spawn(tmp.path(), {"a.txt", "out.fifo"}, in, out, {});
    close(in);
    close(out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(settles([&] { return queued(reader.fd); }));
    kill(pid, SIGTERM);
    reader.go();
    int status = lxtest::wait_for_exit(pid, 60000);
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_TRUE(same_bytes(reader.finish(), a.gathered));
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
}

// On a terminal: the first stop's ending is held up by a reader that reads
// a little every 200 ms (it would take a minute); a second stop ends the
// run at once, with the terminal given back.
TEST(second_stop, gives_up_a_held_up_ending_at_once)
{
    lxtest::temp_dir tmp;
    corpus a(256 * kib);
    tmp.write("a.txt", a.dictionary);
    ASSERT_EQ(mkfifo((tmp / "out.fifo").c_str(), 0644), 0);
    slow_reader reader(tmp / "out.fifo", 4 * kib, 200);
    std::atomic<pid_t> pid{0};
    std::atomic<long long> second_at{0};
    std::atomic<bool> alive_before_second{false};
    std::thread stopper;
    auto r = lxtest::run_on_pty({.args = {"a.txt", "out.fifo"}, .cwd = tmp.path(), .env = {"TERM=xterm"},
                               .reply = "\x1b[3;1R", .raw_output = true,
                               .started = [&](pid_t p) {
                                   pid = p;
                                   stopper = std::thread([&] {
                                       if (!settles([&] { return queued(reader.fd); }))
                                           return;
                                       kill(pid, SIGTERM);
                                       reader.go();
                                       pause_ms(2500);
                                       alive_before_second = kill(pid, 0) == 0;
                                       second_at = now_ms();
                                       kill(pid, SIGTERM);
                                   });
                               },
                               .timeout_ms = 30000});
    long long ended = now_ms();
    stopper.join();
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(alive_before_second) << "the first stop's ending did not wait for the reader";
    EXPECT_LT(ended - second_at, 10000);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_TRUE(r.echo && r.icanon) << "the terminal's modes were not given back";
    lxtest::vt term(25, 80);
    term.feed(lxtest::without_queries(r.bytes));
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_bottom(), 25);
    std::string got = reader.finish();
    EXPECT_TRUE(same_bytes(got, a.gathered.substr(0, got.size())));
    EXPECT_LT(got.size(), a.gathered.size());
}

// While the gathering waits for the writer of an output FIFO whose reader
// takes 4 KiB every 0.1 s (a free buffer in one thread, a chunk's buffer
// or the writer's queue with the cutting threads), the first stop is held
// there and the gathering goes on as long as the reader reads; the second
// stop gives the run up at once.
struct waiting_case {
    const char* label;
    bool one_cpu;
};

void PrintTo(const waiting_case& c, std::ostream* os) { *os << c.label; }

class second_stop_while_gathering : public lxtest::temp_dir_test,
                                    public ::testing::WithParamInterface<waiting_case> {};

TEST_P(second_stop_while_gathering, gives_up_at_once)
{
    const waiting_case& c = GetParam();
    if (!c.one_cpu && std::thread::hardware_concurrency() < 3)
        GTEST_SKIP() << "fewer than three CPUs: no dictionary is cut in chunks";
    corpus a(6 * mib);
    tmp.write("a.txt", a.dictionary);
    ASSERT_EQ(mkfifo((tmp / "out.fifo").c_str(), 0644), 0);
    slow_reader reader(tmp / "out.fifo", 4 * kib, 100);
    int in = open("/dev/null", O_RDONLY);
    int out = open((tmp / "stdout.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    long long start = now_ms();
    pid_t pid = spawn(tmp.path(), {"a.txt", "out.fifo"}, in, out, {}, c.one_cpu);
    close(in);
    close(out);
    ASSERT_GT(pid, 0);
    // Read once the run has the FIFO open (before, a read sees its end).
    while (queued(reader.fd) <= 0 && now_ms() - start < 20000)
        pause_ms(5);
    reader.go();
    pause_ms(int(std::max(0LL, 1000 - (now_ms() - start))));
    kill(pid, SIGINT);
    pause_ms(500);
    bool alive = kill(pid, 0) == 0;
    long long second = now_ms();
    kill(pid, SIGINT);
    int status = lxtest::wait_for_exit(pid, 20000);
    long long took = now_ms() - second;
    RecordProperty("second_stop_to_end_ms", int(took));

    EXPECT_TRUE(alive) << "the run ended before the second stop";
    EXPECT_EQ(status, 128 + SIGINT) << "ended " << took << " ms after the second stop";
    EXPECT_LT(took, 5000);
    std::string got = reader.finish();
    EXPECT_TRUE(same_bytes(got, a.gathered.substr(0, got.size())));
    EXPECT_LT(got.size(), a.gathered.size());
}

INSTANTIATE_TEST_SUITE_P(fault, second_stop_while_gathering,
                         ::testing::Values(waiting_case{"one_thread", true}, waiting_case{"cutting_threads", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A regular output on a file system whose write calls take a second each
// (support/file_faults.h), written by the background writer or, when no
// thread can be started, by the main thread. The stops come in the middle
// of a call: the first lets the writes go on for about a second, then ends
// the run through the ending with the file cut back to its last whole
// record; a second ends the run as soon as the call in progress is back,
// cut back the same way.
struct slow_file_case {
    const char* label;
    bool threads;
    int stops;   // one or two
};

void PrintTo(const slow_file_case& c, std::ostream* os) { *os << c.label; }

class slow_file : public lxtest::temp_dir_test, public ::testing::WithParamInterface<slow_file_case> {};

TEST_P(slow_file, stops_are_taken_within_a_call)
{
    const slow_file_case& c = GetParam();
    corpus a(4 * mib + 300 * kib);
    tmp.write("a.txt", a.dictionary);
    std::vector<std::string> env =
        lxtest::file_faults({.file = tmp / "out.lst", .delay_ms = 1000, .no_threads = !c.threads});
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    pid_t pid = spawn(tmp.path(), {"a.txt", "out.lst"}, in, out, env);
    close(in);
    close(out);
    ASSERT_GT(pid, 0);
    // Two calls stored (64 KiB each): the next is under way for half a second.
    long long deadline = now_ms() + 30000;
    while (size_now(tmp / "out.lst") < long(128 * kib) && now_ms() < deadline)
        pause_ms(5);
    ASSERT_GE(size_now(tmp / "out.lst"), long(128 * kib)) << "the writes never began";
    pause_ms(500);
    stopped_run r = stop_and_wait(pid, c.stops, 40000);

    EXPECT_EQ(r.status, 128 + SIGINT) << "ended " << r.ended - r.last << " ms after the last stop";
    // The first: the call in progress, about a second of writes, the cut
    // (about 1.5 s); the second: the call in progress (about 0.25 s). A
    // complete run takes over a minute, each batch queued at the stop 16 s.
    EXPECT_LT(r.ended - r.last, c.stops == 1 ? 8000 : 3000);
    std::string file = tmp.read("out.lst");
    EXPECT_GE(file.size(), 100 * kib);
    EXPECT_TRUE(file.ends_with("\r\n")) << "a record cut short";
    EXPECT_TRUE(same_bytes(file, a.gathered.substr(0, file.size())));
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
}

INSTANTIATE_TEST_SUITE_P(fault, slow_file,
                         ::testing::Values(slow_file_case{"background_writer_first_stop", true, 1},
                                           slow_file_case{"background_writer_second_stop", true, 2},
                                           slow_file_case{"main_thread_first_stop", false, 1},
                                           slow_file_case{"main_thread_second_stop", false, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

// Standard output redirected into a file on a file system whose write
// calls take a second each: the stream of the panel's texts, about 20
// bytes for every line read, 256 KiB a call (a complete run would write
// it for over 20 s). The first stop comes in the middle of a call: the
// stream gets that call and about a second more, then nothing, and the
// run ends through the ending; a second stop soon after lets the call in
// progress finish and begins none. What the stream got is a prefix of a
// complete run's, and after one stop the output holds every line the
// stream showed as gathered.
struct slow_stream_case {
    const char* label;
    int stops;   // one or two
};

void PrintTo(const slow_stream_case& c, std::ostream* os) { *os << c.label; }

class slow_stream : public lxtest::temp_dir_test, public ::testing::WithParamInterface<slow_stream_case> {};

TEST_P(slow_stream, stops_end_its_writes)
{
    const slow_stream_case& c = GetParam();
    // One-byte lines: the most texts for the bytes read.
    std::string dictionary, gathered;
    for (int i = 0; dictionary.size() < 512 * kib; ++i) {
        char w = char('a' + i % 26);
        dictionary += {w, '\n'};
        gathered += {w, '\r', '\n'};
    }
    tmp.write("a.txt", dictionary);
    auto whole = lxtest::run_lexmill({.args = {"a.txt", "whole.lst"}, .cwd = tmp.path(),
                                      .out_file = tmp / "whole.txt"});
    ASSERT_EQ(whole.status, 0);
    std::string complete = tmp.read("whole.txt");

    fs::path stream = tmp / "stream.txt";
    int out = open(stream.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    std::vector<std::string> env = lxtest::file_faults({.file = stream, .delay_ms = 1000});
    pid_t pid = spawn(tmp.path(), {"a.txt", "out.lst"}, in, out, env);
    close(in);
    close(out);
    ASSERT_GT(pid, 0);
    // The first call stored: the next is under way for half a second.
    long long deadline = now_ms() + 30000;
    while (size_now(stream) == 0 && now_ms() < deadline)
        pause_ms(5);
    ASSERT_GT(size_now(stream), 0) << "the stream's writes never began";
    pause_ms(500);
    long at_first = size_now(stream);
    stopped_run r = stop_and_wait(pid, c.stops, 60000);

    EXPECT_EQ(r.status, 128 + SIGINT) << "ended " << r.ended - r.last << " ms after the last stop";
    // The call in progress and about a second of calls (about 1.5 s); after
    // a second stop, the call in progress (about 0.25 s).
    EXPECT_LT(r.ended - r.last, c.stops == 1 ? 8000 : 3000);
    std::string shown = tmp.read("stream.txt");
    RecordProperty("stream_after_first_stop_bytes", int(shown.size()) - int(at_first));
    // At most the call in progress, one begun within the budget and one
    // begun between the look at the file and the signal, each a flush of
    // the stream's buffer (256 KiB); before, every buffer that the rest of
    // the chunk in hand filled was written too.
    EXPECT_LE(shown.size() - std::size_t(at_first), 3 * 256 * kib) << "the stream went on after the stop";
    EXPECT_LT(shown.size(), complete.size());
    EXPECT_TRUE(same_bytes(shown, complete.substr(0, shown.size())));
    // The first stop's ending writes every line gathered. The second stop
    // is taken as the second (the first came in the middle of a call that
    // went on): the run is given up and nothing more is written, so the
    // output holds none of the lines, which all still waited in its first
    // batch.
    std::string file = tmp.read("out.lst");
    EXPECT_TRUE(same_bytes(file, gathered.substr(0, file.size())));
    if (c.stops == 1) {
        EXPECT_TRUE(file.ends_with("\r\n")) << "a record cut short";
        EXPECT_GE(lines(file), last_count(shown)) << "a line shown as gathered is not in the output";
    } else {
        EXPECT_GT(last_count(shown), 0);
        EXPECT_EQ(file.size(), 0u) << "the second stop was not taken: the ending wrote the lines";
    }
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
}

INSTANTIATE_TEST_SUITE_P(fault, slow_stream,
                         ::testing::Values(slow_stream_case{"first_stop", 1}, slow_stream_case{"second_stop", 2}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
