// Test support: what every way of starting a program shares (lxtest::run
// in run.h, lxtest::run_on_pty in pty.h, and the tests that start lexmill
// on descriptors of their own): the argument and environment vectors
// built before the fork, the child's signal settings after it, and the
// wait for its end.
//
//   lxtest::exec_line line("lexmill", {"*.txt", "all.txt"}, {"TERM=dumb"});
//   pid_t pid = fork();
//   if (pid == 0) {
//       lxtest::child_signal_defaults();
//       ...
//       execve(lxtest::lexmill_path(), line.argv(), line.envp());
//       _exit(127);
//   }
//   int status = lxtest::wait_for_exit(pid, 60000);
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lxtest {

// This process's environment with changes: "NAME=VALUE" sets, a bare
// "NAME" removes.
std::vector<std::string> make_environment(const std::vector<std::string>& changes);

class exec_line {
public:
    // argv[0] is name; the environment is this process's with changes.
    exec_line(const std::string& name, const std::vector<std::string>& args,
              const std::vector<std::string>& env_changes = {});
    exec_line(const exec_line&) = delete;
    exec_line& operator=(const exec_line&) = delete;

    char** argv() { return args.data(); }
    char** envp() { return env.data(); }

private:
    std::vector<std::string> arg_store, env_store;
    std::vector<char*> args, env;
};

// In a child between fork and exec (async-signal-safe only): an empty
// signal mask and every signal's default handling.
void child_signal_defaults();

// The exit status (-1 for a death by a signal), or -2 when the program has
// not ended within ms (it is killed then).
int wait_for_exit(pid_t pid, int ms);

// Milliseconds of the program's monotonic clock.
long long now_ms();

} // namespace lxtest
