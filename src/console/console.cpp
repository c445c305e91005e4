#include "console/console.h"

#include "console/cp437.h"
#include "base/failure.h"
#include "base/signals.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <time.h>
#include <unistd.h>

namespace lexmill::console {

namespace {

constexpr long long frame_interval = 40'000'000;   // 25 frames a second at most
constexpr std::size_t stream_capacity = 256 * 1024;
constexpr std::size_t stream_slack = 64;   // for count_writer::write_to

long long monotonic()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

} // namespace

std::unique_ptr<console> console::for_stdout()
{
    take_resize();   // the size is probed now
    terminal_info info = probe_terminal();
    auto out = std::make_unique<fd_output>(STDOUT_FILENO);
    if (!info.usable) {
        // A virtual screen of 80 x 25 with the cursor on row 24, so that no
        // panel position ever falls off it.
        auto con = std::make_unique<console>(mode::stream, 25, 24, 1, std::move(out));
        con->stream_glyphs(isatty(STDOUT_FILENO));
        return con;
    }
    auto term = std::make_unique<tty>();
    int row = info.rows, col = 1;
    if (!term->query_cursor(row, col, 300)) {
        row = info.rows;
        col = 1;
    }
    row = std::clamp(row, 1, info.rows);
    col = std::clamp(col, 1, width);
    term->no_echo();
    auto con = std::make_unique<console>(mode::terminal, info.rows, row, col, std::move(out),
                                         std::move(term));
    con->set_sizer(take_resize,
                  [](int& rows, int& cols) { return terminal_size(STDOUT_FILENO, rows, cols); });
    return con;
}

console::console(mode m, int rows, int row, int col, std::unique_ptr<output> o,
                 std::unique_ptr<tty> t)
    : how(m), model(rows, row, col), out(std::move(o)), term(std::move(t)), paint(rows),
      clock(monotonic)
{
    if (how == mode::terminal) {
        term_rows = rows;
        term_cols = width;
        out->write(paint.setup());
        if (model.row() == rows) {
            model.set_cursor(rows - 1, model.col());
            model.scroll();
        }
    } else {
        buf.resize(stream_capacity + stream_slack);
    }
    last_frame = clock();
}

console::~console()
{
    finish();
}

void console::set_sizer(resized_fn r, size_fn s)
{
    resized = r;
    size = s;
    read_size();
}

bool console::read_size()
{
    int rows = 0, cols = 0;
    if (!size || !size(rows, cols))
        rows = cols = 0;
    bool changed = rows != term_rows || cols != term_cols;
    term_rows = rows;
    term_cols = cols;
    fits = cols >= width && rows >= model.rows();
    return changed;
}

void console::retake()
{
    // Whatever the terminal did with what it showed (cut, wrapped, moved
    // rows to or from its scrollback), nothing of it can be trusted.
    read_size();
    wipe = true;
}

void console::settle()
{
    if (!deferred.live)
        return;
    deferred.live = false;
    int row = model.row(), col = model.col();
    std::string text(deferred.prefix);
    text += number_text(deferred.n);
    model.set_cursor(deferred.row, deferred.col);
    model.place(text);
    if (!deferred.at_end)
        model.set_cursor(row, col);
}

void console::put_text(std::string_view text)
{
    if (how == mode::stream) {
        stream_text(text);
        return;
    }
    settle();
    // The fit rule: a text longer than the rest of the row starts on the
    // next one, unless it is written at column 1 or is empty.
    int room = width - (model.col() - 1);
    if (!text.empty() && int(text.size()) > room && model.col() > 1)
        model.line_break();
    model.place(text);
    if (--countdown == 0)
        tick();
}

void console::put_line(std::string_view text)
{
    put_text(text);
    if (how == mode::stream) {
        stream_break();
        return;
    }
    model.line_break();
}

void console::put_number(int n)
{
    std::string text = n < 0 ? "-" : " ";
    text += number_text(std::int64_t(n < 0 ? -std::int64_t(n) : n));
    text += ' ';
    put_text(text);
}

void console::move_to(std::optional<int> row, std::optional<int> col)
{
    if ((row && (*row < 0 || *row > 255)) || (col && (*col < 0 || *col > 255)))
        raise(illegal_function);
    if (row && (*row < 1 || *row > model.rows()))
        raise(illegal_function);
    if (col && (*col < 1 || *col > width))
        raise(illegal_function);
    if (!row || !col)
        settle();
    else if (deferred.live)
        deferred.at_end = false;   // the noted text keeps its cells; the cursor moves
    model.set_cursor(row ? *row : model.row(), col ? *col : model.col());
}

int console::cursor_row()
{
    settle();
    return model.col() > width ? model.next_row() : model.row();
}

void console::clear_screen()
{
    settle();
    model.clear();
}

void console::put_count(std::string_view prefix, std::int64_t n)
{
    if (how == mode::stream) {
        stream_count(prefix, n);
        return;
    }
    std::string text(prefix);
    text += number_text(n);
    put_text(text);
}

void console::put_count_at_slow(int row, int col, std::string_view prefix, std::int64_t n)
{
    move_to(row, col);
    if (how == mode::stream) {
        stream_count(prefix, n);
        return;
    }
    settle();
    int room = width - (col - 1) - int(prefix.size());
    std::string digits = number_text(n);
    if (n < 0 || int(digits.size()) > room) {
        put_text(std::string(prefix) + digits);
        return;
    }
    std::int64_t max_n = INT64_MAX;
    if (room < 19) {
        max_n = 1;
        for (int i = 0; i < room; ++i)
            max_n *= 10;
        max_n -= 1;
    }
    deferred.live = true;
    deferred.at_end = true;
    deferred.row = row;
    deferred.col = col;
    deferred.prefix = prefix;
    deferred.n = n;
    deferred.max_n = max_n;
    if (--countdown == 0)
        tick();
}

void console::put_count_run(int row, int col, std::string_view prefix, std::int64_t first,
                          std::int64_t last)
{
    if (first > last)
        return;
    if (how == mode::terminal) {
        put_count_at(row, col, prefix, first);
        if (deferred.live && last <= deferred.max_n && row == deferred.row && col == deferred.col
            && prefix.data() == deferred.prefix.data() && deferred.n == first) {
            // Each count covers the one before: the last one is all that shows.
            deferred.n = last;
            return;
        }
        for (std::int64_t n = first + 1; n <= last; ++n)
            put_count_at(row, col, prefix, n);
        return;
    }
    move_to(row, col);
    if (!counts.prepare(prefix, first)) {
        for (std::int64_t n = first; n <= last; ++n)
            stream_count(prefix, n);
        return;
    }
    // The same as stream_count for each count, the texts written straight
    // into the stream's buffer.
    for (std::int64_t n = first; n <= last;) {
        char* at = buf.data() + used;
        n = counts.write_run(prefix, n, last, at, buf.data() + stream_capacity, stream_col);
        used = std::size_t(at - buf.data());
        if (n <= last) {
            stream_flush();
            counts.prepare(prefix, n);
        }
    }
}

void console::stream_count(std::string_view prefix, std::int64_t n)
{
    if (!counts.prepare(prefix, n)) {
        stream_text(std::string(prefix) + number_text(n));
        return;
    }
    std::size_t len = counts.size();
    if (int(len) > width - (stream_col - 1) && stream_col > 1)
        stream_break();
    if (stream_capacity - used < len)
        stream_flush();
    counts.write_to(&buf[used]);   // the buffer has stream_slack bytes behind it
    used += len;
    stream_col += int(len);
    if (--countdown == 0)
        tick();
}

void console::tick()
{
    countdown = 4096;
    poll();
}

void console::poll()
{
    long long now = clock();
    if (now - last_frame < frame_interval)
        return;
    last_frame = now;
    present();
}

void console::present()
{
    if (how == mode::stream) {
        stream_flush();
        return;
    }
    settle();
    if (resized && resized())
        retake();
    if (!fits)
        return;   // nothing is drawn on a terminal it does not fit on
    std::string seq;
    if (wipe) {
        wipe = false;
        seq = paint.setup();
        paint.wipe(seq);
        // Every cell is painted: the scrolls and the clear are in them.
        model.take_scrolls();
        model.take_cleared();
    }
    paint.paint(model, seq);
    if (!seq.empty()) {
        out->write(seq);
        ++frames;
    }
}

void console::finish()
{
    if (finished)
        return;
    finished = true;
    present();
    if (how == mode::terminal) {
        if (fits) {
            out->write(paint.restore(model));
        } else {
            // The final screen as text lines, unless they are already there.
            std::string lines = plain_lines(false) == plain_shown ? "" : plain_lines(true);
            out->write(paint.restore_below(term_rows ? term_rows : model.rows(), lines));
        }
        if (term)
            term->restore();
    }
}

void console::suspend()
{
    if (how != mode::terminal || finished)
        return;
    present();
    out->write(fits ? paint.restore(model) : paint.restore_below(term_rows ? term_rows : model.rows(), ""));
    if (term)
        term->restore();
}

void console::resume()
{
    if (how != mode::terminal || finished)
        return;
    if (term)
        term->no_echo();
    // A resize while the run was stopped reached the shell, not the run.
    bool was = fits, changed = false;
    if (size) {
        if (resized)
            resized();   // the size is read now
        changed = read_size();
    }
    if (!fits)
        return;
    if (changed || !was) {
        wipe = true;
    } else {
        out->write(paint.setup());
        paint.forget();   // the screen may show anything now
    }
    present();
}

void console::wait_key()
{
    present();
    if (how == mode::terminal && !fits)
        show_plain();
    if (term)
        term->wait_key([](void* c) { static_cast<console*>(c)->present(); }, this);
}

std::string console::plain_lines(bool full) const
{
    auto blank = [&](int r, int c) {
        return !model.known(r, c) || model.cell(r, c) == ' ' || model.cell(r, c) == 0;
    };
    auto blank_row = [&](int r) {
        for (int c = 1; c <= width; ++c)
            if (!blank(r, c))
                return false;
        return true;
    };
    int first = 1, last = model.rows();
    while (first <= last && blank_row(first))
        ++first;
    if (first > last)
        return "";
    while (blank_row(last))
        --last;
    // On to the row above the cursor, so that what comes next stands where
    // it would on the screen.
    if (full)
        last = std::max(last, std::min(model.row(), model.rows()) - 1);
    std::string out;
    for (int r = first; r <= last; ++r) {
        int end = width;
        while (end > 0 && blank(r, end))
            --end;
        for (int c = 1; c <= end; ++c) {
            unsigned char b = blank(r, c) ? ' ' : model.cell(r, c);
            if (b >= 0x20 && b < 0x7F)
                out += char(b);
            else
                out += cp437_utf8[b];
        }
        out += "\r\n";
    }
    return out;
}

void console::show_plain()
{
    plain_shown = plain_lines(false);
    out->write(paint.restore_below(term_rows ? term_rows : model.rows(), plain_lines(true)));
}

void console::stream_break()
{
    stream_raw("\r\n");
    stream_col = 1;
}

void console::stream_text(std::string_view text)
{
    if (!text.empty() && int(text.size()) > width - (stream_col - 1) && stream_col > 1)
        stream_break();
    if (glyphs) {
        std::string shown;
        for (unsigned char b : text) {
            if (b >= 0x20 && b < 0x7F)
                shown += char(b);
            else
                shown += cp437_utf8[b];
        }
        stream_raw(shown);
    } else {
        stream_raw(text);
    }
    stream_col += int(text.size());
    if (--countdown == 0)
        tick();
}

void console::stream_raw(std::string_view bytes)
{
    if (stream_capacity - used < bytes.size())
        stream_flush();
    if (bytes.size() > stream_capacity) {
        out->write(bytes);
    } else {
        std::memcpy(&buf[used], bytes.data(), bytes.size());
        used += bytes.size();
    }
}

void console::stream_flush()
{
    if (used == 0)
        return;
    out->write({buf.data(), used});
    used = 0;
}

} // namespace lexmill::console
