// The decimal texts of the counts (console/number_text.h): whole counts,
// single-precision counts, and the count writer's cached head and table
// of the last four digits.
#include "console/number_text.h"

#include "console/fit.h"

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


namespace {

struct low_table {
    char digits[10000 * 4 + 4] = {};
    constexpr low_table()
    {
        for (int i = 0; i < 10000; ++i) {
            digits[i * 4] = char('0' + i / 1000);
            digits[i * 4 + 1] = char('0' + i / 100 % 10);
            digits[i * 4 + 2] = char('0' + i / 10 % 10);
            digits[i * 4 + 3] = char('0' + i % 10);
        }
    }
};

constexpr low_table table;

} // namespace

const char* const count_writer::low_digits = table.digits;

std::int64_t count_writer::write_run(std::string_view prefix, std::int64_t n, std::int64_t last,
                                   char*& at, char* limit, int& column)
{
    char* to = at;
    int col = column;
    unsigned lo = low;
    std::size_t lo_len = low_len, hlen = head_len;
    for (;;) {
        std::size_t len = hlen + lo_len;
        if (std::size_t(limit - to) < len + 2)
            break;
        if (!fits_on_row(len, col)) {
            std::memcpy(to, "\r\n", 2);
            to += 2;
            col = 1;
        }
        std::memcpy(to, head, 16);
        std::memcpy(to + 16, head + 16, 16);
        std::memcpy(to + 32, head + 32, 16);
        std::memcpy(to + hlen, &low_digits[lo * 4 + (4 - lo_len)], 4);
        to += len;
        col += int(len);
        if (n == last) {
            ++n;
            break;
        }
        ++n;
        if (++lo == 10000) {
            lo = 0;
            refresh_head(prefix, cached_high + 1);
            hlen = head_len;
        }
        if (!cached_high)
            lo_len = lo < 10 ? 1 : lo < 100 ? 2 : lo < 1000 ? 3 : 4;
    }
    low = lo;
    low_len = lo_len;
    at = to;
    column = col;
    return n;
}

void count_writer::refresh_head(std::string_view prefix, std::int64_t high)
{
    std::memcpy(head, prefix.data(), prefix.size());
    head_len = prefix.size();
    if (high) {
        std::string digits = number_text(high);
        std::memcpy(head + head_len, digits.data(), digits.size());
        head_len += digits.size();
    }
    cached_high = high;
    prefix_id = prefix.data();
    prefix_len = prefix.size();
}

} // namespace lexmill::console
