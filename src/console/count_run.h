// The stream's count texts: the text "Gathering line N" of every counted
// line, written straight into a buffer (count_writer), and the texts of
// one dictionary's counts, made away from the stream by any thread
// (count_run). The stream back end (console/stream_console.h) writes them;
// the panel's progress (app/panel_progress.h) hands count_run to the
// cutting threads. On a large input they are most of what the program
// writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace lexmill::console {

// The text of a prefix followed by the digits of a count, written straight
// into a buffer. Made for the line counter, whose count grows by one from
// call to call: the prefix and the digits above the last four are kept
// formatted, the last four come from a table, so no text is formatted and
// nothing just written is read back.
class count_writer {
public:
    // Prepares the text; false when it cannot be made here (a negative
    // count, or a prefix longer than 28 bytes).
    bool prepare(std::string_view prefix, std::int64_t n)
    {
        if (n < 0 || prefix.size() > 28)
            return false;
        std::int64_t high = n / 10000;
        low = unsigned(n % 10000);
        if (high != cached_high || prefix.data() != prefix_id || prefix.size() != prefix_len)
            refresh_head(prefix, high);
        low_len = high ? 4 : low < 10 ? 1 : low < 100 ? 2 : low < 1000 ? 3 : 4;
        return true;
    }
    std::size_t size() const { return head_len + low_len; }
    // Writes the texts of the prepared count n and of n + 1, n + 2, ... up
    // to last, one after another into [at, limit), with a CR LF in front of
    // a text that does not fit in the rest of its 80-byte line (column is
    // the line's next column, 1-based). limit must have 64 writable bytes
    // behind it. Stops early when the next text might not fit before
    // limit; returns the first count not written.
    std::int64_t write_run(std::string_view prefix, std::int64_t n, std::int64_t last, char*& at,
                          char* limit, int& column);
    // Writes size() bytes at to; may write up to 64 bytes past them.
    void write_to(char* to) const
    {
        std::memcpy(to, head, 16);
        std::memcpy(to + 16, head + 16, 16);
        std::memcpy(to + 32, head + 32, 16);
        std::memcpy(to + head_len, &low_digits[low * 4 + (4 - low_len)], 4);
    }

private:
    void refresh_head(std::string_view prefix, std::int64_t high);
    static void write_rows(char*& to, const char*& tails, std::size_t& k, const char* head, std::size_t head_len,
                           std::size_t len, std::size_t per_row);
    // The last four bytes of the texts of counts 0..999 with prefix (at
    // least three bytes long), four bytes a count; made once for a prefix.
    const char* short_tails(std::string_view prefix);
    static const char* const low_digits;   // "0000" .. "9999"

    char head[48] = {};
    std::size_t head_len = 0;
    std::int64_t cached_high = -1;
    const char* prefix_id = nullptr;
    std::size_t prefix_len = 0;
    unsigned low = 0;
    std::size_t low_len = 1;
    const char* tails_for = nullptr;   // the prefix whose tails are made
    std::size_t tails_len = 0;
    char tails[1000 * 4];              // left unset until made
};

// The count texts of one dictionary, away from the stream: the texts of
// counts 1, 2, 3, ... follow each other from the column where the first
// one begins, each placed by the fit rule. Within a run of texts of one
// length the rows repeat, so the column before any count follows from the
// count alone (closed form), and the texts of any range of counts can be
// made by any thread, in any order, and joined later.
class count_run {
public:
    // The texts of prefix and the counts, the first one placed from column.
    count_run(std::string_view prefix, int column) : prefix(prefix), start(column) {}

    // The stream's column just before the text of count n (n >= 1).
    int column_before(std::int64_t n) const;
    // Writes the texts of counts first..last into [at, limit), which has
    // 64 writable bytes behind it, as the stream writes them; returns the
    // first count not written (the room ran out before it).
    std::int64_t write(std::int64_t first, std::int64_t last, char*& at, char* limit) const;

private:
    std::string_view prefix;
    int start;
};

} // namespace lexmill::console
