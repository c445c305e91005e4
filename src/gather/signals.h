// The signals of a run. SIGINT, SIGTERM and SIGHUP ask the run to stop: the
// handler only notes the signal, and the run checks for it at its next
// block, its next wait, or when a system call comes back interrupted, and
// then ends through the ending. SIGPIPE and SIGXFSZ are ignored, so that a
// closed pipe or a file-size limit shows up as a failed write.
#pragma once

namespace lexmill {

void installsignals();

// The stop signal that has arrived, or 0.
int stopsignal();

// Raised (as a C++ exception) at a check once a stop signal has arrived.
struct stopped {
    int signal;
};

// Throws `stopped` if a stop signal has arrived.
void checkstop();

} // namespace lexmill
