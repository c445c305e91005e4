// What a line of a dictionary is, each rule written once; the cutting
// (gather/chunk_cut.h) and the gathering in order (gather/chunked_gather.h)
// apply them and spell none of them out again.
//
// - A line ends at every CR and every LF: CR LF, LF CR, LF alone and CR
//   alone can be mixed freely. line_ends() is the one scan for them.
// - An empty line counts for nothing.
// - A line whose first byte is '#' is a comment: it is counted and shown,
//   not written.
// - Every other line is a record: its bytes unchanged (0x00, 0x1A and the
//   bytes above 0x7F included), then the output's record ending, CR LF or
//   LF alone (files/line_output.h), the one setting of the run that the
//   records take.
// - A line is at most longest_line bytes (the longest text, 32,767); a
//   longer one stops the run with error 5, after every line before it.
// - A dictionary's last line is taken even without a line end, unless it
//   is the end mark 0x1A alone (a DOS end-of-file mark).
#pragma once

#include "base/failure.h"
#include "files/copy.h"
#include "files/line_output.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexmill {

inline constexpr char end_mark = 0x1A;
inline constexpr std::size_t longest_line = max_text;

inline constexpr bool is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

// Bit i is set when p[i] ends a line, for i in 0..63. Reads all 64 bytes.
inline std::uint64_t line_ends(const char* p)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        std::uint64_t m = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        mask |= m << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (is_line_end(p[i]))
            mask |= std::uint64_t(1) << i;
    return mask;
#endif
}

// The same for the bytes before end only (p < end); still reads 64 bytes.
inline std::uint64_t line_ends(const char* p, const char* end)
{
    std::uint64_t mask = line_ends(p);
    if (end - p < 64)
        mask &= (std::uint64_t(1) << (end - p)) - 1;
    return mask;
}

// Whether a line (of at least one byte) is a comment.
inline bool is_comment(const char* line)
{
    return *line == '#';
}

// Whether the bytes after a dictionary's last line end are a line.
inline bool is_last_line(std::string_view rest)
{
    return !rest.empty() && !(rest.size() == 1 && rest[0] == end_mark);
}

// The bytes the record of a line of n bytes takes with ending e.
inline constexpr std::size_t record_size(std::size_t n, record_ending e)
{
    return n + ending_size(e);
}

// The longest line placed by place_short_record.
inline constexpr std::size_t short_line = copy_slack - longest_ending;

// The ending e after the n bytes at `at`; returns the record's end. Called
// with e a constant (the cutter's loops are made once for each ending),
// it is one store.
inline char* end_record(char* at, std::size_t n, record_ending e)
{
    if (e == record_ending::lf)
        at[n] = '\n';
    else
        std::memcpy(at + n, "\r\n", 2);
    return at + record_size(n, e);
}

// Places the record of the n bytes at line at `at`; returns its end.
inline char* place_record(char* at, const char* line, std::size_t n, record_ending e)
{
    std::memcpy(at, line, n);
    return end_record(at, n, e);
}

// The same for a line of at most short_line bytes, with one fixed-shape
// copy: both sides have copy_slack bytes of room (files/copy.h).
inline char* place_short_record(char* at, const char* line, std::size_t n, record_ending e)
{
    copy_up_to_32(at, line);
    return end_record(at, n, e);
}

} // namespace lexmill
