// The command line: the options, the command text and the two argument
// scans into the run state (gather/run_state.h). The main flow
// (app/main_flow.cpp) reads it first and says what it asks for.
#pragma once

#include "gather/run_state.h"

#include <string>
#include <string_view>

namespace lexmill {

// The arguments joined by single blanks, leading blanks skipped, cut at the
// first CR. Letter case is kept: host file names are case-sensitive.
std::string command_text(int argc, const char* const* argv);

// The next argument from the command text: bytes up to a blank, the first
// byte examined always taken, even a blank. Uses and changes scan_pos,
// arg_char and line_buffer, and leaves line_buffer empty.
std::string scan_argument(run_state& st, std::string_view command);

// What a command line asks for.
enum class request {
    run,              // filespec and output_file are set
    usage,            // nothing to gather: the usage panel, status 0
    help,             // -h or --help first: the usage panel, status 0
    version,          // --version first: the version line
    unknown_option,    // another first word that begins with '-'
    too_many_words,     // more than two words: an unquoted pattern the shell expanded
    missing_output,    // the scan gives no output name
};

struct command_line {
    request what = request::usage;
    std::string option;   // the unknown option
};

// Reads the command line. Only the first word can be an option: -h,
// --help, --version, or "--", which ends the options so that a pattern
// beginning with '-' can follow; any other first word that begins with '-'
// is refused. The words after the options are the command text, scanned
// into filespec and output_file; a scan that gives a lone blank for
// output_file (one word, or three or more blanks after the first) found no
// output name.
command_line read_command_line(run_state& st, int argc, const char* const* argv);

} // namespace lexmill
