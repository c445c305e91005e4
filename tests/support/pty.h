// Test support: a program on a pseudo-terminal of our own, with every byte
// it writes to the terminal captured raw.
//
//   auto r = lxtest::run_on_pty({.args = {"*.txt", "all.txt"}, .cwd = tmp.path()});
//   r.bytes          // everything written to the terminal, as written
//   r.status         // exit status; -1 when ended by a signal (r.signal)
//   r.echo, r.icanon // the terminal's modes after the program ended
//
// pty_options fields (all optional):
//   args, cwd, env   as for lxtest::run (env: "NAME=VALUE" sets, "NAME" removes)
//   rows, cols       the terminal's size (80 x 25)
//   reply            what the terminal answers to ESC [ 6 n, the cursor
//                    position query ("\x1b[25;1R"); empty: never answered
//   raw_output        output processing off (no LF -> CR LF), so that the
//                    bytes are exactly what the program wrote
//   stdin_null        standard input is /dev/null instead of the terminal
//   stdout_pipe       standard output is a pipe (r.out) instead of the terminal
//   stdout_file       standard output is this file (created or truncated) instead
//   stderr_terminal   standard error is the terminal instead of a pipe
//   controlling      the terminal is the program's controlling terminal
//                    (reachable as /dev/tty); false: a new session without one
//   limits           resource limits set in the child, as for lxtest::run
//   user             when set, the child runs as this user id (group the
//                    same, no supplementary groups); needs root
//   program          what is run (default: the built lexmill)
//   keys             when the captured bytes first contain `when`, `send` is
//                    typed on the terminal (each pair once, in order)
//   typist           called with every byte captured so far, after each
//                    read; what it returns is typed on the terminal at once
//   press            a key press that is sure to reach a program that
//                    discards keys typed ahead of its wait: `after_ms` after
//                    the captured bytes first contain `when`, `send` is typed,
//                    and again every 100 ms until the program ends
//                    (r.presses counts them)
//   watch            called with every byte captured so far, after each read
//   started          called with the program's pid once it is started (on
//                    the calling thread, before anything is read)
//   hang_up_when       asked every 20 ms; once true, the terminal is hung up
//                    (its master side closed: the program, which leads the
//                    terminal's session, gets SIGHUP, and its terminal is gone)
//   timeout_ms        the program is killed with SIGKILL after this long
//
// Standard error goes to a pipe (r.err), not to the terminal, unless
// stderr_terminal.
#pragma once

#include "support/run.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <string>
#include <utility>
#include <vector>

namespace lxtest {

struct pty_options {
    std::vector<std::string> args = {};
    std::filesystem::path cwd = {};
    std::vector<std::string> env = {};
    int rows = 25;
    int cols = 80;
    std::string reply = "\x1b[25;1R";
    bool raw_output = false;
    bool stdin_null = false;
    bool stdout_pipe = false;
    std::filesystem::path stdout_file = {};
    bool stderr_terminal = false;
    bool controlling = true;
    std::vector<rlimit_option> limits = {};
    std::optional<uid_t> user = {};
    std::string program = {};
    std::vector<std::pair<std::string, std::string>> keys = {};
    std::function<std::string(const std::string&)> typist = {};
    struct key_press {
        std::string when;
        std::string send;
        int after_ms = 0;
    };
    std::optional<key_press> press = {};
    std::function<void(const std::string&)> watch = {};
    std::function<void(pid_t)> started = {};
    std::function<bool()> hang_up_when = {};
    int timeout_ms = 60000;
};

struct pty_result {
    std::string bytes;
    std::string out;      // standard output, with stdout_pipe
    std::string err;
    int status = -1;
    int signal = 0;
    bool timed_out = false;
    int queries = 0;      // ESC [ 6 n seen
    bool echo = false;    // ECHO set on the terminal afterwards
    bool icanon = false;  // ICANON set on the terminal afterwards
    bool hung_up = false;  // hang_up_when came true
    int presses = 0;       // how often `press` was typed
};

pty_result run_on_pty(const pty_options& opts);

// The bytes with every cursor position query (ESC [ 6 n) taken out.
std::string without_queries(std::string bytes);

// The escape sequences in bytes that the console's painter never writes:
// anything but ESC [ r ; c H, ESC [ H, ESC [ H ESC [ 2 J (a clear is never
// written alone), ESC [ J, ESC [ K (after a resize, and for a region of one
// row), ESC [ top ; bottom r, ESC [ r, ESC [ ? 25 l / h, ESC [ 6 n and
// ESC 7 / ESC 8, each escaped for a message.
// Also every control byte other than LF, CR and ESC.
std::vector<std::string> foreign_sequences(const std::string& bytes);

} // namespace lxtest
