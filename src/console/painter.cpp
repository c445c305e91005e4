// The painter (console/painter.h): the sequences that bring a terminal
// from what it is known to show to what the screen model holds.
#include "console/painter.h"

#include "console/cp437.h"
#include "console/number_text.h"
#include "console/utf8_text.h"

#include <algorithm>
#include <cstring>

namespace lexmill::console {

namespace {

constexpr std::uint32_t blank = ' ';

std::uint32_t value_of(const screen& model, int row, int col)
{
    char32_t ch = model.character(row, col);
    return ch ? 0x100 + std::uint32_t(ch) : model.cell(row, col);
}

} // namespace

painter::painter(int rows)
    : n_rows(rows), vis_rows(rows), shown(std::size_t(rows) * width, blank),
      shown_known(std::size_t(rows) * width, 0)
{
}

void painter::set_view(int offset, int rows, int cols)
{
    off = offset;
    vis_rows = std::max(rows, 1);
    vis_cols = std::clamp(cols, 1, width);
    forget();
}

int painter::terminal_row(int model_row) const
{
    return std::clamp(model_row - off, 1, vis_rows);
}

int painter::terminal_col(int model_col) const
{
    return std::clamp(model_col, 1, vis_cols);
}

std::string painter::setup() const
{
    // The model's rows 1..R-1, as far as the terminal shows them.
    int top = std::max(1, 1 - off), bottom = std::min(vis_rows, n_rows - 1 - off);
    std::string out = "\x1b[";
    if (bottom > top) {
        append_number(out, top);
        out += ';';
        append_number(out, bottom);
    }
    out += "r\x1b[?25l";   // setting the region homes the cursor; paint moves it back
    return out;
}

void painter::move_to(int row, int col, std::string& out)
{
    if (row == term_row && col == term_col)
        return;
    out += "\x1b[";
    append_number(out, row - off);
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
        term_row = 1 + off;
        term_col = 1;
        std::fill(shown.begin(), shown.end(), blank);
        std::fill(shown_known.begin(), shown_known.end(), 1);
    }
    int scrolls = std::min(model.take_scrolls(), n_rows - 1);
    if (scrolls > 0) {
        // A line feed on the bottom row of the region scrolls the region:
        // the part of rows 1..R-1 in view.
        int top = std::max(1, 1 - off), bottom = std::min(vis_rows, n_rows - 1 - off);
        int height = bottom - top + 1;
        int fed = std::clamp(scrolls, 0, std::max(height, 0));
        if (height >= 2) {
            move_to(bottom + off, 1, out);
            out.append(std::size_t(fed), '\n');
        } else if (height == 1) {
            // A region of one row cannot be set: its row is blanked.
            move_to(bottom + off, 1, out);
            out += "\x1b[K";
        }
        std::size_t region = std::size_t(n_rows - 1) * width;
        std::size_t moved = region - std::size_t(scrolls) * width;
        std::memmove(&shown[0], &shown[std::size_t(scrolls) * width], moved * sizeof shown[0]);
        std::memmove(&shown_known[0], &shown_known[std::size_t(scrolls) * width], moved);
        std::fill(shown.begin() + std::ptrdiff_t(moved), shown.begin() + std::ptrdiff_t(region), blank);
        std::fill(shown_known.begin() + std::ptrdiff_t(moved), shown_known.begin() + std::ptrdiff_t(region), 1);
        // The rows that came into view from below are blank on the terminal.
        std::size_t from = std::size_t(bottom + off - fed) * width, to = std::size_t(bottom + off) * width;
        std::fill(shown.begin() + std::ptrdiff_t(from), shown.begin() + std::ptrdiff_t(to), blank);
        std::fill(shown_known.begin() + std::ptrdiff_t(from), shown_known.begin() + std::ptrdiff_t(to), 1);
    }
    for (int r = std::max(1, 1 + off); r <= std::min(n_rows, vis_rows + off); ++r) {
        for (int c = 1; c <= vis_cols; ++c) {
            std::size_t i = std::size_t(r - 1) * width + (c - 1);
            if (!model.known(r, c))
                continue;
            std::uint32_t v = value_of(model, r, c);
            if (shown_known[i] && shown[i] == v)
                continue;
            char32_t ch = model.character(r, c);
            shown[i] = v;
            shown_known[i] = 1;
            if (ch == screen::wide_tail)
                continue;   // its first half covers it
            move_to(r, c, out);
            bool wide = ch && c < width && model.character(r, c + 1) == screen::wide_tail;
            int next = c + 1;
            if (!ch) {
                out += cp437_utf8[model.cell(r, c)];
            } else if (wide && c == vis_cols) {
                out += ' ';   // no room for it in view
            } else {
                append_utf8(out, ch);
                if (wide) {
                    shown[i + 1] = value_of(model, r, c + 1);
                    shown_known[i + 1] = 1;
                    ++next;
                }
            }
            // After the last column the terminal's cursor stays there (pending wrap).
            term_col = next > vis_cols ? 0 : next;
        }
    }
    if (model.row() - off >= 1 && model.row() - off <= vis_rows)
        move_to(model.row(), std::min(model.col(), vis_cols), out);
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
    term_row = vis_rows >= 2 ? 2 + off : 0;
    term_col = vis_rows >= 2 ? 1 : 0;
    std::fill(shown.begin(), shown.end(), blank);
    std::fill(shown_known.begin(), shown_known.end(), 1);
}

std::string painter::restore(int row, int col) const
{
    // Resetting the region homes the cursor, so the cursor is placed after it.
    std::string out = "\x1b[r\x1b[";
    append_number(out, terminal_row(row));
    out += ';';
    append_number(out, terminal_col(col));
    out += "H\x1b[?25h";
    return out;
}

std::string painter::release() const
{
    return "\x1b" "7\x1b[r\x1b" "8\x1b[?25h";
}

std::string painter::restore_as_lines(int row, std::string_view lines) const
{
    std::string out = "\x1b[r";
    int at = terminal_row(row);
    if (at == 1) {
        // As in wipe: not erased from the home position, which a terminal
        // may keep in its scrollback.
        out += "\x1b[H\x1b[K\x1b[2;1H\x1b[J\x1b[H";
    } else {
        out += "\x1b[";
        append_number(out, at);
        out += ";1H\x1b[J";
    }
    out += lines;
    out += "\x1b[?25h";
    return out;
}

} // namespace lexmill::console
