// Turns the screen model into the escape sequences that bring a terminal
// up to date: pending scrolls of the region, then the cells that differ
// from what the terminal is known to show. Cells the program never wrote
// are never painted, so the shell's lines above the panel stay as they are.
// The terminal back end (console/terminal_console.h) paints through it; a
// new terminal sequence goes here (and into the test support's emulator,
// tests/support/vt.h).
#pragma once

#include "console/screen.h"

#include <string>
#include <string_view>
#include <vector>

namespace lexmill::console {

class painter {
public:
    explicit painter(int rows);

    // The sequences that set up the terminal for a run: the scrolling
    // region 1..R-1 and a hidden cursor.
    std::string setup() const;
    // Appends to out what brings the terminal from its last painted state
    // to the model's state. The terminal's cursor is left where the model's
    // cursor is (on column 80 when the model's is beyond the last column).
    void paint(screen& model, std::string& out);
    // Forgets what the terminal shows, so that the next paint writes every
    // cell the program has written.
    void forget();
    // Appends what blanks the whole terminal, whatever its size, leaving
    // its scrollback alone: after a resize it may show anything, anywhere.
    // The next paint writes every cell the program has written.
    void wipe(std::string& out);
    // The sequences that give the terminal back: whole-screen scrolling,
    // the visible cursor, at row, col (the model's cursor, or the row
    // below the panel; a column beyond the last is the last).
    std::string restore(int row, int col) const;
    // The same where the shell has taken the terminal already: its cursor
    // is left where it is (saved and restored around the region's reset).
    std::string release() const;
    // The same for a terminal smaller than the model, on which the model's
    // cells mean nothing: the cursor goes to a new line at the bottom of
    // its rows (term_rows), below everything the terminal shows, and the
    // lines (whole text lines, each ending in CR LF) are written there.
    std::string restore_below(int term_rows, std::string_view lines) const;

private:
    void move_to(int row, int col, std::string& out);

    int n_rows;
    std::vector<std::uint8_t> shown;       // what the terminal shows
    std::vector<std::uint8_t> shown_known;  // whether we know it
    int term_row = 0, term_col = 0;          // the terminal's cursor; 0: unknown
};

} // namespace lexmill::console
