// The framed panel (console/panel.h): its rows as code page 437 bytes,
// and where the file row and the line row go below the base row.
#include "console/panel.h"

#include "console/number_text.h"
#include "console/utf8_text.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace lexmill::console {

namespace {

const std::string top_border = "\xC9" + std::string(78, '\xCD') + "\xBB";
const std::string separator = "\xCC" + std::string(78, '\xCD') + "\xB9";
const std::string bottom_border = "\xC8" + std::string(78, '\xCD') + "\xBC";
const std::string empty_row = "\xBA" + std::string(78, ' ') + "\xBA";
const std::string title_row =
    "\xBA Lexmill v1.5 by Tarnu - Gathers multiple dictionaries into one wordlist file ";
const std::string usage_row_1 =
    "\xBA Use: lexmill {filespec} {outputfile}" + std::string(41, ' ') + "\xBA";
const std::string usage_row_2 =
    "\xBA {filespec} = input filename or wildcards {outputfile} = the file to write to \xBA";

} // namespace

void panel::draw_top()
{
    con.put_line(top_border);
    con.put_text(title_row);
    con.move_to(std::nullopt, width);
    con.put_text("\xBA");
    con.put_line(separator);
}

void panel::draw_usage()
{
    draw_top();
    con.put_line(usage_row_1);
    con.put_line(usage_row_2);
    con.put_line(bottom_border);
}

void panel::draw_panel()
{
    draw_top();
    con.put_line(empty_row);
    con.put_line(empty_row);
    con.put_line(bottom_border);
    base_row = single(con.cursor_row());
    line_row = whole_of(base_row - 2);
}

void panel::show_file(single file_number, single total_files, std::string_view name)
{
    // Columns 3 to 79: the right border in column 80 is never written over.
    constexpr int room = 77;
    con.move_to(whole_of(base_row - 3), 3);
    std::string text = "Gathering from file ";
    text += number_text(file_number);
    text += " of ";
    text += number_text(total_files);
    text += ": ";
    int fits = std::max(room - int(text.size()), 3);
    int shown = int(text.size());
    // A name of characters, on a terminal that shows them, is shortened by
    // its cells (console/utf8_text.h); any other by its bytes.
    std::optional<std::vector<text_char>> chars;
    if (con.shows_characters() && std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; }))
        chars = characters_of(name);
    if (chars) {
        int cells = 0;
        for (const text_char& ch : *chars)
            cells += ch.cells;
        if (cells <= fits) {
            text += name;
            shown += cells;
        } else {
            // The first characters in half the room, the last ones in the
            // rest: a character that would be cut stays out, its cells blank.
            std::size_t first = 0, last = chars->size();
            int head = 0, tail = 0;
            while (first < last && head + (*chars)[first].cells <= (fits - 3) / 2)
                head += (*chars)[first++].cells;
            while (last > first && head + tail + (*chars)[last - 1].cells <= fits - 3)
                tail += (*chars)[--last].cells;
            text += name.substr(0, first == 0 ? 0 : (*chars)[first - 1].at + (*chars)[first - 1].bytes);
            text += "...";
            text += name.substr(last < chars->size() ? (*chars)[last].at : name.size());
            shown += head + 3 + tail;
        }
    } else if (int(name.size()) <= fits) {
        text += name;
        shown = int(text.size());
    } else {
        std::size_t head = std::size_t(fits - 3) / 2, tail = std::size_t(fits - 3) - head;
        text += name.substr(0, head);
        text += "...";
        text += name.substr(name.size() - tail);
        shown = int(text.size());
    }
    // 27 blanks, as many as fit; more where a longer earlier text is left.
    int blanks = std::max(std::min(27, room - shown), file_text - shown);
    text.append(std::size_t(std::max(blanks, 0)), ' ');
    file_text = shown;
    if (chars)
        con.put_characters(text);
    else
        con.put_text(text);
}

void panel::clear_line()
{
    con.move_to(whole_of(base_row - 2), 3);
    con.put_text("Gathering line" + std::string(31, ' '));
}

void panel::close_panel()
{
    con.move_to(whole_of(base_row), width);
    con.put_line("");
}

} // namespace lexmill::console
