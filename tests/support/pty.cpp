// A program on a pseudo-terminal (support/pty.h), and the check of the
// escape sequences a painter writes.
#include "support/pty.h"

#include "base/posix_io.h"
#include "support/run.h"
#include "support/stream.h"

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string_view>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <tuple>
#include <unistd.h>

namespace lxtest {

namespace {

// What the terminal is typed or answers, however many writes it takes.
void type_in(int master, const std::string& bytes)
{
    lexmill::write_all(master, bytes.data(), bytes.size(), false, lexmill::waiter::worker);
}

} // namespace

// Forks the program onto the slave side, then serves the terminal and the pipes from one poll loop
// until each has ended or the time is up. Typing happens in the same loop, after the reads, so
// replies depend on the bytes captured by then. The child is reaped last.
pty_result run_on_pty(const pty_options& opts)
{
    // Typing to a side that has gone must give an error instead of killing the test process. The
    // setting outlasts this call; the child undoes it for itself.
    std::signal(SIGPIPE, SIG_IGN);
    exec_line line("lexmill", opts.args, opts.env);
    std::string cwd = opts.cwd.string();
    std::string out_file = opts.stdout_file.string();
    const char* exe = opts.program.empty() ? lexmill_path() : opts.program.c_str();

    struct winsize ws = {};
    ws.ws_row = static_cast<unsigned short>(opts.rows);
    ws.ws_col = static_cast<unsigned short>(opts.cols);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        throw std::runtime_error("openpty failed");
    struct termios t;
    tcgetattr(slave, &t);
    t.c_lflag |= ECHO | ICANON | ISIG;
    if (opts.raw_output)
        t.c_oflag &= ~tcflag_t(OPOST);
    tcsetattr(slave, TCSANOW, &t);
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int out_pipe[2] = {-1, -1};
    if (opts.stdout_pipe && pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // If the program inherited the master, closing it here would not hang up the terminal.
    fcntl(master, F_SETFD, FD_CLOEXEC);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only a session leader without a terminal can take one, so this comes before TIOCSCTTY.
        setsid();
        if (opts.controlling)
            ioctl(slave, TIOCSCTTY, 0);
        child_signal_defaults();
        int in = opts.stdin_null ? open("/dev/null", O_RDONLY) : slave;
        if (in < 0)
            _exit(127);
        int out = opts.stdout_pipe        ? out_pipe[1]
                  : !out_file.empty() ? open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                      : slave;
        if (out < 0)
            _exit(127);
        // dup2 clears close-on-exec on the copies, so descriptors 1 and 2 survive the exec while
        // the original pipe ends close.
        dup2(in, 0);
        dup2(out, 1);
        dup2(opts.stderr_terminal ? slave : err_pipe[1], 2);
        if (slave > 2)
            close(slave);
        for (const rlimit_option& l : opts.limits) {
            struct rlimit rl = {l.value, l.value};
            setrlimit(l.resource, &rl);
        }
        // The order matters: after setuid the process no longer has the right to change its
        // groups.
        if (opts.user && (setgroups(0, nullptr) != 0 || setgid(gid_t(*opts.user)) != 0 || setuid(*opts.user) != 0))
            _exit(126);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        execve(exe, line.argv(), line.envp());
        _exit(127);
    }
    // The parent's copies of the child's ends must go, or the reads below would never see the end
    // of the terminal or the pipes.
    close(slave);
    close(err_pipe[1]);
    if (opts.stdout_pipe)
        close(out_pipe[1]);
    if (opts.started)
        opts.started(pid);

    pty_result r;
    std::size_t next_key = 0;
    // Where the search for queries resumes. It moves only past a complete query, so one split over
    // two reads is still found, and none is answered twice.
    std::size_t query_scan = 0;
    long long next_press = -1;   // when `press` is typed next; -1: not yet due
    long long deadline = now_ms() + opts.timeout_ms;
    // A slot of -1 is finished or was never used; without stdout_pipe the third starts that way.
    int fds[3] = {master, err_pipe[0], out_pipe[0]};
    while (fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            // The first expiry kills the program and allows 5 seconds to drain what it wrote; the
            // second gives up, for instance when a descendant still holds a pipe open.
            if (!r.timed_out) {
                r.timed_out = true;
                kill(pid, SIGKILL);
                deadline = now_ms() + 5000;
                continue;
            }
            break;
        }
        struct pollfd p[3];
        int n = 0;
        // Positions in p, which holds only the open descriptors; -1 means not polled this round.
        int mi = -1, ei = -1, oi = -1;
        if (fds[0] >= 0) { mi = n; p[n++] = {fds[0], POLLIN, 0}; }
        if (fds[1] >= 0) { ei = n; p[n++] = {fds[1], POLLIN, 0}; }
        if (fds[2] >= 0) { oi = n; p[n++] = {fds[2], POLLIN, 0}; }
        if (opts.hang_up_when && !r.hung_up && fds[0] >= 0 && opts.hang_up_when()) {
            r.hung_up = true;
            close(master);
            master = -1;
            fds[0] = -1;
            continue;
        }
        long long wait = opts.hang_up_when && !r.hung_up ? std::min(left, 20LL) : left;
        // Wakes in time for the next press. With a press due in 35 ms and a hang-up check limiting
        // the wait to 20, it sleeps 20; an overdue press gives 0.
        if (next_press >= 0 && fds[0] >= 0)
            wait = std::clamp(next_press - now_ms(), 0LL, wait);
        int got = poll(p, nfds_t(n), int(wait));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        char buf[65536];
        bool grew = false;
        if (mi >= 0 && (p[mi].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t k = read(fds[0], buf, sizeof buf);
            if (k > 0) {
                r.bytes.append(buf, std::size_t(k));
                if (opts.watch)
                    opts.watch(r.bytes);
                grew = true;
            } else if (k == 0 || errno != EINTR) {
                // Only the polling stops: master stays open, so that the terminal's modes can be
                // read after the exit.
                fds[0] = -1;   // EIO: every holder of the terminal is gone
            }
        }
        for (auto [i, at, into] : {std::tuple{ei, 1, &r.err}, std::tuple{oi, 2, &r.out}}) {
            if (i < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t k = read(fds[at], buf, sizeof buf);
            if (k > 0)
                into->append(buf, std::size_t(k));
            else if (k == 0 || errno != EINTR) {
                close(fds[at]);
                fds[at] = -1;
            }
        }
        // Answer each cursor position query once.
        for (;;) {
            std::size_t q = r.bytes.find("\x1b[6n", query_scan);
            if (q == std::string::npos)
                break;
            query_scan = q + 4;
            ++r.queries;
            if (!opts.reply.empty())
                type_in(master, opts.reply);
        }
        // The search covers the whole capture, so one pass can type several pairs when their texts
        // are already there, but a later pair waits for those before it.
        while (next_key < opts.keys.size() && r.bytes.find(opts.keys[next_key].first) != std::string::npos)
            type_in(master, opts.keys[next_key++].second);
        if (opts.typist && grew && fds[0] >= 0)
            type_in(master, opts.typist(r.bytes));
        if (opts.press && fds[0] >= 0) {
            if (next_press < 0 && r.bytes.find(opts.press->when) != std::string::npos)
                next_press = now_ms() + opts.press->after_ms;
            // The next press is timed from this one, so a late round does not cause a burst to
            // catch up.
            if (next_press >= 0 && now_ms() >= next_press) {
                type_in(master, opts.press->send);
                ++r.presses;
                next_press = now_ms() + 100;
            }
        }
    }
    // The master is left out because its modes are still to be read.
    for (int at : {1, 2})
        if (fds[at] >= 0)
            close(fds[at]);

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    struct termios after;
    // After a hang-up there is no master to ask, so echo and icanon keep their default of false.
    if (master >= 0 && tcgetattr(master, &after) == 0) {
        r.echo = (after.c_lflag & ECHO) != 0;
        r.icanon = (after.c_lflag & ICANON) != 0;
    }
    if (master >= 0)
        close(master);
    return r;
}

std::string without_queries(std::string bytes)
{
    // Each search starts again from the beginning, so a query formed by joining the bytes around a
    // removed one goes too.
    for (std::size_t q; (q = bytes.find("\x1b[6n")) != std::string::npos;)
        bytes.erase(q, 4);
    return bytes;
}

namespace {

// The length of the painter's sequence at the start of s (an ESC), or 0.
std::size_t known_sequence(std::string_view s)
{
    auto digits = [&](std::size_t at) {
        std::size_t end = at;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9')
            ++end;
        return end - at;
    };
    // The literals are split because "\x1b7" would be read as one longer hex escape.
    if (s.substr(0, 2) == "\x1b" "7" || s.substr(0, 2) == "\x1b" "8")
        return 2;
    if (s.substr(0, 2) != "\x1b[")
        return 0;
    // Home and clear match only as one 7-byte unit; a clear alone falls through to 0.
    for (std::string_view fixed : {"\x1b[H\x1b[2J", "\x1b[?25l", "\x1b[?25h", "\x1b[6n", "\x1b[r",
                                  "\x1b[J", "\x1b[K"})
        if (s.substr(0, fixed.size()) == fixed)
            return fixed.size();
    std::size_t r = digits(2);   // ESC [ r ; c H, and the region ESC [ top ; bottom r
    // For ESC [ 12;40H, r is 2 and c is 2, the final letter is at index 7, and the length returned
    // is 8.
    if (r && 2 + r < s.size() && s[2 + r] == ';') {
        std::size_t c = digits(3 + r);
        if (c && 3 + r + c < s.size() && (s[3 + r + c] == 'H' || s[3 + r + c] == 'r'))
            return 3 + r + c + 1;
    }
    if (s.substr(0, 3) == "\x1b[H")
        return 3;
    return 0;
}

} // namespace

std::vector<std::string> foreign_sequences(const std::string& bytes)
{
    std::vector<std::string> found;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1b) {
            if (std::size_t n = known_sequence(std::string_view(bytes).substr(i))) {
                // The loop's own ++i steps over the last byte of the sequence.
                i += n - 1;
                continue;
            }
            // Twelve bytes are shown for context, but the scan moves on by one, so a control byte
            // among them is reported again by itself. A sequence cut off at the end of the capture
            // also counts as foreign.
            found.push_back(escaped(bytes.substr(i, 12)));
        } else if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7f) {
            found.push_back(escaped(bytes.substr(i, 12)));
        }
    }
    return found;
}

} // namespace lxtest
