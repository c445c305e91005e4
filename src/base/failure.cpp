// Failures (base/failure.h): raising them, the message table, the words
// of the causes, the error line for standard error and the stable
// location of a raise site.
#include "base/failure.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace lexmill {

// Throws a failure value and later turns it into text. The raising overloads differ only in which
// of errno, name and cause they fill in; the error line then joins the number's message, the
// escaped name and the reason. The lookups answer unknown values with a fixed text instead of
// throwing a failure of their own.
void raise(int number, std::source_location where)
{
    throw failure{number, where};
}

void raise(int number, int err, std::string_view name, cause why, std::source_location where)
{
    // The name is copied, because the exception outlives the caller's buffer while the stack
    // unwinds.
    throw failure{number, where, std::string(name), err, why};
}

void raise(int number, cause why, std::string_view name, std::source_location where)
{
    throw failure{number, where, std::string(name), 0, why};
}

std::string printable(std::string_view name)
{
    std::string out;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not compare below 0x20 and pass
    // unchanged.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            // Room for four characters and the terminator: a line feed becomes \x0A.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string error_line(const failure& f)
{
    std::string line = "lexmill: error " + std::to_string(f.number) + ": ";
    line += message(f.number);
    if (!f.name.empty()) {
        line += ": ";
        line += printable(f.name);
    }
    // A cause comes first, with the host's words in parentheses; without a cause, they stand
    // alone.
    if (f.why != cause::none) {
        line += ": ";
        line += cause_text(f.why);
        if (f.err != 0) {
            line += " (";
            line += std::strerror(f.err);
            line += ')';
        }
    } else if (f.err != 0) {
        line += ": ";
        line += std::strerror(f.err);
    }
    return line;
}

std::string_view cause_text(cause why)
{
    switch (why) {
    case cause::none: return "";
    case cause::line_too_long:
        // Breaks the build if the limit changes while the text below still says 32767.
        static_assert(max_text == 32767);
        return "line longer than 32767 bytes";
    case cause::cwd_not_writable: return "the current directory is not writable";
    case cause::cwd_read_only: return "the current directory is read-only";
    case cause::cwd_no_room: return "no room in the current directory";
    case cause::cwd_path_too_long: return "the current directory's path is longer than PATH_MAX";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::string_view message(int number)
{
    switch (number) {
    case 5: return "Illegal function call";
    case 7: return "Out of memory";
    case 14: return "Out of string space";
    case 24: return "Device timeout";
    case 25: return "Device fault";
    case 27: return "Out of paper";
    case 52: return "Bad file name or number";
    case 53: return "File not found";
    case 55: return "File already open";
    case 57: return "Device I/O error";
    case 61: return "Disk full";
    case 62: return "Input past end of file";
    case 63: return "Bad record number";
    case 64: return "Bad file name";
    case 67: return "Too many files";
    case 68: return "Device unavailable";
    case 70: return "Permission denied";
    case 71: return "Disk not ready";
    case 72: return "Disk-media error";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
    // Also the answer for 51, which has no case above.
    default: return "Unprintable error";
    }
}

std::string location(const std::source_location& where)
{
    // Only the base name is hashed, so the build directory does not change the result.
    std::string_view file = where.file_name();
    if (auto slash = file.rfind('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    std::uint32_t h = 2166136261u;   // FNV-1a, folded to 16 bits
    for (unsigned char c : file)
        h = (h ^ c) * 16777619u;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X:%04X", unsigned((h >> 16) ^ (h & 0xFFFF)),
                  unsigned(where.line() & 0xFFFF));
    return buf;
}

} // namespace lexmill
