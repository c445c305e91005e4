// The read of an open channel's file (files/open_file.h), through the
// stop-aware read of base/posix_io.h.
#include "files/open_file.h"

#include "base/failure.h"
#include "base/host_errors.h"
#include "base/posix_io.h"

#include <cerrno>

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

} // namespace lexmill
