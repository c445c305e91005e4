// The listread target: a list file read line by line through a line-text
// input channel, against the line rules of support/reference.h.
#include "common.h"

#include "base/failure.h"
#include "files/channels.h"
#include "support/file_bytes.h"
#include "support/reference.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace lexfuzz {

using lexmill::failure;

// Decodes the input into the bytes of a list file, writes them to a scratch file and reads that
// back through channel 1. The lines read, and whether reading stopped at failure 5, are compared
// with what the reference derives from the same bytes. When both agree and no line was overlong,
// the end itself is tested: it must stay reached, and one more read must raise 62. An empty result
// means that everything agreed.
std::string check_listread(std::string_view input)
{
    std::string file = decode_dictionary(input.substr(0, max_len_of(check_listread)), 40 * 1024);
    std::string path = scratch::get().file("list.txt");
    if (!lxtest::write_bytes(path, file))
        return "cannot write " + path;
    lxtest::list_lines want = lxtest::reference_lines(file);

    std::vector<std::string> got;
    std::string d;
    try {
        lexmill::channels ch;
        ch.open(lexmill::resolve(path, lexmill::name_use::open), 1, lexmill::channel_mode::input);
        bool overlong = false;
        // Lets one line more than the rules give be read: with 3 expected, up to 4. A surplus line
        // is thus noticed, yet a channel that never reports its end cannot keep the loop going.
        while (got.size() <= want.lines.size() && !ch.at_end(1)) {
            try {
                got.push_back(ch.read_line(1));
            } catch (const failure& f) {
                if (f.number != lexmill::illegal_function)
                    throw;
                overlong = true;
                break;
            }
        }
        if (overlong != want.overlong || got != want.lines) {
            std::size_t i = 0;
            while (i < got.size() && i < want.lines.size() && got[i] == want.lines[i])
                ++i;
            auto sized = [](const std::string& l) {
                return show(l) + " (" + std::to_string(l.size()) + " bytes)";
            };
            d = "list " + show(file) + ": " + std::to_string(got.size()) + " lines, the rules give "
                + std::to_string(want.lines.size()) + "; line " + std::to_string(i + 1) + " ";
            d += i < got.size() ? sized(got[i]) : overlong ? "raised 5" : "is missing (the end)";
            d += ", the rules give ";
            d += i < want.lines.size() ? sized(want.lines[i]) : want.overlong ? "failure 5" : "the end";
        } else if (!overlong) {
            // The end is for good.
            if (!ch.at_end(1))
                d = "the end test turned false again";
            else {
                // Stays 0 when the read returns a line instead of raising, so that case is
                // reported too.
                int number = 0;
                try {
                    ch.read_line(1);
                } catch (const failure& f) {
                    number = f.number;
                }
                if (number != lexmill::input_past_end)
                    d = "reading past the end gave " + std::to_string(number) + ", not 62";
            }
        }
        ch.close_all();
    } catch (const failure& f) {
        d = "list " + show(file) + ": failure " + std::to_string(f.number) + " after "
            + std::to_string(got.size()) + " lines";
    } catch (...) {
        d = what_of(std::current_exception());
    }
    ::unlink(path.c_str());
    return d;
}

} // namespace lexfuzz
