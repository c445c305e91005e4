// The console: the operations the panel and the trap write with (put_text,
// put_line, put_number, move_to, cursor_row, clear_screen and the count
// texts), over one of two back ends chosen once at start:
//  - console/terminal_console.h: the operations change a screen model, and
//    a painter brings the terminal up to date at most once a frame;
//  - console/stream_console.h: the console's descriptor (standard output,
//    or standard error) is not a terminal the panel can be drawn on, so
//    every text goes to it as bytes, in order.
// Both place a text by the one fit rule of console/fit.h, keep the screen's
// cursor for move_to and cursor_row, and paint or flush when a frame is
// due (poll) or asked for (present).
#pragma once

#include "console/output.h"
#include "console/screen.h"
#include "console/terminal.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace lexmill::console {

enum class back_end { terminal, stream };

class count_run;

class console {
public:
    using clock_fn = long long (*)();   // monotonic nanoseconds

    // The console of this process's standard output or standard error
    // (fd, STDOUT_FILENO or STDERR_FILENO): the terminal back end on a
    // terminal that can be driven (console/terminal.h), else the stream.
    static std::unique_ptr<console> for_fd(int fd);
    // The stream back end writing nowhere: for a standard output that is
    // redirected into the output file, where the texts would be written
    // over the lines gathered, and for a run that shows nothing.
    static std::unique_ptr<console> discarding();

    virtual ~console() = default;
    console(const console&) = delete;
    console& operator=(const console&) = delete;

    virtual void put_text(std::string_view text) = 0;
    virtual void put_line(std::string_view text) = 0;
    // Whether a name is shown as its characters (a terminal whose locale
    // is UTF-8, console/utf8_text.h) rather than a glyph for each byte.
    virtual bool shows_characters() const { return false; }
    // put_text of a text of characters (console/utf8_text.h:
    // characters_of), each in its cells; the fit rule counts cells.
    virtual void put_characters(std::string_view text) { put_text(text); }
    // " N " or "-N ": the sign or a blank, the digits, a blank.
    void put_number(int n);
    // An omitted row or column keeps the cursor's; a value off the screen
    // raises error 5.
    virtual void move_to(std::optional<int> row, std::optional<int> col) = 0;
    // The cursor's row, or the row a text would go to when the cursor is
    // beyond the last column.
    virtual int cursor_row() = 0;
    virtual void clear_screen() = 0;

    // put_text of prefix followed by the digits of n.
    virtual void put_count(std::string_view prefix, std::int64_t n) = 0;
    // move_to(row, col), then put_count(prefix, n): the line counter,
    // written for every counted line. prefix must outlive the console.
    virtual void put_count_at(int row, int col, std::string_view prefix, std::int64_t n) = 0;
    // put_count_at for every count from first to last, in order.
    virtual void put_count_run(int row, int col, std::string_view prefix, std::int64_t first,
                               std::int64_t last) = 0;

    // The count texts of a dictionary made away from the console (by other
    // threads, console/count_run.h), its first count placed where the
    // cursor of the stream stands now: for a console that writes every
    // count. nullptr when only the last count of a frame shows (the
    // terminal). Valid until the next call.
    virtual const count_run* counts_from_here(std::string_view /*prefix*/) { return nullptr; }
    // put_count_run with the texts made by counts_from_here()->write.
    virtual void put_made_counts(int row, int col, std::string_view prefix, std::int64_t first,
                                 std::int64_t last, std::string_view /*texts*/)
    {
        put_count_run(row, col, prefix, first, last);
    }

    // Paints a frame, or flushes the stream, when one is due.
    void poll();
    // Paints now (terminal) or writes what is buffered (stream).
    virtual void present() = 0;
    // present(), then gives the terminal back: scrolling region, cursor,
    // echo. Safe to call more than once.
    virtual void finish() = 0;
    // Discards keys typed ahead and waits for a key press on the terminal.
    virtual void wait_key() = 0;
    // Ctrl-Z: gives the terminal back before the run is suspended, and
    // takes it again when it goes on.
    virtual void suspend() {}
    virtual void resume() {}

    // Whether the panel is drawn in place on a terminal (not a stream).
    virtual bool in_place() const = 0;
    // The screen model, up to date.
    virtual const screen& view() = 0;
    int frames_painted() const { return frames; }
    void set_clock(clock_fn c) { clock = c; }

protected:
    // R rows, the cursor at row, col.
    console(int rows, int row, int col, std::unique_ptr<output> out);

    // Raises 5 unless row and col are on the screen.
    void check_place(std::optional<int> row, std::optional<int> col) const;
    // A text, count or line written: now and then the clock is looked at.
    void counted()
    {
        if (--countdown == 0)
            tick();
    }

    screen model;
    std::unique_ptr<output> out;
    int frames = 0;
    bool finished = false;

private:
    void tick();

    clock_fn clock;
    long long last_frame = 0;
    int countdown = 4096;
};

// A console of either back end on a given output: rows R, the cursor at
// row, col. The tty, if any, is given back by finish().
std::unique_ptr<console> make_console(back_end kind, int rows, int row, int col, std::unique_ptr<output> out,
                                      std::unique_ptr<tty> term = nullptr);

} // namespace lexmill::console
