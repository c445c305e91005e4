// Byte access: a dictionary read from the start to the physical end into
// the caller's buffers (gather/chunked_gather.h keeps them for the run);
// never changed. The end test turns true once a read gave nothing. The
// channel table (files/channels.h) holds one per byte-access channel.
#pragma once

#include "files/open_file.h"

#include <cstddef>
#include <sys/types.h>

namespace lexmill {

class byte_input {
public:
    bool at_end() const { return ended; }
    // One read of up to n bytes at dest; 0 once the end is reached (and
    // the end test is then true). A pipe hands out what its writer has
    // written so far: only a read that gives nothing is the end.
    std::size_t read_into(const open_file& file, char* dest, std::size_t n);

private:
    off_t pos = 0;        // where the next read starts, for a regular file
    bool ended = false;
};

} // namespace lexmill
