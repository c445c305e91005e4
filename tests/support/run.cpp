#include "support/run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace lxtest {

namespace {


std::string findprogram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return name;   // execv fails, the child exits with 127
        start = end + 1;
    }
}


void closeboth(int fds[2])
{
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0)
            close(fds[i]);
}

} // namespace

long long nowms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::vector<std::string> makeenvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& change : changes) {
        std::string name = change.substr(0, change.find('='));
        std::erase_if(env, [&](const std::string& v) {
            return v.compare(0, name.size(), name) == 0 && v.size() > name.size() && v[name.size()] == '=';
        });
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    }
    return env;
}

runresult run(const std::string& program, const runoptions& opts)
{
    // A child that exits before reading its input must not kill the tests.
    std::signal(SIGPIPE, SIG_IGN);

    std::string exe = findprogram(program);
    std::vector<std::string> argstore;
    argstore.push_back(program);
    argstore.insert(argstore.end(), opts.args.begin(), opts.args.end());
    std::vector<char*> argv;
    for (auto& a : argstore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envstore = makeenvironment(opts.env);
    std::vector<char*> envp;
    for (auto& e : envstore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = opts.cwd.string();
    std::string outfile = opts.outfile.string();

    int inpipe[2] = {-1, -1}, outpipe[2] = {-1, -1}, errpipe[2] = {-1, -1};
    if ((opts.input && pipe2(inpipe, O_CLOEXEC) != 0) || pipe2(outpipe, O_CLOEXEC) != 0
        || pipe2(errpipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        int in = opts.input ? inpipe[0] : open("/dev/null", O_RDONLY);
        int out = outfile.empty() ? outpipe[1] : open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(errpipe[1], 2);
        for (const rlimitoption& l : opts.limits) {
            struct rlimit rl = {l.value, l.value};
            setrlimit(l.resource, &rl);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);   // also here, so that a kill after a timeout reaches it

    close(outpipe[1]);
    outpipe[1] = -1;
    close(errpipe[1]);
    errpipe[1] = -1;
    if (opts.input) {
        close(inpipe[0]);
        inpipe[0] = -1;
        fcntl(inpipe[1], F_SETFL, O_NONBLOCK);
    }

    runresult result;
    std::size_t written = 0;
    if (opts.input && opts.input->empty()) {
        close(inpipe[1]);
        inpipe[1] = -1;
    }
    long long deadline = nowms() + opts.timeoutms;
    while (outpipe[0] >= 0 || errpipe[0] >= 0) {
        struct pollfd p[3];
        int n = 0;
        int outi = -1, erri = -1, ini = -1;
        if (outpipe[0] >= 0) { outi = n; p[n++] = {outpipe[0], POLLIN, 0}; }
        if (errpipe[0] >= 0) { erri = n; p[n++] = {errpipe[0], POLLIN, 0}; }
        if (inpipe[1] >= 0) { ini = n; p[n++] = {inpipe[1], POLLOUT, 0}; }
        long long left = deadline - nowms();
        if (left <= 0 && !result.timedout) {
            result.timedout = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            deadline = nowms() + 5000;   // to drain what descendants still hold
            continue;
        }
        if (left <= 0)
            break;   // a descendant outside the group keeps a pipe open
        int r = poll(p, nfds_t(n), int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        char buf[65536];
        auto drain = [&](int idx, int fds[2], std::string& into) {
            if (idx < 0 || !(p[idx].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = read(fds[0], buf, sizeof buf);
            if (got > 0) {
                into.append(buf, std::size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[0]);
                fds[0] = -1;
            }
        };
        drain(outi, outpipe, result.out);
        drain(erri, errpipe, result.err);
        if (ini >= 0 && (p[ini].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(inpipe[1], opts.input->data() + written, opts.input->size() - written);
            if (w > 0)
                written += std::size_t(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == opts.input->size()) {
                close(inpipe[1]);
                inpipe[1] = -1;
            }
        }
    }
    closeboth(inpipe);
    closeboth(outpipe);
    closeboth(errpipe);

    int wstatus = 0;
    for (;;) {
        pid_t w = waitpid(pid, &wstatus, result.timedout ? 0 : WNOHANG);
        if (w == pid)
            break;
        if (w < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (w == 0) {
            // Both pipes are closed but the child still runs: wait for it
            // within the time left.
            if (nowms() >= deadline) {
                result.timedout = true;
                kill(-pid, SIGKILL);
                kill(pid, SIGKILL);
            } else {
                struct timespec pause = {0, 2'000'000};
                nanosleep(&pause, nullptr);
            }
        }
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

const char* lexmillpath()
{
    return LEXMILL_BINARY;
}

runresult runlexmill(const runoptions& opts)
{
    return run(lexmillpath(), opts);
}

} // namespace lxtest
