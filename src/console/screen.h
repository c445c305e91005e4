// The screen model: R rows of 80 cells and a cursor, with the placement,
// line-break and scrolling rules of the console. Rows 1..R-1 scroll; row R
// is outside the scrolling region. The model knows which cells it has
// written ("known"); the others still show whatever the terminal showed
// before the program started. A cell holds a byte, shown as its code page
// 437 glyph, or a character of a name placed by place_characters (on a
// UTF-8 terminal, console/utf8_text.h); a wide character takes two cells.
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
    // Places the characters of a text (console/utf8_text.h: characters_of)
    // at the cursor, each in its cells, by the same rules; a wide one that
    // would start on column 80 starts on the next row, column 80 blanked.
    // A text that is not one of characters is placed as bytes.
    void place_characters(std::string_view text);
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

    // The byte of a cell; for a cell that holds a character, '?'.
    std::uint8_t cell(int row, int col) const { return cells[index(row, col)]; }
    // The character a cell holds: 0 for a byte's glyph; wide_tail for the
    // second cell of a wide character.
    char32_t character(int row, int col) const { return chars.empty() ? 0 : chars[index(row, col)]; }
    static constexpr char32_t wide_tail = 0x110000;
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
    // Before cells [at, at + n) of one row are written: the other half of
    // a wide character cut by them is blanked, and the cells hold no
    // character.
    void unchar(std::size_t at, std::size_t n);

    int n_rows;
    int cur_row, cur_col;
    std::vector<std::uint8_t> cells;
    std::vector<std::uint8_t> is_known;
    std::vector<char32_t> chars;   // empty until a character is placed
    int scrolls = 0;
    bool cleared = false;
};

} // namespace lexmill::console
