// The single-precision numbers of a run: the file counts, the ordinal of
// the dictionary, the panel's base row and the scan position of the
// command line are kept as the program this one ports kept them, so a
// count above 16,777,216 is no longer exact and its text takes the
// exponent form from 10,000,000 on (console/number_text.h). The run state
// (gather/run_state.h), the progress it reports and the panel
// (console/panel.h) use them.
#pragma once

#include <cmath>

namespace lexmill {

using single = float;

// A single as a whole number (a row, a byte position): the nearest one,
// ties to the even one, as the default rounding gives it.
inline int whole_of(single f)
{
    return int(std::nearbyint(f));
}

} // namespace lexmill
