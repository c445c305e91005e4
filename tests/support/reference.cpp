// The reference model of the rules (support/reference.h).
#include "support/reference.h"

namespace lxtest {

namespace {

// Width in bytes of one line of the stream; columns run from 1, so a full line leaves col at 81.
constexpr int line_width = 80;

} // namespace

gathering reference_gather(std::string_view dict, std::string_view ending)
{
    gathering g;
    std::size_t start = 0;
    auto take = [&](std::string_view line) {
        if (line.empty())
            return true;
        // Tested before counting, so an overlong line appears neither in counted nor in ends.
        if (line.size() > longest_line) {
            g.overlong = true;
            return false;
        }
        ++g.counted;
        if (line.front() != '#') {
            g.output += line;
            g.output += ending;
        }
        g.ends.push_back(g.output.size());
        return true;
    };
    for (std::size_t i = 0; i < dict.size(); ++i) {
        // In "a\r\nb" the CR ends "a" and the LF ends an empty line, which take() ignores, so CR
        // LF counts once.
        if (dict[i] == '\r' || dict[i] == '\n') {
            if (!take(dict.substr(start, i - start)))
                return g;
            start = i + 1;
        }
    }
    std::string_view rest = dict.substr(start);
    // Only a rest that is exactly this byte is dropped; "ab\x1A" is still taken as a line of three
    // bytes.
    if (rest != "\x1A")
        take(rest);
    return g;
}

list_lines reference_lines(std::string_view data)
{
    list_lines out;
    std::size_t i = 0;
    auto at_end = [&] { return i == data.size() || data[i] == '\x1A'; };
    while (!at_end()) {
        std::string line;
        bool after_lf = false;
        while (!at_end()) {
            char b = data[i++];
            if (b == '\r' && !after_lf) {
                if (i < data.size() && data[i] == '\n')
                    ++i;
                break;
            }
            if (b == '\0')
                continue;
            // Dropped NULs never reach this test, so they do not count towards the length.
            if (line.size() == longest_line) {
                out.overlong = true;
                return out;
            }
            line += b;
            after_lf = b == '\n';
        }
        out.lines.push_back(std::move(line));
    }
    return out;
}

void reference_stream::text(std::string_view t)
{
    // At col 71 there are 80 - 70 = 10 columns left: ten bytes fit, eleven go to a new line.
    if (!t.empty() && int(t.size()) > line_width - (col - 1) && col > 1)
        line_break();
    out += t;
    col += int(t.size());
}

void reference_stream::line_break()
{
    out += "\r\n";
    col = 1;
}

} // namespace lxtest
