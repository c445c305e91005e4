// What the checks of the fuzz targets (fuzz/checks/*.cpp, one file per
// target) share: a byte string shown for a message, a scratch directory
// for the files the checks write, the text of an unexpected exception, and
// the longest input of a target.
#pragma once

#include "checks.h"

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace lexfuzz {

// A byte string for a message: printable ASCII as it is, the rest as \xNN,
// cut after 160 bytes.
std::string show(std::string_view s);

// What an exception that is not a failure says.
std::string what_of(std::exception_ptr e);

// The max_len of the target whose check this is.
std::size_t max_len_of(std::string (*check)(std::string_view));

// This process's scratch directory (under /dev/shm when it can be written,
// else under $TMPDIR or /tmp), removed with what is left in it at exit.
class scratch {
public:
    static scratch& get();
    std::string file(const char* name) const { return dir + "/" + name; }
    ~scratch();

private:
    scratch();
    std::string dir;
};

} // namespace lexfuzz
