// A stop that comes late: the run's standard output is a pipe that nobody
// reads, so the console's write blocks, and the stop signal lands there,
// after the last check of the gathering. The blocked write is given up
// (or goes on once the reader reads), the run finishes its clean-up, and
// the stop still ends it: 128 + N, never 0. The output holds whole
// records only, and the list file stays, as after any stop.
#include "support/run.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct late_case {
    const char* label;
    int lines;             // of "w"
    int signal;
    bool read_after;       // the reader starts reading once the signal is sent
};

void PrintTo(const late_case& c, std::ostream* os) { *os << c.label; }

class late_stop : public lxtest::temp_dir_test, public ::testing::WithParamInterface<late_case> {};

TEST_P(late_stop, ends_the_run_with_its_status)
{
    const late_case& c = GetParam();
    std::string dictionary, complete;
    for (int i = 0; i < c.lines; ++i) {
        dictionary += "w\n";
        complete += "w\r\n";
    }
    tmp.write("a.dic", dictionary);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string dir = tmp.path().string();
    pid_t pid = fork();
    if (pid == 0) {
        lxtest::child_signal_defaults();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(p[1], 1);
        dup2(null, 2);
        close(p[0]);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execl(lxtest::lexmill_path(), "lexmill", "a.dic", "out.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    // The stream of 20 bytes a line fills the pipe long before this.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(kill(pid, c.signal), 0);
    std::thread reader;
    if (c.read_after) {
        reader = std::thread([fd = p[0]] {
            char buf[65536];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        });
    }
    int status = lxtest::wait_for_exit(pid, 60000);
    if (reader.joinable())
        reader.join();
    close(p[0]);

    EXPECT_EQ(status, 128 + c.signal);
    std::string out = tmp.read("out.txt");
    EXPECT_EQ(out.size() % 3, 0u) << "a record cut short";
    EXPECT_EQ(out, complete.substr(0, out.size()));
    EXPECT_TRUE(fs::exists(tmp / "123list.txt"));
}

const late_case late_cases[] = {
    {"sigint_300000_lines", 300000, SIGINT, false},
    {"sigint_100000_lines", 100000, SIGINT, false},
    {"sigterm_then_the_reader_reads", 300000, SIGTERM, true},
};

INSTANTIATE_TEST_SUITE_P(fault, late_stop, ::testing::ValuesIn(late_cases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
