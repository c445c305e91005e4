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

constexpr long long frameinterval = 40'000'000;   // 25 frames a second at most
constexpr std::size_t streamcapacity = 256 * 1024;
constexpr std::size_t streamslack = 64;   // for countwriter::writeto

long long monotonic()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

} // namespace

std::unique_ptr<console> console::forstdout()
{
    takeresize();   // the size is probed now
    terminfo info = probeterminal();
    auto out = std::make_unique<fdoutput>(STDOUT_FILENO);
    if (!info.usable) {
        // A virtual screen of 80 x 25 with the cursor on row 24, so that no
        // panel position ever falls off it.
        auto con = std::make_unique<console>(mode::stream, 25, 24, 1, std::move(out));
        con->streamglyphs(isatty(STDOUT_FILENO));
        return con;
    }
    auto term = std::make_unique<tty>();
    int row = info.rows, col = 1;
    if (!term->querycursor(row, col, 300)) {
        row = info.rows;
        col = 1;
    }
    row = std::clamp(row, 1, info.rows);
    col = std::clamp(col, 1, width);
    term->noecho();
    auto con = std::make_unique<console>(mode::terminal, info.rows, row, col, std::move(out),
                                         std::move(term));
    con->setsizer(takeresize,
                  [](int& rows, int& cols) { return terminalsize(STDOUT_FILENO, rows, cols); });
    return con;
}

console::console(mode m, int rows, int row, int col, std::unique_ptr<output> o,
                 std::unique_ptr<tty> t)
    : how(m), model(rows, row, col), out(std::move(o)), term(std::move(t)), paint(rows),
      clock(monotonic)
{
    if (how == mode::terminal) {
        termrows = rows;
        termcols = width;
        out->write(paint.setup());
        if (model.row() == rows) {
            model.setcursor(rows - 1, model.col());
            model.scroll();
        }
    } else {
        buf.resize(streamcapacity + streamslack);
    }
    lastframe = clock();
}

console::~console()
{
    finish();
}

void console::setsizer(resizedfn r, sizefn s)
{
    resized = r;
    size = s;
    readsize();
}

bool console::readsize()
{
    int rows = 0, cols = 0;
    if (!size || !size(rows, cols))
        rows = cols = 0;
    bool changed = rows != termrows || cols != termcols;
    termrows = rows;
    termcols = cols;
    fits = cols >= width && rows >= model.rows();
    return changed;
}

void console::retake()
{
    // Whatever the terminal did with what it showed (cut, wrapped, moved
    // rows to or from its scrollback), nothing of it can be trusted.
    readsize();
    wipe = true;
}

void console::settle()
{
    if (!deferred.live)
        return;
    deferred.live = false;
    int row = model.row(), col = model.col();
    std::string text(deferred.prefix);
    text += numtext(deferred.n);
    model.setcursor(deferred.row, deferred.col);
    model.place(text);
    if (!deferred.atend)
        model.setcursor(row, col);
}

void console::puttext(std::string_view text)
{
    if (how == mode::stream) {
        streamtext(text);
        return;
    }
    settle();
    // The fit rule: a text longer than the rest of the row starts on the
    // next one, unless it is written at column 1 or is empty.
    int room = width - (model.col() - 1);
    if (!text.empty() && int(text.size()) > room && model.col() > 1)
        model.linebreak();
    model.place(text);
    if (--countdown == 0)
        tick();
}

void console::putline(std::string_view text)
{
    puttext(text);
    if (how == mode::stream) {
        streambreak();
        return;
    }
    model.linebreak();
}

void console::putnumber(int n)
{
    std::string text = n < 0 ? "-" : " ";
    text += numtext(std::int64_t(n < 0 ? -std::int64_t(n) : n));
    text += ' ';
    puttext(text);
}

void console::moveto(std::optional<int> row, std::optional<int> col)
{
    if ((row && (*row < 0 || *row > 255)) || (col && (*col < 0 || *col > 255)))
        raise(illegalfunction);
    if (row && (*row < 1 || *row > model.rows()))
        raise(illegalfunction);
    if (col && (*col < 1 || *col > width))
        raise(illegalfunction);
    if (!row || !col)
        settle();
    else if (deferred.live)
        deferred.atend = false;   // the noted text keeps its cells; the cursor moves
    model.setcursor(row ? *row : model.row(), col ? *col : model.col());
}

int console::cursorrow()
{
    settle();
    return model.col() > width ? model.nextrow() : model.row();
}

void console::clearscreen()
{
    settle();
    model.clear();
}

void console::putcount(std::string_view prefix, std::int64_t n)
{
    if (how == mode::stream) {
        streamcount(prefix, n);
        return;
    }
    std::string text(prefix);
    text += numtext(n);
    puttext(text);
}

