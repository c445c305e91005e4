// peakrss: runs a program and writes its peak resident set size.
//
//   peakrss FILE PROGRAM [ARGS...]
//
// Runs PROGRAM as a child, waits for it, writes its ru_maxrss from wait4
// (KiB) and a line end to FILE, and exits with its exit status (128 + the
// signal's number when a signal ended it).
//
// Why not wait4 in the runner itself: Linux keeps a process's peak across
// exec, and a child starts with a copy of its parent's memory, so a child of
// the Python runner would report at least the runner's own peak. This
// program is a few hundred KiB, and so is the floor it adds.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: peakrss FILE PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("peakrss: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "peakrss: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("peakrss: wait4");
            return 2;
        }
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "peakrss: cannot write %s\n", argv[1]);
        return 2;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
