// The command line: the command text and the two argument scans.
#pragma once

#include "gather/state.h"

#include <string>
#include <string_view>

namespace lexmill {

// The arguments joined by single blanks, leading blanks skipped, cut at the
// first CR. Letter case is kept: host file names are case-sensitive.
std::string commandtext(int argc, const char* const* argv);

// The next argument from the command text: bytes up to a blank, the first
// byte examined always taken, even a blank. Uses and changes scanpos,
// argchar and linebuf, and leaves linebuf empty.
std::string scanargument(runstate& st, std::string_view command);

} // namespace lexmill
