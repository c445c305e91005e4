// The terminal back end of the console (console/terminal_console.h).
#include "console/terminal_console.h"

#include "console/cp437.h"
#include "console/number_text.h"

#include <algorithm>
#include <climits>

namespace lexmill::console {

terminal_console::terminal_console(int rows, int row, int col, std::unique_ptr<output> o, std::unique_ptr<tty> t)
    : console(rows, row, col, std::move(o)), term(std::move(t)), paint(rows), term_rows(rows), term_cols(width)
{
    out->write(paint.setup());
    // The last row is outside the scrolling region: a cursor there starts
    // on the row above, with the region scrolled up.
    if (model.row() == rows) {
        model.set_cursor(rows - 1, model.col());
        model.scroll();
    }
}

terminal_console::~terminal_console()
{
    finish();
}

// ---------------------------------------------------------------- the terminal's size

void terminal_console::set_sizer(resized_fn r, size_fn s)
{
    resized = r;
    size = s;
    read_size();
}

bool terminal_console::read_size()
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

void terminal_console::retake()
{
    // Whatever the terminal did with what it showed (cut, wrapped, moved
    // rows to or from its scrollback), nothing of it can be trusted.
    read_size();
    wipe = true;
}

// ---------------------------------------------------------------- writing into the model

void terminal_console::settle()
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

void terminal_console::put_text(std::string_view text)
{
    settle();
    if (!fits_on_row(text.size(), model.col()))
        model.line_break();
    model.place(text);
    counted();
}

void terminal_console::put_line(std::string_view text)
{
    put_text(text);
    model.line_break();
}

void terminal_console::move_to(std::optional<int> row, std::optional<int> col)
{
    check_place(row, col);
    if (!row || !col)
        settle();
    else if (deferred.live)
        deferred.at_end = false;   // the noted text keeps its cells; the cursor moves
    model.set_cursor(row ? *row : model.row(), col ? *col : model.col());
}

int terminal_console::cursor_row()
{
    settle();
    return model.col() > width ? model.next_row() : model.row();
}

void terminal_console::clear_screen()
{
    settle();
    model.clear();
}

void terminal_console::put_count(std::string_view prefix, std::int64_t n)
{
    std::string text(prefix);
    text += number_text(n);
    put_text(text);
}

void terminal_console::put_count_at_slow(int row, int col, std::string_view prefix, std::int64_t n)
{
    move_to(row, col);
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
    counted();
}

void terminal_console::put_count_run(int row, int col, std::string_view prefix, std::int64_t first,
                                     std::int64_t last)
{
    if (first > last)
        return;
    put_count_at(row, col, prefix, first);
    if (deferred.live && last <= deferred.max_n && row == deferred.row && col == deferred.col
        && prefix.data() == deferred.prefix.data() && deferred.n == first) {
        // Each count covers the one before: the last one is all that shows.
        deferred.n = last;
        return;
    }
    for (std::int64_t n = first + 1; n <= last; ++n)
        put_count_at(row, col, prefix, n);
}

// ---------------------------------------------------------------- painting

void terminal_console::present()
{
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

void terminal_console::finish()
{
    if (finished)
        return;
    finished = true;
    present();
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

void terminal_console::suspend()
{
    if (finished)
        return;
    present();
    out->write(fits ? paint.restore(model) : paint.restore_below(term_rows ? term_rows : model.rows(), ""));
    if (term)
        term->restore();
}

void terminal_console::resume()
{
    if (finished)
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

void terminal_console::wait_key()
{
    present();
    if (!fits)
        show_plain();
    if (term)
        term->wait_key([](void* c) { static_cast<terminal_console*>(c)->present(); }, this);
}

// ---------------------------------------------------------------- a terminal too small

std::string terminal_console::plain_lines(bool full) const
{
    auto blank = [&](int r, int c) { return !model.known(r, c) || model.cell(r, c) == ' ' || model.cell(r, c) == 0; };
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
    std::string text;
    for (int r = first; r <= last; ++r) {
        int end = width;
        while (end > 0 && blank(r, end))
            --end;
        for (int c = 1; c <= end; ++c) {
            unsigned char b = blank(r, c) ? ' ' : model.cell(r, c);
            if (b >= 0x20 && b < 0x7F)
                text += char(b);
            else
                text += cp437_utf8[b];
        }
        text += "\r\n";
    }
    return text;
}

void terminal_console::show_plain()
{
    plain_shown = plain_lines(false);
    out->write(paint.restore_below(term_rows ? term_rows : model.rows(), plain_lines(true)));
}

} // namespace lexmill::console
