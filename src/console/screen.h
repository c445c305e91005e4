// The screen model: R rows of 80 one-byte cells and a cursor, with the
// placement, line-break and scrolling rules of the console. Rows 1..R-1
// scroll; row R is outside the scrolling region. The model knows which
// cells it has written ("known"); the others still show whatever the
// terminal showed before the program started.
#pragma once

#include "console/fit.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace lexmill::console {

class screen {
public:
    // rows: R (at least 2); the cursor starts at row, col (col 1..81).
    screen(int rows, int row, int col);

    int rows() const { return n_rows; }
    int row() const { return cur_row; }
    int col() const { return cur_col; }          // 81: beyond the last column
    void set_cursor(int row, int col) { cur_row = row; cur_col = col; }

    // Places the bytes at the cursor, one after another; a byte that comes
    // while the cursor is beyond the last column first makes a line break.
    void place(std::string_view bytes);
    void line_break();
    // Scrolls the region up one row; the cursor does not move.
    void scroll() { scroll_region(); }
    // Blanks every cell and puts the cursor at row 1, column 1.
    void clear();
    // The row a line break would move the cursor to, without moving it.
    int next_row() const;
    // Row `from` of another screen (its cells, and which of them are
    // known) as row `to` of this one.
    void copy_row(const screen& other, int from, int to);

    std::uint8_t cell(int row, int col) const { return cells[index(row, col)]; }
    bool known(int row, int col) const { return is_known[index(row, col)]; }
    std::string_view row_text(int row) const
    {
        return {reinterpret_cast<const char*>(&cells[index(row, 1)]), width};
    }

    // Scrolls of the region since the painter last took them.
    int take_scrolls() { int n = scrolls; scrolls = 0; return n; }
    // Whether the whole screen was cleared since the painter last looked
    // (scrolls before the clear no longer matter then).
    bool take_cleared() { bool c = cleared; cleared = false; return c; }

private:
    std::size_t index(int row, int col) const { return std::size_t(row - 1) * width + (col - 1); }
    void scroll_region();

    int n_rows;
    int cur_row, cur_col;
    std::vector<std::uint8_t> cells;
    std::vector<std::uint8_t> is_known;
    int scrolls = 0;
    bool cleared = false;
};

} // namespace lexmill::console
