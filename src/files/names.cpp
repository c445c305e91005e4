// The name rules (files/names.h): the refusals, the devices of an output
// name, the qualified name, a name resolved once, and the names of a
// listing resolved and opened with their directory looked up once.
#include "files/names.h"

#include "base/failure.h"
#include "base/host_errors.h"
#include "files/pattern.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lexmill {

namespace {

// Whether a component of the name is "..".
bool has_dot_dot(std::string_view name)
{
    for (std::size_t at = name.find(".."); at != std::string_view::npos; at = name.find("..", at + 1))
        if ((at == 0 || name[at - 1] == '/') && (at + 2 == name.size() || name[at + 2] == '/'))
            return true;
    return false;
}

// The path the kernel makes of a directory's name, or "" when it cannot
// (a file in its place is taken as it is: no name below it can be opened).
std::string real_dir(std::string_view dir)
{
    std::unique_ptr<char, void (*)(void*)> real(::realpath(std::string(dir).c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

// The current directory's path: looked up once and kept in *kept when it
// is given, else every time.
std::string cwd_path(std::string* kept)
{
    if (!kept)
        return current_dir();
    if (kept->empty())
        *kept = current_dir();
    return *kept;
}

// The rules that look at the name as it is written: a ".." above the root
// (the current directory in front of a relative name) and the length of
// each component. Only a ".." needs the current directory's depth.
void check_components(std::string_view name, std::string* kept_cwd)
{
    std::size_t depth = 0;
    auto walk = [&](std::string_view rest) {
        while (!rest.empty()) {
            std::size_t slash = rest.find('/');
            std::string_view part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                if (depth == 0)
                    raise(bad_file_name);
                --depth;
                continue;
            }
            if (part.size() > component_max)
                raise(bad_file_name);
            ++depth;
        }
    };
    if (name.front() != '/' && has_dot_dot(name))
        walk(cwd_path(kept_cwd));
    walk(name);
}

// The qualified name of a last component in a directory whose real path
// is dir: "" when dir is "" (it cannot be resolved).
std::string in_dir(const std::string& dir, std::string_view last)
{
    if (dir.empty())
        return {};
    return dir + (dir == "/" ? "" : "/") + std::string(last);
}

// The qualified name of name, made: refused when it is too long.
std::string checked(std::string_view name, std::string qualified)
{
    // A relative name without a qualified name, or with one too long: the
    // current directory may be at fault, one that cannot be read (68) or
    // whose own path is too long (64, whether realpath gave a path that
    // long or none). No list file can be named there either.
    if (name.front() != '/' && (qualified.empty() || qualified.size() >= PATH_MAX))
        if (current_dir().size() >= PATH_MAX)
            raise(bad_file_name, cause::cwd_path_too_long);
    if (qualified.size() >= PATH_MAX)
        raise(bad_file_name);
    return qualified;
}

// The qualified name of a file's name that the rules let pass: the real
// path of its directory and its last component as written.
std::string qualification(std::string_view name)
{
    name_parts parts = split_name(name);
    std::string_view last = parts.last;
    // "x/.." is what the kernel makes of x and its parent, so a last
    // component of dots is resolved with the rest.
    if (last == "." || last == ".." || last.empty())
        return checked(name, real_dir(name));
    return checked(name, in_dir(real_dir(parts.dir), last));
}

// The name rules; the qualified name only when resolve is set. A ".."
// takes the current directory's path from kept_cwd when it is given.
qualified_name apply_rules(std::string_view name, name_use use, bool resolve, std::string* kept_cwd = nullptr)
{
    if (name.empty())
        raise(bad_file_name_or_number);

    if (use == name_use::output) {
        if (name.size() >= 5 && name[4] == ':') {
            static const char* const no_driver[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                   "LPT1", "LPT2", "LPT3", "PIPE"};
            std::string head = fold_case(name.substr(0, 4));
            for (const char* d : no_driver)
                if (head == d)
                    return {qualified_name::no_driver, std::string(name), std::string(name)};
        }
        if (name == standard_output_name)
            return {qualified_name::standard_output, "/dev/stdout", ""};
        std::string whole = fold_case(name);
        if (whole == "NUL")
            return {qualified_name::null_device, "/dev/null", "/dev/null"};
        if (whole == "CON")
            return {qualified_name::terminal, "/dev/tty", "/dev/tty"};
    }

    for (unsigned char c : name)
        if (c < 0x20)
            raise(bad_file_name);

    name_parts parts = split_name(name);
    std::string_view last = parts.last;
    bool dots = last == "." || last == ".." || last.empty();
    if (!dots && (last.front() == ' ' || last.back() == ' '))
        raise(bad_file_name);
    if (has_wild_cards(last))
        raise(bad_file_name);
    if (name.size() >= PATH_MAX)
        raise(bad_file_name);
    check_components(name, kept_cwd);
    return {qualified_name::file, std::string(name), resolve ? qualification(name) : std::string()};
}

} // namespace

std::string current_dir()
{
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (getcwd(buf.data(), buf.size()))
            return buf.data();
        if (errno == ENAMETOOLONG)   // a C library that gives up on a path that long
            raise(bad_file_name, errno, {}, cause::cwd_path_too_long);
        if (errno != ERANGE)
            raise(error_number_for(host_operation::current_dir, errno), errno);
        buf.resize(buf.size() * 2);
    }
}

name_parts split_name(std::string_view name)
{
    std::string_view t = name;
    while (t.size() > 1 && t.back() == '/')
        t.remove_suffix(1);
    if (t == "/")
        return {"/", ""};
    std::size_t slash = t.rfind('/');
    if (slash == std::string_view::npos)
        return {".", t};
    return {slash == 0 ? std::string_view("/") : t.substr(0, slash), t.substr(slash + 1)};
}

std::string join_name(std::string_view dir, std::string_view name)
{
    std::string joined(dir);
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

char fold_case(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::string fold_case(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        c = fold_case(c);
    return out;
}

qualified_name qualify(std::string_view name, name_use use)
{
    return apply_rules(name, use, true);
}

resolved_name resolve(std::string_view name, name_use use)
{
    resolved_name r;
    r.name = name;
    try {
        qualified_name q = apply_rules(name, use, false);
        r.what = q.what;
        r.path = std::move(q.path);
        r.qualified = std::move(q.qualified);
    } catch (const failure& f) {
        r.refused = f;
        return r;
    }
    if (r.what == qualified_name::standard_output)
        r.name = standard_output_shown;
    struct stat st;
    if (r.what == qualified_name::standard_output ? ::fstat(STDOUT_FILENO, &st) == 0
                                                  : ::stat(r.path.c_str(), &st) == 0) {
        r.reached = true;
        r.id = {st.st_dev, st.st_ino};
        r.type = st.st_mode;
    }
    if (r.what == qualified_name::file) {
        try {
            r.qualified = qualification(name);
        } catch (const failure& f) {
            r.refused = f;
        }
    }
    return r;
}

std::string link_target(const std::string& qualified)
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink(qualified.c_str(), buf, sizeof buf);
    if (n <= 0 || std::size_t(n) >= sizeof buf)
        return {};
    std::string target(buf, std::size_t(n));
    if (target.front() != '/')
        target = join_name(split_name(qualified).dir, target);
    try {
        return qualification(target);
    } catch (const failure&) {
        return {};   // too long to be any name of ours
    }
}

// ---------------------------------------------------------------- the names of a listing

held_file::held_file(held_file&& other) noexcept : fd(std::exchange(other.fd, -1)), st(other.st) {}

held_file& held_file::operator=(held_file&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(other.fd, -1);
        st = other.st;
    }
    return *this;
}

held_file::~held_file()
{
    if (fd >= 0)
        ::close(fd);
}

int held_file::take()
{
    return std::exchange(fd, -1);
}

listed_names::~listed_names()
{
    forget_handle();
}

void listed_names::forget_handle()
{
    if (dir_fd >= 0)
        ::close(dir_fd);
    dir_fd = -1;
}

bool listed_names::look_up(std::string_view part)
{
    if (!dir.empty() && part == dir)
        return true;
    forget_handle();
    dir.clear();
    std::string real = real_dir(part);
    if (real.empty())
        return false;
    // The current directory needs no handle of its own.
    if (part != "." && !no_handle) {
        dir_fd = ::open(std::string(part).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0) {
            if (errno != EMFILE && errno != ENFILE)
                return false;
            no_handle = true;   // the run's handles are all taken: none is kept for it
        }
    }
    dir = part;
    dir_real = std::move(real);
    return true;
}

resolved_name listed_names::resolve(std::string_view name)
{
    resolved_name r;
    r.name = name;
    try {
        r.path = apply_rules(name, name_use::open, false, &cwd).path;
    } catch (const failure& f) {
        r.refused = f;
        return r;
    }
    name_parts parts = split_name(name);
    // A trailing slash asks the kernel for a directory, and dots are no
    // entry of the directory: such a name is resolved whole.
    if (parts.last == "." || parts.last == ".." || name.back() == '/' || !look_up(parts.dir))
        return lexmill::resolve(name, name_use::open);

    // Not following a symlink first tells whether the name is one; no
    // open waits (O_NONBLOCK), and no terminal becomes the run's.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    std::string last(parts.last);
    auto open_it = [&](int more) {
        return dir_fd >= 0 ? ::openat(dir_fd, last.c_str(), flags | more) : ::open(r.path.c_str(), flags | more);
    };
    int fd = -1;
    for (;;) {
        fd = open_it(O_NOFOLLOW);
        r.link = fd < 0 && errno == ELOOP;
        if (r.link)
            fd = open_it(0);
        if (fd >= 0 || dir_fd < 0 || (errno != EMFILE && errno != ENFILE))
            break;
        // The directory's handle takes the one the file needs: given up,
        // and the names opened by their whole path from now on.
        forget_handle();
        no_handle = true;
    }
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        ::close(fd);
        fd = -1;
    }
    // Gone, not readable, or another failure: the name as resolve() finds
    // it, and its open says why.
    if (fd < 0)
        return lexmill::resolve(name, name_use::open);

    r.opened = held_file(fd, st);
    r.reached = true;
    r.id = {st.st_dev, st.st_ino};
    r.type = st.st_mode;
    try {
        r.qualified = checked(name, in_dir(dir_real, parts.last));
    } catch (const failure& f) {
        r.refused = f;
    }
    return r;
}

} // namespace lexmill
