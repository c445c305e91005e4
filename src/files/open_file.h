// A file that a channel holds open, whatever the channel's mode: its
// handle, the name it was opened under, which file it is (device and
// inode) and what kind of file, which says whether its calls can wait.
// The channel table (files/channels.h) makes one at every open; the three
// modes (files/line_input.h, files/line_output.h, files/byte_input.h) read
// and write through it.
#pragma once

#include "files/names.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace lexmill {

struct open_file {
    int fd = -1;
    std::string name;     // as the caller gave it, for the failure's report
    std::string folded;   // the qualified name, letters folded; "" when it has none
    file_id id;
    bool char_device = false;
    bool regular = false;
    bool waits = false;   // a FIFO, a pipe or a device: calls can wait (base/posix_io.h)
    bool borrowed = false;   // standard output (the output "-"): the shell's file, never cut
                             //   below where it stood when the run began

    // One read of up to n bytes into dest: a regular file at pos, so that
    // two channels on one handle never take each other's bytes; anything
    // else where it stands. pos moves on by what came. A failed read is
    // raised; with seek_errors, one that a position explains (ESPIPE,
    // EINVAL, EOVERFLOW) as a bad record number.
    std::size_t read(char* dest, std::size_t n, off_t& pos, bool seek_errors) const;
};

// A handle of the run's own on standard output, for the output "-": a
// regular file (or a block device) shares the shell's description, so that
// the records go where the shell's redirection put them (after what the
// file holds, for ">>"); anything else (a pipe, a FIFO, a terminal) is
// opened anew through /proc/self/fd/1, so that the description made
// non-blocking for the background writer is the run's alone, and where
// that cannot be done (a socket, a pipe whose reader is gone, no /proc)
// the shell's is shared as it is. -1 with errno when standard output is
// not open.
int open_standard_output();

} // namespace lexmill
