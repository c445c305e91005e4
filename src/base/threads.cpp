// The program's own threads (base/threads.h): pthreads with a stack of
// our choosing, and the question of room asked of the kernel.
#include "base/threads.h"

#include "base/signals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/mman.h>
#include <system_error>

namespace lexmill {

namespace {

extern "C" void* thread_start(void* arg)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

} // namespace

own_thread::own_thread(std::function<void()> body)
{
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr))
        throw std::system_error(err, std::generic_category(), "pthread_attr_init");
    std::size_t stack = std::max<std::size_t>(thread_stack_size, PTHREAD_STACK_MIN);
    bool sized = pthread_attr_setstacksize(&attr, stack) == 0;
    // The run's signals are for the main thread: the new one starts with
    // them blocked.
    sigset_t old;
    block_run_signals(old);
    int err = pthread_create(&id, sized ? &attr : nullptr, thread_start, owned.get());
    if (err == EINVAL && sized)   // the C library wants a larger stack (its thread-local storage)
        err = pthread_create(&id, nullptr, thread_start, owned.get());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (err)
        throw std::system_error(err, std::generic_category(), "pthread_create");
    owned.release();   // the thread's now
    started = true;
}

own_thread& own_thread::operator=(own_thread&& other) noexcept
{
    if (this != &other) {
        if (started)
            join();
        id = other.id;
        started = other.started;
        other.started = false;
    }
    return *this;
}

own_thread::~own_thread()
{
    if (started)
        join();
}

void own_thread::join()
{
    if (started) {
        pthread_join(id, nullptr);
        started = false;
    }
}

bool address_space_for(std::size_t n)
{
    // Writable, so that a system that counts what it commits counts it too.
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    munmap(p, n);
    return true;
}

} // namespace lexmill
