// The console's output to a file descriptor (console/output.h), through
// the write-all helper of base/posix_io.h.
#include "console/output.h"

#include <sys/stat.h>

namespace lexmill::console {

fd_output::fd_output(int fd) : fd(fd)
{
    // Standard output is shared with other programs: it keeps its mode, and
    // its writes block (a stop signal makes them come back).
    struct stat st;
    waits = fstat(fd, &st) == 0 && lexmill::can_wait_on(st);
}

void fd_output::write(std::string_view bytes)
{
    if (broken || bytes.empty())
        return;
    if (lexmill::write_all(fd, bytes.data(), bytes.size(), waits, lexmill::waiter::console).err)
        broken = true;
}

} // namespace lexmill::console
