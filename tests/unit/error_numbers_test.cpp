// Error numbers: their message texts and the one errno table; and the
// program's own assertion, which is no error number but the end of a
// process whose rules broke.
#include "base/assert.h"
#include "base/failure.h"
#include "base/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <source_location>
#include <string>

namespace {

using lexmill::error_number_for;
using lexmill::host_operation;

TEST(errors, every_number_has_its_message)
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
    for (const auto& c : cases)
        EXPECT_EQ(std::string(lexmill::message(c.number)), c.text) << c.number;
}

TEST(errors, any_other_number_is_unprintable)
{
    // 54 (bad file mode) is raised, but has no text of its own.
    for (int number : {0, 1, 2, 6, 13, 15, 26, 51, 54, 56, 58, 60, 65, 66, 69, 73, 74, 77, 100, 255, -1})
        EXPECT_EQ(std::string(lexmill::message(number)), "Unprintable error") << number;
}

// The line for standard error: the number, the message, then the name and
// the reason where the failure has them: the program's cause, the host's
// (strerror), or the cause with the host's in brackets; control bytes of a
// name shown, never sent.
TEST(errors, the_error_line)
{
    auto at = std::source_location::current();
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
        {{5, at, "d/b.txt", 0, lexmill::cause::line_too_long},
         "lexmill: error 5: Illegal function call: d/b.txt: line longer than 32767 bytes"},
        {{70, at, "123list.txt", EROFS, lexmill::cause::cwd_read_only},
         "lexmill: error 70: Permission denied: 123list.txt: the current directory is read-only (Read-only file system)"},
        {{64, at, {}, 0, lexmill::cause::cwd_path_too_long},
         "lexmill: error 64: Bad file name: the current directory's path is longer than PATH_MAX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lexmill::error_line(c.f), c.line);
}

TEST(errors, the_errno_table)
{
    const struct {
        host_operation op;
        int err;
        bool parent_missing;
        int number;
    } cases[] = {
        // A missing file, and a missing directory on the way to it.
        {host_operation::open_input, ENOENT, false, 53},
        {host_operation::open_input, ENOENT, true, 76},
        {host_operation::open_output, ENOENT, false, 53},
        {host_operation::open_output, ENOENT, true, 76},
        {host_operation::open_bytes, ENOENT, false, 53},
        {host_operation::open_bytes, ENOENT, true, 76},
        {host_operation::open_input, ENOTDIR, false, 76},
        {host_operation::open_output, ENOTDIR, false, 76},
        {host_operation::open_bytes, ENOTDIR, false, 76},
        // Access.
        {host_operation::open_input, EACCES, false, 75},
        {host_operation::open_output, EACCES, false, 75},
        {host_operation::open_bytes, EPERM, false, 75},
        {host_operation::open_output, EPERM, false, 75},
        {host_operation::open_output, EISDIR, false, 75},
        {host_operation::transfer, EISDIR, false, 75},
        // Write protection and locks.
        {host_operation::open_output, EROFS, false, 70},
        {host_operation::open_input, EBUSY, false, 70},
        {host_operation::open_output, ETXTBSY, false, 70},
        {host_operation::open_output, EAGAIN, false, 70},
        {host_operation::transfer, EAGAIN, false, 70},
        // Out of handles, per kind of open.
        {host_operation::open_input, EMFILE, false, 53},
        {host_operation::open_output, EMFILE, false, 67},
        {host_operation::open_bytes, EMFILE, false, 75},
        {host_operation::open_input, ENFILE, false, 53},
        {host_operation::open_output, ENFILE, false, 67},
        // A full disk.
        {host_operation::transfer, ENOSPC, false, 61},
        {host_operation::transfer, EDQUOT, false, 61},
        {host_operation::transfer, EFBIG, false, 61},
        {host_operation::open_output, ENOSPC, false, 67},
        {host_operation::open_bytes, ENOSPC, false, 67},
        // The hardware.
        {host_operation::transfer, EIO, false, 57},
        {host_operation::open_input, EIO, false, 57},
        {host_operation::device_transfer, EIO, false, 57},
        {host_operation::open_input, ENXIO, false, 71},
        {host_operation::open_output, ENODEV, false, 71},
        // Names.
        {host_operation::open_input, ENAMETOOLONG, false, 64},
        {host_operation::open_output, ELOOP, false, 64},
        {host_operation::open_bytes, ELOOP, false, 64},
        {host_operation::open_input, ENOMEM, false, 7},
        {host_operation::transfer, ENOMEM, false, 7},
        // Whatever the errno.
        {host_operation::current_dir, EACCES, false, 68},
        {host_operation::current_dir, ENOENT, false, 68},
        {host_operation::seek, EINVAL, false, 63},
        {host_operation::seek, ESPIPE, false, 63},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_number_for(c.op, c.err, c.parent_missing), c.number)
            << "op " << int(c.op) << " errno " << c.err << (c.parent_missing ? " parent missing" : "");
}

// Where NDEBUG is not defined (the Debug builds the sanitizers run in),
// a broken rule ends the process and says which; a Release build leaves
// the check out, its condition not even evaluated.
TEST(assertion, ends_the_process_where_it_is_on)
{
    int evaluated = 0;
    auto broken = [&] {
        ++evaluated;
        return false;
    };
#ifdef NDEBUG
    lexmill_assert(broken());
    EXPECT_EQ(evaluated, 0);
#else
    EXPECT_DEATH(lexmill_assert(broken()), "a rule of the program is broken: broken\\(\\)");
    lexmill_assert(evaluated == 0);   // the death was the child's
#endif
}

} // namespace
