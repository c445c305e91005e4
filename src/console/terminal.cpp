// The POSIX terminal under the console (console/terminal.h): the probe of
// the console's descriptor, the size, the cursor query, echo and the key wait.
#include "console/terminal.h"

#include "base/clock.h"
#include "base/posix_io.h"
#include "base/signals.h"
#include "console/fit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lexmill::console {

terminal_info probe_terminal(int fd)
{
    terminal_info t;
    if (!isatty(fd))
        return t;
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0)
        return t;
    int rows, cols;
    if (!terminal_size(fd, rows, cols))
        return t;
    t.rows = rows;
    t.cols = cols;
    // Of any size: a terminal smaller than the panel shows it clipped
    // (console/terminal_console.h).
    t.usable = true;
    return t;
}

bool terminal_size(int fd, int& rows, int& cols)
{
    struct winsize ws;
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return false;
    rows = ws.ws_row;
    cols = ws.ws_col;
    return true;
}

tty::tty(int fd) : fd(fd)
{
    if (isatty(STDIN_FILENO)) {
        in = STDIN_FILENO;
    } else {
        in = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        owned = in >= 0;
    }
}

tty::~tty()
{
    give_back();
    if (owned)
        close(in);
}

bool tty::foreground() const
{
    pid_t group = tcgetpgrp(in >= 0 ? in : fd);
    return group < 0 || group == getpgrp();
}

void tty::wait_foreground()
{
    if (foreground())
        return;
    kill(0, SIGTTIN);   // the whole group, as the terminal's own read would
    if (!foreground())
        ::poll(nullptr, 0, 100);
}

bool tty::query_cursor(int& row, int& col, int timeout_ms)
{
    struct termios found;
    if (in < 0 || tcgetattr(in, &found) != 0)
        return false;
    struct termios raw = found;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in, TCSANOW, &raw) != 0)
        return false;
    static const char ask[] = "\x1b[6n";
    bool ok = lexmill::write_all(fd, ask, sizeof ask - 1, true, lexmill::waiter::console).err == 0;
    std::string reply;
    long long deadline = monotonic_ms() + timeout_ms;
    bool found_it = false;
    while (ok && !found_it) {
        long long left = deadline - monotonic_ms();
        if (left <= 0)
            break;
        struct pollfd p = {in, POLLIN, 0};
        int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) {
            if (stop_signal())
                break;
            continue;
        }
        if (r <= 0)
            break;
        char buf[64];
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n <= 0)
            break;
        reply.append(buf, std::size_t(n));
        // The answer is ESC [ row ; col R, possibly after keys typed ahead.
        auto esc = reply.rfind("\x1b[");
        if (esc != std::string::npos) {
            auto end = reply.find('R', esc);
            if (end != std::string::npos) {
                int r2 = 0, c2 = 0;
                if (std::sscanf(reply.c_str() + esc, "\x1b[%d;%dR", &r2, &c2) == 2) {
                    row = r2;
                    col = c2;
                    found_it = true;
                }
            }
        }
    }
    tcsetattr(in, TCSANOW, &found);
    return found_it;
}

void tty::take()
{
    if (in < 0)
        return;
    if (!held) {
        if (tcgetattr(in, &original) != 0)
            return;
        held = true;
    }
    ours = original;
    ours.c_lflag &= ~ECHO;
    tcsetattr(in, TCSANOW, &ours);
}

void tty::give_back()
{
    if (!held)
        return;
    held = false;
    put_back(original, ours);
}

namespace {

bool same_modes(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
           && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

} // namespace

void tty::put_back(const struct termios& was, const struct termios& set)
{
    if (!foreground()) {
        // The shell has the terminal already (it took it when the shell of
        // a script stopped at Ctrl-Z, before the run did): the settings go
        // back only while they are still the run's, not over the shell's.
        struct termios now;
        if (tcgetattr(in, &now) != 0 || !same_modes(now, set))
            return;
    }
    ttou_held quiet;
    tcsetattr(in, TCSANOW, &was);
}

ttou_held::ttou_held()
{
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
}

ttou_held::~ttou_held()
{
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

tty::waited tty::wait_key(void (*between)(void*), void* context)
{
    struct termios found;
    if (in < 0 || tcgetattr(in, &found) != 0)
        return waited::key;
    // One key at a time, not echoed; the signal keys still work.
    auto key_modes = [](struct termios t) {
        t.c_lflag &= ~(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        return t;
    };
    struct termios raw_modes = key_modes(found);
    bool raw = false, flushed = false;
    waited why = waited::key;
    // poll, not a blocking read: a read is resumed after a signal whose
    // handler asks for that (a resize), and the wait must wake for it; a
    // stop signal that lands just before poll() is seen within its 100 ms.
    for (;;) {
        if (stop_signal()) {
            why = waited::stop;
            break;
        }
        if (!foreground()) {
            why = waited::away;
            break;
        }
        if (!raw) {
            tcsetattr(in, TCSANOW, &raw_modes);
            if (!flushed)
                tcflush(in, TCIFLUSH);
            raw = flushed = true;
        }
        struct pollfd p = {in, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0) {
            char c;
            ssize_t n = ::read(in, &c, 1);
            if (n >= 0 || (errno != EINTR && errno != EAGAIN))
                break;   // the key, or a terminal gone
        }
        if (suspend_pending()) {
            // The modes as found, then the stop; the terminal is taken
            // again (or not: in the background), and its modes are those
            // of now.
            put_back(found, raw_modes);
            raw = false;
            check_suspend();
            if (tcgetattr(in, &found) != 0)
                return waited::key;
            raw_modes = key_modes(found);
            continue;
        }
        if (between)
            between(context);
    }
    if (raw)
        put_back(found, raw_modes);
    return why;
}

} // namespace lexmill::console
