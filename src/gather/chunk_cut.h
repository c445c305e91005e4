// The one cutter: the lines of a run of a dictionary's bytes cut by the
// rules of gather/line_rules.h, their records placed in a buffer, as far
// as it has room. Every dictionary goes through it, chunk by chunk
// (gather/chunked_gather.h): on the crew's threads, a chunk on its own
// into a buffer of its records (cut_chunk); in the main thread, a chunk's
// lines straight into the output's batch, in order (cut_lines, stopping
// where the batch is full).
#pragma once

#include "files/copy.h"
#include "files/line_output.h"

#include <cstddef>
#include <cstdint>

namespace lexmill {

// Where a cut stands: the start of the next line, the 64 bytes being
// looked at with their line ends still to take, where the next record
// goes, the lines counted; after a stop, the line end of the line it
// stopped at (which begins at line).
struct cut_position {
    const char* line = nullptr;
    const char* block = nullptr;
    std::uint64_t ends = 0;
    char* at = nullptr;
    std::int64_t counted = 0;
    const char* eol = nullptr;

    // A cut of the bytes from data on (which have 64 readable bytes
    // behind their end), its records from at on.
    cut_position(const char* data, char* at) : line(data), block(data - 64), at(at) {}
};

// The first line end before end, or nullptr when there is none; pos then
// stands just after it (its line begins there).
const char* first_line_end(cut_position& pos, const char* end);

enum class cut_stop {
    end,         // every line that ends before end is taken
    long_line,   // a line longer than the longest: the run fails there
    no_room,     // a record that does not fit before limit
};

// Which loop takes the lines: the one for the bytes ahead, chosen by a
// look at their first 256 (one for lines that end in one byte, one for
// line ends side by side), or either of them, whatever the bytes (the
// tests hold them to the same results).
enum class cut_loop { by_look, each_end, runs };

// Takes lines until one of the stops: empty ones passed over, comments
// counted, the others placed at pos.at with ending e, each counted. The
// records' buffer has copy_slack writable bytes behind limit.
cut_stop cut_lines(cut_position& pos, const char* end, char* limit, record_ending e,
                   cut_loop loop = cut_loop::by_look);

// What cut_chunk made of a chunk: the bytes before its first line end
// (its head) end a line that began before the chunk, the bytes after its
// last line end (its tail) begin one that ends after it, and every line
// between them (its body) is cut.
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
// and its line end become three bytes (two with LF alone).
inline constexpr std::size_t records_room(std::size_t size)
{
    return size + size / 2 + 2 + copy_slack;
}

// Cuts the size bytes at data, which have 64 readable bytes behind them,
// writing the body's records at out (records_room(size) bytes) with
// ending e.
chunk_cut cut_chunk(const char* data, std::size_t size, char* out, record_ending e,
                    cut_loop loop = cut_loop::by_look);

} // namespace lexmill
