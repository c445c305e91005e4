// Finding line ends: a bit for every CR and every LF in 64 bytes, for the
// gatherer's cutting loop (gather/gatherer.cpp).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexmill {

// Bit i is set when p[i] is CR or LF, for i in 0..63. Reads all 64 bytes.
inline std::uint64_t eol_mask(const char* p)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        std::uint64_t m = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        mask |= m << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (p[i] == '\r' || p[i] == '\n')
            mask |= std::uint64_t(1) << i;
    return mask;
#endif
}

} // namespace lexmill
