// The console: the operations the panel and the trap write with (puttext,
// putline, putnumber, moveto, cursorrow, clearscreen), over one of two back
// ends chosen at start:
//  - terminal: the operations change the screen model only; a painter
//    brings the terminal up to date at most once a frame, and always before
//    the program ends or waits. The model keeps the R rows of the start:
//    after a resize the whole terminal is blanked and the model painted
//    anew on its top R rows, with the scrolling region set again; while
//    the terminal is smaller than 80 x R, painting pauses;
//  - stream: standard output is not a usable terminal, so every text goes
//    to it as bytes, a line break as CR LF, with the fit rule on the stream
//    column; the screen's cursor is kept for moveto and cursorrow.
#pragma once

#include "console/numtext.h"
#include "console/output.h"
#include "console/painter.h"
#include "console/screen.h"
#include "console/terminal.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexmill::console {

class console {
public:
    enum class mode { terminal, stream };
    using clockfn = long long (*)();   // monotonic nanoseconds

    // The console of this process's standard output.
    static std::unique_ptr<console> forstdout();

    // A console on a given output: rows R, the cursor at row, col. The tty,
    // if any, is given back by finish().
    console(mode m, int rows, int row, int col, std::unique_ptr<output> out,
            std::unique_ptr<tty> term = nullptr);
    ~console();
    console(const console&) = delete;
    console& operator=(const console&) = delete;

    void puttext(std::string_view text);
    void putline(std::string_view text);
    void putnumber(int n);
    // An omitted row or column keeps the cursor's; a value off the screen
    // raises error 5.
    void moveto(std::optional<int> row, std::optional<int> col);
    int cursorrow();
    void clearscreen();

    // puttext of prefix followed by the digits of n.
    void putcount(std::string_view prefix, std::int64_t n);

    // moveto(row, col), then putcount(prefix, n): the line counter, written
    // for every counted line. On a terminal, while the counts go up one by
    // one at the same place, it only notes the count: the text reaches the
    // model when anything else is written or a frame is painted. prefix
    // must outlive the console.
    void putcountat(int row, int col, std::string_view prefix, std::int64_t n)
    {
        if (deferred.live && n == deferred.n + 1 && n <= deferred.maxn && row == deferred.row
            && col == deferred.col && prefix.data() == deferred.prefix.data()) {
            deferred.n = n;
            deferred.atend = true;
            if (--countdown == 0)
                tick();
            return;
        }
        putcountatslow(row, col, prefix, n);
    }

    // putcountat for every count from first to last, in order.
    void putcountrun(int row, int col, std::string_view prefix, std::int64_t first,
                     std::int64_t last);

    // Paints a frame, or flushes the stream, when one is due.
    void poll();
    // Paints now (terminal) or writes what is buffered (stream).
    void present();
    // present(), then gives the terminal back: scrolling region, cursor,
    // echo. Safe to call more than once.
    void finish();
    // Discards keys typed ahead and waits for a key press (terminal only).
    // A terminal too small for the model is shown it first as text lines
    // below what it shows, so that what asks for the key can be read.
    void waitkey();

    // A stream that goes to a terminal (one too small for the panel, or a
    // dumb one): every byte of a text is written as its glyph, so that no
    // byte of a name ever acts on the terminal as a control code. Line
    // breaks stay CR LF.
    void streamglyphs(bool on) { glyphs = on; }

    // Ctrl-Z: gives the terminal back before the run is suspended, and
    // takes it again, painting the whole screen anew, when it goes on.
    void suspend();
    void resume();

    // Where a terminal console learns of a resize: resized() tells whether
    // the terminal was resized since it was last asked, size() gives the
    // terminal's size now (false: none). Without them the size never
    // changes.
    using resizedfn = bool (*)();
    using sizefn = bool (*)(int& rows, int& cols);
    void setsizer(resizedfn resized, sizefn size);
    // Whether painting is paused: the terminal is smaller than 80 x R.
    bool paused() const { return !fits; }

    mode kind() const { return how; }
    const screen& view() { settle(); return model; }
    int framespainted() const { return frames; }
    void setclock(clockfn c) { clock = c; }

private:
    void putcountatslow(int row, int col, std::string_view prefix, std::int64_t n);
    void streamcount(std::string_view prefix, std::int64_t n);
    void settle();
    void tick();
    void streambreak();
    void streamtext(std::string_view text);
    void streamraw(std::string_view bytes);
    void streamflush();
    bool readsize();
    void retake();
    std::string plainlines(bool full) const;
    void showplain();

    mode how;
    screen model;
    std::unique_ptr<output> out;
    std::unique_ptr<tty> term;
    painter paint;
    clockfn clock;
    long long lastframe = 0;
    int countdown = 4096;
    int frames = 0;
    bool finished = false;

    // the terminal's size
    resizedfn resized = nullptr;
    sizefn size = nullptr;
    int termrows = 0, termcols = 0;   // as last read; 0: not known
    bool fits = true;                 // at least 80 x R
    bool wipe = false;                // the next paint starts on a blank terminal
    std::string plainshown;           // the text lines last written below a terminal too small

    struct {
        bool live = false;
        bool atend = false;   // the cursor stands after the noted text
        int row = 0, col = 0;
        std::string_view prefix;
        std::int64_t n = 0;
        std::int64_t maxn = 0;   // the largest count whose text still fits the row
    } deferred;

    // stream back end
    int streamcol = 1;
    bool glyphs = false;
    std::vector<char> buf;
    std::size_t used = 0;
    countwriter counts;
};

} // namespace lexmill::console
