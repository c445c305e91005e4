// The console's stream back end, for a standard output that is not a
// terminal the panel can be drawn on (a pipe, a file, a terminal too small
// or a dumb one): every text goes to it as bytes, a line break as CR LF,
// placed by the fit rule on the stream's own column; the screen's cursor
// is kept for move_to and cursor_row only. The bytes are gathered in a
// buffer and written when it is full or a frame is due. The line counts,
// one text per counted line, are written straight into the buffer by the
// count writer (console/count_run.h); over an output that keeps nothing
// (a quiet run's, or one whose standard output is its output file) they
// are not made at all.
#pragma once

#include "base/page_buffer.h"
#include "console/console.h"
#include "console/count_run.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace lexmill::console {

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
