#include "checks.h"

#include "app/panel_progress.h"
#include "console/console.h"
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

std::size_t maxlenof(std::string (*check)(std::string_view))
{
    for (const target& t : targets)
        if (t.check == check)
            return t.maxlen;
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
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    out += '"';
    if (i < s.size())
        out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

// This process's scratch directory (under /dev/shm when it can be written,
// else under $TMPDIR or /tmp), removed with what is left in it at exit.
class scratch {
public:
    static scratch& get()
    {
        static scratch s;
        return s;
    }
    std::string file(const char* name) const { return dir + "/" + name; }

    ~scratch()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

private:
    scratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::vector<std::string> bases = {"/dev/shm", tmp && *tmp ? tmp : "/tmp", "/tmp"};
        for (const std::string& base : bases) {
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

bool writefile(const std::string& path, std::string_view bytes)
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
        if (done <= 0) {
            ::close(fd);
            return false;
        }
        p += done;
        n -= std::size_t(done);
    }
    return ::close(fd) == 0;
}

std::optional<std::string> readfile(const std::string& path)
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
std::string whatof(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return std::string("exception: ") + x.what();
    } catch (...) {
        return "an exception that is neither a failure nor a std::exception";
    }
}

// ---------------------------------------------------------------- argscan

// The scan rule: scanpos + 1; the byte at that 1-based position, or a blank
// past the end; stop when linebuf is non-empty and the byte is a blank,
// else append it.
struct referencescan {
    long pos = 0;
    char last = ' ';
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
std::string comparescans(std::string_view command, int scans, std::vector<std::string>& got)
{
    lexmill::runstate st;
    referencescan ref;
    for (int i = 0; i < scans; ++i) {
        std::string arg = lexmill::scanargument(st, command);
        std::string want = ref.next(command);
        got.push_back(arg);
        if (arg != want)
            return "scan " + std::to_string(i + 1) + " of " + show(command) + ": " + show(arg)
                + ", the rule gives " + show(want);
        if (!st.linebuf.empty())
            return "scan " + std::to_string(i + 1) + " left linebuf " + show(st.linebuf);
        if (st.scanpos != float(ref.pos) || st.argchar != ref.last)
            return "scan " + std::to_string(i + 1) + ": scanpos " + std::to_string(st.scanpos)
                + " argchar " + show({&st.argchar, 1}) + ", the rule gives "
                + std::to_string(ref.pos) + " " + show({&ref.last, 1});
    }
    return "";
}

// What a command line asks for: only a first word "-h", "--help" or
// "--version" is an option, "--" drops itself, any other first word that
// begins with '-' is refused; then more than two words are too many, no
// command text is the usage panel, and a lone blank as the second scan's
// result is no output name.
std::string comparecommandline(const std::vector<std::string>& args, const char* const* argv)
{
    using lexmill::request;
    request want = request::run;
    std::string option;
    std::vector<std::string> words = args;
    if (!args.empty()) {
        if (args[0] == "-h" || args[0] == "--help")
            want = request::help;
        else if (args[0] == "--version")
            want = request::version;
        else if (args[0] == "--")
            words.erase(words.begin());
        else if (!args[0].empty() && args[0][0] == '-')
            want = request::unknownoption, option = args[0];
    }
    std::string filespec, outputfile;
    if (want == request::run && words.size() > 2)
        want = request::toomanywords;
    if (want == request::run) {
        std::string joined;
        for (std::size_t i = 0; i < words.size(); ++i)
            joined += (i ? " " : "") + words[i];
        std::string command = joined.substr(std::min(joined.find_first_not_of(' '), joined.size()));
        command.resize(std::min(command.find('\r'), command.size()));
        referencescan ref;
        if (command.empty()) {
            want = request::usage;
        } else {
            filespec = ref.next(command);
            outputfile = ref.next(command);
            if (outputfile == " ")
                want = request::missingoutput;
        }
    }

    lexmill::runstate st;
    lexmill::commandline cl = lexmill::readcommandline(st, int(args.size() + 1), argv);
    if (cl.what != want || cl.option != option)
        return "readcommandline: request " + std::to_string(int(cl.what)) + " option " + show(cl.option)
            + ", the rule gives " + std::to_string(int(want)) + " " + show(option);
    if (want == request::run && (st.filespec != filespec || st.outputfile != outputfile))
        return "readcommandline: " + show(st.filespec) + " " + show(st.outputfile) + ", the rule gives "
            + show(filespec) + " " + show(outputfile);
    if (want == request::run && (st.outputfile.empty() || st.outputfile == " "))
        return "readcommandline runs without an output name";
    return "";
}

// ---------------------------------------------------------------- qualify

struct outcome {
    int error = 0;
    lexmill::qualifiedname::kind what = lexmill::qualifiedname::file;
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
    static const char* const kinds[] = {"file", "nodriver", "nulldevice", "terminal"};
    return std::string(kinds[o.what]) + " " + show(o.path) + " qualified " + show(o.qualified);
}

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return out;
}

