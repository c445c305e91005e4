// Test support: a library preloaded into the program under test
// (LD_PRELOAD, see support/file_faults.h) that plays a slow or failing
// file system for one file, and can refuse every new thread. It is built
// without the sanitizers, and calls on through to the next definition of
// each call (the C library's, or a sanitizer's).
//
// Read from the environment at the first call:
//   LXTEST_FAULT_FILE        the file, as /proc/self/fd names it (absolute,
//                            symlinks resolved); only its writes are touched
//   LXTEST_FAULT_DELAY_MS    each write call to it first sleeps this long;
//                            a signal does not cut the sleep short, as it
//                            does not cut a write to a disk short
//   LXTEST_FAULT_AT          a write that would go past this offset stores
//                            the bytes up to it; one at it fails
//   LXTEST_FAULT_ERRNO       with this errno (EIO when not given)
//   LXTEST_FAULT_NO_THREADS  when 1, pthread_create fails with EAGAIN, as
//                            under a process limit
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace {

struct settings {
    char file[PATH_MAX] = {};
    long delay_ms = 0;
    long long fail_at = -1;
    int fail_errno = EIO;
    bool no_threads = false;
};

settings conf;
pthread_once_t once = PTHREAD_ONCE_INIT;

using writev_fn = ssize_t (*)(int, const struct iovec*, int);
using pwritev_fn = ssize_t (*)(int, const struct iovec*, int, off_t);
using thread_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
writev_fn real_writev;
pwritev_fn real_pwritev;
thread_fn real_thread;

void load()
{
    real_writev = reinterpret_cast<writev_fn>(dlsym(RTLD_NEXT, "writev"));
    real_pwritev = reinterpret_cast<pwritev_fn>(dlsym(RTLD_NEXT, "pwritev"));
    real_thread = reinterpret_cast<thread_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (const char* f = getenv("LXTEST_FAULT_FILE"))
        snprintf(conf.file, sizeof conf.file, "%s", f);
    if (const char* d = getenv("LXTEST_FAULT_DELAY_MS"))
        conf.delay_ms = atol(d);
    if (const char* a = getenv("LXTEST_FAULT_AT"))
        conf.fail_at = atoll(a);
    if (const char* e = getenv("LXTEST_FAULT_ERRNO"))
        conf.fail_errno = atoi(e);
    const char* t = getenv("LXTEST_FAULT_NO_THREADS");
    conf.no_threads = t && strcmp(t, "1") == 0;
}

void setup()
{
    pthread_once(&once, load);
}

bool is_the_file(int fd)
{
    if (!conf.file[0])
        return false;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    return strcmp(target, conf.file) == 0;
}

void slow_down()
{
    struct timespec t = {conf.delay_ms / 1000, (conf.delay_ms % 1000) * 1'000'000L}, left;
    while (nanosleep(&t, &left) != 0 && errno == EINTR)
        t = left;
}

// The write of iov at pos, slowed and cut at the failure's offset.
template <class Call>
ssize_t faulty(int fd, const struct iovec* iov, int n, off_t pos, Call call)
{
    int saved = errno;
    if (!is_the_file(fd)) {
        errno = saved;
        return call(iov, n);
    }
    if (conf.delay_ms > 0)
        slow_down();
    if (conf.fail_at < 0) {
        errno = saved;
        return call(iov, n);
    }
    if (pos >= conf.fail_at) {
        errno = conf.fail_errno;
        return -1;
    }
    // Only the bytes below the failure's offset.
    struct iovec cut[64];
    int k = 0;
    long long room = conf.fail_at - pos;
    for (int i = 0; i < n && k < 64 && room > 0; ++i) {
        cut[k] = iov[i];
        if (static_cast<long long>(cut[k].iov_len) > room)
            cut[k].iov_len = static_cast<size_t>(room);
        room -= static_cast<long long>(cut[k].iov_len);
        ++k;
    }
    errno = saved;
    return call(cut, k);
}

} // namespace

extern "C" {

ssize_t writev(int fd, const struct iovec* iov, int n)
{
    setup();
    off_t pos = conf.fail_at >= 0 ? lseek(fd, 0, SEEK_CUR) : 0;
    return faulty(fd, iov, n, pos, [fd](const struct iovec* v, int k) { return real_writev(fd, v, k); });
}

ssize_t write(int fd, const void* p, size_t n)
{
    struct iovec one = {const_cast<void*>(p), n};
    return writev(fd, &one, 1);
}

ssize_t pwritev(int fd, const struct iovec* iov, int n, off_t at)
{
    setup();
    return faulty(fd, iov, n, at, [fd, at](const struct iovec* v, int k) { return real_pwritev(fd, v, k, at); });
}

ssize_t pwrite(int fd, const void* p, size_t n, off_t at)
{
    struct iovec one = {const_cast<void*>(p), n};
    return pwritev(fd, &one, 1, at);
}

int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    setup();
    if (conf.no_threads)
        return EAGAIN;
    return real_thread(t, attr, start, arg);
}

} // extern "C"
