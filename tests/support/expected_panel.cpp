// The expected panel rows and stream (support/expected_panel.h).
#include "support/expected_panel.h"

#include <algorithm>

namespace lxtest {

namespace panel_rows {

namespace {

std::string rule(char left, char right)
{
    // One corner, 78 bars and the other corner make 80 bytes, the width of a panel row.
    return std::string(1, left) + std::string(78, '\xCD') + std::string(1, right);
}

} // namespace

std::string top() { return rule('\xC9', '\xBB'); }
std::string separator() { return rule('\xCC', '\xB9'); }
std::string bottom() { return rule('\xC8', '\xBC'); }
// Neither pads nor cuts, so the caller must pass exactly 78 bytes or the right border moves;
// usage_1, for example, adds 41 blanks to its 37 bytes of text.
std::string framed(const std::string& inner78) { return "\xBA" + inner78 + "\xBA"; }
std::string empty() { return framed(std::string(78, ' ')); }

std::string title()
{
    return framed(" Lexmill v1.5 by Tarnu - Gathers multiple dictionaries into one wordlist file ");
}

std::string usage_1()
{
    return framed(" Use: lexmill {filespec} {outputfile}" + std::string(41, ' '));
}

std::string usage_2()
{
    return framed(" {filespec} = input filename or wildcards {outputfile} = the file to write to ");
}

std::vector<std::string> usage()
{
    return {top(), title(), separator(), usage_1(), usage_2(), bottom()};
}

std::vector<std::string> gathering()
{
    return {top(), title(), separator(), empty(), empty(), bottom()};
}

std::string as_stream(const std::vector<std::string>& rows)
{
    std::string out;
    for (const std::string& r : rows)
        out += r + "\r\n";
    return out;
}

} // namespace panel_rows

void expected_stream::line(std::string_view t)
{
    stream.text(t);
    stream.line_break();
}

void expected_stream::panel()
{
    for (const std::string& row : panel_rows::gathering())
        line(row);
}

void expected_stream::file(long file_number, long total, std::string_view name)
{
    // The row's text stays in columns 3 to 79: a longer name keeps its
    // first and last bytes around "...", and the blanks after the text wipe
    // a longer earlier one.
    std::string head = "Gathering from file " + std::to_string(file_number) + " of " + std::to_string(total) + ": ";
    // Columns 3 to 79 hold 77 bytes. "Gathering from file 1 of 1: " takes 28 of them and leaves 49
    // for the name. Even two 20-character numbers leave 11, so the unsigned subtractions here
    // cannot wrap.
    std::size_t room = 77 - head.size();
    std::string shown = head;
    if (name.size() <= room) {
        shown += name;
    } else {
        // An odd byte goes to the tail: with 48 bytes of room, 45 remain beside the dots, split
        // into 22 and 23.
        std::size_t before = (room - 3) / 2, after = room - 3 - before;
        shown += std::string(name.substr(0, before)) + "..." + std::string(name.substr(name.size() - after));
    }
    // The usual 27 blanks shrink near the border: a 60-byte shown text gets 17.
    std::size_t blanks = std::min<std::size_t>(27, 77 - shown.size());
    // Wiping a longer earlier text can need more than 27: after one of 77 bytes, a text of 33 gets
    // 44 blanks. Neither text exceeds 77, so the blanks still end by column 79.
    if (last_file > shown.size())
        blanks = std::max(blanks, last_file - shown.size());
    // Stored only after the comparison above, and without the blanks, which leave nothing to wipe.
    // It carries over from one dictionary to the next.
    last_file = shown.size();
    text(shown + std::string(blanks, ' '));
}

void expected_stream::counts(std::int64_t last, std::int64_t first)
{
    // Both ends are included; when last is below first, as for a dictionary of 0 lines, nothing is
    // written.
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
    // Two separate texts, each placed by the fit rule on its own, so a line may break between
    // them.
    text("Exit with errorcode ");
    text(" " + std::to_string(number) + " ");
}

void expected_stream::dictionary(long file_number, long total, std::string_view name, std::int64_t lines)
{
    file(file_number, total, name);
    counts(lines);
    end_file();
}

} // namespace lxtest