void console::putcountatslow(int row, int col, std::string_view prefix, std::int64_t n)
{
    moveto(row, col);
    if (how == mode::stream) {
        streamcount(prefix, n);
        return;
    }
    settle();
    int room = width - (col - 1) - int(prefix.size());
    std::string digits = numtext(n);
    if (n < 0 || int(digits.size()) > room) {
        puttext(std::string(prefix) + digits);
        return;
    }
    std::int64_t maxn = INT64_MAX;
    if (room < 19) {
        maxn = 1;
        for (int i = 0; i < room; ++i)
            maxn *= 10;
        maxn -= 1;
    }
    deferred.live = true;
    deferred.atend = true;
    deferred.row = row;
    deferred.col = col;
    deferred.prefix = prefix;
    deferred.n = n;
    deferred.maxn = maxn;
    if (--countdown == 0)
        tick();
}

void console::putcountrun(int row, int col, std::string_view prefix, std::int64_t first,
                          std::int64_t last)
{
    if (first > last)
        return;
    if (how == mode::terminal) {
        putcountat(row, col, prefix, first);
        if (deferred.live && last <= deferred.maxn && row == deferred.row && col == deferred.col
            && prefix.data() == deferred.prefix.data() && deferred.n == first) {
            // Each count covers the one before: the last one is all that shows.
            deferred.n = last;
            return;
        }
        for (std::int64_t n = first + 1; n <= last; ++n)
            putcountat(row, col, prefix, n);
        return;
    }
    moveto(row, col);
    if (!counts.prepare(prefix, first)) {
        for (std::int64_t n = first; n <= last; ++n)
            streamcount(prefix, n);
        return;
    }
    // The same as streamcount for each count, the texts written straight
    // into the stream's buffer.
    for (std::int64_t n = first; n <= last;) {
        char* at = buf.data() + used;
        n = counts.writerun(prefix, n, last, at, buf.data() + streamcapacity, streamcol);
        used = std::size_t(at - buf.data());
        if (n <= last) {
            streamflush();
            counts.prepare(prefix, n);
        }
    }
}

void console::streamcount(std::string_view prefix, std::int64_t n)
{
    if (!counts.prepare(prefix, n)) {
        streamtext(std::string(prefix) + numtext(n));
        return;
    }
    std::size_t len = counts.size();
    if (int(len) > width - (streamcol - 1) && streamcol > 1)
        streambreak();
    if (streamcapacity - used < len)
        streamflush();
    counts.writeto(&buf[used]);   // the buffer has streamslack bytes behind it
    used += len;
    streamcol += int(len);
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
    if (now - lastframe < frameinterval)
        return;
    lastframe = now;
    present();
}

void console::present()
{
    if (how == mode::stream) {
        streamflush();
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
        model.takescrolls();
        model.takecleared();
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
            std::string lines = plainlines(false) == plainshown ? "" : plainlines(true);
            out->write(paint.restorebelow(termrows ? termrows : model.rows(), lines));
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
    out->write(fits ? paint.restore(model) : paint.restorebelow(termrows ? termrows : model.rows(), ""));
    if (term)
        term->restore();
}

void console::resume()
{
    if (how != mode::terminal || finished)
        return;
    if (term)
        term->noecho();
    // A resize while the run was stopped reached the shell, not the run.
    bool was = fits, changed = false;
    if (size) {
        if (resized)
            resized();   // the size is read now
        changed = readsize();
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

void console::waitkey()
{
    present();
    if (how == mode::terminal && !fits)
        showplain();
    if (term)
        term->waitkey([](void* c) { static_cast<console*>(c)->present(); }, this);
}

std::string console::plainlines(bool full) const
{
    auto blank = [&](int r, int c) {
        return !model.known(r, c) || model.cell(r, c) == ' ' || model.cell(r, c) == 0;
    };
    auto blankrow = [&](int r) {
        for (int c = 1; c <= width; ++c)
            if (!blank(r, c))
                return false;
        return true;
    };
    int first = 1, last = model.rows();
    while (first <= last && blankrow(first))
        ++first;
    if (first > last)
        return "";
    while (blankrow(last))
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
                out += cp437utf8[b];
        }
        out += "\r\n";
    }
    return out;
}

void console::showplain()
{
    plainshown = plainlines(false);
    out->write(paint.restorebelow(termrows ? termrows : model.rows(), plainlines(true)));
}

void console::streambreak()
{
    streamraw("\r\n");
    streamcol = 1;
}

void console::streamtext(std::string_view text)
{
    if (!text.empty() && int(text.size()) > width - (streamcol - 1) && streamcol > 1)
        streambreak();
    if (glyphs) {
        std::string shown;
        for (unsigned char b : text) {
            if (b >= 0x20 && b < 0x7F)
                shown += char(b);
            else
                shown += cp437utf8[b];
        }
        streamraw(shown);
    } else {
        streamraw(text);
    }
    streamcol += int(text.size());
    if (--countdown == 0)
        tick();
}

void console::streamraw(std::string_view bytes)
{
    if (streamcapacity - used < bytes.size())
        streamflush();
    if (bytes.size() > streamcapacity) {
        out->write(bytes);
    } else {
        std::memcpy(&buf[used], bytes.data(), bytes.size());
        used += bytes.size();
    }
}

void console::streamflush()
{
    if (used == 0)
        return;
    out->write({buf.data(), used});
    used = 0;
}

} // namespace lexmill::console
