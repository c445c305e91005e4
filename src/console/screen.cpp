// The screen model's placement, line break and scrolling (console/screen.h).
#include "console/screen.h"

#include "console/utf8_text.h"

#include <algorithm>
#include <cstring>

namespace lexmill::console {

// Cells start blank but not known, so a blank that was written can be told from one that only
// stands in for what the terminal showed before.
screen::screen(int rows, int row, int col)
    : n_rows(rows), cur_row(row), cur_col(col),
      cells(std::size_t(rows) * width, ' '), is_known(std::size_t(rows) * width, 0)
{
}

// Copies one stretch per row and leaves a full row's break pending at column 81. Five bytes from
// column 79: two fill the row, the next turn breaks the line, three land in columns 1 to 3, and
// the cursor ends on 4.
void screen::place(std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        // At column 81 room would be 0, and without the break the loop would never advance.
        if (cur_col > width)
            line_break();
        std::size_t room = std::size_t(width - cur_col + 1);
        std::size_t take = std::min(room, n);
        std::size_t at = index(cur_row, cur_col);
        if (!chars.empty())
            unchar(at, take);
        std::memcpy(&cells[at], p, take);
        std::memset(&is_known[at], 1, take);
        cur_col += int(take);
        p += take;
        n -= take;
    }
}

void screen::unchar(std::size_t at, std::size_t n)
{
    // For at = 85 this is 85 - 5 + 80 = 160. The look to the right stops there, which on the last
    // row also keeps it inside the vector.
    std::size_t row_end = at - (at % width) + width;
    if (at % width != 0 && chars[at] == wide_tail) {
        cells[at - 1] = ' ';
        chars[at - 1] = 0;
    }
    if (at + n < row_end && chars[at + n] == wide_tail) {
        cells[at + n] = ' ';
        chars[at + n] = 0;
    }
    std::fill(chars.begin() + std::ptrdiff_t(at), chars.begin() + std::ptrdiff_t(at + n), char32_t(0));
}

void screen::place_characters(std::string_view text)
{
    auto list = characters_of(text);
    if (!list) {
        place(text);
        return;
    }
    for (const text_char& ch : *list) {
        if (ch.code < 0x80) {
            place(text.substr(ch.at, 1));
            continue;
        }
        if (cur_col > width)
            line_break();
        if (ch.cells == 2 && cur_col == width) {
            place(" ");
            line_break();
        }
        if (chars.empty())
            chars.assign(cells.size(), 0);
        std::size_t at = index(cur_row, cur_col);
        unchar(at, ch.cells);
        for (std::size_t k = 0; k < ch.cells; ++k) {
            cells[at + k] = '?';
            is_known[at + k] = 1;
            chars[at + k] = k == 0 ? ch.code : wide_tail;
        }
        cur_col += ch.cells;
    }
}

void screen::line_break()
{
    // With 25 rows, a break from row 24 or from row 25 scrolls the region and leaves the cursor on
    // row 24.
    if (cur_row >= n_rows - 1) {
        cur_row = n_rows - 1;
        scroll_region();
    } else {
        ++cur_row;
    }
    cur_col = 1;
}

void screen::scroll_region()
{
    // Rows 2..R-1 move up one row; row R-1 becomes blank; row R stays.
    std::size_t region_cells = std::size_t(n_rows - 1) * width;
    std::memmove(&cells[0], &cells[width], region_cells - width);
    std::memmove(&is_known[0], &is_known[width], region_cells - width);
    std::memset(&cells[region_cells - width], ' ', width);
    // The new bottom row is blank by the scroll itself, so its cells count as known.
    std::memset(&is_known[region_cells - width], 1, width);
    if (!chars.empty()) {
        std::memmove(&chars[0], &chars[width], (region_cells - width) * sizeof(char32_t));
        std::fill(chars.begin() + std::ptrdiff_t(region_cells - width), chars.begin() + std::ptrdiff_t(region_cells),
                  char32_t(0));
    }
    ++scrolls;
}

void screen::clear()
{
    std::fill(cells.begin(), cells.end(), ' ');
    std::fill(is_known.begin(), is_known.end(), 1);
    // Back to the empty state, in which place skips unchar until the next character is placed.
    chars.clear();
    cur_row = 1;
    cur_col = 1;
    scrolls = 0;
    cleared = true;
}

void screen::copy_row(const screen& other, int from, int to)
{
    std::memcpy(&cells[index(to, 1)], &other.cells[other.index(from, 1)], width);
    std::memcpy(&is_known[index(to, 1)], &other.is_known[other.index(from, 1)], width);
    if (other.chars.empty() && chars.empty())
        return;
    if (chars.empty())
        chars.assign(cells.size(), 0);
    // Needed even when the other screen holds no characters: character() then gives 0, which wipes
    // those left in the target row.
    for (int c = 1; c <= width; ++c)
        chars[index(to, c)] = other.character(from, c);
}

int screen::next_row() const
{
    // Mirrors the row choice in line_break; the two must change together.
    return cur_row >= n_rows - 1 ? n_rows - 1 : cur_row + 1;
}

} // namespace lexmill::console
