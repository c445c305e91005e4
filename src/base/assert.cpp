// A broken rule of the program (base/assert.h): said on standard error,
// then the process aborts.
#include "base/assert.h"

#include <cstdio>
#include <cstdlib>

namespace lexmill {

void assertion_failed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "lexmill: %s:%d: a rule of the program is broken: %s\n", file, line, condition);
    std::abort();
}

} // namespace lexmill
