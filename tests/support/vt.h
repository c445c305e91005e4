// Test support: a tiny terminal emulator for what the console's painter
// writes, and UTF-8 to code page 437 decoding.
//
// The vt understands exactly these and flags everything else in errors():
//   ESC [ row ; col H   cursor position (missing numbers are 1; clamped)
//   ESC [ H ESC [ 2 J   home; clear the whole screen (the cursor stays)
//   ESC [ J, ESC [ K    erase from the cursor to the end of the screen, of
//                       the row (the cursor stays)
//   ESC [ 1 ; N r       scrolling region 1..N; ESC [ r the whole screen;
//                       setting the region homes the cursor
//   ESC [ ? 25 l / h    hide / show the cursor
//   ESC 7, ESC 8        save the cursor, put it back where it was saved
//                       (row 1, column 1 when nothing was saved)
//   LF                  down one row; on the region's bottom row the region
//                       scrolls up (column unchanged)
//   CR                  to column 1
//   UTF-8 glyphs        the code page 437 byte of the glyph is put at the
//                       cursor (a glyph without one: character_cell of it);
//                       after the last column the cursor stays there with a
//                       pending wrap, and the next glyph goes to column 1 of
//                       the next row (scrolling at the region's bottom). A
//                       wide glyph (two cells, as the C library's wcwidth
//                       in C.UTF-8 says) takes the cell after it too
//                       (wide_tail), and starts on the next row when only
//                       the last column is left; writing over either half
//                       of one blanks the other, as terminals do. A
//                       zero-width or unprintable glyph is an error.
// Cells start as vt::untouched (what the terminal showed before); set_row()
// fills a row with earlier contents. The glyph table here is written out
// from code page 437 itself, independently of the program's table; a blank
// decodes to 0x20 (the program shows byte 0x00 as a blank too, so
// compare_screen treats model byte 0x00 as 0x20).
#pragma once

#include "console/screen.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace lxtest {

// The code page 437 byte of a Unicode code point, if it has one (U+0020 gives 0x20).
std::optional<std::uint8_t> cp437_of(char32_t cp);
// The Unicode code point of a code page 437 byte (0x00 gives U+0020).
char32_t unicode_of(std::uint8_t b);
// A UTF-8 text as code page 437 bytes; a sequence that is not UTF-8 or has
// no code page 437 byte becomes '?' and sets *ok to false.
std::string to_cp437(std::string_view utf8, bool* ok = nullptr);
// Code page 437 bytes as UTF-8 (independent of the program's table).
std::string to_utf8(std::string_view cp437);

class vt {
public:
    static constexpr int untouched = -1;
    static constexpr int wide_tail = -2;   // the second cell of a wide glyph
    // The cell of a glyph that has no code page 437 byte.
    static constexpr int character_cell(char32_t cp) { return 0x100 + int(cp); }

    explicit vt(int rows = 25, int cols = 80);

    void feed(std::string_view bytes);

    int rows() const { return n_rows; }
    int cols() const { return n_cols; }
    // The code page 437 byte shown in a cell (1-based), or untouched.
    int cell(int row, int col) const { return cells[index(row, col)]; }
    // A row as bytes, untouched cells shown as `shown`; a glyph without a
    // code page 437 byte, and the second cell of a wide one, as '?'.
    std::string row_text(int row, char shown = '\0') const;
    // A row as UTF-8, each cell its glyph (a wide one once), untouched
    // cells as blanks, the blanks at its end cut.
    std::string row_utf8(int row) const;
    // Earlier contents of a row (code page 437 bytes, padded with blanks).
    void set_row(int row, std::string_view bytes);

    int row() const { return cur_row; }
    int col() const { return cur_col; }
    bool wrap_pending() const { return pending; }
    bool cursor_visible() const { return visible; }
    int region_top() const { return top; }
    int region_bottom() const { return bottom; }

    // What the vt did not understand, in order (empty when all was understood).
    const std::vector<std::string>& errors() const { return problems; }

private:
    std::size_t index(int row, int col) const { return std::size_t(row - 1) * std::size_t(n_cols) + std::size_t(col - 1); }
    void linefeed();
    void scroll_up();
    void glyph(int cell, int cells = 1);
    void put_cell(int row, int col, int value);
    void control(std::string_view seq);

    int n_rows, n_cols;
    std::vector<int> cells;
    int cur_row = 1, cur_col = 1;
    bool pending = false;
    bool visible = true;
    std::tuple<int, int, bool> saved = {1, 1, false};
    int top = 1, bottom;
    std::string partial;   // an unfinished escape sequence or UTF-8 glyph
    std::vector<std::string> problems;
};

// Compares the emulated terminal with the model: every known cell of the
// model, and the cursor (the model's column 81 is the terminal's 80).
// Returns "" when they agree, else a description of the first differences.
std::string compare_screen(const vt& term, const lexmill::console::screen& model);
// The same for a terminal that shows a view of the model
// (console/painter.h): its row t is the model's row t + offset, and it
// shows its first columns (at most 80). Only the cells in view are
// compared, and the cursor when the model's is in view (on the last
// column in view when the model's is beyond it). A wide character whose
// first half is on the last column in view shows as a blank there.
std::string compare_view(const vt& term, const lexmill::console::screen& model, int offset);

// The number of cells of a character as the C library's wcwidth gives it
// in C.UTF-8 (-1 when that locale is missing).
int wcwidth_utf8(char32_t cp);

} // namespace lxtest
