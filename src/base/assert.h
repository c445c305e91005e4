// The program's own assertion, for the rules the threads and the buffers
// keep between them (the order of the chunks, which buffer may be written
// again, which batch a failure belongs to): checked where NDEBUG is not
// defined, as in the Debug builds that CI runs under the sanitizers, and
// gone from a Release build. Never on the path of every byte or every
// line. A broken rule is a fault of the program, not of the run: it says
// where and ends the process at once (abort, so a sanitizer's report or a
// core dump shows the stack).
#pragma once

#ifdef NDEBUG
#define lexmill_assert(condition) ((void)sizeof(!(condition)))   // not evaluated
#else
#define lexmill_assert(condition) \
    ((condition) ? (void)0 : ::lexmill::assertion_failed(#condition, __FILE__, __LINE__))
#endif

namespace lexmill {

[[noreturn]] void assertion_failed(const char* condition, const char* file, int line);

} // namespace lexmill
