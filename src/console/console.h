// The console: the operations the panel and the trap write with (put_text,
// put_line, put_number, move_to, cursor_row, clear_screen), over one of two back
// ends chosen at start:
//  - terminal: the operations change the screen model only; a painter
//    brings the terminal up to date at most once a frame, and always before
//    the program ends or waits. The model keeps the R rows of the start:
//    after a resize the whole terminal is blanked and the model painted
//    anew on its top R rows, with the scrolling region set again; while
//    the terminal is smaller than 80 x R, painting pauses;
//  - stream: standard output is not a usable terminal, so every text goes
//    to it as bytes, a line break as CR LF, with the fit rule on the stream
//    column; the screen's cursor is kept for move_to and cursor_row.
#pragma once

#include "console/number_text.h"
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
    using clock_fn = long long (*)();   // monotonic nanoseconds

    // The console of this process's standard output.
    static std::unique_ptr<console> for_stdout();

    // A console on a given output: rows R, the cursor at row, col. The tty,
    // if any, is given back by finish().
    console(mode m, int rows, int row, int col, std::unique_ptr<output> out,
            std::unique_ptr<tty> term = nullptr);
    ~console();
    console(const console&) = delete;
    console& operator=(const console&) = delete;

    void put_text(std::string_view text);
    void put_line(std::string_view text);
    void put_number(int n);
    // An omitted row or column keeps the cursor's; a value off the screen
    // raises error 5.
    void move_to(std::optional<int> row, std::optional<int> col);
    int cursor_row();
    void clear_screen();

    // put_text of prefix followed by the digits of n.
    void put_count(std::string_view prefix, std::int64_t n);

    // move_to(row, col), then put_count(prefix, n): the line counter, written
    // for every counted line. On a terminal, while the counts go up one by
    // one at the same place, it only notes the count: the text reaches the
    // model when anything else is written or a frame is painted. prefix
    // must outlive the console.
    void put_count_at(int row, int col, std::string_view prefix, std::int64_t n)
    {
        if (deferred.live && n == deferred.n + 1 && n <= deferred.max_n && row == deferred.row
            && col == deferred.col && prefix.data() == deferred.prefix.data()) {
            deferred.n = n;
            deferred.at_end = true;
            if (--countdown == 0)
                tick();
            return;
        }
        put_count_at_slow(row, col, prefix, n);
    }

    // put_count_at for every count from first to last, in order.
    void put_count_run(int row, int col, std::string_view prefix, std::int64_t first,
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
    void wait_key();

    // A stream that goes to a terminal (one too small for the panel, or a
    // dumb one): every byte of a text is written as its glyph, so that no
    // byte of a name ever acts on the terminal as a control code. Line
    // breaks stay CR LF.
    void stream_glyphs(bool on) { glyphs = on; }

    // Ctrl-Z: gives the terminal back before the run is suspended, and
    // takes it again, painting the whole screen anew, when it goes on.
    void suspend();
    void resume();

    // Where a terminal console learns of a resize: resized() tells whether
    // the terminal was resized since it was last asked, size() gives the
    // terminal's size now (false: none). Without them the size never
    // changes.
    using resized_fn = bool (*)();
    using size_fn = bool (*)(int& rows, int& cols);
    void set_sizer(resized_fn resized, size_fn size);
    // Whether painting is paused: the terminal is smaller than 80 x R.
    bool paused() const { return !fits; }

    mode kind() const { return how; }
    const screen& view() { settle(); return model; }
    int frames_painted() const { return frames; }
    void set_clock(clock_fn c) { clock = c; }

private:
    void put_count_at_slow(int row, int col, std::string_view prefix, std::int64_t n);
    void stream_count(std::string_view prefix, std::int64_t n);
    void settle();
    void tick();
    void stream_break();
    void stream_text(std::string_view text);
    void stream_raw(std::string_view bytes);
    void stream_flush();
    bool read_size();
    void retake();
    std::string plain_lines(bool full) const;
    void show_plain();

    mode how;
    screen model;
    std::unique_ptr<output> out;
    std::unique_ptr<tty> term;
    painter paint;
    clock_fn clock;
    long long last_frame = 0;
    int countdown = 4096;
    int frames = 0;
    bool finished = false;

    // the terminal's size
    resized_fn resized = nullptr;
    size_fn size = nullptr;
    int term_rows = 0, term_cols = 0;   // as last read; 0: not known
    bool fits = true;                 // at least 80 x R
    bool wipe = false;                // the next paint starts on a blank terminal
    std::string plain_shown;           // the text lines last written below a terminal too small

    struct {
        bool live = false;
        bool at_end = false;   // the cursor stands after the noted text
        int row = 0, col = 0;
        std::string_view prefix;
        std::int64_t n = 0;
        std::int64_t max_n = 0;   // the largest count whose text still fits the row
    } deferred;

    // stream back end
    int stream_col = 1;
    bool glyphs = false;
    std::vector<char> buf;
    std::size_t used = 0;
    count_writer counts;
};

} // namespace lexmill::console
