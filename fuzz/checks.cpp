/*
 * Holds the checks of a fuzzer: check_argscan, check_qualify, check_listread, check_gather and
 * check_console take arbitrary bytes, turn them into a case, run lexmill's code on it and compare
 * the outcome with a reference model written out here. An empty string means agreement; any other
 * string is the message that describes the first difference. Files go into one scratch directory
 * per process, and the console checks share a fake clock that moves when a script says so. The
 * references must stay independent of lexmill's own code, because a rule borrowed from it would
 * agree with its mistakes.
 */
#include "checks.h"

#include "app/panel_progress.h"
#include "console/console.h"
#include "console/stream_console.h"
#include "console/terminal_console.h"
#include "console/output.h"
#include "console/panel.h"
#include "console/screen.h"
#include "files/channels.h"
#include "gather/command_line.h"
#include "base/failure.h"
#include "gather/gatherer.h"
#include "files/names.h"
#include "gather/run_state.h"
#include "support/vt.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace lexfuzz {

namespace {

using lexmill::failure;

// Finds a check's input limit by comparing function pointers with the entries of targets. A check
// that is missing from targets gets 0, which cuts its input to nothing, so it would go on passing
// while testing only the empty case.
std::size_t max_len_of(std::string (*check)(std::string_view))
{
    for (const target& t : targets)
        if (t.check == check)
            return t.max_len;
    return 0;
}

// A byte string for a message: printable ASCII as it is, the rest as \xNN,
// cut after 160 bytes.
std::string show(std::string_view s)
{
    std::string out = "\"";
    std::size_t i = 0;
    for (; i < s.size() && i < 160; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The quote and the backslash go out as hex too, so the text has one reading: a quote
        // shows as \x22 and cannot be taken for the closing one. The cast to unsigned char above
        // keeps bytes from 0x80 up from failing this range test as negative numbers.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
        } else {
            // Four characters and the terminating NUL need five bytes. Since c is unsigned, the
            // format gives two digits for it; a negative char would be widened and print eight.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    out += '"';
    // i stops short of the size only when the loop hit the 160-byte limit. The size given is that
    // of the whole string, not of the part shown.
    if (i < s.size())
        out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

// This process's scratch directory (under /dev/shm when it can be written,
// else under $TMPDIR or /tmp), removed with what is left in it at exit.
class scratch {
public:
    // The directory is made on the first call and removed when the static object is destroyed at
    // normal exit. A process that ends by abort or a signal runs no destructor and leaves the
    // directory behind.
    static scratch& get()
    {
        static scratch s;
        return s;
    }
    std::string file(const char* name) const { return dir + "/" + name; }

    ~scratch()
    {
        // The error_code form of remove_all reports a file it cannot remove through ec instead of
        // throwing; an exception leaving a destructor would end the process.
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

private:
    scratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR becomes /tmp. The last entry repeats /tmp so that a TMPDIR that
        // is set but cannot be written still leaves one more place to try.
        std::vector<std::string> bases = {"/dev/shm", tmp && *tmp ? tmp : "/tmp", "/tmp"};
        for (const std::string& base : bases) {
            // mkdtemp overwrites the six X in place with the name it chose, so the pattern has to
            // be a writable string and is built anew for each base.
            std::string pattern = base + "/lexmill-fuzz-XXXXXX";
            if (access(base.c_str(), W_OK) == 0 && mkdtemp(pattern.data())) {
                dir = pattern;
                return;
            }
        }
        std::perror("lexfuzz: no scratch directory");
        std::abort();
    }

    std::string dir;
};

// Replaces the file's contents and returns true only when all the bytes were written and the file
// was closed without an error. The checks need that: a half-written input file would show up as a
// difference between lexmill and the reference.
bool write_file(const std::string& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure as well, since trying again with n unchanged
        // could loop for ever. A short write is no failure: p and n move on and the loop writes
        // the rest.
        if (done <= 0) {
            ::close(fd);
            return false;
        }
        p += done;
        n -= std::size_t(done);
    }
    return ::close(fd) == 0;
}

// Reads to the end of the file. An empty file gives an empty string and a file that cannot be
// opened or read gives nullopt, so check_gather can tell "no output" from "no output file".
std::optional<std::string> read_file(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        out.append(buf, std::size_t(got));
    }
    ::close(fd);
    return out;
}

// What an exception that is not a failure says.
std::string what_of(std::exception_ptr e)
{
    // Throwing the exception again is the way to learn its type from an exception_ptr. The pointer
    // must not be null, so callers pass std::current_exception() from inside a catch block.
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return std::string("exception: ") + x.what();
    } catch (...) {
        return "an exception that is neither a failure nor a std::exception";
    }
}

// ---------------------------------------------------------------- argscan

// The scan rule: scan_pos + 1; the byte at that 1-based position, or a blank
// past the end; stop when line_buffer is non-empty and the byte is a blank,
// else append it.
struct reference_scan {
    // The 1-based position of the byte looked at last, 0 before the first scan. It goes on growing
    // past the end of the command, because the blanks supplied there count as positions too.
    long pos = 0;
    char last = ' ';
    // Successive calls go on from pos, and the command must be the same each time. With "ab cd"
    // the calls give "ab" (pos 3), "cd" (pos 6) and then " " (pos 8): position 7 is a blank that
    // meets an empty arg and is kept, position 8 ends the scan. For the same reason "a  b" with
    // two blanks gives "a" and then " b". The result is never empty, and the blanks past the end
    // make sure the loop stops.
    std::string next(std::string_view command)
    {
        std::string arg;
        for (;;) {
            ++pos;
            last = std::size_t(pos) <= command.size() ? command[std::size_t(pos - 1)] : ' ';
            if (!arg.empty() && last == ' ')
                return arg;
            arg += last;
        }
    }
};

// Runs `scans` scans of command and compares each with the reference.
std::string compare_scans(std::string_view command, int scans, std::vector<std::string>& got)
{
    // One run_state serves all the scans, so the position lexmill keeps in it is tested from scan
    // to scan, in step with ref. Results are appended to got before they are compared; a caller
    // may count on `scans` new entries only when the returned string is empty.
    lexmill::run_state st;
    reference_scan ref;
    for (int i = 0; i < scans; ++i) {
        std::string arg = lexmill::scan_argument(st, command);
        std::string want = ref.next(command);
        got.push_back(arg);
        if (arg != want)
            return "scan " + std::to_string(i + 1) + " of " + show(command) + ": " + show(arg)
                + ", the rule gives " + show(want);
        // A scan has to leave line_buffer empty, since the rule stops at a blank once that buffer
        // holds something: a leftover would make the next scan end too early.
        if (!st.line_buffer.empty())
            return "scan " + std::to_string(i + 1) + " left linebuf " + show(st.line_buffer);
        // scan_pos is compared as a float. Whole numbers are exact in a float up to 2^24, so the
        // comparison is exact for positions up to there.
        if (st.scan_pos != float(ref.pos) || st.arg_char != ref.last)
            return "scan " + std::to_string(i + 1) + ": scanpos " + std::to_string(st.scan_pos)
                + " argchar " + show({&st.arg_char, 1}) + ", the rule gives "
                + std::to_string(ref.pos) + " " + show({&ref.last, 1});
    }
    return "";
}

