// The environment of the preloaded file faults (support/file_faults.h).
#include "support/file_faults.h"

#include <cstdlib>

namespace lxtest {

std::vector<std::string> file_faults(const file_fault& f)
{
    namespace fs = std::filesystem;
    // As /proc/self/fd shows it: absolute, the directory's symlinks resolved.
    fs::path file = fs::weakly_canonical(fs::absolute(f.file));
    std::string asan = "verify_asan_link_order=0";
    if (f.no_threads)
        asan += ":detect_leaks=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old)
        asan = std::string(old) + ":" + asan;
    std::vector<std::string> env = {
        "LD_PRELOAD=" LXTEST_FILE_FAULTS,
        "ASAN_OPTIONS=" + asan,
        "LXTEST_FAULT_FILE=" + file.string(),
        "LXTEST_FAULT_DELAY_MS=" + std::to_string(f.delay_ms),
        "LXTEST_FAULT_AT=" + std::to_string(f.fail_at),
        "LXTEST_FAULT_ERRNO=" + std::to_string(f.fail_errno),
        "LXTEST_FAULT_NO_THREADS=" + std::string(f.no_threads ? "1" : "0"),
    };
    return env;
}

} // namespace lxtest
