// Whole-file bytes (support/file_bytes.h).
#include "support/file_bytes.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace lxtest {

bool write_bytes(const std::filesystem::path& p, std::string_view bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes what is still buffered, so a write that fails this late shows in the result
    // too. A failed open also leaves the stream false.
    f.close();
    return bool(f);
}

std::optional<std::string> read_bytes(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    if (!f)
        return std::nullopt;
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad())
        return std::nullopt;
    return bytes;
}

void read_until_closed(const std::filesystem::path& p, std::string& into)
{
    int fd = open(p.c_str(), O_RDONLY);
    char buf[4096];
    // A read of 0 bytes ends the loop, an interrupted one is retried and other errors stop it. If
    // open failed, into stays as it was.
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) != 0;)
        if (n > 0)
            into.append(buf, std::size_t(n));
        else if (errno != EINTR)
            break;
    if (fd >= 0)
        close(fd);
}

} // namespace lxtest