// What a command line asks for: only a first word "-h", "--help" or
// "--version" is an option, "--" drops itself, any other first word that
// begins with '-' is refused; then more than two words are too many, no
// command text is the usage panel, and a lone blank as the second scan's
// result is no output name.
std::string compare_command_line(const std::vector<std::string>& args, const char* const* argv)
{
    using lexmill::request;
    request want = request::run;
    std::string option;
    std::vector<std::string> words = args;
    if (!args.empty()) {
        // Options are looked for in the first word alone, and "--" is matched before the general
        // test for '-', which would refuse it. A lone "-" has no rule of its own and is refused as
        // an unknown option. An empty first word is tested before its first byte is read.
        if (args[0] == "-h" || args[0] == "--help")
            want = request::help;
        else if (args[0] == "--version")
            want = request::version;
        else if (args[0] == "--")
            words.erase(words.begin());
        else if (!args[0].empty() && args[0][0] == '-')
            want = request::unknown_option, option = args[0];
    }
    std::string filespec, output_file;
    // Counted after "--" has been dropped, so "-- a b" still has two words and runs, while "a b c"
    // has too many.
    if (want == request::run && words.size() > 2)
        want = request::too_many_words;
    if (want == request::run) {
        std::string joined;
        for (std::size_t i = 0; i < words.size(); ++i)
            joined += (i ? " " : "") + words[i];
        // For a text of blanks only, find_first_not_of gives npos; taking the smaller of that and
        // the size makes substr return an empty string instead of throwing. The next line uses the
        // same device for a text without a CR.
        std::string command = joined.substr(std::min(joined.find_first_not_of(' '), joined.size()));
        command.resize(std::min(command.find('\r'), command.size()));
        reference_scan ref;
        if (command.empty()) {
            want = request::usage;
        } else {
            // The two scans must come in this order, as the second goes on where the first
            // stopped. For the command "a" the first gives "a" and the second " ", which is the
            // case of the missing output name; for "a b" they give "a" and "b".
            filespec = ref.next(command);
            output_file = ref.next(command);
            if (output_file == " ")
                want = request::missing_output;
        }
    }

    lexmill::run_state st;
    // The count includes the program's name in argv[0], which is not in args, hence the + 1.
    lexmill::command_line cl = lexmill::read_command_line(st, int(args.size() + 1), argv);
    if (cl.what != want || cl.option != option)
        return "readcommandline: request " + std::to_string(int(cl.what)) + " option " + show(cl.option)
            + ", the rule gives " + std::to_string(int(want)) + " " + show(option);
    // The two names are compared only for a request to run; for the other requests the reference
    // leaves them empty or half filled and says nothing about them.
    if (want == request::run && (st.filespec != filespec || st.output_file != output_file))
        return "readcommandline: " + show(st.filespec) + " " + show(st.output_file) + ", the rule gives "
            + show(filespec) + " " + show(output_file);
    if (want == request::run && (st.output_file.empty() || st.output_file == " "))
        return "readcommandline runs without an output name";
    return "";
}

// ---------------------------------------------------------------- qualify

struct outcome {
    // 0 means that the name was accepted and the other fields count. Otherwise it is the failure's
    // number and the other fields keep their defaults; run_qualify uses -1 for an exception that
    // is not a failure.
    int error = 0;
    lexmill::qualified_name::kind what = lexmill::qualified_name::file;
    std::string path;
    std::string qualified;
};

outcome refused(int number)
{
    outcome o;
    o.error = number;
    return o;
}

std::string describe(const outcome& o)
{
    if (o.error)
        return "failure " + std::to_string(o.error);
    // Indexed by the value of o.what, so the texts must stand in the order of the enumerators of
    // qualified_name::kind, and a new kind needs a text here.
    static const char* const kinds[] = {"file", "nodriver", "nulldevice", "terminal"};
    return std::string(kinds[o.what]) + " " + show(o.path) + " qualified " + show(o.qualified);
}

// Changes a to z and no other byte, whatever the locale, so bytes of UTF-8 or of an 8-bit code
// page pass through unchanged.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return out;
}

const char* use_name_of(lexmill::name_use use)
{
    switch (use) {
    case lexmill::name_use::open:
        return "open";
    case lexmill::name_use::output:
        return "output";
    case lexmill::name_use::remove:
        return "remove";
    }
    return "?";
}

// The real path of a directory's name by std::filesystem, or "" when it
// has none.
std::string canonical_dir(const std::string& p)
{
    // With the error_code form, a path that does not exist, a loop of symlinks or a file used as a
    // directory gives an empty result rather than an exception.
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(p, ec);
    return ec ? "" : real.string();
}

// The name rules, written out independently: the devices of an output
// name, the refusals, the name as written for the kernel, and the
// qualified name as std::filesystem resolves the name's directory.
outcome reference_qualify(std::string_view name, lexmill::name_use use)
{
    using lexmill::qualified_name;
    // The order of the tests decides which number a name with several faults gets: empty gives 52
    // first, then an output name is tried as a device, and only then do the refusals with 64
    // apply. A name such as "SCRN:" followed by a control byte is therefore a device without a
    // driver, not a refusal.
    if (name.empty())
        return refused(52);
    std::string up = upper(name);
    if (use == lexmill::name_use::output) {
        // The device needs its colon as the fifth byte; what follows is free. "com1:x" is a device
        // in any mix of cases and keeps its spelling in the outcome, whereas "COM1" without the
        // colon goes on below as a file name.
        if (name.size() >= 5 && name[4] == ':') {
            for (const char* d : {"KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"})
                if (up.compare(0, 4, d) == 0)
                    return {0, qualified_name::no_driver, std::string(name), std::string(name)};
        }
        if (up == "NUL")
            return {0, qualified_name::null_device, "/dev/null", "/dev/null"};
        if (up == "CON")
            return {0, qualified_name::terminal, "/dev/tty", "/dev/tty"};
    }
    for (unsigned char c : name)
        if (c < 0x20)
            return refused(64);

    // The last component as written, trailing slashes aside.
    std::string_view t = name;
    // "a/b//" becomes "a/b" with the last component "b". A name of slashes only shrinks to "/",
    // which the size test keeps, and its last component is empty.
    while (t.size() > 1 && t.back() == '/')
        t.remove_suffix(1);
    std::size_t slash = t.rfind('/');
    std::string_view last = t == "/" ? std::string_view{} : slash == std::string_view::npos ? t : t.substr(slash + 1);
    // The test for an empty component has to come before front() and back(), which need at least
    // one byte.
    if (last != "." && last != ".." && !last.empty() && (last.front() == ' ' || last.back() == ' '))
        return refused(64);
    // Removing takes a pattern, so '*' and '?' are refused in the last component for the other
    // uses only. In the components before it they pass for any use.
    if (use != lexmill::name_use::remove && last.find_first_of("*?") != std::string_view::npos)
        return refused(64);
    // PATH_MAX counts the terminating NUL, so a name may have at most PATH_MAX - 1 bytes. The same
    // bound is applied to the resolved name at the end.
    if (name.size() >= PATH_MAX)
        return refused(64);

    std::string full;
    if (name.front() == '/') {
        full = std::string(name);
    } else {
        char cwd[PATH_MAX * 2];
        if (!getcwd(cwd, sizeof cwd))
            return refused(68);
        // The full text serves the depth count below and nothing else; the outcome keeps the name
        // as written. Without the working directory in front, a relative name that begins with
        // ".." would look as if it climbed above the root.
        full = std::string(cwd) + "/" + std::string(name);
    }
    // ".." above the root as written, or a component longer than the host
    // allows.
    int depth = 0;
    // Walks the components as text, without following symlinks. In the working directory /a/b the
    // name "../../.." reaches depth 2, goes down to 0 and is refused at the third "..". Setting at
    // to end + 1 carries it past the size after the last component, which ends the loop.
    std::size_t at = 0;
    while (at <= full.size()) {
        std::size_t end = full.find('/', at);
        if (end == std::string::npos)
            end = full.size();
        std::string_view part(full.data() + at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (depth == 0)
                return refused(64);
            --depth;
            continue;
        }
        if (part.size() > 255)
            return refused(64);
        ++depth;
    }

    std::string qualified;
    // Such a name is itself a directory, so it is resolved as a whole. For other names only the
    // directory part is resolved: the last component may not exist yet, and when it is a symlink
    // it is not followed.
    if (last.empty() || last == "." || last == "..") {
        qualified = canonical_dir(std::string(t));
    } else {
        // Without a slash the directory is the working directory, and with the only slash in front
        // it is the root, where cutting at the slash would leave an empty string.
        std::string dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(t.substr(0, slash));
        // When the directory does not resolve, qualified stays empty and the name is still
        // accepted. The root is turned into an empty string before the slash is added, so that the
        // result is "/x" and not "//x".
        if (std::string real = canonical_dir(dir); !real.empty())
            qualified = (real == "/" ? "" : real) + "/" + std::string(last);
    }
    if (qualified.size() >= PATH_MAX)
        return refused(64);
    return {0, qualified_name::file, std::string(name), qualified};
}

