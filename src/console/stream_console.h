// The console's stream back end, for a standard output that is not a
// terminal the panel can be drawn on (a pipe, a file, a terminal too small
// or a dumb one): every text goes to it as bytes, a line break as CR LF,
// placed by the fit rule on the stream's own column; the screen's cursor
// is kept for move_to and cursor_row only. The bytes are gathered in a
// buffer and written when it is full or a frame is due. The line counts,
// one text per counted line, are written straight into the buffer by the
// count writer below: on a large input they are most of what the program
// writes.
#pragma once

#include "base/page_buffer.h"
#include "console/console.h"
#include "console/number_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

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
    static const char* const low_digits;   // "0000" .. "9999"

    char head[48] = {};
    std::size_t head_len = 0;
    std::int64_t cached_high = -1;
    const char* prefix_id = nullptr;
    std::size_t prefix_len = 0;
    unsigned low = 0;
    std::size_t low_len = 1;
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

class stream_console final : public console {
public:
    // rows R and the cursor at row, col: the screen whose cursor move_to
    // and cursor_row keep.
    stream_console(int rows, int row, int col, std::unique_ptr<output> out);
    ~stream_console() override;

    void put_text(std::string_view text) override;
    void put_line(std::string_view text) override;
    void move_to(std::optional<int> row, std::optional<int> col) override;
    int cursor_row() override;
    void clear_screen() override;
    void put_count(std::string_view prefix, std::int64_t n) override;
    void put_count_at(int row, int col, std::string_view prefix, std::int64_t n) override;
    void put_count_run(int row, int col, std::string_view prefix, std::int64_t first, std::int64_t last) override;
    const count_run* counts_from_here(std::string_view prefix) override;
    void put_made_counts(int row, int col, std::string_view prefix, std::int64_t first, std::int64_t last,
                         std::string_view texts) override;

    void present() override;
    void finish() override;
    // On a terminal (one too small, or a dumb one), from standard input or
    // /dev/tty.
    void wait_key() override;

    bool in_place() const override { return false; }
    const screen& view() override { return model; }

    // A stream that goes to a terminal: every byte of a text is written as
    // its glyph, so that no byte of a name ever acts on the terminal as a
    // control code. Line breaks stay CR LF.
    void stream_glyphs(bool on) { glyphs = on; }

private:
    void count(std::string_view prefix, std::int64_t n);
    void line_break();
    void raw(std::string_view bytes);
    void flush();

    int column = 1;   // the stream's own: where its next byte stands in an 80-byte line
    bool glyphs = false;
    page_buffer buf;
    std::size_t used = 0;
    count_writer counts;
    std::optional<count_run> run;   // the dictionary's, from counts_from_here
};

} // namespace lexmill::console
