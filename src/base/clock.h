// The one monotonic clock of the program: the console's frames, the
// waits of base/posix_io.h and the terminal's cursor query all count
// time on it.
#pragma once

namespace lexmill {

// Nanoseconds and milliseconds of CLOCK_MONOTONIC.
long long monotonic_ns();
long long monotonic_ms();

} // namespace lexmill