// Turns the ways a call can end into an outcome: a value, a failure's number, or -1 with a text in
// trouble. The caller must look at trouble first, since -1 is no number that a failure is expected
// to have.
outcome run_qualify(std::string_view name, lexmill::name_use use, std::string& trouble)
{
    try {
        lexmill::qualified_name q = lexmill::qualify(name, use);
        return {0, q.what, q.path, q.qualified};
    } catch (const failure& f) {
        return refused(f.number);
    } catch (...) {
        trouble = what_of(std::current_exception());
        return refused(-1);
    }
}

// What every qualified file name is.
std::string path_problem(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return "not absolute";
    if (path.find("//") != std::string::npos)
        return "holds \"//\"";
    if (path.size() > 1 && path.back() == '/')
        return "ends with '/'";
    for (unsigned char c : path)
        if (c < 0x20)
            return "holds a byte below 0x20";
    // Starts after the leading slash, which was tested above. Empty components need no test here,
    // because "//" and a slash at the end have been ruled out, and for the path "/" the single
    // empty part passes.
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string_view part(path.data() + at, end - at);
        if (part == "." || part == "..")
            return "holds a \".\" or \"..\" component";
        if (part.size() > 255)
            return "holds a component over 255 bytes";
        at = end + 1;
    }
    if (path.size() >= PATH_MAX)
        return "is PATH_MAX bytes or longer";
    return "";
}

// ---------------------------------------------------------------- listread

struct list_lines {
    std::vector<std::string> lines;
    bool overlong = false;   // the line after the last one raises 5
};

// The end test looks at the next byte: the data is at its end when there is
// none or it is Ctrl-Z (a NUL is a byte like any other there). A line ends
// at CR, and the byte after the CR is taken with it only when it is LF; an
// LF stays in the line, and so does a CR right after an LF; a NUL is
// dropped from the line; Ctrl-Z or the physical end ends the line and the
// data for good; a line longer than 32,767 bytes raises 5.
list_lines reference_lines(std::string_view data)
{
    // The bytes a CR LF b LF CR c 0x1A d give two lines: "a", and then "b" LF CR "c". The CR after
    // the LF is ordinary text, and the 0x1A hides the d from both loops.
    list_lines out;
    std::size_t i = 0;
    auto at_end = [&] { return i == data.size() || data[i] == '\x1A'; };
    while (!at_end()) {
        std::string line;
        bool after_lf = false;
        while (!at_end()) {
            char b = data[i++];
            if (b == '\r' && !after_lf) {
                if (i < data.size() && data[i] == '\n')
                    ++i;
                break;
            }
            // Skipping the rest of the loop leaves after_lf as it was, so a CR still counts as
            // standing right after an LF when there are only NULs between them.
            if (b == '\0')
                continue;
            // Tested before the byte is added and after a CR and a NUL have been dealt with. So
            // 32,767 bytes followed by a CR are a good line and NULs do not count towards the
            // length, but one more stored byte stops the reading. The unfinished line is not put
            // into lines.
            if (line.size() == lexmill::max_text) {
                out.overlong = true;
                return out;
            }
            line += b;
            after_lf = b == '\n';
        }
        out.lines.push_back(std::move(line));
    }
    return out;
}

// ---------------------------------------------------------------- gather

struct gathered {
    std::string output;
    // Comment lines are included, so this can be larger than the number of lines in output.
    std::int64_t counted = 0;
    // A line over the limit was met. output and counted then hold what came before that line.
    bool overlong = false;
};

// Every CR and every LF ends a line; an empty line gives nothing; a line
// whose first byte is '#' is counted, not written; any other is counted and
// written with CR LF. The unterminated last line is taken unless it is the
// single byte 0x1A. A line longer than 32,767 bytes stops with 5.
gathered reference_gather(std::string_view dict)
{
    gathered g;
    std::size_t start = 0;
    // Takes one line without its end and returns false when the gathering has to stop. The length
    // is tested before the '#', so a comment that is too long stops it as well, and the line that
    // stops it is not counted.
    auto take = [&](std::string_view line) {
        if (line.empty())
            return true;
        if (line.size() > lexmill::max_text) {
            g.overlong = true;
            return false;
        }
        ++g.counted;
        if (line.front() != '#') {
            g.output += line;
            g.output += "\r\n";
        }
        return true;
    };
    // CR LF needs no case of its own: the empty line between the two bytes is dropped by take. The
    // input ab CR LF #c LF cd gives the output ab CR LF cd CR LF and a count of 3, with cd taken
    // as the last line after the loop.
    for (std::size_t i = 0; i < dict.size(); ++i) {
        if (dict[i] == '\r' || dict[i] == '\n') {
            if (!take(dict.substr(start, i - start)))
                return g;
            start = i + 1;
        }
    }
    std::string_view rest = dict.substr(start);
    // Only a remainder that is exactly the one byte 0x1A is dropped. "x" followed by 0x1A is taken
    // whole, and a 0x1A that has a line end after it went through take as an ordinary line.
    if (rest != "\x1A")
        take(rest);
    return g;
}

// A console output that follows the "Gathering line N" texts as they are
// written, without keeping the stream: they must count 1, 2, 3, ...
class count_sink final : public lexmill::console::output {
public:
    void write(std::string_view bytes) override
    {
        pending += bytes;
        scan(false);
    }
    // The counts seen, or -1 when one was out of order; call once at the end.
    std::int64_t finish()
    {
        // No more bytes will come, so a number that touches the end of the text is complete and is
        // now counted. The result is 0 when no count was seen.
        scan(true);
        return in_order ? next - 1 : -1;
    }

private:
    static constexpr std::string_view prefix = lexmill::console::panel::line_prefix;

    void scan(bool final)
    {
        std::size_t at = 0;
        for (;;) {
            std::size_t p = pending.find(prefix, at);
            if (p == std::string::npos) {
                // No whole prefix is left, but the last bytes may be the beginning of one that the
                // next write completes, so one byte less than a prefix is kept. The max keeps
                // bytes that were already used as digits from being kept again.
                at = std::max(at, pending.size() - std::min(pending.size(), prefix.size() - 1));
                break;
            }
            const char* digit = pending.data() + p + prefix.size();
            const char* end = pending.data() + pending.size();
            std::int64_t n = 0;
            // With n below INT64_MAX / 20, ten times n plus a digit cannot overflow. Without any
            // digit n stays 0, which never equals next, so a bare prefix counts as out of order.
            while (digit < end && unsigned(*digit - '0') < 10 && n < INT64_MAX / 20)
                n = n * 10 + (*digit++ - '0');
            std::size_t e = std::size_t(digit - pending.data());
            if (e == pending.size() && !final) {
                at = p;   // the digits may go on in the next write
                break;
            }
            // Once false, in_order stays false, so a later count that happens to fit cannot hide
            // an earlier wrong one.
            in_order = in_order && n == next;
            ++next;
            at = e;
        }
        // Dropping what has been dealt with keeps pending short, however long the stream gets; the
        // positions found in this call are not valid after it.
        pending.erase(0, at);
    }

