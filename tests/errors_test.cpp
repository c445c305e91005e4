// Error numbers: their message texts and the one errno table.
#include "base/failure.h"
#include "base/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <source_location>
#include <string>

namespace {

using lexmill::errnumfor;
using lexmill::hostop;

// Checks the numbers that have a text of their own, by exact wording. The next test covers the
// gaps between them, so a number that gains or loses a text has to move from one list to the
// other.
TEST(errors, everynumberhasitsmessage)
{
    const struct {
        int number;
        const char* text;
    } cases[] = {
        {5, "Illegal function call"},  {7, "Out of memory"},
        {14, "Out of string space"},   {24, "Device timeout"},
        {25, "Device fault"},          {27, "Out of paper"},
        {52, "Bad file name or number"}, {53, "File not found"},
        {55, "File already open"},     {57, "Device I/O error"},
        {61, "Disk full"},             {62, "Input past end of file"},
        {63, "Bad record number"},     {64, "Bad file name"},
        {67, "Too many files"},        {68, "Device unavailable"},
        {70, "Permission denied"},     {71, "Disk not ready"},
        {72, "Disk-media error"},      {75, "Path/File access error"},
        {76, "Path not found"},
    };
    // The text is wrapped in a std::string so that characters are compared, not pointers. EXPECT
    // lets the loop go on after a mismatch, and the streamed number tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(lexmill::message(c.number)), c.text) << c.number;
}

// Most of these numbers are direct neighbours of ones with a text: 6 lies between 5 and 7, 13 and
// 15 enclose 14, 77 follows 76. A lookup that is off by one would show here; 0, -1 and 255 stand
// for values outside the range.
TEST(errors, anyothernumberisunprintable)
{
    // 54 (bad file mode) is raised, but has no text of its own.
    for (int number : {0, 1, 2, 6, 13, 15, 26, 51, 54, 56, 58, 60, 65, 66, 69, 73, 74, 77, 100, 255, -1})
        EXPECT_EQ(std::string(lexmill::message(number)), "Unprintable error") << number;
}

// The line for standard error: the number, the message, then the name and
// the host's reason where the failure has them; control bytes of a name
// shown, never sent.
TEST(errors, theerrorline)
{
    // One location serves all rows. No expected line holds a file name or line number, so
    // errorline must leave the location out.
    auto at = std::source_location::current();
    // Each part brings its own colon: 68 has an empty name but an errno, and its reason follows
    // the message directly. A tab becomes \x09, with two upper-case hex digits, while 0xE9 passes
    // unchanged. The leading blank of " lead.txt" is kept, hence two blanks after the colon.
    const struct {
        lexmill::failure f;
        const char* line;
    } cases[] = {
        {{75, at, "all.txt", EACCES}, "lexmill: error 75: Path/File access error: all.txt: Permission denied"},
        {{76, at, "missing/all.txt", ENOENT}, "lexmill: error 76: Path not found: missing/all.txt: No such file or directory"},
        {{55, at, "123list.txt"}, "lexmill: error 55: File already open: 123list.txt"},
        {{68, at, {}, ENODEV}, "lexmill: error 68: Device unavailable: No such device"},
        {{5, at}, "lexmill: error 5: Illegal function call"},
        {{54, at, "a.txt"}, "lexmill: error 54: Unprintable error: a.txt"},
        {{64, at, "a\tb\x1b[2J\x7F\xE9.txt"}, "lexmill: error 64: Bad file name: a\\x09b\\x1B[2J\\x7F\xE9.txt"},
        {{64, at, " lead.txt"}, "lexmill: error 64: Bad file name:  lead.txt"},
    };
    // The expected lines have no line feed at their end; errorline leaves that to its caller.
    for (const auto& c : cases)
        EXPECT_EQ(lexmill::errorline(c.f), c.line);
}

// The same errno can give different numbers, so the operation is part of the key: EMFILE is 53 for
// openinput, 67 for openoutput and 75 for openbytes.
TEST(errors, theerrnotable)
{
    // ENOENT alone can't tell a missing file from a missing directory, so parentmissing decides
    // between 53 and 76; ENOTDIR gives 76 without it. For currentdir and seek the operation
    // outranks the errno: EACCES is 75 when opening but 68 for currentdir.
    const struct {
        hostop op;
        int err;
        bool parentmissing;
        int number;
    } cases[] = {
        // A missing file, and a missing directory on the way to it.
        {hostop::openinput, ENOENT, false, 53},
        {hostop::openinput, ENOENT, true, 76},
        {hostop::openoutput, ENOENT, false, 53},
        {hostop::openoutput, ENOENT, true, 76},
        {hostop::openbytes, ENOENT, false, 53},
        {hostop::openbytes, ENOENT, true, 76},
        {hostop::openinput, ENOTDIR, false, 76},
        {hostop::openoutput, ENOTDIR, false, 76},
        {hostop::openbytes, ENOTDIR, false, 76},
        // Access.
        {hostop::openinput, EACCES, false, 75},
        {hostop::openoutput, EACCES, false, 75},
        {hostop::openbytes, EPERM, false, 75},
        {hostop::openoutput, EPERM, false, 75},
        {hostop::openoutput, EISDIR, false, 75},
        {hostop::transfer, EISDIR, false, 75},
        // Write protection and locks.
        {hostop::openoutput, EROFS, false, 70},
        {hostop::openinput, EBUSY, false, 70},
        {hostop::openoutput, ETXTBSY, false, 70},
        {hostop::openoutput, EAGAIN, false, 70},
        {hostop::transfer, EAGAIN, false, 70},
        // Out of handles, per kind of open.
        {hostop::openinput, EMFILE, false, 53},
        {hostop::openoutput, EMFILE, false, 67},
        {hostop::openbytes, EMFILE, false, 75},
        {hostop::openinput, ENFILE, false, 53},
        {hostop::openoutput, ENFILE, false, 67},
        // A full disk.
        {hostop::transfer, ENOSPC, false, 61},
        {hostop::transfer, EDQUOT, false, 61},
        {hostop::transfer, EFBIG, false, 61},
        {hostop::openoutput, ENOSPC, false, 67},
        {hostop::openbytes, ENOSPC, false, 67},
        // The hardware.
        {hostop::transfer, EIO, false, 57},
        {hostop::openinput, EIO, false, 57},
        {hostop::devicetransfer, EIO, false, 57},
        {hostop::openinput, ENXIO, false, 71},
        {hostop::openoutput, ENODEV, false, 71},
        // Names.
        {hostop::openinput, ENAMETOOLONG, false, 64},
        {hostop::openoutput, ELOOP, false, 64},
        {hostop::openbytes, ELOOP, false, 64},
        {hostop::openinput, ENOMEM, false, 7},
        {hostop::transfer, ENOMEM, false, 7},
        // Whatever the errno.
        {hostop::currentdir, EACCES, false, 68},
        {hostop::currentdir, ENOENT, false, 68},
        {hostop::seek, EINVAL, false, 63},
        {hostop::seek, ESPIPE, false, 63},
    };
    // The operation is printed as its integer value, to be looked up in the declaration of hostop.
    for (const auto& c : cases)
        EXPECT_EQ(errnumfor(c.op, c.err, c.parentmissing), c.number)
            << "op " << int(c.op) << " errno " << c.err << (c.parentmissing ? " parent missing" : "");
}

} // namespace
