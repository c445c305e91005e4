// The line gatherer: one dictionary into the output word list.
//
// A line ends at every CR and every LF; an empty line counts for nothing;
// a line that begins with '#' is counted and shown but not written; every
// other line is written unchanged, followed by CR LF. A dictionary's last
// line is written even without a line end, unless it is the single byte
// 0x1A (a DOS end-of-file mark). Nothing of one dictionary reaches the
// next one's first line.
#pragma once

#include "files/channels.h"
#include "files/names.h"
#include "gather/cutting_crew.h"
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
// into channel 2, showing every counted line, and closes channel 3. A
// regular file is cut in chunks by the crew's threads when it has any
// (gather/chunked_gather.h), anything else here, block by block.
void gather_dictionary(run_state& st, channels& ch, progress& shown, const resolved_name& listed,
                       cutting_crew& crew);

} // namespace lexmill
