// The monotonic clock (base/clock.h).
#include "base/clock.h"

#include <time.h>

namespace lexmill {

// Folds seconds and nanoseconds into one count, which the millisecond reading divides, dropping
// any part of a millisecond.
long long monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

long long monotonic_ms()
{
    return monotonic_ns() / 1'000'000;
}

} // namespace lexmill
