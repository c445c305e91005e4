// The decimal texts of the counts (console/number_text.h): whole counts
// and single-precision counts.
#include "console/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace lexmill::console {

void append_number(std::string& out, std::int64_t n)
{
    char buf[20];
    int i = sizeof buf;
    std::uint64_t m = n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n);
    do {
        buf[--i] = char('0' + m % 10);
        m /= 10;
    } while (m);
    if (n < 0)
        out += '-';
    out.append(buf + i, sizeof buf - std::size_t(i));
}

std::string number_text(std::int64_t n)
{
    std::string out;
    append_number(out, n);
    return out;
}

std::string number_text(single f)
{
    // The counts are whole numbers; a single above 2^63 cannot be a count.
    double v = std::nearbyint(double(f));
    bool negative = v < 0;
    if (negative)
        v = -v;
    std::string digits;
    if (v < 1e19) {
        digits = number_text(std::int64_t(std::uint64_t(v)));
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        digits = buf;
    }
    std::string sign = negative ? "-" : "";
    if (v <= 9999999)
        return sign + digits;

    // Seven significant digits, rounded half up on the eighth.
    int power = int(digits.size()) - 1;
    std::string sig = digits.substr(0, 7);
    if (digits[7] >= '5') {
        int i = 6;
        while (i >= 0 && sig[i] == '9')
            sig[i--] = '0';
        if (i >= 0) {
            ++sig[i];
        } else {
            sig = "1000000";
            ++power;
        }
    }
    while (sig.size() > 1 && sig.back() == '0')
        sig.pop_back();
    std::string out = sign + sig.substr(0, 1);
    if (sig.size() > 1)
        out += "." + sig.substr(1);
    out += "E+";
    out += char('0' + power / 10);
    out += char('0' + power % 10);
    return out;
}

} // namespace lexmill::console
