// A directory being read, owned: its handle is closed however the reading
// ends, also when a stop signal or a failure is thrown from inside the
// loop that reads it.
#pragma once

#include <cerrno>
#include <dirent.h>
#include <string>

namespace lexmill {

class directory {
public:
    explicit directory(const std::string& path) : d(::opendir(path.c_str())) {}
    ~directory()
    {
        if (d)
            ::closedir(d);
    }
    directory(const directory&) = delete;
    directory& operator=(const directory&) = delete;

    // False when the directory could not be opened (errno tells why).
    bool is_open() const { return d != nullptr; }

    // The next entry, or nullptr at the end or on a failed read; errno is
    // 0 at the end.
    dirent* next()
    {
        errno = 0;
        return ::readdir(d);
    }

private:
    DIR* d;
};

} // namespace lexmill