const char* usenameof(lexmill::nameuse use)
{
    switch (use) {
    case lexmill::nameuse::open:
        return "open";
    case lexmill::nameuse::output:
        return "output";
    case lexmill::nameuse::remove:
        return "remove";
    }
    return "?";
}

// The real path of a directory's name by std::filesystem, or "" when it
// has none.
std::string canonicaldir(const std::string& p)
{
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(p, ec);
    return ec ? "" : real.string();
}

// The name rules, written out independently: the devices of an output
// name, the refusals, the name as written for the kernel, and the
// qualified name as std::filesystem resolves the name's directory.
outcome referencequalify(std::string_view name, lexmill::nameuse use)
{
    using lexmill::qualifiedname;
    if (name.empty())
        return refused(52);
    std::string up = upper(name);
    if (use == lexmill::nameuse::output) {
        if (name.size() >= 5 && name[4] == ':') {
            for (const char* d : {"KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"})
                if (up.compare(0, 4, d) == 0)
                    return {0, qualifiedname::nodriver, std::string(name), std::string(name)};
        }
        if (up == "NUL")
            return {0, qualifiedname::nulldevice, "/dev/null", "/dev/null"};
        if (up == "CON")
            return {0, qualifiedname::terminal, "/dev/tty", "/dev/tty"};
    }
    for (unsigned char c : name)
        if (c < 0x20)
            return refused(64);

    // The last component as written, trailing slashes aside.
    std::string_view t = name;
    while (t.size() > 1 && t.back() == '/')
        t.remove_suffix(1);
    std::size_t slash = t.rfind('/');
    std::string_view last = t == "/" ? std::string_view{} : slash == std::string_view::npos ? t : t.substr(slash + 1);
    if (last != "." && last != ".." && !last.empty() && (last.front() == ' ' || last.back() == ' '))
        return refused(64);
    if (use != lexmill::nameuse::remove && last.find_first_of("*?") != std::string_view::npos)
        return refused(64);
    if (name.size() >= PATH_MAX)
        return refused(64);

    std::string full;
    if (name.front() == '/') {
        full = std::string(name);
    } else {
        char cwd[PATH_MAX * 2];
        if (!getcwd(cwd, sizeof cwd))
            return refused(68);
        full = std::string(cwd) + "/" + std::string(name);
    }
    // ".." above the root as written, or a component longer than the host
    // allows.
    int depth = 0;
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
    if (last.empty() || last == "." || last == "..") {
        qualified = canonicaldir(std::string(t));
    } else {
        std::string dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(t.substr(0, slash));
        if (std::string real = canonicaldir(dir); !real.empty())
            qualified = (real == "/" ? "" : real) + "/" + std::string(last);
    }
    if (qualified.size() >= PATH_MAX)
        return refused(64);
    return {0, qualifiedname::file, std::string(name), qualified};
}

outcome runqualify(std::string_view name, lexmill::nameuse use, std::string& trouble)
{
    try {
        lexmill::qualifiedname q = lexmill::qualify(name, use);
        return {0, q.what, q.path, q.qualified};
    } catch (const failure& f) {
        return refused(f.number);
    } catch (...) {
        trouble = whatof(std::current_exception());
        return refused(-1);
    }
}

// What every qualified file name is.
std::string pathproblem(const std::string& path)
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

struct listlines {
    std::vector<std::string> lines;
    bool overlong = false;   // the line after the last one raises 5
};

