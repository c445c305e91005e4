// Byte comparisons and runs in stream mode (support/stream.h).
#include "support/stream.h"

#include <algorithm>
#include <cstdio>

namespace lxtest {

std::string crlf(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\r\n";
    return out;
}

std::string escaped(std::string_view bytes)
{
    std::string out;
    // Read as unsigned, so that bytes from 0x80 up meet the >= 0x7F test instead of turning
    // negative.
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            // Doubled, so that a backslash followed by n in the data looks different from a line
            // feed.
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(c));
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // When one text is the beginning of the other, this stops at the shorter one's size.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    // Shows up to 60 bytes before the difference and 60 from it on: at 100, from is 40 and the 120
    // bytes 40 to 159 are printed; at 10, the first 70.
    std::size_t from = at < 60 ? 0 : at - 60;
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " (actual) and " << expected.size()
           << " (expected); first difference at byte " << at << "\n  actual:   ..."
           << escaped(actual.substr(from, at - from + 60)) << "\n  expected: ..."
           << escaped(expected.substr(std::min(from, expected.size()), at - from + 60));
}

run_result lexmill_in(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    run_options opts;
    opts.args = args;
    // out_file stays unset, so run() gives the program a pipe as its standard output.
    opts.cwd = dir;
    return run_lexmill(opts);
}

std::vector<std::string> entries(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // A directory is listed in no particular order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace lxtest