    std::string pending;
    std::int64_t next = 1;
    bool in_order = true;
};

// ---------------------------------------------------------------- console

constexpr long long frame_interval = 40'000'000;
// Shared by both console checks, each of which sets it before it makes its console. It moves only
// when play carries out a poll with advance set, so a script behaves the same on each run,
// whatever the real time is.
long long fake_now = 0;
long long fake_clock()
{
    return fake_now;
}

// The prefixes of the count texts: each must outlive the console, and the
// console tells them apart by where they are.
const std::string_view prefixes[] = {
    lexmill::console::panel::line_prefix,
    "",
    "#",
    "a prefix longer than the count writer keeps: ",
};

struct op {
    // The order matters twice: op_names is indexed by these values, and decode_script turns a byte
    // into one by its remainder. Adding a kind or moving one changes what an existing input means.
    // kinds is the number of the others and is not an operation itself.
    enum kind { put_text, put_line, move_to, clear_screen, cursor_row, present, put_number, put_count,
                put_count_at, put_count_run, poll, kinds } what = present;
    std::string text;
    // An empty optional leaves that coordinate of the cursor as it is, which only move_to can ask
    // for. put_count_at and put_count_run get both from decode_script, and play relies on that.
    std::optional<int> row, col;
    bool snapshot = false;   // compare the whole model before and after (an invalid move_to)
    int number = 0;
    // n is the count to write; put_count_run writes the counts from n to last, and a last below n
    // makes an empty run.
    std::int64_t n = 0, last = 0;
    int prefix = 0;
    bool advance = false;
};

// Hands out the input piece by piece and never fails: past the end byte() gives 0 and bytes()
// gives fewer bytes than asked for. Any input therefore decodes to a whole script, and the decoder
// needs no length tests.
class reader {
public:
    explicit reader(std::string_view in) : in(in) {}
    bool done() const { return at >= in.size(); }
    unsigned byte() { return at < in.size() ? static_cast<unsigned char>(in[at++]) : 0; }
    std::string bytes(std::size_t n)
    {
        n = std::min(n, in.size() - std::min(at, in.size()));
        std::string s(in.substr(at, n));
        at += n;
        return s;
    }

private:
    std::string_view in;
    std::size_t at = 0;
};

struct script {
    int rows = 25, row = 1, col = 1;
    std::vector<op> ops;
};

// A row or column from one byte: anywhere on the screen or one off each
// edge, often at an edge, sometimes far off.
int place_of(unsigned b, int size)
{
    // Bytes below 0x80 spread over -1 to size + 1: with 25 rows, 0 gives -1, 2 gives 1 and 27
    // gives 26. Bytes from 0x80 to 0xEF pick one of the eight places at an edge, those from 0xF0
    // to 0xF8 one of the nine far ones, and the rest give size. Results off the screen are wanted,
    // since refusals are tested too.
    static const int far[] = {INT_MIN, -256, -255, -1, 0, 255, 256, 1000, INT_MAX};
    const int edges[] = {1, size, size - 1, 2, 0, size + 1, -1, size - 2};
    if (b < 0x80)
        return int(b % unsigned(size + 3)) - 1;
    if (b < 0xF0)
        return edges[b % 8];
    return b - 0xF0 < sizeof far / sizeof far[0] ? far[b - 0xF0] : size;
}

std::int64_t count_of(reader& r, std::int64_t previous)
{
    // One byte in three continues from the previous count, so that runs of neighbouring numbers
    // are common; the bound keeps the addition far from overflow. The other bytes pick a row of
    // nines and add -128 to 127, which lands near a change in the number of digits: 7 gives 99,
    // and a second byte of 129 makes it 100. With a base of 0 the count can be negative.
    unsigned b = r.byte();
    if (b % 3 == 0 && previous < (std::int64_t(1) << 62))
        return previous + 1;
    std::int64_t base = 0;
    for (unsigned i = 0; i < (b / 3) % 19; ++i)
        base = base * 10 + 9;   // 0, 9, 99, ... up to 10^18 - 1
    return base + std::int64_t(r.byte()) - 128;
}

script decode_script(std::string_view input)
{
    reader r(input);
    script s;
    // Gives 8 to 30 rows, a starting row on the screen, and a column from 1 to 81. Column 81 is
    // the state after a character in the last column, when the wrap is still to come.
    s.rows = 8 + int(r.byte() % 23);
    s.row = 1 + int(r.byte() % unsigned(s.rows));
    s.col = 1 + int(r.byte() % 81);
    std::int64_t previous = 0;
    // Each round uses up at least the byte that picks the kind, so the loop ends with the input;
    // the limit of 400 bounds the work for a long one.
    while (!r.done() && s.ops.size() < 400) {
        op o;
        unsigned b = r.byte();
        o.what = op::kind(b % op::kinds);
        switch (o.what) {
        case op::put_text:
        case op::put_line:
            b = r.byte();   // mostly a few bytes, sometimes up to 99
            o.text = r.bytes(b < 0xC0 ? b % 6 : b % 100);
            break;
        case op::move_to: {
            unsigned flags = r.byte();
            if (flags & 1)
                o.row = place_of(r.byte(), s.rows);
            if (flags & 2)
                o.col = place_of(r.byte(), lexmill::console::width);
            // The snapshot bit is independent of whether the place is valid; check_terminal uses
            // the copy only when the move was refused.
            o.snapshot = flags & 4;
            break;
        }
        case op::put_number: {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v = v << 8 | r.byte();
            o.number = int(v);
            break;
        }
        case op::put_count:
            // 4 is the number of entries in prefixes, here and for the two kinds below. It has to
            // change with that table, or new entries are never used and a removed one is read past
            // the end.
            o.prefix = int(r.byte() % 4);
            o.n = previous = count_of(r, previous);
            break;
        case op::put_count_at:
        case op::put_count_run: {
            o.row = place_of(r.byte(), s.rows);
            o.col = place_of(r.byte(), lexmill::console::width);
            o.prefix = int(r.byte() % 4);
            o.n = previous = count_of(r, previous);
            if (o.what == op::put_count_run) {
                // last lies between n - 4 and n + 65, so some runs are empty. The next line keeps
                // previous at the higher of the two, so a following count can carry on after the
                // run.
                o.last = o.n + std::int64_t(r.byte() % 70) - 4;
                previous = std::max(previous, o.last);
            }
            break;
        }
        case op::poll:
            o.advance = r.byte() & 1;
            break;
        default:
            break;
        }
        s.ops.push_back(std::move(o));
    }
    return s;
}

// A missing coordinate is always valid. Column 81 is not: the cursor gets there by writing a
// character in column 80, but it cannot be sent there.
bool valid(const op& o, int rows)
{
    return !(o.row && (*o.row < 1 || *o.row > rows))
        && !(o.col && (*o.col < 1 || *o.col > lexmill::console::width));
}

std::string count_text(const op& o, std::int64_t n)
{
    return std::string(prefixes[o.prefix]) + std::to_string(n);
}

