// A directory being read, owned: its handle is closed however the reading
// ends, also when a stop signal or a failure is thrown from inside the
// loop that reads it. The listing (files/listing.h) and the wild-card
// delete of the channels (files/channels.h) read directories through it.
#pragma once

#include "base/signals.h"

#include <cerrno>
#include <dirent.h>
#include <string>
#include <string_view>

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

    // Calls each(name, type) for every entry but "." and "..", in the
    // order the directory gives them; type is the entry's d_type (DT_REG,
    // DT_LNK, ...; DT_UNKNOWN where the file system does not tell). A stop
    // signal is looked for every 4096 entries, as a directory can be very
    // large. False when a read failed (errno tells why).
    template <class F>
    bool each_name(F&& each)
    {
        for (std::size_t seen = 0;; ++seen) {
            if (seen % 4096 == 0)
                check_stop();
            errno = 0;
            dirent* e = ::readdir(d);
            if (!e)
                return errno == 0;
            std::string_view name = e->d_name;
            if (name != "." && name != "..")
                each(name, e->d_type);
        }
    }

private:
    DIR* d;
};

} // namespace lexmill
