// The read of an open channel's file (files/open_file.h), through the
// stop-aware read of base/posix_io.h, and the handle on standard output.
#include "files/open_file.h"

#include "base/failure.h"
#include "base/host_errors.h"
#include "base/posix_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lexmill {

std::size_t open_file::read(char* dest, std::size_t n, off_t& pos, bool seek_errors) const
{
    ssize_t got = read_once(fd, dest, n, waits, regular ? &pos : nullptr);
    if (got < 0) {
        int err = int(-got);
        if (seek_errors && (err == ESPIPE || err == EINVAL || err == EOVERFLOW))
            raise(error_number_for(host_operation::seek, err), err, name);
        raise(error_number_for(char_device ? host_operation::device_transfer : host_operation::transfer, err),
              err, name);
    }
    pos += got;
    return std::size_t(got);
}

int open_standard_output()
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        // Non-blocking from the open: a FIFO without a reader is refused
        // at once (ENXIO) instead of waiting for one.
        int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0)
            return fd;
    }
    return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
}

} // namespace lexmill
