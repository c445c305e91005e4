#include "console/painter.h"

#include "console/cp437.h"

#include <algorithm>
#include <cstring>

namespace lexmill::console {

namespace {

void appendnum(std::string& out, int n)
{
    char buf[12];
    int i = sizeof buf;
    do {
        buf[--i] = char('0' + n % 10);
        n /= 10;
    } while (n);
    out.append(buf + i, sizeof buf - i);
}

} // namespace

painter::painter(int rows)
    : nrows(rows), shown(std::size_t(rows) * width, ' '), shownknown(std::size_t(rows) * width, 0)
{
}

std::string painter::setup() const
{
    std::string out = "\x1b[1;";
    appendnum(out, nrows - 1);
    out += "r\x1b[?25l";   // setting the region homes the cursor; paint moves it back
    return out;
}

void painter::moveto(int row, int col, std::string& out)
{
    if (row == termrow && col == termcol)
        return;
    out += "\x1b[";
    appendnum(out, row);
    out += ';';
    appendnum(out, col);
    out += 'H';
    termrow = row;
    termcol = col;
}

void painter::paint(screen& model, std::string& out)
{
    if (model.takecleared()) {
        out += "\x1b[H\x1b[2J";
        termrow = 1;
        termcol = 1;
        std::fill(shown.begin(), shown.end(), ' ');
        std::fill(shownknown.begin(), shownknown.end(), 1);
    }
    int scrolls = std::min(model.takescrolls(), nrows - 1);
    if (scrolls > 0) {
        // A line feed on the bottom row of the region scrolls the region.
        moveto(nrows - 1, 1, out);
        out.append(std::size_t(scrolls), '\n');
        std::size_t region = std::size_t(nrows - 1) * width;
        std::size_t moved = region - std::size_t(scrolls) * width;
        std::memmove(&shown[0], &shown[std::size_t(scrolls) * width], moved);
        std::memmove(&shownknown[0], &shownknown[std::size_t(scrolls) * width], moved);
        std::fill(shown.begin() + moved, shown.begin() + region, ' ');
        std::fill(shownknown.begin() + moved, shownknown.begin() + region, 1);
    }
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= width; ++c) {
            std::size_t i = std::size_t(r - 1) * width + (c - 1);
            if (!model.known(r, c))
                continue;
            std::uint8_t b = model.cell(r, c);
            if (shownknown[i] && shown[i] == b)
                continue;
            moveto(r, c, out);
            out += cp437utf8[b];
            shown[i] = b;
            shownknown[i] = 1;
            // After column 80 the terminal's cursor stays there (pending wrap).
            termcol = c == width ? 0 : c + 1;
        }
    }
    moveto(model.row(), std::min(model.col(), width), out);
}

void painter::forget()
{
    std::fill(shownknown.begin(), shownknown.end(), 0);
    termrow = termcol = 0;
}

void painter::wipe(std::string& out)
{
    // Row 1 by itself, then everything below row 1: a terminal may keep a
    // screen erased from the home position (ESC [ 2 J, ESC [ J) in its
    // scrollback, and a resize can come many times a second.
    out += "\x1b[H\x1b[K\x1b[2;1H\x1b[J";
    termrow = 2;
    termcol = 1;
    std::fill(shown.begin(), shown.end(), ' ');
    std::fill(shownknown.begin(), shownknown.end(), 1);
}

std::string painter::restore(const screen& model) const
{
    // Resetting the region homes the cursor, so the cursor is placed after it.
    std::string out = "\x1b[r\x1b[";
    appendnum(out, model.row());
    out += ';';
    appendnum(out, std::min(model.col(), width));
    out += "H\x1b[?25h";
    return out;
}

std::string painter::restorebelow(int termrows, std::string_view lines) const
{
    std::string out = "\x1b[r\x1b[";
    appendnum(out, std::max(termrows, 1));
    out += ";1H\n";   // a line feed on the bottom row scrolls the whole screen
    out += lines;
    out += "\x1b[?25h";
    return out;
}

} // namespace lexmill::console
