// The stream back end of the console (console/stream_console.h).
#include "console/stream_console.h"

#include "console/cp437.h"
#include "console/fit.h"
#include "console/number_text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

namespace lexmill::console {

namespace {

constexpr std::size_t capacity = 256 * 1024;
static_assert(capacity <= fd_output::file_call, "a flush of the buffer is one write call");
constexpr std::size_t slack = 64;   // for count_writer::write_to

} // namespace

stream_console::stream_console(int rows, int row, int col, std::unique_ptr<output> o)
    : console(rows, row, col, std::move(o)), buf(make_page_buffer(capacity + slack))
{
}

stream_console::~stream_console()
{
    // Writes what is still buffered; after an explicit finish() this does nothing.
    finish();
}

// ---------------------------------------------------------------- texts

void stream_console::put_text(std::string_view text)
{
    if (!fits_on_row(text.size(), column))
        line_break();
    if (glyphs) {
        std::string shown;
        for (unsigned char b : text) {
            if (b >= 0x20 && b < 0x7F)
                shown += char(b);
            else
                shown += cp437_utf8[b];
        }
        raw(shown);
    } else {
        raw(text);
    }
    // Counts the bytes of text, not of shown: 0xC9 becomes three bytes of UTF-8 but takes one
    // column.
    column += int(text.size());
    counted();
}

void stream_console::put_line(std::string_view text)
{
    put_text(text);
    line_break();
}

void stream_console::line_break()
{
    raw("\r\n");
    column = 1;
}

void stream_console::move_to(std::optional<int> row, std::optional<int> col)
{
    check_place(row, col);
    // Nothing goes to the stream and its column stays as it is; a coordinate not given keeps the
    // model's.
    model.set_cursor(row ? *row : model.row(), col ? *col : model.col());
}

int stream_console::cursor_row()
{
    // Beyond column 80 a break is pending, so the row reported is the one the next text would land
    // on.
    return model.col() > width ? model.next_row() : model.row();
}

void stream_console::clear_screen()
{
    model.clear();
}

// ---------------------------------------------------------------- counts

void stream_console::put_count(std::string_view prefix, std::int64_t n)
{
    count(prefix, n);
}

void stream_console::put_count_at(int row, int col, std::string_view prefix, std::int64_t n)
{
    move_to(row, col);
    count(prefix, n);
}

void stream_console::count(std::string_view prefix, std::int64_t n)
{
    // A count the writer does not take goes out as an ordinary text, by the same fit rule.
    if (!counts.prepare(prefix, n)) {
        put_text(std::string(prefix) + number_text(n));
        return;
    }
    std::size_t len = counts.size();
    if (!fits_on_row(len, column))
        line_break();
    // Measured after the line break, because the break itself puts two bytes into the buffer.
    if (capacity - used < len)
        flush();
    counts.write_to(buf.get() + used);   // the buffer has slack bytes behind it
    used += len;
    column += int(len);
    counted();
}

void stream_console::put_count_run(int row, int col, std::string_view prefix, std::int64_t first,
                                   std::int64_t last)
{
    // An empty run leaves even the cursor where it was.
    if (first > last)
        return;
    move_to(row, col);
    if (!out->keeps())
        return;   // a run with -q: the texts of its counts are not made
    if (!counts.prepare(prefix, first)) {
        for (std::int64_t n = first; n <= last; ++n)
            count(prefix, n);
        return;
    }
    // The same as count() for each count, the texts written straight into
    // the buffer.
    for (std::int64_t n = first; n <= last;) {
        char* at = buf.get() + used;
        // Returns the first count not yet written. For a run 1 to 10, a return of 7 means the
        // buffer had no more room: it is flushed and the writer prepared again at 7. A return of
        // 11 ends the loop, with the texts left in the buffer for a later flush.
        n = counts.write_run(prefix, n, last, at, buf.get() + capacity, column);
        used = std::size_t(at - buf.get());
        if (n <= last) {
            flush();
            counts.prepare(prefix, n);
        }
    }
}

const count_run* stream_console::counts_from_here(std::string_view prefix)
{
    if (prefix.size() > 28 || !out->keeps())
        return nullptr;
    // Starts from the stream's present column, as the texts' line breaks depend on it. The pointer
    // is to this object's own run, which the next call replaces.
    run.emplace(prefix, column);
    return &*run;
}

void stream_console::put_made_counts(int row, int col, std::string_view /*prefix*/, std::int64_t first,
                                     std::int64_t last, std::string_view texts)
{
    if (first > last)
        return;
    move_to(row, col);
    // Large runs of texts are written from where they were made.
    if (texts.size() >= capacity / 4) {
        // The buffered bytes come first, or the texts would overtake them. From 64 KiB up, writing
        // directly saves a copy.
        flush();
        out->write(texts);
    } else {
        raw(texts);
    }
    // The texts were not scanned here, so the column comes from the run: where the count after
    // last would begin. This relies on an earlier counts_from_here that returned a run.
    column = run->column_before(last + 1);
}

// ---------------------------------------------------------------- writing

void stream_console::raw(std::string_view bytes)
{
    if (capacity - used < bytes.size())
        flush();
    // Bytes larger than the whole buffer always caused the flush above, so writing them directly
    // keeps the order.
    if (bytes.size() > capacity) {
        out->write(bytes);
    } else {
        std::memcpy(buf.get() + used, bytes.data(), bytes.size());
        used += bytes.size();
    }
}

void stream_console::flush()
{
    if (used == 0)
        return;
    out->write({buf.get(), used});
    used = 0;
}

void stream_console::present()
{
    flush();
}

void stream_console::finish()
{
    if (finished)
        return;
    // Set before the write, so that a second call returns at once.
    finished = true;
    present();
}

void stream_console::wait_key()
{
    present();
    tty keyboard(STDOUT_FILENO);   // only its keyboard is used
    // Waits again only when the run was in the background; a key or a stop signal ends the loop.
    while (keyboard.wait_key() == tty::waited::away)
        keyboard.wait_foreground();
}

} // namespace lexmill::console
