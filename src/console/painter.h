// Turns the screen model into the escape sequences that bring a terminal
// up to date: pending scrolls of the region, then the cells that differ
// from what the terminal is known to show. Cells the program never wrote
// are never painted, so the shell's lines above the panel stay as they are.
// The terminal back end (console/terminal_console.h) paints through it; a
// new terminal sequence goes here (and into the test support's emulator,
// tests/support/vt.h).
//
// The terminal shows a view of the model: its row t is the model's row
// t + offset, and it shows as many rows and (of the 80) columns as it
// has; the rest of the model is clipped. On a terminal at least as large
// as the model the view is the whole model on its top rows (offset 0), or
// on its bottom rows (a negative offset, for a terminal taller than the
// model). The scrolling region is the model's rows 1..R-1 as far as they
// are in view.
#pragma once

#include "console/screen.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lexmill::console {

class painter {
public:
    // The model's rows; the view is all of them, on a terminal of that size.
    explicit painter(int rows);

    // The view: the terminal's row t shows the model's row t + offset; the
    // terminal has rows x cols. Forgets what the terminal shows.
    void set_view(int offset, int rows, int cols);
    int offset() const { return off; }
    // Where a cell of the model is on the terminal: its row clamped to the
    // terminal's, its column to the last one in view.
    int terminal_row(int model_row) const;
    int terminal_col(int model_col) const;

    // The sequences that set up the terminal for a run: the scrolling
    // region (the model's 1..R-1 in view) and a hidden cursor.
    std::string setup() const;
    // Appends to out what brings the terminal from its last painted state
    // to the model's state. The terminal's cursor is left where the model's
    // cursor is (on the last column in view when the model's is beyond it)
    // when that is in view.
    void paint(screen& model, std::string& out);
    // Forgets what the terminal shows, so that the next paint writes every
    // cell the program has written.
    void forget();
    // Appends what blanks the whole terminal, whatever its size, leaving
    // its scrollback alone: after a resize it may show anything, anywhere.
    // The next paint writes every cell the program has written.
    void wipe(std::string& out);
    // The sequences that give the terminal back: whole-screen scrolling,
    // the visible cursor, at the model's row, col (the model's cursor, or
    // the row below the panel), as terminal_row and terminal_col place it.
    std::string restore(int row, int col) const;
    // The same where the shell has taken the terminal already: its cursor
    // is left where it is (saved and restored around the region's reset).
    std::string release() const;
    // The same for a screen that the view clips, to be read whole: from
    // the model's row `row` (on the terminal, or its first row), the
    // terminal is blanked and the lines (whole text lines, each ending in
    // CR LF) are written there, wrapped by the terminal, the cursor below
    // them.
    std::string restore_as_lines(int row, std::string_view lines) const;

private:
    void move_to(int row, int col, std::string& out);
    bool in_view(int row, int col) const
    {
        return row - off >= 1 && row - off <= vis_rows && col <= vis_cols;
    }

    int n_rows;
    int off = 0, vis_rows, vis_cols = width;   // the view
    std::vector<std::uint32_t> shown;       // what the terminal shows: a cell's byte, or 0x100 + its character
    std::vector<std::uint8_t> shown_known;  // whether we know it
    int term_row = 0, term_col = 0;          // the terminal's cursor, as the model's row and column; 0: unknown
};

} // namespace lexmill::console
