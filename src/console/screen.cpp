#include "console/screen.h"

#include <algorithm>
#include <cstring>

namespace lexmill::console {

screen::screen(int rows, int row, int col)
    : nrows(rows), currow(row), curcol(col),
      cells(std::size_t(rows) * width, ' '), isknown(std::size_t(rows) * width, 0)
{
}

void screen::place(std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        if (curcol > width)
            linebreak();
        std::size_t room = std::size_t(width - curcol + 1);
        std::size_t take = std::min(room, n);
        std::size_t at = index(currow, curcol);
        std::memcpy(&cells[at], p, take);
        std::memset(&isknown[at], 1, take);
        curcol += int(take);
        p += take;
        n -= take;
    }
}

void screen::linebreak()
{
    if (currow >= nrows - 1) {
        currow = nrows - 1;
        scrollregion();
    } else {
        ++currow;
    }
    curcol = 1;
}

void screen::scrollregion()
{
    // Rows 2..R-1 move up one row; row R-1 becomes blank; row R stays.
    std::size_t regioncells = std::size_t(nrows - 1) * width;
    std::memmove(&cells[0], &cells[width], regioncells - width);
    std::memmove(&isknown[0], &isknown[width], regioncells - width);
    std::memset(&cells[regioncells - width], ' ', width);
    std::memset(&isknown[regioncells - width], 1, width);
    ++scrolls;
}

void screen::clear()
{
    std::fill(cells.begin(), cells.end(), ' ');
    std::fill(isknown.begin(), isknown.end(), 1);
    currow = 1;
    curcol = 1;
    scrolls = 0;
    cleared = true;
}

int screen::nextrow() const
{
    return currow >= nrows - 1 ? nrows - 1 : currow + 1;
}

} // namespace lexmill::console
