// The painter (console/painter.h): the sequences that bring a terminal
// from what it is known to show to what the screen model holds.
#include "console/painter.h"

#include "console/cp437.h"
#include "console/number_text.h"

#include <algorithm>
#include <cstring>

namespace lexmill::console {

painter::painter(int rows)
    : n_rows(rows), shown(std::size_t(rows) * width, ' '), shown_known(std::size_t(rows) * width, 0)
{
}

std::string painter::setup() const
{
    std::string out = "\x1b[1;";
    append_number(out, n_rows - 1);
    out += "r\x1b[?25l";   // setting the region homes the cursor; paint moves it back
    return out;
}

void painter::move_to(int row, int col, std::string& out)
{
    if (row == term_row && col == term_col)
        return;
    out += "\x1b[";
    append_number(out, row);
    out += ';';
    append_number(out, col);
    out += 'H';
    term_row = row;
    term_col = col;
}

void painter::paint(screen& model, std::string& out)
{
    if (model.take_cleared()) {
        out += "\x1b[H\x1b[2J";
        term_row = 1;
        term_col = 1;
        std::fill(shown.begin(), shown.end(), ' ');
        std::fill(shown_known.begin(), shown_known.end(), 1);
    }
    int scrolls = std::min(model.take_scrolls(), n_rows - 1);
    if (scrolls > 0) {
        // A line feed on the bottom row of the region scrolls the region.
        move_to(n_rows - 1, 1, out);
        out.append(std::size_t(scrolls), '\n');
        std::size_t region = std::size_t(n_rows - 1) * width;
        std::size_t moved = region - std::size_t(scrolls) * width;
        std::memmove(&shown[0], &shown[std::size_t(scrolls) * width], moved);
        std::memmove(&shown_known[0], &shown_known[std::size_t(scrolls) * width], moved);
        std::fill(shown.begin() + moved, shown.begin() + region, ' ');
        std::fill(shown_known.begin() + moved, shown_known.begin() + region, 1);
    }
    for (int r = 1; r <= n_rows; ++r) {
        for (int c = 1; c <= width; ++c) {
            std::size_t i = std::size_t(r - 1) * width + (c - 1);
            if (!model.known(r, c))
                continue;
            std::uint8_t b = model.cell(r, c);
            if (shown_known[i] && shown[i] == b)
                continue;
            move_to(r, c, out);
            out += cp437_utf8[b];
            shown[i] = b;
            shown_known[i] = 1;
            // After column 80 the terminal's cursor stays there (pending wrap).
            term_col = c == width ? 0 : c + 1;
        }
    }
    move_to(model.row(), std::min(model.col(), width), out);
}

void painter::forget()
{
    std::fill(shown_known.begin(), shown_known.end(), 0);
    term_row = term_col = 0;
}

void painter::wipe(std::string& out)
{
    // Row 1 by itself, then everything below row 1: a terminal may keep a
    // screen erased from the home position (ESC [ 2 J, ESC [ J) in its
    // scrollback, and a resize can come many times a second.
    out += "\x1b[H\x1b[K\x1b[2;1H\x1b[J";
    term_row = 2;
    term_col = 1;
    std::fill(shown.begin(), shown.end(), ' ');
    std::fill(shown_known.begin(), shown_known.end(), 1);
}

std::string painter::restore(int row, int col) const
{
    // Resetting the region homes the cursor, so the cursor is placed after it.
    std::string out = "\x1b[r\x1b[";
    append_number(out, row);
    out += ';';
    append_number(out, std::min(col, width));
    out += "H\x1b[?25h";
    return out;
}

std::string painter::release() const
{
    return "\x1b" "7\x1b[r\x1b" "8\x1b[?25h";
}

std::string painter::restore_below(int term_rows, std::string_view lines) const
{
    std::string out = "\x1b[r\x1b[";
    append_number(out, std::max(term_rows, 1));
    out += ";1H\n";   // a line feed on the bottom row scrolls the whole screen
    out += lines;
    out += "\x1b[?25h";
    return out;
}

} // namespace lexmill::console
