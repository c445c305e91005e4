// The command line: the options, the words after them, the scan of a lone
// word into the run state (gather/run_state.h), and the check of the names
// typed. The main flow (app/main_flow.cpp) reads it first and says what it
// asks for.
//
// Two words are taken whole, byte for byte: the filespec and the output
// name, blanks inside them kept ('My Dicts/*.txt' 'my words.txt'). One
// word is scanned at blanks, as the program always scanned its command
// line, so that "a.dic out.txt" still gives a.dic and out.txt. A word that
// is empty or holds only blanks names nothing and is left out (after the
// count of words: three are too many, whatever they hold).
#pragma once

#include "gather/run_state.h"

#include <string>
#include <string_view>

namespace lexmill {

// The command text of a lone word: leading blanks skipped, cut at the first
// CR. Letter case is kept: host file names are case-sensitive.
std::string command_text(std::string_view word);

// The next argument from the command text: bytes up to a blank, the first
// byte examined always taken, even a blank. Uses and changes scan_pos,
// arg_char and line_buffer, and leaves line_buffer empty.
std::string scan_argument(run_state& st, std::string_view command);

// What a command line asks for.
enum class request {
    run,              // filespec and output_file are set
    usage,            // nothing to gather: the usage panel, status 0
    help,             // -h among the options: the usage panel, status 0
    help_text,        // --help among the options: the options listed, status 0
    version,          // --version among the options: the version line
    unknown_option,    // another option word
    too_many_words,     // more than two words: an unquoted pattern the shell expanded
    too_many_in_one,    // a lone word that scans into more than two words
    missing_output,    // the scan gives no output name
};

struct command_line {
    request what = request::usage;
    std::string option;   // the unknown option
    bool quiet = false;   // -q, --quiet: nothing shown, no key prompt
    bool lf = false;      // --lf: each record ends in LF alone
};

// Reads the command line. The options are the first words that begin with
// '-': -h, --help, --version, -q (--quiet) and --lf, and "--", which ends
// them so that a pattern beginning with '-' can follow; any other is
// refused. -q and --lf set what they name and go on to the next word; the
// first of -h, --help, --version or an unknown option decides, whatever
// follows it (the settings before it are kept).
// After the options: more than two words are too many; two non-empty words
// are the filespec and the output name as they are; one is scanned into
// filespec and output_file, where a lone blank for output_file (no second
// word, or three or more blanks after the first) is no output name, and
// any byte but a blank after the second word is a third word.
command_line read_command_line(run_state& st, int argc, const char* const* argv);

// The names typed, looked at before anything is listed or written: a
// filespec or output name that begins or ends with a blank (' a.txt',
// 'x.txt ') raises 64, naming it. No file a run gathers or writes has such
// a name (the name rules refuse it when it is opened), and a blank that
// the shell's quoting kept is more likely a slip than meant.
void check_typed_names(const run_state& st);

} // namespace lexmill
