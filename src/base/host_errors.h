// The one table that turns a host failure (errno) into an error number,
// per kind of operation.
#pragma once

namespace lexmill {

enum class hostop {
    openinput,    // open an existing file for line-text input
    openoutput,   // open or create the output file
    openbytes,    // open or create a dictionary for byte access
    transfer,     // read, write or close of an open disk file
    devicetransfer, // read, write or close of a character device
    seek,         // set the position of a byte-access read
    remove,       // delete a file
    currentdir,   // read the current directory while completing a name
    listdir,      // open the directory that a filespec lists
};

// The number for errno err of operation op. A missing file (ENOENT) is
// reported as path not found when its directory is missing too: pass
// parentmissing for that case.
int errnumfor(hostop op, int err, bool parentmissing = false);

} // namespace lexmill
