// Decimal texts of the counts the panel shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lexmill::console {

// A whole count as decimal digits, "-" in front when negative; no blanks.
std::string numtext(std::int64_t n);

// A single-precision count: digits up to 9,999,999; from 10,000,000 on the
// exponent form of seven significant digits (1E+07, 1.234568E+07).
std::string numtext(float f);

// The text of a count that usually grows by one from call to call: the
// digits are stepped in place instead of being formatted again.
class counttext {
public:
    std::string_view of(std::int64_t n)
    {
        if (n == last + 1 && n > 0 && last >= 0) {
            step();
        } else {
            format(n);
        }
        last = n;
        return {digits + start, sizeof digits - start};
    }

private:
    void step()
    {
        std::size_t i = sizeof digits;
        while (i > start) {
            --i;
            if (digits[i] != '9') {
                ++digits[i];
                return;
            }
            digits[i] = '0';
        }
        digits[--start] = '1';
    }
    void format(std::int64_t n);

    char digits[24] = {};
    std::size_t start = sizeof digits;
    std::int64_t last = -2;
};

} // namespace lexmill::console
