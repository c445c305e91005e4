/*
 * Joins the arguments into one text and takes words from a text one call at a time, the run state
 * carrying the position between calls.
 */
#include "gather/cmdline.h"

#include <cmath>

namespace lexmill {

std::string commandtext(int argc, const char* const* argv)
{
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    std::size_t start = tail.find_first_not_of(' ');
    if (start == std::string::npos)
        return {};
    std::string text = tail.substr(start);
    if (auto cr = text.find('\r'); cr != std::string::npos)
        text.resize(cr);
    return text;
}

std::string scanargument(runstate& st, std::string_view command)
{
    for (;;) {
        st.scanpos += 1;
        long p = std::lrint(st.scanpos);
        // Positions count from 1; outside the text a blank is read, which ends the last word: "a
        // b" from scanpos 0 gives "a" at 2, "b" at 4.
        st.argchar = p >= 1 && std::size_t(p) <= command.size() ? command[std::size_t(p - 1)] : ' ';
        // With the text used up, one blank is taken and the next ends it, so the result is " ",
        // not empty.
        if (!st.linebuf.empty() && st.argchar == ' ') {
            std::string arg;
            arg.swap(st.linebuf);
            return arg;
        }
        st.linebuf += st.argchar;
    }
}

} // namespace lexmill
