#include "console/output.h"

#include <cerrno>
#include <unistd.h>

namespace lexmill::console {

void fdoutput::write(std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0 && !broken) {
        ssize_t done = ::write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            broken = true;
            return;
        }
        p += done;
        n -= std::size_t(done);
    }
}

} // namespace lexmill::console
