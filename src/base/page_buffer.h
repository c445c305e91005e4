// Page-aligned buffers, for every block the kernel copies into or out of
// (the dictionaries' blocks, the output's buffers, the stream's buffer):
// the kernel's copy runs at several times the speed on an aligned
// destination. The size is rounded up to whole pages.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace lexmill {

inline constexpr std::size_t page_size = 4096;

struct page_free {
    void operator()(char* p) const { std::free(p); }
};

using page_buffer = std::unique_ptr<char[], page_free>;

// n bytes (at least one page), page-aligned, not cleared; throws
// std::bad_alloc when there is no memory.
inline page_buffer make_page_buffer(std::size_t n)
{
    std::size_t rounded = (n + page_size - 1) / page_size * page_size;
    if (rounded == 0)
        rounded = page_size;
    void* p = std::aligned_alloc(page_size, rounded);
    if (!p)
        throw std::bad_alloc();
    return page_buffer(static_cast<char*>(p));
}

} // namespace lexmill
