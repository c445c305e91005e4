// Test support: a slow or failing file system for one file, and refused
// threads, played by a library preloaded into the program
// (support/file_faults_preload.cpp): the environment changes for
// lxtest::run_lexmill, lxtest::run_on_pty or an exec_line.
//
//   auto env = lxtest::file_faults({.file = tmp / "out.lst", .delay_ms = 1000});
//   auto r = lxtest::run_lexmill({.args = {"a.txt", "out.lst"}, .cwd = tmp.path(), .env = env});
//
// The file need not exist yet. Under AddressSanitizer the run is told
// that a library comes before the sanitizer's (verify_asan_link_order=0),
// and its leak check is left out when threads are refused (it needs one).
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace lxtest {

struct file_fault {
    std::filesystem::path file = {};   // whose writes are touched
    long delay_ms = 0;                 // each write call sleeps this long first
    long long fail_at = -1;            // writes past this offset fail...
    int fail_errno = EIO;              // ... with this errno
    bool no_threads = false;           // pthread_create fails with EAGAIN
};

std::vector<std::string> file_faults(const file_fault& f);

} // namespace lxtest
