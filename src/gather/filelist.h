// The file list: counting the list file, walking it with the skip rule,
// and the clean-up at the end of a run.
#pragma once

#include "console/console.h"
#include "console/panel.h"
#include "gather/channels.h"
#include "gather/state.h"

#include <string_view>

namespace lexmill {

inline constexpr int walkchannel = 1;
inline constexpr int countchannel = 4;

// Opens the list file on channel 4, which stays open, and counts its lines
// into totalfiles.
void countlist(runstate& st, channels& ch);

// Opens the list file again on channel 1, for the walk.
void openwalk(channels& ch);

// The skip rule by name: the list file itself, and the output file, with
// the letters A..Z and a..z taken as the same.
bool skippedname(std::string_view listname, std::string_view outputfile);

// Reads every name from channel 1; each that is not skipped advances
// fileno, is shown and gathered into channel 2. A name is skipped too when
// it is the very file that the list file, the output file or a redirected
// standard output is.
void walk(runstate& st, channels& ch, console::panel& pn, console::console& con);

// Closes every channel, puts the cursor below the panel and deletes the
// list file.
void cleanup(channels& ch, console::panel& pn);

} // namespace lexmill
