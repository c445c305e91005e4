// A program in a tmux pane (support/tmux.h).
#include "support/tmux.h"

#include "support/vt.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <time.h>
#include <unistd.h>

namespace lxtest {

namespace {


// Keeps tmux from thinking it runs nested, and its output UTF-8.
const std::vector<std::string> tmux_env = {"TMUX", "TMUX_PANE", "LC_ALL=C.UTF-8"};

} // namespace

std::string tmux_pane::unavailable()
{
    run_result r = run("tmux", {.args = {"-V"}, .env = tmux_env, .timeout_ms = 10000});
    // run() reports 127 when the program could not be started.
    if (r.status == 127)
        return "tmux is not installed";
    if (r.status != 0)
        return "tmux -V failed: " + r.err;
    return "";
}

tmux_pane::tmux_pane(int cols, int rows, const std::string& command, const std::filesystem::path& dir,
                   const std::vector<std::string>& env)
    : cols(cols), rows(rows)
{
    static std::atomic<int> counter{0};
    // The pid separates test processes that run in parallel, the counter the panes within one
    // process.
    socket = "lexmill-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::vector<std::string> args = {"new-session", "-d", "-s", "t", "-x", std::to_string(cols),
                                     "-y", std::to_string(rows), "-c", dir.string()};
    for (const std::string& e : env) {
        args.push_back("-e");
        args.push_back(e);
    }
    args.push_back(command);
    // kill() does nothing while live is false, so this is set before the size check below, which
    // may call it.
    live = true;
    tmux(args);
    run_result info = tmux({"display-message", "-p", "-t", "t", "#{pane_width}x#{pane_height} #{socket_path}"});
    std::string size = info.out.substr(0, info.out.find(' '));
    // The reply has the form "80x25 /path\n". Beyond the size there are a blank and a line feed,
    // so the path starts at size.size() + 1 and is size.size() + 2 shorter than the whole reply.
    if (info.out.size() > size.size() + 2)
        socket_path = info.out.substr(size.size() + 1, info.out.size() - size.size() - 2);
    if (size != std::to_string(cols) + "x" + std::to_string(rows)) {
        // The destructor does not run for an object whose constructor throws, so the server has to
        // be stopped here.
        kill();
        throw std::runtime_error("tmux pane has size " + info.out);
    }
}

tmux_pane::~tmux_pane()
{
    kill();
}

void tmux_pane::kill()
{
    if (!live)
        return;
    // Cleared first, so that a second call, such as the destructor's after an explicit kill(),
    // returns at once. The command's failure is ignored, because the server may already be gone.
    live = false;
    tmux({"kill-server"}, false);
    // The server leaves its socket behind.
    if (!socket_path.empty())
        unlink(socket_path.c_str());
}

run_result tmux_pane::tmux(std::vector<std::string> args, bool check)
{
    // Five arguments go in front, which makes args[5] the tmux command named in the error below.
    // The empty configuration file keeps the user's own settings from changing the pane.
    args.insert(args.begin(), {"-u", "-L", socket, "-f", "/dev/null"});
    run_result r = run("tmux", {.args = args, .env = tmux_env, .timeout_ms = 20000});
    if (check && (r.status != 0 || r.timed_out))
        throw std::runtime_error("tmux " + args[5] + " failed (" + std::to_string(r.status) + "): " + r.err);
    return r;
}

void tmux_pane::send_keys(const std::vector<std::string>& keys)
{
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
}

void tmux_pane::type(const std::string& text)
{
    // With -l the text "Enter" is typed as five letters instead of pressing the key.
    tmux({"send-keys", "-t", "t", "-l", text});
}

void tmux_pane::type_line(const std::string& text)
{
    type(text);
    send_keys({"Enter"});
}

std::string tmux_pane::capture(bool escapes)
{
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
    if (escapes)
        args.push_back("-e");
    return tmux(args).out;
}

std::string tmux_pane::history()
{
    std::string text = tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}).out;
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a line feed ends at the end of the text, and it gets none in the
        // result either.
        std::size_t end = std::min(text.find('\n', start), text.size());
        out += to_cp437(std::string_view(text).substr(start, end - start));
        if (end < text.size())
            out += '\n';
        start = end + 1;
    }
    return out;
}

std::vector<std::string> tmux_pane::screen()
{
    std::string text = capture();
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size() && int(out.size()) < rows) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Converted before the padding below, so that the width is counted in glyphs of one byte
        // each and not in UTF-8 bytes.
        out.push_back(to_cp437(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    // Rows missing from the capture become blank ones, so callers can index each row and column of
    // the pane.
    out.resize(std::size_t(rows));
    for (std::string& line : out)
        line.resize(std::size_t(cols), ' ');
    return out;
}

bool tmux_pane::contains(const std::string& text)
{
    for (const std::string& line : screen())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

tmux_pane::cursor_state tmux_pane::cursor()
{
    std::string out = tmux({"display-message", "-p", "-t", "t", "#{cursor_x},#{cursor_y} #{cursor_flag}"}).out;
    int x = 0, y = 0, flag = 0;
    if (std::sscanf(out.c_str(), "%d,%d %d", &x, &y, &flag) != 3)
        throw std::runtime_error("unexpected cursor report: " + out);
    // tmux counts from 0: a report of "0,24 1" becomes row 25, column 1, visible.
    return {y + 1, x + 1, flag != 0};
}

void tmux_pane::resize(int new_cols, int new_rows)
{
    tmux({"resize-window", "-t", "t", "-x", std::to_string(new_cols), "-y", std::to_string(new_rows)});
    // Stored only once tmux has accepted the resize, since a failure throws above; screen() cuts
    // and pads by these values.
    cols = new_cols;
    rows = new_rows;
}

bool tmux_pane::wait_for(const std::function<bool()>& condition, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        // Tested before the clock, so the condition is tried at least once even with a timeout of
        // 0, and once more after the last pause. A condition that calls tmux itself can make the
        // wait longer than timeout_ms.
        if (condition())
            return true;
        if (now_ms() >= deadline)
            return false;
        struct timespec pause = {0, 20'000'000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace lxtest
