// The stream's count texts (console/count_run.h): the table of the last
// four digits, a run of texts written straight into a buffer, and the
// column before any count in closed form.
#include "console/count_run.h"

#include "console/fit.h"
#include "console/number_text.h"

#include <algorithm>
#include <climits>
#include <string>

namespace lexmill::console {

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

namespace {

// Whole rows of texts of one length, each text's last four bytes taken
// from tails (four bytes a text, one text after the other): every row is
// the same bytes but for those, so a row is stored from its pattern (six
// 16-byte stores) and its texts' last four bytes on top. Stops while k is
// at most a row: the last row takes no line break after it. Writes up to
// 96 bytes from a row's start, at most 53 past its end.
[[gnu::always_inline]] inline void write_rows_of(char*& to, const char*& tails, std::size_t& k, const char* head,
                                                 std::size_t head_len, std::size_t len, std::size_t per_row)
{
    char row[96] = {};
    for (std::size_t j = 0; j < per_row; ++j)
        std::memcpy(row + j * len, head, head_len);
    const std::size_t row_len = per_row * len + 2;
    std::memcpy(row + row_len - 2, "\r\n", 2);
    char* at = to;
    const char* d = tails;
    std::size_t left = k;
    do {
        std::memcpy(at, row, sizeof row);
        char* p = at + len - 4;
        for (std::size_t j = 0; j < per_row; ++j, p += len, d += 4)
            std::memcpy(p, d, 4);
        at += row_len;
        left -= per_row;
    } while (left > per_row);
    to = at;
    tails = d;
    k = left;
}

} // namespace

void count_writer::write_rows(char*& to, const char*& tails, std::size_t& k, const char* head,
                              std::size_t head_len, std::size_t len, std::size_t per_row)
{
    // The usual rows made with their shape known: the line texts, four or
    // three to a row.
    if (per_row == 4)
        write_rows_of(to, tails, k, head, head_len, len, 4);
    else if (per_row == 3)
        write_rows_of(to, tails, k, head, head_len, len, 3);
    else
        write_rows_of(to, tails, k, head, head_len, len, per_row);
}

const char* count_writer::short_tails(std::string_view prefix)
{
    // Entry n: the last 4 - d bytes of the prefix, then the d digits of n.
    if (tails_for != prefix.data() || tails_len != prefix.size()) {
        for (unsigned n = 0; n < 1000; ++n) {
            std::size_t d = n < 10 ? 1 : n < 100 ? 2 : 3;
            std::memcpy(tails + n * 4, prefix.data() + prefix.size() - (4 - d), 4 - d);
            std::memcpy(tails + n * 4 + (4 - d), &low_digits[n * 4 + (4 - d)], d);
        }
        tails_for = prefix.data();
        tails_len = prefix.size();
    }
    return tails;
}

std::int64_t count_writer::write_run(std::string_view prefix, std::int64_t n, std::int64_t last,
                                   char*& at, char* limit, int& column)
{
    // The texts go in runs of one length: where such a run's rows break
    // follows from the column and the length (the closed form of
    // count_run), so each text is three stores of the head and one of its
    // last digits, and each row one test and its line break.
    char* to = at;
    int col = column;
    unsigned lo = low;
    std::size_t lo_len = low_len;
    for (;;) {
        std::size_t len = head_len + lo_len;
        // A text is written when the room holds it and a line break before
        // it: k such texts fit when the room holds k times that.
        std::size_t k = std::size_t(limit - to) / (len + 2);
        if (k == 0)
            break;
        // Up to last, and before the digits grow (or the kept head changes).
        unsigned lo_end = cached_high ? 10000 : lo_len == 1 ? 10 : lo_len == 2 ? 100 : lo_len == 3 ? 1000 : 10000;
        k = std::min(k, std::size_t(lo_end - lo));
        if (std::uint64_t(last - n) < k)
            k = std::size_t(last - n) + 1;
        n += std::int64_t(k);
        lo += unsigned(k);
        // The head and its length where no store through `to` can reach
        // them: they stay in registers.
        char h[48];
        std::memcpy(h, head, sizeof h);
        const std::size_t hl = head_len;
        const char* digits = &low_digits[(lo - unsigned(k)) * 4 + (4 - lo_len)];
        const std::size_t per_row = std::max<std::size_t>(1, std::size_t(width) / len);
        if (!fits_on_row(len, col)) {
            std::memcpy(to, "\r\n", 2);
            to += 2;
            col = 1;
        }
        std::size_t on_row = col <= 1 ? per_row : std::size_t(width + 1 - col) / len;
        for (;;) {
            std::size_t m = std::min(k, on_row);
            for (std::size_t i = 0; i < m; ++i) {
                std::memcpy(to, h, 16);
                std::memcpy(to + 16, h + 16, 16);
                std::memcpy(to + 32, h + 32, 16);
                std::memcpy(to + hl, digits, 4);
                digits += 4;
                to += len;
            }
            col += int(m * len);
            k -= m;
            if (k == 0)
                break;
            std::memcpy(to, "\r\n", 2);   // the row is full
            to += 2;
            col = 1;
            on_row = per_row;
            if (k > per_row && (lo_len == 4 || hl >= 3)) {
                // A text's last four bytes: its digits, or for counts below
                // 1,000 the prefix's last bytes and its digits.
                std::size_t next = std::size_t(digits - low_digits) / 4;   // the next text's count
                const char* from = lo_len == 4 ? digits : short_tails(prefix) + next * 4;
                const char* was = from;
                write_rows(to, from, k, h, hl, len, per_row);
                digits += from - was;
            }
        }
        if (lo == 10000) {
            lo = 0;
            refresh_head(prefix, cached_high + 1);
        }
        if (!cached_high)
            lo_len = lo < 10 ? 1 : lo < 100 ? 2 : lo < 1000 ? 3 : 4;
        if (n > last)
            break;
    }
    low = lo;
    low_len = lo_len;
    at = to;
    column = col;
    return n;
}

namespace {

// The column after m texts of length len, the first placed from column c.
int place(int c, std::int64_t m, int len)
{
    if (m == 0)
        return c;
    std::int64_t on_this_row = c <= 1 ? width / len : std::max(0, width + 1 - c) / len;
    if (m <= on_this_row)
        return c + int(m) * len;
    m -= on_this_row;
    std::int64_t per_row = width / len;
    return 1 + int((m - 1) % per_row + 1) * len;
}

} // namespace

int count_run::column_before(std::int64_t n) const
{
    int c = start;
    std::int64_t low = 1, high = 10;   // the counts of one number of digits
    for (int digits = 1; low < n; ++digits, low = high, high *= 10) {
        std::int64_t upto = std::min(n, high);   // counts low..upto-1 come before n
        c = place(c, upto - low, int(prefix.size()) + digits);
        if (high > INT64_MAX / 10)
            break;
    }
    return c;
}

std::int64_t count_run::write(std::int64_t first, std::int64_t last, char*& at, char* limit) const
{
    count_writer w;
    if (first > last || !w.prepare(prefix, first))
        return first;
    int col = column_before(first);
    return w.write_run(prefix, first, last, at, limit, col);
}

void count_writer::refresh_head(std::string_view prefix, std::int64_t high)
{
    if (!prefix.empty())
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
