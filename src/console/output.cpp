#include "console/output.h"

#include <sys/stat.h>

namespace lexmill::console {

fdoutput::fdoutput(int fd) : fd(fd)
{
    // Standard output is shared with other programs: it keeps its mode, and
    // its writes block (a stop signal makes them come back).
    struct stat st;
    waits = fstat(fd, &st) == 0 && lexmill::canwaiton(st);
}

void fdoutput::write(std::string_view bytes)
{
    if (broken || bytes.empty())
        return;
    if (lexmill::writeall(fd, bytes.data(), bytes.size(), waits, lexmill::waiter::console).err)
        broken = true;
}

} // namespace lexmill::console
