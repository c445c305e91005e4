// The libFuzzer entry point of one target: LEXFUZZ_TARGET is the index of
// the target in lexfuzz::targets (set by fuzz/CMakeLists.txt).
#include "checks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const lexfuzz::target& t = lexfuzz::targets[LEXFUZZ_TARGET];
    std::string problem = t.check({reinterpret_cast<const char*>(data), size});
    if (!problem.empty()) {
        std::fprintf(stderr, "lexfuzz %s: %s\n", t.name, problem.c_str());
        std::abort();
    }
    return 0;
}
