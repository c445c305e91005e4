// Test support: an output that can hold no more than a number of bytes
// (RLIMIT_FSIZE, SIGXFSZ ignored: the write that goes past it stores the
// bytes up to it, the next fails with EFBIG), while it is in scope. The
// limit is the whole process's: each test runs in a process of its own.
#pragma once

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace lxtest {

class file_size_limit {
public:
    explicit file_size_limit(rlim_t most)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit now = old;
        now.rlim_cur = std::min(most, old.rlim_max);
        setrlimit(RLIMIT_FSIZE, &now);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    struct rlimit old;
    void (*old_handler)(int);
};

} // namespace lxtest
