// The line gatherer: the output word list opened, and one dictionary
// after the other gathered into it, each by the rules of
// gather/line_rules.h. Nothing of one dictionary reaches the next one's
// first line.
#pragma once

#include "files/channels.h"
#include "files/names.h"
#include "gather/chunked_gather.h"
#include "gather/progress.h"
#include "gather/run_state.h"

namespace lexmill {

inline constexpr int output_channel = 2;
inline constexpr int dictionary_channel = 3;

// Opens the output file (output_file) on channel 2: created if missing,
// its old contents replaced. The screen is brought up to date first when
// the open can wait (a FIFO waits for its reader).
void open_output(run_state& st, channels& ch, progress& shown);

// Gathers the dictionary listed (list_name, resolved) through channel 3
// into channel 2, in chunks (gather/chunked_gather.h), showing every
// counted line, and closes channel 3.
void gather_dictionary(run_state& st, channels& ch, progress& shown, const resolved_name& listed,
                       chunked_gather& cutter);

} // namespace lexmill
