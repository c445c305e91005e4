// The program state: one set of variables that live from the start of the
// run to its end. Numbers start at 0, texts start empty.
#pragma once

#include <cstdint>
#include <string>

namespace lexmill {

struct run_state {
    float scan_pos = 0;          // position of the command-text byte examined last
    char arg_char = ' ';         // the byte at scan_pos, or a blank past the end
    std::string line_buffer;        // the argument being scanned, later a dictionary line
    std::string filespec;       // first argument: a file name or a pattern
    std::string output_file;     // second argument: the file to write to
    std::string count_line;      // a line of the list file while it is counted
    float total_files = 0;       // lines in the list file
    float base_row = 0;          // screen row just below the panel
    std::string list_name;       // the name just read from the list file
    float file_number = 0;           // ordinal of the dictionary being gathered
    std::int64_t line_count = 0; // non-empty lines met so far in the current dictionary
    char byte_buffer = ' ';         // the byte taken last from a dictionary
    std::string byte_char;       // the same byte as a one-byte text
};

} // namespace lexmill