std::string put_number_text(int n)
{
    // Widened before the sign is changed, because -INT_MIN does not fit in an int. The text has a
    // blank or a minus in front and a blank behind: 5 gives " 5 " and -5 gives "-5 ".
    std::int64_t v = n;
    return (v < 0 ? "-" : " ") + std::to_string(v < 0 ? -v : v) + " ";
}

// The console's rules for the screen, written out: placement with the wrap
// beyond column 80, the line break that scrolls rows 1..R-1 (row R stays),
// the fit rule, and which cells are known.
class reference_screen {
public:
    static constexpr int w = lexmill::console::width;

    reference_screen(int rows, int row, int col)
        : rows(rows), row(row), col(col), cells(std::size_t(rows) * w, ' '),
          known(std::size_t(rows) * w, 0)
    {
        // The scroll also makes row R-1 a row of known blanks, while the rest of the screen stays
        // unknown until something is written there. The column is kept. this-> is needed because
        // the parameters hide the members.
        if (row == rows) {   // the terminal back end starts above the last row
            this->row = rows - 1;
            scroll();
        }
    }

    void text(std::string_view t)
    {
        // A text that does not fit in the rest of the row starts on a new one, unless it is
        // already at column 1, where a break would gain nothing. At column 78 three bytes fit and
        // four cause a break. A text longer than a row is then split by the loop.
        if (!t.empty() && int(t.size()) > w - (col - 1) && col > 1)
            line_break();
        for (char c : t) {
            // The wrap waits for the next character: after one in column 80, col stays at 81.
            // Breaking at once would scroll the screen too early when a text ends exactly at the
            // edge.
            if (col > w)
                line_break();
            std::size_t i = std::size_t(row - 1) * w + std::size_t(col - 1);
            cells[i] = static_cast<unsigned char>(c);
            known[i] = 1;
            ++col;
        }
    }
    void line_break()
    {
        // A break in row R-1 or in row R ends in row R-1 after a scroll, so a text written in the
        // last row is followed by one above it.
        if (row >= rows - 1) {
            row = rows - 1;
            scroll();
        } else {
            ++row;
        }
        col = 1;
    }
    void clear()
    {
        std::fill(cells.begin(), cells.end(), ' ');
        std::fill(known.begin(), known.end(), 1);
        row = col = 1;
    }

    // "" when the model shows the same.
    std::string compare(const lexmill::console::screen& model) const
    {
        if (model.row() != row || model.col() != col)
            return "cursor " + std::to_string(model.row()) + "," + std::to_string(model.col())
                + ", the rules give " + std::to_string(row) + "," + std::to_string(col);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= w; ++c) {
                std::size_t i = std::size_t(r - 1) * w + std::size_t(c - 1);
                // Two cells agree when both are unknown, or when both are known and hold the same
                // byte. The contents of an unknown cell are not compared, because neither side
                // makes a promise about them.
                if (model.known(r, c) != bool(known[i])
                    || (known[i] && model.cell(r, c) != cells[i]))
                    return "cell " + std::to_string(r) + "," + std::to_string(c) + ": model "
                        + (model.known(r, c) ? show(model.row_text(r).substr(std::size_t(c - 1), 1))
                                             : std::string("unknown"))
                        + ", the rules give "
                        + (known[i] ? show({reinterpret_cast<const char*>(&cells[i]), 1}) : std::string("unknown"));
            }
        return "";
    }

    int rows, row, col;

private:
    void scroll()
    {
        // The region is rows 1 to R-1; with 8 rows that is 7 * 80 = 560 cells. std::copy may
        // overlap here because it moves towards the front. The row that comes free is blank and
        // known, and row R is left alone.
        std::size_t region = std::size_t(rows - 1) * w;
        std::copy(cells.begin() + w, cells.begin() + std::ptrdiff_t(region), cells.begin());
        std::copy(known.begin() + w, known.begin() + std::ptrdiff_t(region), known.begin());
        std::fill(cells.begin() + std::ptrdiff_t(region - w), cells.begin() + std::ptrdiff_t(region), ' ');
        std::fill(known.begin() + std::ptrdiff_t(region - w), known.begin() + std::ptrdiff_t(region), 1);
    }

    std::vector<std::uint8_t> cells;
    std::vector<std::uint8_t> known;
};

// The stream back end's rules: texts as bytes with the fit rule on the
// stream's column, a line break as CR LF; the cursor is moved only by
// move_to and clear_screen.
struct reference_stream {
    std::string bytes;
    // The column in the stream, apart from cur_col, which belongs to the screen cursor. It does
    // not wrap: a text of 99 bytes from column 1 leaves it at 100, and the next text that is not
    // empty then begins with a line break.
    int col = 1;
    int rows, row, cur_col;

    reference_stream(int rows, int row, int col) : rows(rows), row(row), cur_col(col) {}

    void text(std::string_view t)
    {
        if (!t.empty() && int(t.size()) > lexmill::console::width - (col - 1) && col > 1)
            line_break();
        bytes += t;
        col += int(t.size());
    }
    void line_break()
    {
        bytes += "\r\n";
        col = 1;
    }
};

// Plays one operation on a console; the failure number it raised, or 0.
int play(lexmill::console::console& con, const op& o, int& row_got)
{
    // Only a failure is turned into a number here; any other exception goes on to check_console.
    // row_got is set by cursor_row alone, so the caller compares it for that kind only.
    try {
        switch (o.what) {
        case op::put_text: con.put_text(o.text); break;
        case op::put_line: con.put_line(o.text); break;
        case op::move_to: con.move_to(o.row, o.col); break;
        case op::clear_screen: con.clear_screen(); break;
        case op::cursor_row: row_got = con.cursor_row(); break;
        case op::present: con.present(); break;
        case op::put_number: con.put_number(o.number); break;
        case op::put_count: con.put_count(prefixes[o.prefix], o.n); break;
        case op::put_count_at: con.put_count_at(*o.row, *o.col, prefixes[o.prefix], o.n); break;
        case op::put_count_run:
            con.put_count_run(*o.row, *o.col, prefixes[o.prefix], o.n, o.last);
            break;
        case op::poll:
            // The clock is moved before the poll, so that this poll is the one that sees the
            // interval as over.
            if (o.advance)
                fake_now += frame_interval;
            con.poll();
            break;
        case op::kinds: break;
        }
    } catch (const failure& f) {
        return f.number;
    }
    return 0;
}

const char* const op_names[] = {"puttext", "putline", "moveto", "clearscreen", "cursorrow", "present",
                               "putnumber", "putcount", "putcountat", "putcountrun", "poll"};

std::string where(std::size_t i, const op& o)
{
    return "op " + std::to_string(i) + " (" + op_names[o.what] + "): ";
}

