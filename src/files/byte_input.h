// Byte access: a dictionary read in large blocks, or a few bytes at a
// time, from the start to the physical end; never changed. The end test
// turns true only after a read came up short. The blocks are page-aligned
// and kept in a
// pool from one file to the next, as a large allocation per dictionary
// would cost more than the read. The channel table (files/channels.h)
// holds one per byte-access channel.
#pragma once

#include "base/page_buffer.h"
#include "files/open_file.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lexmill {

class block_pool {
public:
    static constexpr std::size_t block_size = 128 << 10;
    // Readable bytes behind every block, for the gatherer's 64-byte looks.
    static constexpr std::size_t slack = 64;

    page_buffer take();
    void give_back(page_buffer block);

private:
    std::vector<page_buffer> kept;
};

class byte_input {
public:
    explicit byte_input(page_buffer block) : block(std::move(block)) {}

    bool at_end() const { return ended; }
    // The next bytes, as many as one read of a block gives; empty once the
    // end is reached (and the end test is then true). A pipe hands out what
    // its writer has written so far: only a read that gives nothing is the
    // end.
    std::string_view read_block(const open_file& file);

    // read_block into the caller's buffer: up to n bytes at dest, 0 once
    // the end is reached.
    std::size_t read_into(const open_file& file, char* dest, std::size_t n);

    // The block, for the pool, when the channel is closed.
    page_buffer release_block() { return std::move(block); }

private:
    page_buffer block;
    off_t pos = 0;        // where the next read starts, for a regular file
    bool ended = false;
};

} // namespace lexmill
