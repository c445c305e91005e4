// Running a program as a child with its output captured (support/run.h).
#include "support/run.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace lxtest {

namespace {

// Runs in the parent before the fork, because it allocates strings and the child may not.
std::string find_program(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry, as in "/bin::/usr/bin", stands for the current directory.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return name;   // execv fails, the child exits with 127
        start = end + 1;
    }
}

void close_both(int fds[2])
{
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0)
            close(fds[i]);
}

} // namespace

run_result run(const std::string& program, const run_options& opts)
{
    // A child that exits before reading its input must not kill the tests.
    std::signal(SIGPIPE, SIG_IGN);

    // Everything that needs memory is built here, ahead of the fork, so that the child only uses
    // finished strings and arrays.
    std::string exe = find_program(program);
    exec_line line(program, opts.args, opts.env);
    std::string cwd = opts.cwd.string();
    std::string out_file = opts.out_file.string();

    // -1 marks an end that is closed or was never opened; the poll loop and close_both() both rely
    // on it. O_CLOEXEC closes the child's spare copies at execve, while the copies dup2 makes on
    // 0, 1 and 2 stay open.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if ((opts.input && pipe2(in_pipe, O_CLOEXEC) != 0) || pipe2(out_pipe, O_CLOEXEC) != 0
        || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        setpgid(0, 0);
        // A signal that is ignored stays ignored across execve, and SIGPIPE was set to be ignored
        // above.
        child_signal_defaults();
        int in = opts.input ? in_pipe[0] : open("/dev/null", O_RDONLY);
        int out = out_file.empty() ? out_pipe[1] : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err_pipe[1], 2);
        // Set after the redirections, so that a low RLIMIT_NOFILE cannot make the opens above
        // fail.
        for (const rlimit_option& l : opts.limits) {
            struct rlimit rl = {l.value, l.value};
            setrlimit(l.resource, &rl);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        execve(exe.c_str(), line.argv(), line.envp());
        _exit(127);
    }
    setpgid(pid, pid);   // also here, so that a kill after a timeout reaches it

    // The parent must give up its own write ends: while one is open, read() never reports the end
    // of the output and the loop below would run into the timeout.
    close(out_pipe[1]);
    out_pipe[1] = -1;
    close(err_pipe[1]);
    err_pipe[1] = -1;
    if (opts.input) {
        close(in_pipe[0]);
        in_pipe[0] = -1;
        // With a blocking pipe, a large input could stall the parent in write() while the child
        // stalls on a full output pipe that nobody reads.
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    }

    run_result result;
    std::size_t written = 0;
    // With nothing to write, the end is closed at once so that the child reads end of file
    // straight away.
    if (opts.input && opts.input->empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    long long deadline = now_ms() + opts.timeout_ms;
    // Runs until both outputs have reached their end. Unwritten input alone does not keep it
    // going, since a child may leave its input unread.
    while (out_pipe[0] >= 0 || err_pipe[0] >= 0) {
        struct pollfd p[3];
        int n = 0;
        // Positions in p for this round; -1 means that the pipe is already closed and was not
        // polled.
        int outi = -1, erri = -1, ini = -1;
        if (out_pipe[0] >= 0) { outi = n; p[n++] = {out_pipe[0], POLLIN, 0}; }
        if (err_pipe[0] >= 0) { erri = n; p[n++] = {err_pipe[0], POLLIN, 0}; }
        if (in_pipe[1] >= 0) { ini = n; p[n++] = {in_pipe[1], POLLOUT, 0}; }
        long long left = deadline - now_ms();
        if (left <= 0 && !result.timed_out) {
            result.timed_out = true;
            // The negative pid addresses the whole process group, so children of the program are
            // killed with it.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            deadline = now_ms() + 5000;   // to drain what descendants still hold
            continue;
        }
        // Reached only after the kill, when the extra five seconds have passed as well.
        if (left <= 0)
            break;   // a descendant outside the group keeps a pipe open
        // When the time runs out poll returns 0 with no events set, so nothing is read or written
        // and the next round handles the deadline.
        int r = poll(p, nfds_t(n), int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        char buf[65536];
        auto drain = [&](int idx, int fds[2], std::string& into) {
            // POLLHUP can arrive while bytes are still in the pipe, so it leads to a read too;
            // only a read of 0 bytes shows the real end.
            if (idx < 0 || !(p[idx].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = read(fds[0], buf, sizeof buf);
            if (got > 0) {
                into.append(buf, std::size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[0]);
                fds[0] = -1;
            }
        };
        drain(outi, out_pipe, result.out);
        drain(erri, err_pipe, result.err);
        if (ini >= 0 && (p[ini].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in_pipe[1], opts.input->data() + written, opts.input->size() - written);
            if (w > 0)
                written += std::size_t(w);
            // A child that has closed its input gives EPIPE here, which ends the writing without
            // failing the run. A full pipe gives EAGAIN, and the rest is tried again from written.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == opts.input->size()) {
                close(in_pipe[1]);
                in_pipe[1] = -1;
            }
        }
    }
    close_both(in_pipe);
    close_both(out_pipe);
    close_both(err_pipe);

    int wstatus = 0;
    for (;;) {
        // After a kill the child is sure to end, so waiting may block. Otherwise a child that
        // closed its outputs but sleeps on must still meet the deadline, hence WNOHANG and the
        // short pauses. Once the deadline passes here, timed_out is set and the next call blocks.
        pid_t w = waitpid(pid, &wstatus, result.timed_out ? 0 : WNOHANG);
        if (w == pid)
            break;
        if (w < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (w == 0) {
            // Both pipes are closed but the child still runs: wait for it
            // within the time left.
            if (now_ms() >= deadline) {
                result.timed_out = true;
                kill(-pid, SIGKILL);
                kill(pid, SIGKILL);
            } else {
                struct timespec pause = {0, 2'000'000};
                nanosleep(&pause, nullptr);
            }
        }
    }
    // Exactly one of the two fields is filled: after the SIGKILL of a timeout, signal is normally
    // 9 and status keeps its -1.
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

const char* lexmill_path()
{
    return LEXMILL_BINARY;
}

const char* lexmill_for_anyone()
{
    // One copy for the whole test process, in a directory of its own that
    // every user may enter, removed when the process ends.
    static const std::string copy = [] {
        char dir[] = "/tmp/lexmill-program-XXXXXX";
        // mkdtemp makes the directory with mode 0700, which would keep other users out.
        if (!mkdtemp(dir) || chmod(dir, 0755) != 0)
            throw std::runtime_error("cannot make a directory for the program's copy");
        std::string to = std::string(dir) + "/lexmill";
        std::filesystem::copy_file(lexmill_path(), to);
        std::filesystem::permissions(to, std::filesystem::perms(0755));
        // Static because atexit takes a plain function, which cannot capture. It is built before
        // the handler is registered, so the handler runs before the string is destroyed.
        static const std::string made_dir = dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made_dir, ec);
        });
        return to;
    }();
    return copy.c_str();
}

run_result run_lexmill(const run_options& opts)
{
    return run(lexmill_path(), opts);
}

void pause_ms(int ms)
{
    // tv_nsec must stay below one second, so 1500 ms becomes 1 s and 500,000,000 ns.
    struct timespec t = {ms / 1000, long(ms % 1000) * 1'000'000};
    nanosleep(&t, nullptr);
}

} // namespace lxtest
