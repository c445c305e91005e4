// Error numbers: every failure of a run is raised as a `failure` carrying
// its number (1..255) and the place that raised it, and is caught by the
// one trap at the top of the run. Nothing returns an error code but two
// thin layers at the edges, by design: the POSIX calls that can wait
// (base/posix_io.h) return what the host gave (a count, or an errno), so
// that each caller raises the number its operation means; and the
// output's background writer (files/block_writer.h) returns the errno of
// a write that failed on its own thread, where nothing may be raised, for
// the run's thread to raise at the moment the failure belongs to. A failure
// of a host call also carries its errno, a failure about a file the name
// of that file, and a failure whose reason the program knows better than
// the host (a line too long, a current directory that cannot take the
// list file) its cause, for the line that tells the user what failed. Every
// layer raises them; the trap (app/trap.h) catches them. A new error
// number and its message go here.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace lexmill {

// The numbers a run can raise.
enum error_number : int {
    illegal_function = 5,   // a text too long, a cursor off the screen, a listing too long
    out_of_memory = 7,
    out_of_string_space = 14,
    device_timeout = 24,
    device_fault = 25,
    out_of_paper = 27,
    internal_error = 51,    // an exception that no rule of the run raises
    bad_file_name_or_number = 52,
    file_not_found = 53,
    bad_file_mode = 54,
    file_already_open = 55,
    device_io_error = 57,
    disk_full = 61,
    input_past_end = 62,
    bad_record_number = 63,
    bad_file_name = 64,
    too_many_files = 67,
    device_unavailable = 68,
    permission_denied = 70,
    disk_not_ready = 71,
    disk_media_error = 72,
    path_file_access = 75,
    path_not_found = 76,
};

// The longest text value, in bytes.
inline constexpr std::size_t max_text = 32767;

// Why a failure came, in the program's own words, where the host's errno
// alone would not say it (or there is none); its text is cause_text().
enum class cause {
    none,
    line_too_long,          // a line over max_text bytes
    cwd_not_writable,       // the list file cannot be made in the current directory (EACCES, EPERM)
    cwd_read_only,          // ... it is on a read-only file system (EROFS)
    cwd_no_room,            // ... its file system has no room for it (ENOSPC, EDQUOT)
    cwd_path_too_long,      // the current directory's path is PATH_MAX bytes or more
};

struct failure {
    int number;
    std::source_location where;
    std::string name = {};   // the file it is about, as the program was given it; "" when none
    int err = 0;             // the errno of the host call that failed; 0 when none
    cause why = cause::none;
};

[[noreturn]] void raise(int number, std::source_location where = std::source_location::current());
// A failure that the host call behind it explains (err, its errno; 0 when
// none), about the file called name ("" when none), with the program's own
// cause when it knows one.
[[noreturn]] void raise(int number, int err, std::string_view name = {}, cause why = cause::none,
                        std::source_location where = std::source_location::current());
// A failure that no host call explains, for its cause: a dictionary's line
// too long is raise(illegal_function, cause::line_too_long, name).
[[noreturn]] void raise(int number, cause why, std::string_view name = {},
                        std::source_location where = std::source_location::current());

// Names the file a failure is about, unless it names one already: for the
// places that know the name while the code below them does not.
inline void attach_name(failure& f, std::string_view name)
{
    if (f.name.empty())
        f.name = name;
}

// The one line that says what failed, for standard error, without a line
// break: "lexmill: error N: <message>[: <name>][: <reason>]", as in
// "lexmill: error 75: Path/File access error: all.txt: Permission denied".
// The name (printable) stands when the failure has one; the reason is the
// cause's text, the host's (strerror), or both as "<cause> (<host's>)":
// "lexmill: error 70: Permission denied: 123list.txt: the current directory
// is read-only (Read-only file system)".
std::string error_line(const failure& f);

// The words of a cause; "" for none.
std::string_view cause_text(cause why);

// A name with each control byte written as \xHH, so that it stays on one
// line and sends nothing to a terminal.
std::string printable(std::string_view name);

// The message kept with a number; "Unprintable error" for any other.
std::string_view message(int number);

// The stable location of a raise site for the fatal report: two groups of
// four upper-case hex digits ("1A2B:0042"), a hash of the source file's
// base name and the line.
std::string location(const std::source_location& where);

} // namespace lexmill
