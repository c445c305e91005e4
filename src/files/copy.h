// Short copies with a fixed shape: whole 16-byte chunks, so that copying
// a record of a few bytes costs no call and no branch on its length. Both
// sides must have room for the rounded-up length (copy_slack bytes behind
// the last byte that matters). The output buffer (files/line_output.h)
// and the chunks' buffers (gather/chunked_gather.cpp) keep that room; the
// cutter places short records with it (gather/line_rules.h).
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexmill {

inline constexpr std::size_t copy_slack = 32;

// Copies n bytes (n <= 32) as two 16-byte chunks.
inline void copy_up_to_32(char* dst, const char* src)
{
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)));
#else
    std::memcpy(dst, src, 32);
#endif
}

} // namespace lexmill
