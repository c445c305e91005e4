// Test support: a program in a real terminal, a detached tmux pane on a
// private server (tmux -L with a name unique to this process and pane, so
// tests can run in parallel).
//
//   LXTEST_REQUIRE_TMUX();                        // GTEST_SKIP when tmux is missing
//   lxtest::tmux_pane pane(80, 25, "sh", tmp.path(), {"PATH=..."});
//   pane.type_line("lexmill");                     // literal text, then Enter
//   ASSERT_TRUE(pane.wait_for([&] { return pane.contains("$ "); }));
//   std::vector<std::string> rows = pane.screen(); // code page 437, rows x cols
//   auto c = pane.cursor();                       // 1-based row, col; visible
//   pane.resize(60, 15);                          // the program gets SIGWINCH
//
// The command runs through the shell in dir, with env ("NAME=VALUE") added
// to the pane's environment. wait_for() polls (every 20 ms) until the
// condition holds or the timeout passes and tells which. The server is
// killed, and its socket removed, when the object goes away. A failing tmux
// command throws std::runtime_error with its stderr. The pane's shell may
// reset PATH: put what the command needs in it explicitly (for sh, in the
// file named by ENV).
#pragma once

#include "support/run.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lxtest {

class tmux_pane {
public:
    // "" when tmux can be used, else why not.
    static std::string unavailable();

    tmux_pane(int cols, int rows, const std::string& command, const std::filesystem::path& dir,
             const std::vector<std::string>& env = {});
    ~tmux_pane();
    tmux_pane(const tmux_pane&) = delete;
    tmux_pane& operator=(const tmux_pane&) = delete;

    // tmux key names: "Enter", "C-c", "Up", ...
    void send_keys(const std::vector<std::string>& keys);
    // Literal text, no key names.
    void type(const std::string& text);
    void type_line(const std::string& text);

    // capture-pane -p (with -e: with the escape sequences of attributes), as
    // tmux gives it: UTF-8, trailing blanks cut.
    std::string capture(bool escapes = false);
    // Everything the pane has shown, its history included, each wrapped line
    // joined into one (capture-pane -p -J -S -), as code page 437 bytes,
    // each line ending in LF.
    std::string history();
    // The visible rows decoded to code page 437 bytes, each padded with
    // blanks to the pane's width; a glyph without a code page 437 byte is '?'.
    std::vector<std::string> screen();
    // Whether some visible row contains the text (code page 437 bytes).
    bool contains(const std::string& text);

    struct cursor_state {
        int row, col;   // 1-based
        bool visible;
    };
    cursor_state cursor();

    bool wait_for(const std::function<bool()>& condition, int timeout_ms = 20000);

    // Gives the pane a new size, as a window resized by its user: tmux
    // rewraps and moves what it shows, and the program in it gets SIGWINCH.
    void resize(int new_cols, int new_rows);

    // Kills the server now (also done by the destructor).
    void kill();

    int width() const { return cols; }
    int height() const { return rows; }

private:
    run_result tmux(std::vector<std::string> args, bool check = true);

    std::string socket;
    std::string socket_path;
    int cols, rows;
    bool live = false;
};

} // namespace lxtest

#define LXTEST_REQUIRE_TMUX()                                                   \
    do {                                                                        \
        if (std::string why = ::lxtest::tmux_pane::unavailable(); !why.empty())  \
            GTEST_SKIP() << why;                                                \
    } while (0)
