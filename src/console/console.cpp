// What both back ends of the console share (console/console.h): the
// choice of one for standard output or standard error, the place check of move_to, the
// number text of put_number and the frame clock.
#include "console/console.h"

#include "base/clock.h"
#include "base/failure.h"
#include "base/signals.h"
#include "console/number_text.h"
#include "console/stream_console.h"
#include "console/terminal_console.h"
#include "console/utf8_text.h"

#include <algorithm>
#include <string>
#include <unistd.h>

namespace lexmill::console {

namespace {

constexpr long long frame_interval = 40'000'000;   // 25 frames a second at most

// The stream on a virtual screen of 80 x 25 with the cursor on row 24, so
// that no panel position ever falls off it.
std::unique_ptr<stream_console> plain_stream(std::unique_ptr<output> out)
{
    return std::make_unique<stream_console>(25, 24, 1, std::move(out));
}

// The size of the terminal of descriptor fd, for the console's resizes.
template <int fd>
bool size_of(int& rows, int& cols)
{
    return terminal_size(fd, rows, cols);
}

} // namespace

std::unique_ptr<console> console::for_fd(int fd)
{
    take_resize();   // the size is probed now
    terminal_info info = probe_terminal(fd);
    auto out = std::make_unique<fd_output>(fd);
    if (!info.usable) {
        auto con = plain_stream(std::move(out));
        con->stream_glyphs(isatty(fd));
        return con;
    }
    auto term = std::make_unique<tty>(fd);
    // A run started in the background takes the terminal only once it is
    // in the foreground (console/terminal_console.h).
    bool here = term->foreground();
    int row = info.rows, col = 1;
    if (here) {
        if (!term->query_cursor(row, col, 300)) {
            row = info.rows;
            col = 1;
        }
        row = std::clamp(row, 1, info.rows);
        col = std::clamp(col, 1, width);
        term->take();
    }
    auto con = std::make_unique<terminal_console>(terminal_console::rows_for(info.rows), row, col, std::move(out),
                                                  std::move(term), here, info.rows, info.cols);
    con->set_sizer(take_resize, fd == STDERR_FILENO ? size_of<STDERR_FILENO> : size_of<STDOUT_FILENO>);
    con->set_continued(take_continue);
    con->show_characters(utf8_locale());
    return con;
}

std::unique_ptr<console> console::discarding()
{
    return plain_stream(std::make_unique<null_output>());
}

std::unique_ptr<console> make_console(back_end kind, int rows, int row, int col, std::unique_ptr<output> out,
                                      std::unique_ptr<tty> term)
{
    if (kind == back_end::terminal)
        return std::make_unique<terminal_console>(rows, row, col, std::move(out), std::move(term));
    return std::make_unique<stream_console>(rows, row, col, std::move(out));
}

console::console(int rows, int row, int col, std::unique_ptr<output> o)
    : model(rows, row, col), out(std::move(o)), clock(monotonic_ns)
{
    last_frame = clock();
}

void console::put_number(int n)
{
    std::string text = n < 0 ? "-" : " ";
    text += number_text(std::int64_t(n < 0 ? -std::int64_t(n) : n));
    text += ' ';
    put_text(text);
}

void console::check_place(std::optional<int> row, std::optional<int> col) const
{
    if ((row && (*row < 0 || *row > 255)) || (col && (*col < 0 || *col > 255)))
        raise(illegal_function);
    if (row && (*row < 1 || *row > model.rows()))
        raise(illegal_function);
    if (col && (*col < 1 || *col > width))
        raise(illegal_function);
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

} // namespace lexmill::console
