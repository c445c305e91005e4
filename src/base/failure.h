// Error numbers: every failure of a run is raised as a `failure` carrying
// its number (1..255) and the place that raised it, and is caught by the
// one trap at the top of the run. Nothing returns an error code. A failure
// of a host call also carries its errno, and a failure about a file the
// name of that file, for the line that tells the user what failed.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace lexmill {

// The numbers a run can raise.
enum errnum : int {
    illegalfunction = 5,   // a text too long, a cursor off the screen, a listing too long
    outofmemory = 7,
    outofstringspace = 14,
    devicetimeout = 24,
    devicefault = 25,
    outofpaper = 27,
    internalerror = 51,    // an exception that no rule of the run raises
    badfilenameornumber = 52,
    filenotfound = 53,
    badfilemode = 54,
    filealreadyopen = 55,
    deviceioerror = 57,
    diskfull = 61,
    inputpastend = 62,
    badrecordnumber = 63,
    badfilename = 64,
    toomanyfiles = 67,
    deviceunavailable = 68,
    permissiondenied = 70,
    disknotready = 71,
    diskmediaerror = 72,
    pathfileaccess = 75,
    pathnotfound = 76,
};

// The longest text value, in bytes.
inline constexpr std::size_t maxtext = 32767;

struct failure {
    int number;
    std::source_location where;
    std::string name = {};   // the file it is about, as the program was given it; "" when none
    int err = 0;             // the errno of the host call that failed; 0 when none
};

[[noreturn]] void raise(int number, std::source_location where = std::source_location::current());
// A failure that the host call behind it explains (err, its errno; 0 when
// none), about the file called name ("" when none).
[[noreturn]] void raise(int number, int err, std::string_view name = {},
                        std::source_location where = std::source_location::current());

// Names the file a failure is about, unless it names one already: for the
// places that know the name while the code below them does not.
inline void attachname(failure& f, std::string_view name)
{
    if (f.name.empty())
        f.name = name;
}

// The one line that says what failed, for standard error, without a line
// break: "lexmill: error 75: Path/File access error: all.txt: Permission
// denied". The name (printable) and the host's reason (strerror) stand
// only when the failure has them.
std::string errorline(const failure& f);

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
