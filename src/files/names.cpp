// The name rules (files/names.h): the refusals, the devices of an output
// name, the qualified name, and a listed name resolved once.
#include "files/names.h"

#include "base/failure.h"
#include "base/host_errors.h"
#include "files/pattern.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>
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

// The rules that look at the name as it is written: a ".." above the root
// (the current directory in front of a relative name) and the length of
// each component. Only a ".." needs the current directory's depth.
void check_components(std::string_view name)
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
        walk(current_dir());
    walk(name);
}

// The qualified name of a file's name that the rules let pass: the real
// path of its directory and its last component as written.
std::string qualification(std::string_view name)
{
    name_parts parts = split_name(name);
    std::string_view last = parts.last;
    // "x/.." is what the kernel makes of x and its parent, so a last
    // component of dots is resolved with the rest.
    std::string qualified;
    if (last == "." || last == ".." || last.empty()) {
        qualified = real_dir(name);
    } else if (std::string dir = real_dir(parts.dir); !dir.empty()) {
        qualified = dir + (dir == "/" ? "" : "/") + std::string(last);
    }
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

// The name rules; the qualified name only when resolve is set.
qualified_name apply_rules(std::string_view name, name_use use, bool resolve)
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
    check_components(name);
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

} // namespace lexmill
