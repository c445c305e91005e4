// The captured console and the test clocks (support/console.h).
#include "support/console.h"

#include "base/clock.h"

#include <algorithm>
#include <stdexcept>

namespace lxtest {

captured_console::captured_console(mode m, int rows, int row, int col)
{
    auto o = std::make_unique<lexmill::console::string_output>();
    out = o.get();
    console = lexmill::console::make_console(m, rows, row, col, std::move(o));
}

captured_console::captured_console(int rows, int row, int col, int term_rows, int term_cols)
{
    auto o = std::make_unique<lexmill::console::string_output>();
    out = o.get();
    console = std::make_unique<lexmill::console::terminal_console>(rows, row, col, std::move(o), nullptr, true,
                                                                   term_rows, term_cols);
}

lexmill::console::terminal_console& captured_console::terminal()
{
    auto* t = dynamic_cast<lexmill::console::terminal_console*>(console.get());
    if (!t)
        throw std::logic_error("captured_console::terminal() of a stream console");
    return *t;
}

std::string captured_console::fresh()
{
    std::string s = out->text.substr(taken);
    taken = out->text.size();
    return s;
}

long long step_clock()
{
    // Never behind the real clock, so that each step is already past the
    // frame the console noted when it was made.
    static long long now = 0;
    now = std::max(now, lexmill::monotonic_ns()) + 1'000'000'000LL;
    return now;
}

long long still_clock()
{
    return 0;
}

} // namespace lxtest
