// Cutting one chunk of a dictionary on its own, as the cutting threads do
// (gather/chunked_gather.h): the bytes before the chunk's first line end
// (its head) end a line that began in an earlier chunk, the bytes after
// its last line end (its tail) begin one that ends in a later chunk, and
// every line between them (the body) is cut here by the rules of
// gather/gatherer.h: empty lines passed over, comments counted, every
// other line copied out with CR LF after it.
#pragma once

#include "files/copy.h"

#include <cstddef>
#include <cstdint>

namespace lexmill {

struct chunk_cut {
    bool has_line_end = false;
    std::size_t head = 0;        // bytes before the first line end (all of them without one)
    std::size_t tail = 0;        // where the tail begins: just after the last line end
    std::int64_t counted = 0;    // lines of the body counted (before a long one)
    std::size_t records = 0;     // bytes of the body's records
    bool long_line = false;      // a body line longer than the longest text: the cut
    std::size_t long_at = 0;     //   stopped there; where it begins, and its length
    std::size_t long_length = 0;
};

// The room the records of a chunk of size bytes may take: a one-byte line
// and its line end become three bytes.
inline constexpr std::size_t records_room(std::size_t size)
{
    return size + size / 2 + 2 + copy_slack;
}

// Cuts the size bytes at data, which have 64 readable bytes behind them,
// writing the body's records at out (records_room(size) bytes).
chunk_cut cut_chunk(const char* data, std::size_t size, char* out);

} // namespace lexmill