// What the rules expect of one operation on either back end: the failure
// number, and the row cursor_row gives. text() and line_break() are the back
// end's; set_cursor and cursor read and set the screen cursor.
template <class Ref>
int expect(Ref& ref, const op& o, int rows, int& row_want)
{
    // Changes the reference alone and never looks at the console, so the caller may run it before
    // play. A refused operation returns before set_cursor, which leaves the reference unchanged,
    // as the console must be.
    switch (o.what) {
    case op::put_text: ref.text(o.text); break;
    case op::put_line: ref.text(o.text); ref.line_break(); break;
    case op::move_to:
    case op::put_count_at:
    case op::put_count_run:
        // An empty run does nothing at all, not even the test of its place: an invalid row with
        // last below n raises no failure and leaves the cursor where it was.
        if (o.what == op::put_count_run && o.n > o.last)
            break;
        if (!valid(o, rows))
            return lexmill::illegal_function;
        ref.set_cursor(o.row.value_or(ref.cursor_row()), o.col.value_or(ref.cursor_col()));
        if (o.what == op::put_count_at)
            ref.text(count_text(o, o.n));
        // Each count is put at the same place again, as if put_count_at were called for n, n + 1
        // and so on up to last. Near the right edge or the last row each of them can break the
        // line and scroll, so drawing the last one alone would give a different screen.
        if (o.what == op::put_count_run)
            for (std::int64_t n = o.n; n <= o.last; ++n) {
                ref.set_cursor(*o.row, *o.col);
                ref.text(count_text(o, n));
            }
        break;
    case op::clear_screen: ref.clear(); break;
    case op::cursor_row: {
        int r = ref.cursor_row();
        // With the wrap still to come, the row given is the one the next character would go to.
        // With 25 rows, column 81 of row 10 gives 11, while rows 24 and 25 both give 24.
        row_want = ref.cursor_col() > lexmill::console::width ? (r >= rows - 1 ? rows - 1 : r + 1) : r;
        break;
    }
    case op::put_number: ref.text(put_number_text(o.number)); break;
    case op::put_count: ref.text(count_text(o, o.n)); break;
    default: break;
    }
    return 0;
}

struct terminal_ref : reference_screen {
    using reference_screen::reference_screen;
    void set_cursor(int r, int c) { row = r; col = c; }
    int cursor_row() const { return row; }
    int cursor_col() const { return col; }
};

struct stream_ref : reference_stream {
    using reference_stream::reference_stream;
    void set_cursor(int r, int c) { row = r; cur_col = c; }
    int cursor_row() const { return row; }
    int cursor_col() const { return cur_col; }
    // Clearing writes nothing to the stream and does not reset its column, so the fit rule goes on
    // from where the last text ended.
    void clear() { row = cur_col = 1; }
};

// A copy of all that the model shows: cursor, cells and which cells are known. The defaulted
// comparison covers each field, so a new field is compared without further work.
struct model_state {
    int row, col;
    std::string cells, known;
    bool operator==(const model_state&) const = default;
};

model_state state_of(lexmill::console::console& con)
{
    const lexmill::console::screen& m = con.view();
    model_state s{m.row(), m.col(), {}, {}};
    for (int r = 1; r <= m.rows(); ++r) {
        s.cells += m.row_text(r);
        for (int c = 1; c <= lexmill::console::width; ++c)
            s.known += m.known(r, c) ? '1' : '0';
    }
    return s;
}

std::string check_terminal(const script& s)
{
    using namespace lexmill::console;
    auto owned = std::make_unique<string_output>();
    // The console owns the output; this pointer only looks at the text collected in it and is
    // valid as long as con lives.
    string_output* out = owned.get();
    // Set again for each script, so that time passed in an earlier case cannot change this one.
    // The at most 400 steps of frame_interval are far from overflowing it.
    fake_now = 1LL << 62;
    terminal_console con(s.rows, s.row, s.col, std::move(owned));
    con.set_clock(fake_clock);
    terminal_ref ref(s.rows, s.row, s.col);
    lxtest::vt term(s.rows);
    std::size_t fed = 0;

    // Compares three screens: the one a terminal builds from the bytes written, the console's own
    // model, and the reference. fed remembers how much the terminal has had, so it gets each byte
    // once. Column width + 1 is allowed for the cursor, as the wrap may be pending.
    auto compare = [&](const std::string& at) -> std::string {
        term.feed(std::string_view(out->text).substr(fed));
        fed = out->text.size();
        if (!term.errors().empty())
            return at + "the terminal did not understand: " + term.errors().front();
        const screen& model = con.view();
        if (model.row() < 1 || model.row() > s.rows || model.col() < 1 || model.col() > width + 1)
            return at + "cursor off the screen: " + std::to_string(model.row()) + ","
                + std::to_string(model.col());
        if (std::string d = lxtest::compare_screen(term, model); !d.empty())
            return at + "terminal and model differ: " + d;
        if (std::string d = ref.compare(model); !d.empty())
            return at + "model and rules differ: " + d;
        return "";
    };

    for (std::size_t i = 0; i < s.ops.size(); ++i) {
        const op& o = s.ops[i];
        std::optional<model_state> before;
        if (o.snapshot)
            before = state_of(con);
        int row_got = 0, row_want = 0;
        int want = expect(ref, o, s.rows, row_want);
        int got = play(con, o, row_got);
        if (got != want)
            return where(i, o) + "failure " + std::to_string(got) + ", the rules give "
                + std::to_string(want);
        // Runs after got and want were found equal, so a want other than 0 means that the console
        // really refused the move.
        if (before && state_of(con) != *before && want)
            return where(i, o) + "a refused moveto changed the model";
        if (o.what == op::cursor_row && row_got != row_want)
            return where(i, o) + "cursorrow " + std::to_string(row_got) + ", the rules give "
                + std::to_string(row_want);
        // The terminal and the cells are compared only after a present, so a difference made by an
        // earlier operation is reported under the present that follows it, or under "at the end".
        if (o.what == op::present)
            if (std::string d = compare(where(i, o)); !d.empty())
                return d;
    }
    con.present();
    if (std::string d = compare("at the end: "); !d.empty())
        return d;
    con.finish();
    // Feeds only what finish added. The picture must still match the model, and on top of that the
    // cursor has to be visible again and the scrolling region has to span the whole screen.
    term.feed(std::string_view(out->text).substr(fed));
    if (!term.errors().empty())
        return "after finish: the terminal did not understand: " + term.errors().front();
    if (std::string d = lxtest::compare_screen(term, con.view()); !d.empty())
        return "after finish: terminal and model differ: " + d;
    if (!term.cursor_visible() || term.region_top() != 1 || term.region_bottom() != s.rows)
        return "after finish: the terminal was not given back (cursor, scrolling region)";
    return "";
}

std::string check_stream(const script& s)
{
    using namespace lexmill::console;
    auto owned = std::make_unique<string_output>();
    string_output* out = owned.get();
    fake_now = 1LL << 62;
    stream_console con(s.rows, s.row, s.col, std::move(owned));
    con.set_clock(fake_clock);
    stream_ref ref(s.rows, s.row, s.col);
    for (std::size_t i = 0; i < s.ops.size(); ++i) {
        const op& o = s.ops[i];
        int row_got = 0, row_want = 0;
        int want = expect(ref, o, s.rows, row_want);
        int got = play(con, o, row_got);
        if (got != want)
            return "stream " + where(i, o) + "failure " + std::to_string(got)
                + ", the rules give " + std::to_string(want);
        if (o.what == op::cursor_row && row_got != row_want)
            return "stream " + where(i, o) + "cursorrow " + std::to_string(row_got)
                + ", the rules give " + std::to_string(row_want);
        // The whole output so far is compared at each present, and once more after finish, which
        // catches text that was held back or written twice.
        if (o.what == op::present && out->text != ref.bytes)
            return "stream " + where(i, o) + "wrote " + show(out->text) + ", the rules give "
                + show(ref.bytes);
    }
    con.finish();
    if (out->text != ref.bytes)
        return "stream at the end: wrote " + show(out->text) + ", the rules give " + show(ref.bytes);
    return "";
}

} // namespace

