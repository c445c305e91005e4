#include "support/stream.h"

#include <algorithm>
#include <cstdio>

namespace lxtest {

namespace {

constexpr int linewidth = 80;

std::string framed(char left, char fill, char right)
{
    return std::string(1, left) + std::string(78, fill) + std::string(1, right);
}

} // namespace

std::string toprow() { return framed('\xC9', '\xCD', '\xBB'); }
std::string separatorrow() { return framed('\xCC', '\xCD', '\xB9'); }
std::string emptypanelrow() { return framed('\xBA', ' ', '\xBA'); }
std::string bottomrow() { return framed('\xC8', '\xCD', '\xBC'); }

std::string titlerow()
{
    return "\xBA Lexmill v1.5 by Tarnu - Gathers multiple dictionaries into one wordlist file \xBA";
}

void expectedstream::text(std::string_view t)
{
    if (!t.empty() && int(t.size()) > linewidth - (col - 1) && col > 1) {
        out += "\r\n";
        col = 1;
    }
    out += t;
    col += int(t.size());
}

void expectedstream::line(std::string_view t)
{
    text(t);
    out += "\r\n";
    col = 1;
}

void expectedstream::panel()
{
    for (const std::string& row :
         {toprow(), titlerow(), separatorrow(), emptypanelrow(), emptypanelrow(), bottomrow()})
        line(row);
}

void expectedstream::file(long fileno, long total, std::string_view name)
{
    // The row's text stays in columns 3 to 79: a longer name keeps its
    // first and last bytes around "...", and the blanks after the text wipe
    // a longer earlier one.
    std::string head = "Gathering from file " + std::to_string(fileno) + " of " + std::to_string(total) + ": ";
    std::size_t room = 77 - head.size();
    std::string shown = head;
    if (name.size() <= room) {
        shown += name;
    } else {
        std::size_t before = (room - 3) / 2, after = room - 3 - before;
        shown += std::string(name.substr(0, before)) + "..." + std::string(name.substr(name.size() - after));
    }
    std::size_t blanks = std::min<std::size_t>(27, 77 - shown.size());
    if (lastfile > shown.size())
        blanks = std::max(blanks, lastfile - shown.size());
    lastfile = shown.size();
    text(shown + std::string(blanks, ' '));
}

void expectedstream::counts(std::int64_t last, std::int64_t first)
{
    for (std::int64_t k = first; k <= last; ++k)
        text("Gathering line " + std::to_string(k));
}

void expectedstream::endfile()
{
    text("Gathering line" + std::string(31, ' '));
}

void expectedstream::finish()
{
    line("");
}

void expectedstream::failure(int number)
{
    text("Exit with errorcode ");
    text(" " + std::to_string(number) + " ");
}

void expectedstream::dictionary(long fileno, long total, std::string_view name, std::int64_t lines)
{
    file(fileno, total, name);
    counts(lines);
    endfile();
}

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
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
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

::testing::AssertionResult samebytes(std::string_view actual, std::string_view expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    std::size_t from = at < 60 ? 0 : at - 60;
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " (actual) and " << expected.size()
           << " (expected); first difference at byte " << at << "\n  actual:   ..."
           << escaped(actual.substr(from, at - from + 60)) << "\n  expected: ..."
           << escaped(expected.substr(std::min(from, expected.size()), at - from + 60));
}

runresult lexmillin(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    runoptions opts;
    opts.args = args;
    opts.cwd = dir;
    return runlexmill(opts);
}

std::vector<std::string> entries(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace lxtest
