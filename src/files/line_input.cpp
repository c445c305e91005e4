// Line-text input (files/line_input.h).
#include "files/line_input.h"

#include "base/failure.h"

namespace lexmill {

bool line_input::refill(const open_file& file)
{
    filled = file.read(in.get(), buffer_size, pos, false);
    next = 0;
    return filled > 0;
}

bool line_input::at_end(const open_file& file)
{
    if (ended)
        return true;
    if (next == filled && !refill(file)) {
        ended = true;
        return true;
    }
    if (in[next] == 26 && !file.char_device) {
        ended = true;
        return true;
    }
    return false;
}

std::string line_input::read_line(const open_file& file)
{
    if (at_end(file))
        raise(input_past_end);

    std::string line;
    bool after_lf = false;   // a CR right after an LF stays inside the line
    for (;;) {
        if (next == filled && !refill(file)) {
            ended = true;
            return line;
        }
        char b = in[next];
        if (b == 26 && !file.char_device) {
            ended = true;
            return line;
        }
        ++next;
        if (b == '\r' && !after_lf) {
            // Only an LF right after the CR is taken with it.
            if ((next < filled || refill(file)) && in[next] == '\n')
                ++next;
            return line;
        }
        if (b == '\0')
            continue;
        if (line.size() == max_text)
            raise(illegal_function);
        line += b;
        after_lf = b == '\n';
    }
}

} // namespace lexmill
