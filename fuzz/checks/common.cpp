// What the fuzz checks share (fuzz/checks/common.h), and the decoding of
// a listread or gather input into the file it stands for (checks.h).
#include "common.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace lexfuzz {

// The table is searched by function address, and a function that is not in it gets 0, which would
// make its caller cut every input to nothing.
std::size_t max_len_of(std::string (*check)(std::string_view))
{
    for (const target& t : targets)
        if (t.check == check)
            return t.max_len;
    return 0;
}

std::string show(std::string_view s)
{
    std::string out = "\"";
    std::size_t i = 0;
    // The limit of 160 counts bytes of s, not characters written. Quote and backslash are escaped
    // as well, so the shown text can be read in one way only.
    for (; i < s.size() && i < 160; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    out += '"';
    if (i < s.size())
        out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

std::string what_of(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return std::string("exception: ") + x.what();
    } catch (...) {
        return "an exception that is neither a failure nor a std::exception";
    }
}

scratch& scratch::get()
{
    static scratch s;
    return s;
}

scratch::~scratch()
{
    // The overload with an error_code is used because an exception leaving a destructor would end
    // the process.
    std::error_code ec;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ec);
}

scratch::scratch()
{
    const char* tmp = std::getenv("TMPDIR");
    std::vector<std::string> bases = {"/dev/shm", tmp && *tmp ? tmp : "/tmp", "/tmp"};
    for (const std::string& base : bases) {
        std::string pattern = base + "/lexmill-fuzz-XXXXXX";
        // mkdtemp replaces the six X in place, so pattern then holds the name of the directory
        // made.
        if (access(base.c_str(), W_OK) == 0 && mkdtemp(pattern.data())) {
            dir = pattern;
            return;
        }
    }
    std::perror("lexfuzz: no scratch directory");
    std::abort();
}

std::string decode_dictionary(std::string_view input, std::size_t most)
{
    if (input.empty() || (static_cast<unsigned char>(input[0]) & 1) == 0)
        return std::string(input.substr(input.empty() ? 0 : 1));
    // With most at 1 MiB, a first byte of 0x01 shifts by 7 and allows 8 KiB, and 0x0F shifts by 0
    // and allows all of it.
    most >>= 7 - ((static_cast<unsigned char>(input[0]) >> 1) & 7);
    std::string out;
    auto byte_at = [&](std::size_t i) {
        return i < input.size() ? std::size_t(static_cast<unsigned char>(input[i])) : 0;
    };
    for (std::size_t i = 1; i + 1 < input.size() && out.size() < most;) {
        char b = input[i];
        std::size_t k = byte_at(i + 1);
        i += 2;
        std::size_t count = k + 1;
        if (k >= 0xE0 && k < 0xF0) {
            // Doubling an empty output adds nothing, and the loop still ends because i has already
            // moved on.
            out.append(out, 0, std::min(out.size(), most - out.size()));
            continue;
        }
        if (k == 0xFF) {
            count = byte_at(i) | byte_at(i + 1) << 8;
            i += 2;
        } else if (k >= 0xF0) {
            count = (k - 0xEF) * 8192;
        }
        // The loop condition keeps out.size() below most, so this subtraction cannot wrap.
        out.append(std::min(count, most - out.size()), b);
    }
    return out;
}

} // namespace lexfuzz