std::string decode_dictionary(std::string_view input, std::size_t most)
{
    // Bit 0 of the first byte picks the form. When it is 0 the remaining bytes are the dictionary
    // as they stand, and most does not apply; otherwise pairs of a byte and a length follow, which
    // lets a short input describe a long file.
    if (input.empty() || (static_cast<unsigned char>(input[0]) & 1) == 0)
        return std::string(input.substr(input.empty() ? 0 : 1));
    // Bits 1 to 3 choose the size limit: 7 leaves most as it is, 0 divides it by 128. With a most
    // of 40,960 the smallest limit is 320 bytes.
    most >>= 7 - ((static_cast<unsigned char>(input[0]) >> 1) & 7);
    std::string out;
    auto byte_at = [&](std::size_t i) {
        return i < input.size() ? std::size_t(static_cast<unsigned char>(input[i])) : 0;
    };
    for (std::size_t i = 1; i + 1 < input.size() && out.size() < most;) {
        char b = input[i];
        std::size_t k = byte_at(i + 1);
        i += 2;
        // A plain length byte k stands for k + 1 copies: the input 0x0F, 'a', 2, LF, 0 gives "aaa"
        // and one LF. A single byte left at the end makes no pair and is ignored.
        std::size_t count = k + 1;
        // These lengths double what is there so far and ignore the byte b; with nothing there yet
        // they add nothing. The count is cut so that the result does not pass most.
        if (k >= 0xE0 && k < 0xF0) {
            out.append(out, 0, std::min(out.size(), most - out.size()));
            continue;
        }
        if (k == 0xFF) {
            // Two further bytes give the count, the low one first, so it can be 0 to 65,535; bytes
            // past the end of the input read as 0. The range from 0xF0 to 0xFE below gives 8,192
            // to 122,880 in steps of 8,192.
            count = byte_at(i) | byte_at(i + 1) << 8;
            i += 2;
        } else if (k >= 0xF0) {
            count = (k - 0xEF) * 8192;
        }
        out.append(std::min(count, most - out.size()), b);
    }
    return out;
}

