// The terminal back end of the console (console/terminal_console.h).
#include "console/terminal_console.h"

#include "console/cp437.h"
#include "console/number_text.h"
#include "console/utf8_text.h"

#include <algorithm>
#include <climits>

namespace lexmill::console {

terminal_console::terminal_console(int rows, int row, int col, std::unique_ptr<output> o, std::unique_ptr<tty> t,
                                   bool taken, int t_rows, int t_cols)
    : console(rows, row, col, std::move(o)), term(std::move(t)), paint(rows), held(taken),
      term_rows(t_rows > 0 ? t_rows : rows), term_cols(t_cols > 0 ? t_cols : width)
{
    fits = term_cols >= width && term_rows >= rows;
    tall = term_rows > rows;
    // The terminal's cursor is on the model's row of the view.
    place_view(row);
    model.set_cursor(std::clamp(row + paint.offset(), 1, rows), col);
    if (held)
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

int terminal_console::rows_for(int term_rows)
{
    // The panel, the row below it and the last row need 8; no row beyond
    // 255 can be moved to.
    return std::clamp(term_rows, 8, 256);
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
    // A size that cannot be read is taken to be the one last known.
    int rows = 0, cols = 0;
    if (!size || !size(rows, cols))
        return false;
    bool changed = rows != term_rows || cols != term_cols;
    term_rows = rows;
    term_cols = cols;
    fits = cols >= width && rows >= model.rows();
    return changed;
}

void terminal_console::place_view(int cursor_row)
{
    const int rows = model.rows(), t = term_rows;
    int offset = 0;
    if (t < rows) {
        // The model's last row on the terminal's last row, outside the
        // region as on a terminal of the model's size.
        offset = rows - t;
    } else if (tall) {
        // Wherever the model's rows are on the terminal, down to its last
        // row: from the cursor's row, when the panel is drawn there.
        offset = std::clamp(cursor_row > 0 ? 1 - cursor_row : paint.offset(), rows - t, 0);
    }
    // (A terminal grown beyond the model shows it on its top rows.)
    paint.set_view(offset, t, term_cols);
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
    model.set_cursor(to_model(deferred.row), deferred.col);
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

void terminal_console::put_characters(std::string_view text)
{
    settle();
    auto list = characters_of(text);
    if (!list) {
        put_text(text);
        return;
    }
    std::size_t cells = 0;
    for (const text_char& ch : *list)
        cells += ch.cells;
    if (!fits_on_row(cells, model.col()))
        model.line_break();
    model.place_characters(text);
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
    model.set_cursor(row ? to_model(*row) : model.row(), col ? *col : model.col());
}

int terminal_console::cursor_row()
{
    settle();
    return (model.col() > width ? model.next_row() : model.row()) - shift;
}

void terminal_console::clear_screen()
{
    settle();
    model.clear();
    report = true;
    shift = 0;   // the whole screen is the run's: its rows are the terminal's again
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
    if (!here())
        return;
    if (resized && resized())
        retake();
    if (paused())
        return;   // the text lines stay, to be read, until the model fits
    std::string seq;
    if (wipe) {
        wipe = false;
        plain_shown.clear();
        place_view();
        seq = paint.setup();
        paint.wipe(seq);
        if (key_wait && !fits) {
            // What asks for the key, as text lines on the blank terminal.
            out->write(seq);
            ++frames;
            show_plain();
            return;
        }
        // A terminal lower than the model shows its bottom rows: texts
        // above them (a panel drawn high up) are moved down into view.
        if (auto [first, last] = text_rows(); first > 0 && first <= paint.offset())
            draw_anew(model.rows() - 1, 1);
        // Every cell is painted: the scrolls and the clear are in them.
        model.take_scrolls();
        model.take_cleared();
    }
    paint.paint(model, seq);
    if (!seq.empty()) {
        out->write(seq);
        ++frames;
    }
    left_row = paint.terminal_row(model.row());
    left_col = paint.terminal_col(model.col());
    if (key_wait && !fits && plain_shown.empty())
        show_plain();
}

void terminal_console::finish()
{
    if (finished)
        return;
    finished = true;
    present();
    if (held)
        give_back(false);
}

void terminal_console::suspend()
{
    if (finished)
        return;
    present();
    if (held)
        give_back(true);
}

void terminal_console::resume()
{
    if (finished)
        return;
    present();   // takes the terminal again, in the foreground
}

void terminal_console::wait_key()
{
    key_wait = true;
    for (;;) {
        present();
        if (!term || term->wait_key([](void* c) { static_cast<terminal_console*>(c)->present(); }, this)
                         != tty::waited::away)
            break;
        // In the background: stopped as a read would be, until fg; then
        // the report is drawn anew and the wait begins again.
        term->wait_foreground();
    }
    key_wait = false;
}

// ---------------------------------------------------------------- having the terminal

bool terminal_console::here()
{
    bool again = continued && continued();
    if (term && !term->foreground()) {
        // Another group has the terminal: the shell took it (a Ctrl-Z that
        // stopped a script's shell first, a stop from elsewhere), or the
        // run is in the background. What the run set is given back, and
        // nothing more is written until the run has the terminal again.
        if (held)
            give_back(false);
        return false;
    }
    // (Also at the end: a run that ends just after fg shows its last frame.)
    if (!held || again)
        take();
    return held;
}

void terminal_console::take()
{
    if (term)
        term->take();
    held = true;
    // A resize while the run was stopped or away reached the shell, not
    // the run: the terminal is then painted anew as after a resize.
    bool changed = false;
    if (size) {
        if (resized)
            resized();   // the size is read now
        changed = read_size();
    }
    if (changed) {
        wipe = true;
        return;
    }
    int row = 0, col = 1;
    bool found = locate ? locate(row, col) : term && term->query_cursor(row, col, 300);
    // The cursor still where the run left it: nothing was written in
    // between (a continue from elsewhere, a stop that could not stop), and
    // the panel stays where it is.
    if (!found || row != left_row || col != left_col) {
        // Not found: taken to be on the model's last row (on a lower
        // terminal, its last row).
        place_view(found ? row : term_rows);
        draw_anew(found ? row + paint.offset() : model.rows(), found ? col : 1);
    }
    out->write(paint.setup());
    paint.forget();   // the terminal may show anything now
}

void terminal_console::draw_anew(int row, int col)
{
    const int rows = model.rows();
    screen fresh(rows, std::clamp(row, 1, rows), std::clamp(col, 1, width));
    // As at the start: the last row is outside the scrolling region.
    if (fresh.row() == rows) {
        fresh.set_cursor(rows - 1, fresh.col());
        fresh.scroll();
    }
    auto [first, last] = text_rows();
    if (first == 0) {
        // Nothing drawn yet: the console starts here.
        model = fresh;
        shift = 0;
        return;
    }
    // The panel's rows and the row below it, where its line break leaves
    // the cursor (or down to the cursor's row), start on a row of their
    // own, scrolled up as far as they must to fit above the last row.
    if (fresh.col() > 1)
        fresh.line_break();
    int end = std::min(std::max(last + 1, model.row()), rows);
    int height = end - first + 1;
    int top = fresh.row();
    while (top > 1 && top + height - 1 > rows - 1) {
        fresh.scroll();
        --top;
    }
    for (int r = first; r <= end && top + (r - first) <= rows; ++r)
        fresh.copy_row(model, r, top + (r - first));
    fresh.set_cursor(std::clamp(model.row() - first + top, 1, rows), model.col());
    shift += top - first;
    model = fresh;
}

void terminal_console::give_back(bool below)
{
    held = false;
    std::string seq;
    left_row = left_col = 0;
    if (term && !term->foreground()) {
        seq = paint.release();   // the shell's cursor stays where the shell has it
    } else if (!fits && !plain_shown.empty()) {
        // The screen is on show as text lines, the cursor below them; at
        // the end, what was written since follows them.
        if (finished && plain_lines(false) != plain_shown)
            seq = plain_lines(true) + "\x1b[?25h";
    } else if (!fits && finished && report && text_rows().first > 0) {
        // A failure's report, clipped: at the end, as text lines.
        seq = paint.restore_as_lines(text_rows().first, plain_lines(true));
    } else {
        int row = model.row(), col = model.col();
        if (auto [first, last] = text_rows(); below && last > 0) {
            row = std::min(last + 1, model.rows());
            col = 1;
        }
        seq = paint.restore(row, col);
        left_row = paint.terminal_row(row);
        left_col = paint.terminal_col(col);
    }
    plain_shown.clear();   // the shell writes below them
    ttou_held quiet;
    out->write(seq);
    if (term)
        term->give_back();
}

std::pair<int, int> terminal_console::text_rows() const
{
    // A cell never written, a blank and a byte 0 (shown as a blank) are no text.
    auto row_has_text = [&](int r) {
        for (int c = 1; c <= width; ++c)
            if (model.known(r, c) && model.cell(r, c) != ' ' && model.cell(r, c) != 0)
                return true;
        return false;
    };
    int first = 1, last = model.rows();
    while (first <= last && !row_has_text(first))
        ++first;
    if (first > last)
        return {0, 0};
    while (!row_has_text(last))
        --last;
    return {first, last};
}

// ---------------------------------------------------------------- a terminal too small: text lines

std::string terminal_console::plain_lines(bool full) const
{
    auto blank = [&](int r, int c) { return !model.known(r, c) || model.cell(r, c) == ' ' || model.cell(r, c) == 0; };
    auto [first, last] = text_rows();
    if (first == 0)
        return "";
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
            if (char32_t ch = model.character(r, c)) {
                if (ch != screen::wide_tail)
                    append_utf8(text, ch);
                continue;
            }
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
    std::string lines = plain_lines(true);
    if (lines.empty())
        return;
    plain_shown = plain_lines(false);
    out->write(paint.restore_as_lines(text_rows().first, lines));
    left_row = left_col = 0;   // below the lines, wherever the terminal wrapped them
}

} // namespace lexmill::console
