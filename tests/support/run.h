// Test support: running a program (usually the built lexmill) as a child
// process, with everything it writes captured and a timeout so that no test
// can hang.
//
//   auto r = lxtest::run_lexmill({.args = {"*.txt", "all.txt"}, .cwd = tmp.path()});
//   EXPECT_EQ(r.status, 0);      // exit status; -1 when killed by a signal
//   r.out, r.err                 // stdout and stderr bytes
//
// run_options fields (all optional):
//   args      arguments after argv[0]
//   cwd       working directory (empty: the test's own)
//   env       changes to the inherited environment: "NAME=VALUE" sets,
//             a bare "NAME" removes
//   input     bytes for standard input; without it stdin is /dev/null
//   out_file   when set, stdout goes to this file (created or truncated),
//             as with `lexmill > file`; r.out then stays empty
//   limits    resource limits set in the child, e.g. {{RLIMIT_FSIZE, 1000}}
//             (soft and hard limit both)
//   timeout_ms the whole process group is killed with SIGKILL after this long;
//             r.timed_out tells
//
// run() starts any program: the name is looked up on PATH when it has no
// '/'. The child gets its own process group, default signal handling and
// an empty signal mask. A program that cannot be started exits with 127.
#pragma once

#include "support/launch.h"

#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lxtest {

struct rlimit_option {
    int resource;   // RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS, ...
    rlim_t value;
};

struct run_options {
    std::vector<std::string> args = {};
    std::filesystem::path cwd = {};
    std::vector<std::string> env = {};
    std::optional<std::string> input = {};
    std::filesystem::path out_file = {};
    std::vector<rlimit_option> limits = {};
    int timeout_ms = 60000;
};

struct run_result {
    std::string out;
    std::string err;
    int status = -1;        // exit status, or -1 when ended by a signal
    int signal = 0;         // the signal that ended it, or 0
    bool timed_out = false;  // killed because the timeout passed
};

run_result run(const std::string& program, const run_options& opts);


// The built program (LEXMILL_BINARY).
run_result run_lexmill(const run_options& opts);
const char* lexmill_path();
// A copy of the built program that any user can run, for a test that runs
// it as another user or without the capabilities that pass over file
// permissions: the build tree may lie in a directory only its owner can
// enter (a clone in /root).
const char* lexmill_for_anyone();

// Sleeps ms milliseconds (the tests' waits between the steps of a run).
void pause_ms(int ms);

} // namespace lxtest
