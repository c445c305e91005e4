// The width of the console's rows and the one rule of where a text goes:
// a text that does not fit in the rest of its row starts on the next one.
// The screen model (console/screen.h), both back ends of the console and
// the stream's count texts (console/count_run.h) all place by it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lexmill::console {

inline constexpr int width = 80;

// Whether a text of length bytes, written with the cursor on column col
// (1-based; width + 1 and beyond when the row is full), stays on that row:
// an empty text and a text at column 1 always do (a text longer than a row
// runs on into the next), any other when the rest of the row holds it.
inline bool fits_on_row(std::size_t length, int col)
{
    return length == 0 || col <= 1 || std::int64_t(length) <= std::int64_t(width) - (col - 1);
}

} // namespace lexmill::console
