// Byte access and its pool of blocks (files/byte_input.h).
#include "files/byte_input.h"

#include <cstring>

namespace lexmill {

page_buffer block_pool::take()
{
    if (kept.empty())
        return make_page_buffer(block_size + slack);
    page_buffer b = std::move(kept.back());
    kept.pop_back();
    return b;
}

void block_pool::give_back(page_buffer block)
{
    if (block)
        kept.push_back(std::move(block));
}

std::string_view byte_input::read_block(const open_file& file)
{
    if (ended)
        return {};
    std::size_t got = file.read(block.get(), block_pool::block_size, pos, true);
    if (got == 0) {
        ended = true;
        return {};
    }
    return {block.get(), got};
}

std::size_t byte_input::read_into(const open_file& file, char* dest, std::size_t n)
{
    if (ended)
        return 0;
    std::size_t got = file.read(dest, n, pos, true);
    if (got == 0)
        ended = true;
    return got;
}

} // namespace lexmill
