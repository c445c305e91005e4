// The console's terminal back end: every operation changes the screen
// model (console/screen.h) only, and a painter (console/painter.h) brings
// the terminal (console/terminal.h) up to date at most once a frame, and
// always before the program ends or waits.
//
// The model has the terminal's rows at the start (R: at least 8, at most
// 256) and 80 columns; the terminal shows as much of it as it can. A
// terminal smaller than the model shows it clipped: the first columns,
// and of the rows, those that hold the run's texts and the cursor (at the
// start and when drawn anew at the cursor: the rows down to R-1, the
// cursor's lowest, on its last row). A terminal taller than 256 rows shows
// the model on its bottom rows. After a resize the whole terminal is
// blanked and the model painted anew, on the top R rows of a terminal
// that is large enough, with the scrolling region set again. A terminal
// too small for the model shows a key prompt's screen, and at the end a
// failure's report, as text lines, wrapped by the terminal, so that they
// can be read whole.
//
// The terminal is the run's only while the process is in its foreground
// group: elsewhere (started with &, put in the background, continued by
// kill after Ctrl-Z) nothing is written to it and none of its settings is
// changed. When the run has it again (fg, or the end of a Ctrl-Z), the
// cursor is asked for and the rows of the panel are drawn anew there, as
// at the start, the copy above left as it is: the model is moved to the
// new rows, and the rows the callers name (move_to, cursor_row, the count
// row) are moved with it, so that the callers never see the move.
#pragma once

#include "console/console.h"
#include "console/painter.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lexmill::console {

class terminal_console final : public console {
public:
    // rows: the model's R; row, col: the terminal's cursor; term_rows,
    // term_cols: the terminal's size (0: R x 80). taken: the terminal is
    // the run's now (set up at once); else the console starts away from
    // it, and takes it at the first frame in the foreground.
    terminal_console(int rows, int row, int col, std::unique_ptr<output> out, std::unique_ptr<tty> term = nullptr,
                     bool taken = true, int term_rows = 0, int term_cols = 0);
    // The model's rows for a terminal of term_rows.
    static int rows_for(int term_rows);
    ~terminal_console() override;

    void put_text(std::string_view text) override;
    void put_line(std::string_view text) override;
    void move_to(std::optional<int> row, std::optional<int> col) override;
    int cursor_row() override;
    void clear_screen() override;
    void put_count(std::string_view prefix, std::int64_t n) override;
    // While the counts go up one by one at the same place, only the count
    // is noted: the text reaches the model when anything else is written
    // or a frame is painted.
    void put_count_at(int row, int col, std::string_view prefix, std::int64_t n) override
    {
        if (deferred.live && n == deferred.n + 1 && n <= deferred.max_n && row == deferred.row
            && col == deferred.col && prefix.data() == deferred.prefix.data()) {
            deferred.n = n;
            deferred.at_end = true;
            counted();
            return;
        }
        put_count_at_slow(row, col, prefix, n);
    }
    void put_count_run(int row, int col, std::string_view prefix, std::int64_t first, std::int64_t last) override;
    bool shows_characters() const override { return characters; }
    void put_characters(std::string_view text) override;
    // Whether names are shown as their characters (console/utf8_text.h).
    void show_characters(bool on) { characters = on; }

    void present() override;
    void finish() override;
    // A terminal too small for the model is shown the screen as text lines
    // first, over what it showed of it, so that what asks for the key can
    // be read.
    // Ctrl-Z suspends the wait, and fg draws the screen anew at the cursor
    // and waits again; in the background the run stops until fg.
    void wait_key() override;
    // Gives the terminal back, the cursor below the panel; and takes it
    // again, in the foreground, drawing the panel anew at the cursor.
    void suspend() override;
    void resume() override;

    bool in_place() const override { return true; }
    const screen& view() override
    {
        settle();
        return model;
    }

    // Where the console learns of a resize: resized() tells whether the
    // terminal was resized since it was last asked, size() gives the
    // terminal's size now (false: none). Without them the size never
    // changes.
    using resized_fn = bool (*)();
    using size_fn = bool (*)(int& rows, int& cols);
    void set_sizer(resized_fn resized, size_fn size);
    // Whether the terminal is smaller than the model (80 x R): it shows it
    // clipped.
    bool clipped() const { return !fits; }
    // Whether painting is paused: a clipped terminal shows the screen as
    // text lines (a key prompt), until it is large enough.
    bool paused() const { return !fits && !plain_shown.empty(); }
    // The terminal's row t shows the model's row t + view_offset().
    int view_offset() const { return paint.offset(); }
    // continued() tells whether the process was continued (SIGCONT) since
    // it was last asked: the terminal may show anything then, and is taken
    // anew. locate() finds the terminal's cursor when the terminal is taken
    // again (false: not found, the cursor is taken to be on the last row);
    // without it the tty is asked.
    using continued_fn = bool (*)();
    using locate_fn = bool (*)(int& row, int& col);
    void set_continued(continued_fn c) { continued = c; }
    void set_locator(locate_fn l) { locate = l; }

private:
    void put_count_at_slow(int row, int col, std::string_view prefix, std::int64_t n);
    void settle();
    bool read_size();
    void retake();
    // The view of the model on the terminal (console/painter.h), for its
    // size now; cursor_row: the terminal's row where the panel is to be
    // drawn (0: none).
    void place_view(int cursor_row = 0);
    // The model's row of a caller's row, and back.
    int to_model(int row) const { return std::clamp(row + shift, 1, model.rows()); }
    // Whether the terminal may be written now; takes it when it is back.
    bool here();
    void take();
    void draw_anew(int row, int col);
    // below: the cursor on the row below the panel; else the model's.
    void give_back(bool below);
    // The first and the last row showing a text the run wrote (0, 0: none).
    std::pair<int, int> text_rows() const;
    std::string plain_lines(bool full) const;
    void show_plain();

    std::unique_ptr<tty> term;
    painter paint;
    bool held = false;    // the terminal is set up for the run
    int shift = 0;        // a caller's row r is the model's row r + shift
    int left_row = 0, left_col = 0;   // where the run left the terminal's cursor, on the terminal (0: not known)
    bool tall = false;                // the terminal was taller than the model: the model is some of its rows
    bool characters = false;          // names as their characters
    bool report = false;              // the screen was cleared: it holds a failure's report
    bool key_wait = false;            // in wait_key
    continued_fn continued = nullptr;
    locate_fn locate = nullptr;

    // the terminal's size
    resized_fn resized = nullptr;
    size_fn size = nullptr;
    int term_rows = 0, term_cols = 0;   // as last read
    bool fits = true;                   // at least 80 x R
    bool wipe = false;                  // the next paint starts on a blank terminal
    std::string plain_shown;            // the text lines a terminal too small shows, while it does

    struct {
        bool live = false;
        bool at_end = false;   // the cursor stands after the noted text
        int row = 0, col = 0;
        std::string_view prefix;
        std::int64_t n = 0;
        std::int64_t max_n = 0;   // the largest count whose text still fits the row
    } deferred;
};

} // namespace lexmill::console
