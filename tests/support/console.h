// Test support: a console whose bytes are captured, for driving the
// console, the panel and the trap in-process.
//
//   lxtest::captured_console cc(lxtest::captured_console::mode::terminal, 25, 3, 1);  // R, row, col
//   lxtest::captured_console small(25, 3, 1, 15, 60);   // on a 60 x 15 terminal
//   lexmill::console::panel pn(cc.con(), base_row);
//   pn.draw_panel();
//   cc.con().present();
//   term.feed(cc.fresh());          // bytes written since the last fresh()
//   cc.bytes();                     // every byte written so far
//   cc.con().view();                // the screen model
//
// step_clock() and still_clock() are clocks for console::set_clock(): the
// first moves on by a whole frame interval (one second) at every call, so a
// frame is due at every check; the second never moves, so no frame is ever
// due until something presents.
#pragma once

#include "console/console.h"
#include "console/terminal_console.h"

#include <memory>
#include <string>

namespace lxtest {

class captured_console {
public:
    using mode = lexmill::console::back_end;
    captured_console(mode m, int rows = 25, int row = 1, int col = 1);
    // The terminal back end on a terminal of term_rows x term_cols, which
    // shows a view of the model (row, col: the terminal's cursor).
    captured_console(int rows, int row, int col, int term_rows, int term_cols);

    lexmill::console::console& con() { return *console; }
    // The terminal back end's own operations (a console made with
    // mode::terminal).
    lexmill::console::terminal_console& terminal();
    const std::string& bytes() const { return out->text; }
    std::string fresh();

private:
    lexmill::console::string_output* out;   // owned by the console
    std::unique_ptr<lexmill::console::console> console;
    std::size_t taken = 0;
};

long long step_clock();
long long still_clock();

} // namespace lxtest
