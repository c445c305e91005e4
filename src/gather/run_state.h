// The program state: one set of variables that live from the start of the
// run to its end. Numbers start at 0, texts start empty; the counts and
// positions are singles (base/single.h), deliberately.
#pragma once

#include "base/single.h"

#include <cstdint>
#include <string>

namespace lexmill {

struct run_state {
    single scan_pos = 0;           // position of the command-text byte examined last
    char arg_char = ' ';           // the byte at scan_pos, or a blank past the end
    std::string line_buffer;       // the argument being scanned
    std::string filespec;          // first argument: a file name or a pattern
    std::string output_file;       // second argument: the file to write to
    single total_files = 0;        // lines in the list file
    single base_row = 0;           // screen row just below the panel
    std::string list_name;         // the name just read from the list file
    single file_number = 0;        // ordinal of the dictionary being gathered
    std::int64_t line_count = 0;   // non-empty lines met so far in the current dictionary
};

} // namespace lexmill
