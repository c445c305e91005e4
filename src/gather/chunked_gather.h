// A dictionary gathered in chunks that the crew's threads cut at the same
// time (gather/cutting_crew.h, gather/chunk_cut.h), taken back in order:
// the same bytes, counts and failures as the cutting in one thread
// (gather/gatherer.cpp), done by several. The main thread reads the chunks,
// joins the line that crosses from one chunk into the next, and hands each
// chunk's records to the output's writer in order, from where they were
// cut; on a stream the threads also make the chunk's count texts. A
// failure (a line too long, a read that failed) comes in its place in
// order: every line before it is written and shown, nothing after it. A
// failed write is raised where the cutting in one thread raises it, with
// its counts: at the hand-over of the next batch, every line shown that
// comes before the record whose bytes cross into that batch.
#pragma once

#include "files/channels.h"
#include "gather/cutting_crew.h"
#include "gather/progress.h"
#include "gather/run_state.h"

namespace lexmill {

// Gathers the dictionary open on channel dictionary into the output on
// channel output. The reads of the dictionary are plain (a regular file)
// and the output takes pieces (files/line_output.h); the crew has threads.
void gather_in_chunks(run_state& st, channels& ch, progress& shown, cutting_crew& crew, int dictionary,
                      int output);

} // namespace lexmill
