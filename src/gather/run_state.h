// The program state: one set of variables that live from the start of the
// run to its end. Numbers start at 0, texts start empty.
#pragma once

#include <cstdint>
#include <string>

namespace lexmill {

struct runstate {
    float scanpos = 0;          // position of the command-text byte examined last
    char argchar = ' ';         // the byte at scanpos, or a blank past the end
    std::string linebuf;        // the argument being scanned, later a dictionary line
    std::string filespec;       // first argument: a file name or a pattern
    std::string outputfile;     // second argument: the file to write to
    std::string countline;      // a line of the list file while it is counted
    float totalfiles = 0;       // lines in the list file
    float baserow = 0;          // screen row just below the panel
    std::string listname;       // the name just read from the list file
    float fileno = 0;           // ordinal of the dictionary being gathered
    std::int64_t linecount = 0; // non-empty lines met so far in the current dictionary
    char bytebuf = ' ';         // the byte taken last from a dictionary
    std::string bytechar;       // the same byte as a one-byte text
};

} // namespace lexmill