// The end test looks at the next byte: the data is at its end when there is
// none or it is Ctrl-Z (a NUL is a byte like any other there). A line ends
// at CR, and the byte after the CR is taken with it only when it is LF; an
// LF stays in the line, and so does a CR right after an LF; a NUL is
// dropped from the line; Ctrl-Z or the physical end ends the line and the
// data for good; a line longer than 32,767 bytes raises 5.
listlines referencelines(std::string_view data)
{
    listlines out;
    std::size_t i = 0;
    auto atend = [&] { return i == data.size() || data[i] == '\x1A'; };
    while (!atend()) {
        std::string line;
        bool afterlf = false;
        while (!atend()) {
            char b = data[i++];
            if (b == '\r' && !afterlf) {
                if (i < data.size() && data[i] == '\n')
                    ++i;
                break;
            }
            if (b == '\0')
                continue;
            if (line.size() == lexmill::maxtext) {
                out.overlong = true;
                return out;
            }
            line += b;
            afterlf = b == '\n';
        }
        out.lines.push_back(std::move(line));
    }
    return out;
}

// ---------------------------------------------------------------- gather

struct gathered {
    std::string output;
    std::int64_t counted = 0;
    bool overlong = false;
};

// Every CR and every LF ends a line; an empty line gives nothing; a line
// whose first byte is '#' is counted, not written; any other is counted and
// written with CR LF. The unterminated last line is taken unless it is the
// single byte 0x1A. A line longer than 32,767 bytes stops with 5.
gathered referencegather(std::string_view dict)
{
    gathered g;
    std::size_t start = 0;
    auto take = [&](std::string_view line) {
        if (line.empty())
            return true;
        if (line.size() > lexmill::maxtext) {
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
    for (std::size_t i = 0; i < dict.size(); ++i) {
        if (dict[i] == '\r' || dict[i] == '\n') {
            if (!take(dict.substr(start, i - start)))
                return g;
            start = i + 1;
        }
    }
    std::string_view rest = dict.substr(start);
    if (rest != "\x1A")
        take(rest);
    return g;
}

// A console output that follows the "Gathering line N" texts as they are
// written, without keeping the stream: they must count 1, 2, 3, ...
class countsink final : public lexmill::console::output {
public:
    void write(std::string_view bytes) override
    {
        pending += bytes;
        scan(false);
    }
    // The counts seen, or -1 when one was out of order; call once at the end.
    std::int64_t finish()
    {
        scan(true);
        return inorder ? next - 1 : -1;
    }

private:
    static constexpr std::string_view prefix = lexmill::console::panel::lineprefix;

    void scan(bool final)
    {
        std::size_t at = 0;
        for (;;) {
            std::size_t p = pending.find(prefix, at);
            if (p == std::string::npos) {
                at = std::max(at, pending.size() - std::min(pending.size(), prefix.size() - 1));
                break;
            }
            const char* digit = pending.data() + p + prefix.size();
            const char* end = pending.data() + pending.size();
            std::int64_t n = 0;
            while (digit < end && unsigned(*digit - '0') < 10 && n < INT64_MAX / 20)
                n = n * 10 + (*digit++ - '0');
            std::size_t e = std::size_t(digit - pending.data());
            if (e == pending.size() && !final) {
                at = p;   // the digits may go on in the next write
                break;
            }
            inorder = inorder && n == next;
            ++next;
            at = e;
        }
        pending.erase(0, at);
    }

    std::string pending;
    std::int64_t next = 1;
    bool inorder = true;
};

// ---------------------------------------------------------------- console

constexpr long long frameinterval = 40'000'000;
long long fakenow = 0;
long long fakeclock()
{
    return fakenow;
}

// The prefixes of the count texts: each must outlive the console, and the
// console tells them apart by where they are.
const std::string_view prefixes[] = {
    lexmill::console::panel::lineprefix,
    "",
    "#",
    "a prefix longer than the count writer keeps: ",
};

struct op {
    enum kind { puttext, putline, moveto, clearscreen, cursorrow, present, putnumber, putcount,
                putcountat, putcountrun, poll, kinds } what = present;
    std::string text;
    std::optional<int> row, col;
    bool snapshot = false;   // compare the whole model before and after (an invalid moveto)
    int number = 0;
    std::int64_t n = 0, last = 0;
    int prefix = 0;
    bool advance = false;
};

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
int placeof(unsigned b, int size)
{
    static const int far[] = {INT_MIN, -256, -255, -1, 0, 255, 256, 1000, INT_MAX};
    const int edges[] = {1, size, size - 1, 2, 0, size + 1, -1, size - 2};
    if (b < 0x80)
        return int(b % unsigned(size + 3)) - 1;
    if (b < 0xF0)
        return edges[b % 8];
    return b - 0xF0 < sizeof far / sizeof far[0] ? far[b - 0xF0] : size;
}

std::int64_t countof(reader& r, std::int64_t previous)
{
    unsigned b = r.byte();
    if (b % 3 == 0 && previous < (std::int64_t(1) << 62))
        return previous + 1;
    std::int64_t base = 0;
    for (unsigned i = 0; i < (b / 3) % 19; ++i)
        base = base * 10 + 9;   // 0, 9, 99, ... up to 10^18 - 1
    return base + std::int64_t(r.byte()) - 128;
}

script decodescript(std::string_view input)
{
    reader r(input);
    script s;
    s.rows = 8 + int(r.byte() % 23);
    s.row = 1 + int(r.byte() % unsigned(s.rows));
    s.col = 1 + int(r.byte() % 81);
    std::int64_t previous = 0;
    while (!r.done() && s.ops.size() < 400) {
        op o;
        unsigned b = r.byte();
        o.what = op::kind(b % op::kinds);
        switch (o.what) {
        case op::puttext:
        case op::putline:
            b = r.byte();   // mostly a few bytes, sometimes up to 99
            o.text = r.bytes(b < 0xC0 ? b % 6 : b % 100);
            break;
        case op::moveto: {
            unsigned flags = r.byte();
            if (flags & 1)
                o.row = placeof(r.byte(), s.rows);
            if (flags & 2)
                o.col = placeof(r.byte(), lexmill::console::width);
            o.snapshot = flags & 4;
            break;
        }
        case op::putnumber: {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v = v << 8 | r.byte();
            o.number = int(v);
            break;
        }
        case op::putcount:
            o.prefix = int(r.byte() % 4);
            o.n = previous = countof(r, previous);
            break;
        case op::putcountat:
        case op::putcountrun: {
            o.row = placeof(r.byte(), s.rows);
            o.col = placeof(r.byte(), lexmill::console::width);
            o.prefix = int(r.byte() % 4);
            o.n = previous = countof(r, previous);
            if (o.what == op::putcountrun) {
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

bool valid(const op& o, int rows)
{
    return !(o.row && (*o.row < 1 || *o.row > rows))
        && !(o.col && (*o.col < 1 || *o.col > lexmill::console::width));
}

std::string counttext(const op& o, std::int64_t n)
{
    return std::string(prefixes[o.prefix]) + std::to_string(n);
}

std::string numbertext(int n)
{
    std::int64_t v = n;
    return (v < 0 ? "-" : " ") + std::to_string(v < 0 ? -v : v) + " ";
}

// The console's rules for the screen, written out: placement with the wrap
// beyond column 80, the line break that scrolls rows 1..R-1 (row R stays),
// the fit rule, and which cells are known.
class referencescreen {
public:
    static constexpr int w = lexmill::console::width;

    referencescreen(int rows, int row, int col)
        : rows(rows), row(row), col(col), cells(std::size_t(rows) * w, ' '),
          known(std::size_t(rows) * w, 0)
    {
        if (row == rows) {   // the terminal back end starts above the last row
            this->row = rows - 1;
            scroll();
        }
    }

    void text(std::string_view t)
    {
        if (!t.empty() && int(t.size()) > w - (col - 1) && col > 1)
            linebreak();
        for (char c : t) {
            if (col > w)
                linebreak();
            std::size_t i = std::size_t(row - 1) * w + std::size_t(col - 1);
            cells[i] = static_cast<unsigned char>(c);
            known[i] = 1;
            ++col;
        }
    }
    void linebreak()
    {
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
                if (model.known(r, c) != bool(known[i])
                    || (known[i] && model.cell(r, c) != cells[i]))
                    return "cell " + std::to_string(r) + "," + std::to_string(c) + ": model "
                        + (model.known(r, c) ? show(model.rowtext(r).substr(std::size_t(c - 1), 1))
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
// moveto and clearscreen.
struct referencestream {
    std::string bytes;
    int col = 1;
    int rows, row, curcol;

    referencestream(int rows, int row, int col) : rows(rows), row(row), curcol(col) {}

    void text(std::string_view t)
    {
        if (!t.empty() && int(t.size()) > lexmill::console::width - (col - 1) && col > 1)
            linebreak();
        bytes += t;
        col += int(t.size());
    }
    void linebreak()
    {
        bytes += "\r\n";
        col = 1;
    }
};

// Plays one operation on a console; the failure number it raised, or 0.
int play(lexmill::console::console& con, const op& o, int& rowgot)
{
    try {
        switch (o.what) {
        case op::puttext: con.puttext(o.text); break;
        case op::putline: con.putline(o.text); break;
        case op::moveto: con.moveto(o.row, o.col); break;
        case op::clearscreen: con.clearscreen(); break;
        case op::cursorrow: rowgot = con.cursorrow(); break;
        case op::present: con.present(); break;
        case op::putnumber: con.putnumber(o.number); break;
        case op::putcount: con.putcount(prefixes[o.prefix], o.n); break;
        case op::putcountat: con.putcountat(*o.row, *o.col, prefixes[o.prefix], o.n); break;
        case op::putcountrun:
            con.putcountrun(*o.row, *o.col, prefixes[o.prefix], o.n, o.last);
            break;
        case op::poll:
            if (o.advance)
                fakenow += frameinterval;
            con.poll();
            break;
        case op::kinds: break;
        }
    } catch (const failure& f) {
        return f.number;
    }
    return 0;
}

const char* const opnames[] = {"puttext", "putline", "moveto", "clearscreen", "cursorrow", "present",
                               "putnumber", "putcount", "putcountat", "putcountrun", "poll"};

std::string where(std::size_t i, const op& o)
{
    return "op " + std::to_string(i) + " (" + opnames[o.what] + "): ";
}

// What the rules expect of one operation on either back end: the failure
// number, and the row cursorrow gives. text() and linebreak() are the back
// end's; setcursor and cursor read and set the screen cursor.
template <class Ref>
int expect(Ref& ref, const op& o, int rows, int& rowwant)
{
    switch (o.what) {
    case op::puttext: ref.text(o.text); break;
    case op::putline: ref.text(o.text); ref.linebreak(); break;
    case op::moveto:
    case op::putcountat:
    case op::putcountrun:
        if (o.what == op::putcountrun && o.n > o.last)
            break;
        if (!valid(o, rows))
            return lexmill::illegalfunction;
        ref.setcursor(o.row.value_or(ref.cursorrow()), o.col.value_or(ref.cursorcol()));
        if (o.what == op::putcountat)
            ref.text(counttext(o, o.n));
        if (o.what == op::putcountrun)
            for (std::int64_t n = o.n; n <= o.last; ++n) {
                ref.setcursor(*o.row, *o.col);
                ref.text(counttext(o, n));
            }
        break;
    case op::clearscreen: ref.clear(); break;
    case op::cursorrow: {
        int r = ref.cursorrow();
        rowwant = ref.cursorcol() > lexmill::console::width ? (r >= rows - 1 ? rows - 1 : r + 1) : r;
        break;
    }
    case op::putnumber: ref.text(numbertext(o.number)); break;
    case op::putcount: ref.text(counttext(o, o.n)); break;
    default: break;
    }
    return 0;
}

struct terminalref : referencescreen {
    using referencescreen::referencescreen;
    void setcursor(int r, int c) { row = r; col = c; }
    int cursorrow() const { return row; }
    int cursorcol() const { return col; }
};

struct streamref : referencestream {
    using referencestream::referencestream;
    void setcursor(int r, int c) { row = r; curcol = c; }
    int cursorrow() const { return row; }
    int cursorcol() const { return curcol; }
    void clear() { row = curcol = 1; }
};

struct modelstate {
    int row, col;
    std::string cells, known;
    bool operator==(const modelstate&) const = default;
};

modelstate stateof(lexmill::console::console& con)
{
    const lexmill::console::screen& m = con.view();
    modelstate s{m.row(), m.col(), {}, {}};
    for (int r = 1; r <= m.rows(); ++r) {
        s.cells += m.rowtext(r);
        for (int c = 1; c <= lexmill::console::width; ++c)
            s.known += m.known(r, c) ? '1' : '0';
    }
    return s;
}

std::string checkterminal(const script& s)
{
    using namespace lexmill::console;
    auto owned = std::make_unique<stringoutput>();
    stringoutput* out = owned.get();
    fakenow = 1LL << 62;
    console con(console::mode::terminal, s.rows, s.row, s.col, std::move(owned));
    con.setclock(fakeclock);
    terminalref ref(s.rows, s.row, s.col);
    lxtest::vt term(s.rows);
    std::size_t fed = 0;

    auto compare = [&](const std::string& at) -> std::string {
        term.feed(std::string_view(out->text).substr(fed));
        fed = out->text.size();
        if (!term.errors().empty())
            return at + "the terminal did not understand: " + term.errors().front();
        const screen& model = con.view();
        if (model.row() < 1 || model.row() > s.rows || model.col() < 1 || model.col() > width + 1)
            return at + "cursor off the screen: " + std::to_string(model.row()) + ","
                + std::to_string(model.col());
        if (std::string d = lxtest::comparescreen(term, model); !d.empty())
            return at + "terminal and model differ: " + d;
        if (std::string d = ref.compare(model); !d.empty())
            return at + "model and rules differ: " + d;
        return "";
    };

    for (std::size_t i = 0; i < s.ops.size(); ++i) {
        const op& o = s.ops[i];
        std::optional<modelstate> before;
        if (o.snapshot)
            before = stateof(con);
        int rowgot = 0, rowwant = 0;
        int want = expect(ref, o, s.rows, rowwant);
        int got = play(con, o, rowgot);
        if (got != want)
            return where(i, o) + "failure " + std::to_string(got) + ", the rules give "
                + std::to_string(want);
        if (before && stateof(con) != *before && want)
            return where(i, o) + "a refused moveto changed the model";
        if (o.what == op::cursorrow && rowgot != rowwant)
            return where(i, o) + "cursorrow " + std::to_string(rowgot) + ", the rules give "
                + std::to_string(rowwant);
        if (o.what == op::present)
            if (std::string d = compare(where(i, o)); !d.empty())
                return d;
    }
    con.present();
    if (std::string d = compare("at the end: "); !d.empty())
        return d;
    con.finish();
    term.feed(std::string_view(out->text).substr(fed));
    if (!term.errors().empty())
        return "after finish: the terminal did not understand: " + term.errors().front();
    if (std::string d = lxtest::comparescreen(term, con.view()); !d.empty())
        return "after finish: terminal and model differ: " + d;
    if (!term.cursorvisible() || term.regiontop() != 1 || term.regionbottom() != s.rows)
        return "after finish: the terminal was not given back (cursor, scrolling region)";
    return "";
}

std::string checkstream(const script& s)
{
    using namespace lexmill::console;
    auto owned = std::make_unique<stringoutput>();
    stringoutput* out = owned.get();
    fakenow = 1LL << 62;
    console con(console::mode::stream, s.rows, s.row, s.col, std::move(owned));
    con.setclock(fakeclock);
    streamref ref(s.rows, s.row, s.col);
    for (std::size_t i = 0; i < s.ops.size(); ++i) {
        const op& o = s.ops[i];
        int rowgot = 0, rowwant = 0;
        int want = expect(ref, o, s.rows, rowwant);
        int got = play(con, o, rowgot);
        if (got != want)
            return "stream " + where(i, o) + "failure " + std::to_string(got)
                + ", the rules give " + std::to_string(want);
        if (o.what == op::cursorrow && rowgot != rowwant)
            return "stream " + where(i, o) + "cursorrow " + std::to_string(rowgot)
                + ", the rules give " + std::to_string(rowwant);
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

std::string decodedictionary(std::string_view input, std::size_t most)
{
    if (input.empty() || (static_cast<unsigned char>(input[0]) & 1) == 0)
        return std::string(input.substr(input.empty() ? 0 : 1));
    most >>= 7 - ((static_cast<unsigned char>(input[0]) >> 1) & 7);
    std::string out;
    auto byteat = [&](std::size_t i) {
        return i < input.size() ? std::size_t(static_cast<unsigned char>(input[i])) : 0;
    };
    for (std::size_t i = 1; i + 1 < input.size() && out.size() < most;) {
        char b = input[i];
        std::size_t k = byteat(i + 1);
        i += 2;
        std::size_t count = k + 1;
        if (k >= 0xE0 && k < 0xF0) {
            out.append(out, 0, std::min(out.size(), most - out.size()));
            continue;
        }
        if (k == 0xFF) {
            count = byteat(i) | byteat(i + 1) << 8;
            i += 2;
        } else if (k >= 0xF0) {
            count = (k - 0xEF) * 8192;
        }
        out.append(std::min(count, most - out.size()), b);
    }
    return out;
}

std::string checkargscan(std::string_view input)
{
    input = input.substr(0, maxlenof(checkargscan));
    std::vector<std::string> args;
    if (!input.empty()) {
        std::size_t at = 0;
        for (;;) {
            std::size_t nul = input.find('\0', at);
            args.emplace_back(input.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
            if (nul == std::string_view::npos)
                break;
            at = nul + 1;
        }
    }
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
        std::string command = lexmill::commandtext(int(args.size() + 1), argv.data());
        if (command != want)
            return "commandtext " + show(command) + ", the rule gives " + show(want);
        std::vector<std::string> got;
        if (std::string d = comparescans(command, 2, got); !d.empty())
            return d;
        if (got[1].empty())
            return "the output file is empty";
        if (!command.empty() && got[0].front() == ' ')
            return "the filespec " + show(got[0]) + " begins with a blank";
        if (std::string d = comparecommandline(args, argv.data()); !d.empty())
            return d;
        // Any bytes as a command text, three scans.
        got.clear();
        return comparescans(input, 3, got);
    } catch (...) {
        return whatof(std::current_exception());
    }
}

// The directory the names are qualified in: a few directories, a file and
// symlinks that turn ("l/.." is "d", not "."), climb, loop and dangle.
// Made once; each check runs in it and goes back to where it was.
class namestree {
public:
    static const std::string& dir()
    {
        static namestree t;
        return t.path;
    }

private:
    namestree() : path(scratch::get().file("names"))
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(path + "/d/e", ec);
        fs::create_directories(path + "/sub dir", ec);
        writefile(path + "/f", "f");
        writefile(path + "/d/e/g", "g");
        fs::create_directory_symlink("d/e", path + "/l", ec);
        fs::create_directory_symlink("..", path + "/up", ec);
        fs::create_symlink("loop", path + "/loop", ec);
        fs::create_symlink("nowhere", path + "/dangling", ec);
        fs::create_symlink("f", path + "/tofile", ec);
    }
    std::string path;
};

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

std::string checkqualify(std::string_view input)
{
    input = input.substr(0, maxlenof(checkqualify));
    unsigned char pick = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    lexmill::nameuse use = pick & 1 ? lexmill::nameuse::remove
                           : pick & 2 ? lexmill::nameuse::output
                                      : lexmill::nameuse::open;
    std::string_view name = input.substr(input.empty() ? 0 : 1);
    const char* usename = usenameof(use);
    inside here(namestree::dir());
    if (!here.ok)
        return "cannot enter " + show(namestree::dir());

    std::string trouble;
    outcome got = runqualify(name, use, trouble);
    if (!trouble.empty())
        return "qualify(" + show(name) + ", " + usename + ") threw " + trouble;
    if (got.error && got.error != 52 && got.error != 64 && got.error != 68)
        return "qualify(" + show(name) + ", " + usename + ") raised " + std::to_string(got.error);
    outcome want = referencequalify(name, use);
    if (got.error != want.error
        || (!got.error && (got.what != want.what || got.path != want.path || got.qualified != want.qualified)))
        return "qualify(" + show(name) + ", " + usename + ") gave " + describe(got)
            + ", the rules give " + describe(want);
    if (got.error || got.what != lexmill::qualifiedname::file || got.qualified.empty())
        return "";
    if (std::string p = pathproblem(got.qualified); !p.empty())
        return "qualify(" + show(name) + ", " + usename + ") gave " + show(got.qualified) + ", which " + p;

    // A qualified name qualifies to itself (or is refused for its last
    // component, which a ".." may have brought to the end).
    outcome again = runqualify(got.qualified, lexmill::nameuse::remove, trouble);
    if (!trouble.empty())
        return "qualify(" + show(got.qualified) + ", remove) threw " + trouble;
    std::string_view last = std::string_view(got.qualified).substr(got.qualified.rfind('/') + 1);
    bool edgeblank = !last.empty() && (last.front() == ' ' || last.back() == ' ');
    if (again.error ? !(again.error == 64 && edgeblank) : again.qualified != got.qualified)
        return "qualify(" + show(got.qualified) + ") of a qualified name gave " + describe(again);
    return "";
}

std::string checklistread(std::string_view input)
{
    std::string file = decodedictionary(input.substr(0, maxlenof(checklistread)), 40 * 1024);
    std::string path = scratch::get().file("list.txt");
    if (!writefile(path, file))
        return "cannot write " + path;
    listlines want = referencelines(file);

    std::vector<std::string> got;
    std::string d;
    try {
        lexmill::channels ch;
        ch.open(path, 1, lexmill::chanmode::input);
        bool overlong = false;
        while (got.size() <= want.lines.size() && !ch.atend(1)) {
            try {
                got.push_back(ch.readline(1));
            } catch (const failure& f) {
                if (f.number != lexmill::illegalfunction)
                    throw;
                overlong = true;
                break;
            }
        }
        if (overlong != want.overlong || got != want.lines) {
            std::size_t i = 0;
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
            if (!ch.atend(1))
                d = "the end test turned false again";
            else {
                int number = 0;
                try {
                    ch.readline(1);
                } catch (const failure& f) {
                    number = f.number;
                }
                if (number != lexmill::inputpastend)
                    d = "reading past the end gave " + std::to_string(number) + ", not 62";
            }
        }
        ch.closeall();
    } catch (const failure& f) {
        d = "list " + show(file) + ": failure " + std::to_string(f.number) + " after "
            + std::to_string(got.size()) + " lines";
    } catch (...) {
        d = whatof(std::current_exception());
    }
    ::unlink(path.c_str());
    return d;
}

std::string checkgather(std::string_view input)
{
    using namespace lexmill::console;
    std::string dict = decodedictionary(input.substr(0, maxlenof(checkgather)), 1152 * 1024);
    std::string dictpath = scratch::get().file("dict.txt");
    std::string outpath = scratch::get().file("out.txt");
    if (!writefile(dictpath, dict))
        return "cannot write " + dictpath;
    ::unlink(outpath.c_str());
    gathered want = referencegather(dict);

    std::string d;
    int number = 0;
    std::int64_t shown = 0;
    try {
        auto owned = std::make_unique<countsink>();
        countsink* out = owned.get();
        console con(console::mode::stream, 25, 24, 1, std::move(owned));
        lexmill::runstate st;
        panel pn(con, st.baserow);
        lexmill::panel_progress onpanel(con, pn);
        pn.drawpanel();
        lexmill::channels ch;
        st.outputfile = outpath;
        st.listname = dictpath;
        lexmill::openoutput(st, ch, onpanel);
        pn.showfile(1, 1, "dict.txt");
        try {
            lexmill::gatherdictionary(st, ch, onpanel);
        } catch (const failure& f) {
            number = f.number;
        }
        ch.closeall();
        con.finish();
        shown = out->finish();
        if (!number && st.linecount != want.counted)
            d = "linecount " + std::to_string(st.linecount) + ", the rules give "
                + std::to_string(want.counted);
    } catch (const failure& f) {
        d = "failure " + std::to_string(f.number) + " outside the gathering";
    } catch (...) {
        d = whatof(std::current_exception());
    }
    if (d.empty()) {
        std::optional<std::string> written = readfile(outpath);
        int wantnumber = want.overlong ? lexmill::illegalfunction : 0;
        if (number != wantnumber) {
            d = "dictionary " + show(dict) + ": failure " + std::to_string(number)
                + ", the rules give " + std::to_string(wantnumber);
        } else if (!written) {
            d = "no output file";
        } else if (*written != want.output) {
            std::size_t i = 0;
            while (i < written->size() && i < want.output.size() && (*written)[i] == want.output[i])
                ++i;
            d = "dictionary " + show(dict) + ": the output differs from byte " + std::to_string(i)
                + ": " + show(std::string_view(*written).substr(i)) + ", the rules give "
                + show(std::string_view(want.output).substr(i));
        } else if (shown != want.counted) {
            d = "dictionary " + show(dict) + ": the stream shows "
                + (shown < 0 ? std::string("line counts out of order")
                             : "line counts 1.." + std::to_string(shown))
                + ", not 1.." + std::to_string(want.counted);
        }
    }
    ::unlink(dictpath.c_str());
    ::unlink(outpath.c_str());
    return d;
}

std::string checkconsole(std::string_view input)
{
    script s = decodescript(input.substr(0, maxlenof(checkconsole)));
    try {
        if (std::string d = checkterminal(s); !d.empty())
            return "rows " + std::to_string(s.rows) + ", start " + std::to_string(s.row) + ","
                + std::to_string(s.col) + ": " + d;
        if (std::string d = checkstream(s); !d.empty())
            return "rows " + std::to_string(s.rows) + ", start " + std::to_string(s.row) + ","
                + std::to_string(s.col) + ": " + d;
    } catch (const failure& f) {
        return "failure " + std::to_string(f.number) + " escaped";
    } catch (...) {
        return whatof(std::current_exception());
    }
    return "";
}

} // namespace lexfuzz
