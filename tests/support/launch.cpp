// What starting a program shares (support/launch.h).
#include "support/launch.h"

#include "base/clock.h"

#include <csignal>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

// Builds the argument and environment vectors before a fork, resets signals in the child, and
// waits for its end against a deadline. The vectors are made first because allocating memory is
// not allowed between fork and exec in a threaded program. The parent's wait polls, so that a hung
// program can be killed.
extern char** environ;

namespace lxtest {

std::vector<std::string> make_environment(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& change : changes) {
        std::string name = change.substr(0, change.find('='));
        // The '=' must follow the name directly, so removing TERM leaves TERMINFO alone.
        std::erase_if(env, [&](const std::string& v) {
            return v.compare(0, name.size(), name) == 0 && v.size() > name.size() && v[name.size()] == '=';
        });
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    }
    return env;
}

exec_line::exec_line(const std::string& name, const std::vector<std::string>& a,
                     const std::vector<std::string>& env_changes)
    : env_store(make_environment(env_changes))
{
    arg_store.push_back(name);
    arg_store.insert(arg_store.end(), a.begin(), a.end());
    // Pointers are taken only once the store is full, since growing it could move the strings.
    for (std::string& s : arg_store)
        args.push_back(s.data());
    args.push_back(nullptr);
    for (std::string& s : env_store)
        env.push_back(s.data());
    env.push_back(nullptr);
}

void child_signal_defaults()
{
    // A blocked mask and ignored signals both survive exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
}

int wait_for_exit(pid_t pid, int ms)
{
    long long deadline = now_ms() + ms;
    for (;;) {
        int ws = 0;
        if (waitpid(pid, &ws, WNOHANG) == pid)
            return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        if (now_ms() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie is left.
            waitpid(pid, &ws, 0);
            return -2;
        }
        struct timespec pause = {0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
}

long long now_ms()
{
    return lexmill::monotonic_ms();
}

} // namespace lxtest
