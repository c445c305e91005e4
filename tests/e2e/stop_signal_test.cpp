// End to end: a stop signal ends the run through the ending, with status
// 128 + N. The output is a FIFO, so the run waits in its open until the test
// has sent the signal and opened the reading end: wherever the signal finds
// the run (waiting in the open, or just before it), the result is the same.
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using lxtest::now_ms;

void pause_20ms()
{
    struct timespec pause = {0, 20'000'000};
    nanosleep(&pause, nullptr);
}

// lexmill in dir, standard output and error into files there.
pid_t start(const fs::path& dir, const std::vector<std::string>& args)
{
    lxtest::exec_line line("lexmill", args);
    std::string cwd = dir.string();
    std::string out = (dir / "stdout.bin").string(), err = (dir / "stderr.bin").string();
    pid_t pid = fork();
    if (pid == 0) {
        lxtest::child_signal_defaults();
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        execve(lxtest::lexmill_path(), line.argv(), line.envp());
        _exit(127);
    }
    return pid;
}

// The exit status, -1 for a death by a signal; kills the child and gives
// -2 if it is still running after a minute.
int finish(pid_t pid)
{
    return lxtest::wait_for_exit(pid, 60000);
}

class stop_signal : public lxtest::temp_dir_test, public ::testing::WithParamInterface<int> {};

TEST_P(stop_signal, ends_with_128_plus_the_signal)
{
    int sig = GetParam();
    tmp.write("a.txt", "one\r\ntwo\r\n");
    ASSERT_EQ(mkfifo((tmp / "out.fifo").c_str(), 0644), 0);

    pid_t pid = start(tmp.path(), {"*.txt", "out.fifo"});
    ASSERT_GT(pid, 0);
    // The handlers are in place before the list file is written.
    long long deadline = now_ms() + 60000;
    while (!fs::exists(tmp / "123list.txt") && now_ms() < deadline)
        pause_20ms();
    bool listed = fs::exists(tmp / "123list.txt");
    if (listed)
        kill(pid, sig);
    int reader = open((tmp / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    int status = finish(pid);
    if (reader >= 0)
        close(reader);
    ASSERT_TRUE(listed) << "the list file never appeared";

    EXPECT_EQ(status, 128 + sig);
    // No clear, no error text: the panel, and the first file's row when the
    // signal came before the open, which then went through and the walk
    // stopped at the dictionary's first check; nothing at all when the
    // signal came so soon that the run stopped before it drew the panel.
    lxtest::expected_stream waiting, walking;
    waiting.panel();
    walking.panel();
    walking.file(1, 2, "a.txt");
    std::string shown = tmp.read("stdout.bin");
    if (shown.size() > waiting.bytes().size()) {
        EXPECT_TRUE(lxtest::same_bytes(shown, walking.bytes()));
    } else if (!shown.empty()) {
        EXPECT_TRUE(lxtest::same_bytes(shown, waiting.bytes()));
    }
    EXPECT_EQ(tmp.read("stderr.bin"), "");
    EXPECT_EQ(tmp.read("a.txt"), "one\r\ntwo\r\n");
}

INSTANTIATE_TEST_SUITE_P(e2e, stop_signal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT    ? "sigint"
                                                : info.param == SIGTERM ? "sigterm"
                                                                        : "sighup");
                         });

} // namespace
