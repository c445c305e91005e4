// The program's own threads (the cutting crew's, the output's background
// writer): each is a speed-up only, so it is started with a small stack,
// to take little of an address-space limit, and with the run's signals
// blocked (they are for the main thread); and before a crew of them and
// their buffers are set up, whether the room is there can be asked
// without taking it.
#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

namespace lexmill {

// The address space a thread's stack takes: the threads call nothing
// deep. The sanitizers' own calls need more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif
#else
inline constexpr bool sanitized_build = false;
#endif
inline constexpr std::size_t thread_stack_size = sanitized_build ? std::size_t(8) << 20 : std::size_t(256) << 10;
// What a thread takes of the address space: its stack, a guard page, the
// C library's own.
inline constexpr std::size_t thread_room = thread_stack_size + (std::size_t(64) << 10);

class own_thread {
public:
    own_thread() = default;
    // Starts body on a thread of thread_stack_size, the run's signals
    // blocked in it. Throws std::system_error when no thread can be
    // started (a process limit, no room for the stack), std::bad_alloc
    // when there is no memory for body.
    explicit own_thread(std::function<void()> body);
    own_thread(own_thread&& other) noexcept : id(other.id), started(other.started) { other.started = false; }
    own_thread& operator=(own_thread&& other) noexcept;
    ~own_thread();   // joins a thread not joined yet
    own_thread(const own_thread&) = delete;
    own_thread& operator=(const own_thread&) = delete;

    bool joinable() const { return started; }
    void join();

private:
    pthread_t id{};
    bool started = false;
};

// Whether n more bytes of memory can be had now (an address-space limit,
// or the system's limit on what it commits, may leave less): mapped and
// unmapped again, nothing touched.
bool address_space_for(std::size_t n);

} // namespace lexmill