std::string check_argscan(std::string_view input)
{
    input = input.substr(0, max_len_of(check_argscan));
    std::vector<std::string> args;
    if (!input.empty()) {
        std::size_t at = 0;
        for (;;) {
            // A NUL separates the arguments, as an argument in argv cannot hold one. An empty
            // input means no argument at all, while a NUL at the end adds an empty last one.
            std::size_t nul = input.find('\0', at);
            args.emplace_back(input.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
            if (nul == std::string_view::npos)
                break;
            at = nul + 1;
        }
    }
    // Holds pointers into the strings of args, so args must not change from here on. A name for
    // the program goes in front and a null pointer at the end, as main would get them.
    std::vector<const char*> argv = {"lexmill"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    // The arguments joined by single blanks, leading blanks skipped, cut at
    // the first CR.
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i)
        joined += (i ? " " : "") + args[i];
    std::size_t first = joined.find_first_not_of(' ');
    std::string want = first == std::string::npos ? "" : joined.substr(first);
    if (std::size_t cr = want.find('\r'); cr != std::string::npos)
        want.resize(cr);

    try {
        std::string command = lexmill::command_text(int(args.size() + 1), argv.data());
        if (command != want)
            return "commandtext " + show(command) + ", the rule gives " + show(want);
        std::vector<std::string> got;
        if (std::string d = compare_scans(command, 2, got); !d.empty())
            return d;
        // got has both entries here, because compare_scans came back without a difference. Both
        // are non-empty by the scan rule, which also makes front() below valid.
        if (got[1].empty())
            return "the output file is empty";
        if (!command.empty() && got[0].front() == ' ')
            return "the filespec " + show(got[0]) + " begins with a blank";
        if (std::string d = compare_command_line(args, argv.data()); !d.empty())
            return d;
        // Any bytes as a command text, three scans.
        got.clear();
        // The raw input goes in without being joined or cut, so leading blanks, CRs and NULs,
        // which command_text removes or never sees, reach the scan as well.
        return compare_scans(input, 3, got);
    } catch (...) {
        return what_of(std::current_exception());
    }
}

// The directory the names are qualified in: a few directories, a file and
// symlinks that turn ("l/.." is "d", not "."), climb, loop and dangle.
// Made once; each check runs in it and goes back to where it was.
class names_tree {
public:
    static const std::string& dir()
    {
        static names_tree t;
        return t.path;
    }

private:
    names_tree() : path(scratch::get().file("names"))
    {
        namespace fs = std::filesystem;
        // Errors are not looked at. The links are relative to the directory that holds them, so
        // "d/e" works wherever the scratch directory was made.
        std::error_code ec;
        fs::create_directories(path + "/d/e", ec);
        fs::create_directories(path + "/sub dir", ec);
        write_file(path + "/f", "f");
        write_file(path + "/d/e/g", "g");
        fs::create_directory_symlink("d/e", path + "/l", ec);
        fs::create_directory_symlink("..", path + "/up", ec);
        fs::create_symlink("loop", path + "/loop", ec);
        fs::create_symlink("nowhere", path + "/dangling", ec);
        fs::create_symlink("f", path + "/tofile", ec);
    }
    std::string path;
};

// Enters a directory for as long as the object lives. The working directory belongs to the whole
// process, so nothing else may depend on relative names meanwhile. The old one is held open as a
// descriptor, which leads back without needing its path.
class inside {
public:
    explicit inside(const std::string& dir) : back(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        ok = back >= 0 && chdir(dir.c_str()) == 0;
    }
    ~inside()
    {
        if (back >= 0) {
            (void)!fchdir(back);
            ::close(back);
        }
    }
    bool ok = false;

private:
    int back;
};

std::string check_qualify(std::string_view input)
{
    input = input.substr(0, max_len_of(check_qualify));
    unsigned char pick = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    // Bit 0 wins over bit 1, so 3 means remove. Half of the first bytes give remove and a quarter
    // each output and open.
    lexmill::name_use use = pick & 1 ? lexmill::name_use::remove
                           : pick & 2 ? lexmill::name_use::output
                                      : lexmill::name_use::open;
    std::string_view name = input.substr(input.empty() ? 0 : 1);
    const char* use_name = use_name_of(use);
    inside here(names_tree::dir());
    if (!here.ok)
        return "cannot enter " + show(names_tree::dir());

    std::string trouble;
    outcome got = run_qualify(name, use, trouble);
    if (!trouble.empty())
        return "qualify(" + show(name) + ", " + use_name + ") threw " + trouble;
    if (got.error && got.error != 52 && got.error != 64 && got.error != 68)
        return "qualify(" + show(name) + ", " + use_name + ") raised " + std::to_string(got.error);
    // The reference must run while `here` is alive, since it too reads the working directory and
    // resolves relative names against it.
    outcome want = reference_qualify(name, use);
    if (got.error != want.error
        || (!got.error && (got.what != want.what || got.path != want.path || got.qualified != want.qualified)))
        return "qualify(" + show(name) + ", " + use_name + ") gave " + describe(got)
            + ", the rules give " + describe(want);
    // Devices have no file path to look at further, and qualified is empty when the name's
    // directory does not resolve.
    if (got.error || got.what != lexmill::qualified_name::file || got.qualified.empty())
        return "";
    if (std::string p = path_problem(got.qualified); !p.empty())
        return "qualify(" + show(name) + ", " + use_name + ") gave " + show(got.qualified) + ", which " + p;

    // A qualified name qualifies to itself (or is refused for its last
    // component, which a ".." may have brought to the end).
    outcome again = run_qualify(got.qualified, lexmill::name_use::remove, trouble);
    if (!trouble.empty())
        return "qualify(" + show(got.qualified) + ", remove) threw " + trouble;
    std::string_view last = std::string_view(got.qualified).substr(got.qualified.rfind('/') + 1);
    bool edge_blank = !last.empty() && (last.front() == ' ' || last.back() == ' ');
    // The use is remove because that one accepts '*' and '?' in the last component, which a good
    // qualified name may contain. The only failure allowed is 64 for a blank at an edge of that
    // component; otherwise the name must come back unchanged.
    if (again.error ? !(again.error == 64 && edge_blank) : again.qualified != got.qualified)
        return "qualify(" + show(got.qualified) + ") of a qualified name gave " + describe(again);
    return "";
}

std::string check_listread(std::string_view input)
{
    // 40 * 1024 is above the 32,767 bytes a line may have, so inputs can reach the failure for a
    // line that is too long.
    std::string file = decode_dictionary(input.substr(0, max_len_of(check_listread)), 40 * 1024);
    std::string path = scratch::get().file("list.txt");
    if (!write_file(path, file))
        return "cannot write " + path;
    list_lines want = reference_lines(file);

    std::vector<std::string> got;
    std::string d;
    try {
        lexmill::channels ch;
        ch.open(path, 1, lexmill::channel_mode::input);
        bool overlong = false;
        // Stops after one line more than the reference has. That is enough to show a difference,
        // and it ends the loop even if the end test never turned true.
        while (got.size() <= want.lines.size() && !ch.at_end(1)) {
            try {
                got.push_back(ch.read_line(1));
            } catch (const failure& f) {
                // Only this number means a line that is too long. Other failures go on to the
                // outer handler, which reports them with the number of lines read so far.
                if (f.number != lexmill::illegal_function)
                    throw;
                overlong = true;
                break;
            }
        }
        if (overlong != want.overlong || got != want.lines) {
            std::size_t i = 0;
            // Finds the first line that differs. i can equal the size of either list, so each side
            // is tested again before its line is shown.
            while (i < got.size() && i < want.lines.size() && got[i] == want.lines[i])
                ++i;
            auto sized = [](const std::string& l) {
                return show(l) + " (" + std::to_string(l.size()) + " bytes)";
            };
            d = "list " + show(file) + ": " + std::to_string(got.size()) + " lines, the rules give "
                + std::to_string(want.lines.size()) + "; line " + std::to_string(i + 1) + " ";
            d += i < got.size() ? sized(got[i]) : overlong ? "raised 5" : "is missing (the end)";
            d += ", the rules give ";
            d += i < want.lines.size() ? sized(want.lines[i]) : want.overlong ? "failure 5" : "the end";
        } else if (!overlong) {
            // The end is for good.
            if (!ch.at_end(1))
                d = "the end test turned false again";
            else {
                // Stays 0 when read_line raises nothing, which then counts as wrong too: a read
                // after the end has to raise input_past_end.
                int number = 0;
                try {
                    ch.read_line(1);
                } catch (const failure& f) {
                    number = f.number;
                }
                if (number != lexmill::input_past_end)
                    d = "reading past the end gave " + std::to_string(number) + ", not 62";
            }
        }
        ch.close_all();
    } catch (const failure& f) {
        d = "list " + show(file) + ": failure " + std::to_string(f.number) + " after "
            + std::to_string(got.size()) + " lines";
    } catch (...) {
        d = what_of(std::current_exception());
    }
    ::unlink(path.c_str());
    return d;
}

std::string check_gather(std::string_view input)
{
    using namespace lexmill::console;
    std::string dict = decode_dictionary(input.substr(0, max_len_of(check_gather)), 1152 * 1024);
    std::string dict_path = scratch::get().file("dict.txt");
    std::string out_path = scratch::get().file("out.txt");
    if (!write_file(dict_path, dict))
        return "cannot write " + dict_path;
    ::unlink(out_path.c_str());
    gathered want = reference_gather(dict);

    std::string d;
    int number = 0;
    std::int64_t shown = 0;
    try {
        auto owned = std::make_unique<count_sink>();
        // Owned by the console, so it may be used only while con lives; the counts are fetched
        // inside this block for that reason.
        count_sink* out = owned.get();
        stream_console con(25, 24, 1, std::move(owned));
        lexmill::run_state st;
        panel pn(con, st.base_row);
        lexmill::panel_progress on_panel(con, pn);
        pn.draw_panel();
        lexmill::channels ch;
        st.output_file = out_path;
        st.list_name = dict_path;
        lexmill::open_output(st, ch, on_panel);
        pn.show_file(1, 1, "dict.txt");
        // Catches a failure of the gathering itself, which may be the expected one, so that the
        // channels are still closed and the console finished below. A failure from the steps
        // before it goes to the outer handler and is always an error.
        try {
            lexmill::gather_dictionary(st, ch, on_panel, lexmill::resolve(st.list_name, lexmill::name_use::open));
        } catch (const failure& f) {
            number = f.number;
        }
        // The output must be closed before it is read back and the console finished before the
        // counts are asked for, so that nothing still held back is missing from either.
        ch.close_all();
        con.finish();
        shown = out->finish();
        if (!number && st.line_count != want.counted)
            d = "linecount " + std::to_string(st.line_count) + ", the rules give "
                + std::to_string(want.counted);
    } catch (const failure& f) {
        d = "failure " + std::to_string(f.number) + " outside the gathering";
    } catch (...) {
        d = what_of(std::current_exception());
    }
    if (d.empty()) {
        std::optional<std::string> written = read_file(out_path);
        int want_number = want.overlong ? lexmill::illegal_function : 0;
        if (number != want_number) {
            d = "dictionary " + show(dict) + ": failure " + std::to_string(number)
                + ", the rules give " + std::to_string(want_number);
        } else if (!written) {
            d = "no output file";
        } else if (*written != want.output) {
            // The position of the first difference. It is at most the size of both strings, so
            // both calls of substr below are valid even when one output is just the beginning of
            // the other.
            std::size_t i = 0;
            while (i < written->size() && i < want.output.size() && (*written)[i] == want.output[i])
                ++i;
            d = "dictionary " + show(dict) + ": the output differs from byte " + std::to_string(i)
                + ": " + show(std::string_view(*written).substr(i)) + ", the rules give "
                + show(std::string_view(want.output).substr(i));
        } else if (shown != want.counted) {
            // Tested after a failure as well: the lines before the one that is too long must have
            // been shown, and that one must not. shown is -1 when a count was out of order.
            d = "dictionary " + show(dict) + ": the stream shows "
                + (shown < 0 ? std::string("line counts out of order")
                             : "line counts 1.." + std::to_string(shown))
                + ", not 1.." + std::to_string(want.counted);
        }
    }
    ::unlink(dict_path.c_str());
    ::unlink(out_path.c_str());
    return d;
}

std::string check_console(std::string_view input)
{
    // The same script is played on both back ends, the terminal first; the stream gets its turn
    // only when the terminal agreed. The number of rows and the starting place are put in front of
    // a message because they come from the input too.
    script s = decode_script(input.substr(0, max_len_of(check_console)));
    try {
        if (std::string d = check_terminal(s); !d.empty())
            return "rows " + std::to_string(s.rows) + ", start " + std::to_string(s.row) + ","
                + std::to_string(s.col) + ": " + d;
        if (std::string d = check_stream(s); !d.empty())
            return "rows " + std::to_string(s.rows) + ", start " + std::to_string(s.row) + ","
                + std::to_string(s.col) + ": " + d;
    } catch (const failure& f) {
        // Failures of the scripted operations are caught in play and compared there, so one that
        // arrives here came from outside them, such as from making the console or from finish.
        return "failure " + std::to_string(f.number) + " escaped";
    } catch (...) {
        return what_of(std::current_exception());
    }
    return "";
}

} // namespace lexfuzz
