// The POSIX terminal under the console (console/terminal.h): the probe of
// standard output, the size, the cursor query, echo and the key wait.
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

terminal_info probe_terminal()
{
    terminal_info t;
    if (!isatty(STDOUT_FILENO))
        return t;
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0)
        return t;
    int rows, cols;
    if (!terminal_size(STDOUT_FILENO, rows, cols))
        return t;
    t.rows = rows;
    t.cols = cols;
    // The panel and the cursor stay on rows 1 to R-1, and no row beyond
    // 255 can be moved to: on a taller terminal a run with the cursor low
    // down would fail.
    t.usable = t.cols >= width && t.rows >= 8 && t.rows <= 256;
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

tty::tty()
{
    if (isatty(STDIN_FILENO)) {
        in = STDIN_FILENO;
    } else {
        in = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        owned = in >= 0;
    }
    if (in >= 0 && tcgetattr(in, &original) == 0)
        saved = true;
}

tty::~tty()
{
    restore();
    if (owned)
        close(in);
}

bool tty::query_cursor(int& row, int& col, int timeout_ms)
{
    if (!saved)
        return false;
    struct termios raw = original;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in, TCSANOW, &raw) != 0)
        return false;
    static const char ask[] = "\x1b[6n";
    bool ok = lexmill::write_all(STDOUT_FILENO, ask, sizeof ask - 1, true, lexmill::waiter::console).err == 0;
    std::string reply;
    long long deadline = monotonic_ms() + timeout_ms;
    bool found = false;
    while (ok && !found) {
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
                    found = true;
                }
            }
        }
    }
    tcsetattr(in, TCSANOW, &original);
    return found;
}

void tty::no_echo()
{
    if (!saved)
        return;
    struct termios t = original;
    t.c_lflag &= ~ECHO;
    tcsetattr(in, TCSANOW, &t);
}

void tty::restore()
{
    if (!saved)
        return;
    // Given back even when the shell has taken the terminal already (the
    // run is suspended from a script: the script's shell stops at once, and
    // the shell sees the job stopped): from a background process group the
    // call would raise SIGTTOU and stop the run before it stops itself, and
    // the shell's fg would not wake it again.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    tcsetattr(in, TCSANOW, &original);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void tty::wait_key(void (*between)(void*), void* context)
{
    if (!saved)
        return;
    struct termios raw = original;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in, TCSANOW, &raw);
    tcflush(in, TCIFLUSH);
    // poll, not a blocking read: a read is resumed after a signal whose
    // handler asks for that (a resize), and the wait must wake for it; a
    // stop signal that lands just before poll() is seen within its 100 ms.
    while (!stop_signal()) {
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
        if (between)
            between(context);
    }
    tcsetattr(in, TCSANOW, &original);
}

} // namespace lexmill::console
