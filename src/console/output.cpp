// The console's output to a file descriptor (console/output.h), through
// the write-all helper of base/posix_io.h.
#include "console/output.h"

#include <cstdint>
#include <span>
#include <sys/stat.h>
#include <sys/uio.h>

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
    // A pipe or a terminal takes each write whole, as it always did; a
    // file's calls are bounded, so that the budget is looked at between
    // them.
    struct iovec one = {const_cast<char*>(bytes.data()), bytes.size()};
    std::size_t call_most = waits ? SIZE_MAX : file_call;
    if (lexmill::write_all(fd, std::span<const struct iovec>(&one, 1), waits, lexmill::waiter::console, call_most,
                           &budget)
            .err)
        broken = true;
}

} // namespace lexmill::console
