// Byte access (files/byte_input.h).
#include "files/byte_input.h"


namespace lexmill {

std::size_t byte_input::read_into(const open_file& file, char* dest, std::size_t n)
{
    if (ended)
        return 0;
    // The whole request goes out as one read, so got may be less than n before the end.
    std::size_t got = file.read(dest, n, pos, true);
    if (got == 0)
        ended = true;
    return got;
}

} // namespace lexmill
