// The gathering of a dictionary, the one way every dictionary goes: read
// in chunks, each chunk cut by the one cutter (gather/chunk_cut.h) and
// taken back in order, the line that crosses from one chunk into the next
// joined, the records handed to the output's writer and the counts shown
// in order. The main thread cuts each chunk as it is read, its records
// straight into the output's batch: every chunk where the crew has no
// thread, or the dictionary is a FIFO, a pipe or a device (a chunk that
// could wait for another program is read only once everything before it
// is shown), or the output is a device; and anywhere the first chunks of
// a dictionary (crew_settings::chunks_alone), so that a small dictionary
// costs no hand-over to a thread. The rest of a regular file's chunks
// are cut several at the same time on the crew's threads, each into a
// buffer of its records, and on a stream the threads also make the
// chunks' count texts.
//
// The order is the same either way: a failure (a line too long, a read
// that failed) comes in its place, every line before it written and
// shown, nothing after it. A failed write of the background writer is
// raised at the hand-over of the next batch, while the first record with
// a byte past that batch's end is placed, with the counts of every line
// before that record shown; or at the close. Nothing here waits for the
// writes between two dictionaries: a failure that comes before either
// (files/channels.h: check_writes, which the trap asks) gives way to it.
#pragma once

#include "files/channels.h"
#include "gather/cutting_crew.h"
#include "gather/progress.h"
#include "gather/run_state.h"

#include <memory>

namespace lexmill {

class chunked_gather {
public:
    explicit chunked_gather(crew_settings settings);
    ~chunked_gather();
    chunked_gather(const chunked_gather&) = delete;
    chunked_gather& operator=(const chunked_gather&) = delete;

    // Gathers the dictionary open on channel dictionary into the output on
    // channel output, showing every counted line; waits: its reads can
    // wait for another program (files/names.h: can_wait).
    void gather(run_state& st, channels& ch, progress& shown, int dictionary, int output, bool waits);

    const crew_settings& settings() const;
    // The crew's threads that run: 0 before a dictionary was cut on them,
    // and where none could be had (no thread, or not the room for their
    // buffers).
    int threads() const;

    struct kept;   // gather/chunked_gather.cpp

private:
    std::unique_ptr<kept> buffers;   // set up by the first dictionary, kept to the run's end
};

} // namespace lexmill
