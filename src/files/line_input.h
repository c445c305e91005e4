// Line-text input: a file read through a buffer, a line at a time. A line
// ends at a CR (an LF right after it is taken with it); an LF stays inside
// the line, and so does a CR that comes right after an LF; NUL bytes are
// dropped from the line; the physical end or a Ctrl-Z ends the data for
// good. The channel table (files/channels.h) holds one per input channel.
#pragma once

#include "base/page_buffer.h"
#include "files/open_file.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lexmill {

class line_input {
public:
    static constexpr std::size_t buffer_size = 16 << 10;

    line_input() : in(make_page_buffer(buffer_size)) {}

    // Whether the data has ended: the next byte is looked at, not taken (a
    // NUL too: it is dropped only from a line being read).
    bool at_end(const open_file& file);
    // The next line; past the end (the physical end, or a Ctrl-Z) raises
    // 62, whether or not the end test was asked first; a line longer than
    // the longest text raises 5.
    std::string read_line(const open_file& file);

private:
    bool refill(const open_file& file);

    page_buffer in;
    std::size_t filled = 0, next = 0;
    off_t pos = 0;        // where the next read starts, for a regular file
    bool ended = false;   // for good
};

} // namespace lexmill
