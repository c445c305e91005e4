// Cutting one chunk on its own (gather/chunk_cut.h). The line ends of 64
// bytes at a time come as a bit mask (gather/eol_scan.h); short records
// are copied with one fixed-shape copy (files/copy.h).
#include "gather/chunk_cut.h"

#include "base/failure.h"
#include "gather/eol_scan.h"

#include <cstring>

namespace lexmill {

chunk_cut cut_chunk(const char* data, std::size_t size, char* out)
{
    chunk_cut r;
    const char* end = data + size;
    const char* chunk = data - 64;
    std::uint64_t mask = 0;
    const char* line = nullptr;   // the next body line; nullptr before the first line end
    char* at = out;
    std::int64_t counted = 0;
    for (;;) {
        while (!mask) {
            chunk += 64;
            if (chunk >= end)
                goto done;
            mask = eol_mask(chunk);   // the chunk has 64 readable bytes behind it
            if (end - chunk < 64)
                mask &= (std::uint64_t(1) << (end - chunk)) - 1;
        }
        {
            const char* eol = chunk + __builtin_ctzll(mask);
            mask &= mask - 1;
            if (!line) {
                r.has_line_end = true;
                r.head = std::size_t(eol - data);
                line = eol + 1;
                continue;
            }
            std::size_t n = std::size_t(eol - line);
            if (n == 0) {
                line = eol + 1;
                continue;
            }
            if (n <= copy_slack - 2) {
                if (*line != '#') {
                    copy_up_to_32(at, line);   // both sides have the room
                    std::memcpy(at + n, "\r\n", 2);
                    at += n + 2;
                }
            } else if (n > max_text) {
                r.long_line = true;
                r.long_at = std::size_t(line - data);
                r.long_length = n;
                break;
            } else if (*line != '#') {
                std::memcpy(at, line, n);
                std::memcpy(at + n, "\r\n", 2);
                at += n + 2;
            }
            ++counted;
            line = eol + 1;
        }
    }
done:
    if (!r.has_line_end)
        r.head = size;
    r.tail = line ? std::size_t(line - data) : size;
    r.counted = counted;
    r.records = std::size_t(at - out);
    return r;
}

} // namespace lexmill
