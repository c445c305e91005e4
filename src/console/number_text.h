// Decimal texts of the counts the panel shows (console/panel.h) and the
// painter's sequences hold (console/painter.h).
#pragma once

#include "base/single.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lexmill::console {

// A whole count as decimal digits, "-" in front when negative; no blanks.
std::string number_text(std::int64_t n);
// The same text appended to out, for the painter's escape sequences.
void append_number(std::string& out, std::int64_t n);

// A single-precision count: digits up to 9,999,999; from 10,000,000 on the
// exponent form of seven significant digits (1E+07, 1.234568E+07).
std::string number_text(single f);

} // namespace lexmill::console
