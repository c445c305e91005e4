// What a run shows while it gathers, as the gatherer and the walk of the
// file list report it: the file row, the line counts, the cleared line
// row, and the two moments the screen matters before a wait. The gather
// rules call it and know nothing of a screen; app/panel_progress.h draws
// it on the console's panel, and a test can record it.
#pragma once

#include "base/single.h"

#include <cstdint>
#include <string_view>

namespace lexmill {

// The texts of a dictionary's counts, for a screen that shows every count
// as text (a stream): made by the cutting threads, any range of counts at
// a time, and shown in order with show_made_lines.
class count_texts {
public:
    virtual ~count_texts() = default;
    // Writes the texts of counts first..last, as the screen writes them,
    // into [at, limit), which has 64 writable bytes behind it. Returns the
    // first count not written (the room ran out before it). Any thread.
    virtual std::int64_t write(std::int64_t first, std::int64_t last, char*& at, char* limit) const = 0;
};

class progress {
public:
    virtual ~progress() = default;

    // Dictionary file_number of total is gathered now; name as listed. The
    // numbers are the run state's singles.
    virtual void show_file(single file_number, single total, std::string_view name) = 0;
    // Every count from first to last, in order: the lines counted so far.
    virtual void show_lines(std::int64_t first, std::int64_t last) = 0;
    // The line row once a dictionary is done.
    virtual void clear_line() = 0;

    // For the dictionary whose first count comes next: the maker of its
    // count texts, when every count shows as text; nullptr when only the
    // last count of a frame shows (show_lines is all it takes). Valid
    // until the next call.
    virtual const count_texts* texts_from_here() { return nullptr; }
    // show_lines(first, last), the texts made already by texts_from_here().
    virtual void show_made_lines(std::int64_t first, std::int64_t last, std::string_view /*texts*/)
    {
        show_lines(first, last);
    }

    // Before a call that can wait for another program (a FIFO's open or
    // read): what has been shown reaches the screen now, not a frame later.
    virtual void bring_up_to_date() = 0;
    // Between two blocks of a dictionary: a frame is painted if one is due.
    virtual void poll_frame() = 0;
};

} // namespace lexmill
