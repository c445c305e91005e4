#include "support/stream.h"

#include <algorithm>
#include <cstdio>

namespace lxtest {

namespace {

constexpr int line_width = 80;

std::string framed(char left, char fill, char right)
{
    return std::string(1, left) + std::string(78, fill) + std::string(1, right);
}

} // namespace

std::string top_row() { return framed('\xC9', '\xCD', '\xBB'); }
std::string separator_row() { return framed('\xCC', '\xCD', '\xB9'); }
std::string empty_panel_row() { return framed('\xBA', ' ', '\xBA'); }
std::string bottom_row() { return framed('\xC8', '\xCD', '\xBC'); }

std::string title_row()
{
    return "\xBA Lexmill v1.5 by Tarnu - Gathers multiple dictionaries into one wordlist file \xBA";
}

void expected_stream::text(std::string_view t)
{
    if (!t.empty() && int(t.size()) > line_width - (col - 1) && col > 1) {
        out += "\r\n";
        col = 1;
    }
    out += t;
    col += int(t.size());
}

void expected_stream::line(std::string_view t)
{
    text(t);
    out += "\r\n";
    col = 1;
}

void expected_stream::panel()
{
    for (const std::string& row :
         {top_row(), title_row(), separator_row(), empty_panel_row(), empty_panel_row(), bottom_row()})
        line(row);
}

void expected_stream::file(long file_number, long total, std::string_view name)
{
    // The row's text stays in columns 3 to 79: a longer name keeps its
    // first and last bytes around "...", and the blanks after the text wipe
    // a longer earlier one.
    std::string head = "Gathering from file " + std::to_string(file_number) + " of " + std::to_string(total) + ": ";
    std::size_t room = 77 - head.size();
    std::string shown = head;
    if (name.size() <= room) {
        shown += name;
    } else {
        std::size_t before = (room - 3) / 2, after = room - 3 - before;
        shown += std::string(name.substr(0, before)) + "..." + std::string(name.substr(name.size() - after));
    }
    std::size_t blanks = std::min<std::size_t>(27, 77 - shown.size());
    if (last_file > shown.size())
        blanks = std::max(blanks, last_file - shown.size());
    last_file = shown.size();
    text(shown + std::string(blanks, ' '));
}

void expected_stream::counts(std::int64_t last, std::int64_t first)
{
    for (std::int64_t k = first; k <= last; ++k)
        text("Gathering line " + std::to_string(k));
}

void expected_stream::end_file()
{
    text("Gathering line" + std::string(31, ' '));
}

void expected_stream::finish()
{
    line("");
}

void expected_stream::failure(int number)
{
    text("Exit with errorcode ");
    text(" " + std::to_string(number) + " ");
}

void expected_stream::dictionary(long file_number, long total, std::string_view name, std::int64_t lines)
{
    file(file_number, total, name);
    counts(lines);
    end_file();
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

::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected)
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

run_result lexmill_in(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    run_options opts;
    opts.args = args;
    opts.cwd = dir;
    return run_lexmill(opts);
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
