// The one table that turns a host failure (errno) into an error number,
// per kind of operation: every layer that calls the host raises the number
// it gives (base/failure.h). A new number for an errno goes here.
#pragma once

namespace lexmill {

enum class host_operation {
    open_input,    // open an existing file for line-text input
    open_output,   // open or create the output file
    open_bytes,    // open or create a dictionary for byte access
    transfer,     // read, write or close of an open disk file
    device_transfer, // read, write or close of a character device
    seek,         // set the position of a byte-access read
    remove,       // delete a file
    current_dir,   // read the current directory while completing a name
    list_dir,      // open the directory that a filespec lists
};

// The number for errno err of operation op. A missing file (ENOENT) is
// reported as path not found when its directory is missing too: pass
// parent_missing for that case.
int error_number_for(host_operation op, int err, bool parent_missing = false);

} // namespace lexmill
