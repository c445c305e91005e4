// Finding line ends: the first CR or LF in a range of bytes.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexmill {

// Bytes that may be read past the end of a range handed to findeol: the
// buffers it scans are allocated with this much room behind them.
inline constexpr std::size_t eolslack = 16;

// The first CR or LF in [p, end), or end. May read up to eolslack - 1
// bytes past end, never using them.
inline const char* findeol(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (p < end) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (mask) {
            const char* hit = p + __builtin_ctz(mask);
            return hit < end ? hit : end;
        }
        p += 16;
    }
    return end;
#else
    for (; p < end; ++p)
        if (*p == '\r' || *p == '\n')
            return p;
    return end;
#endif
}

} // namespace lexmill
