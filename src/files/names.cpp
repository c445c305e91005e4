#include "files/names.h"

#include "base/failure.h"
#include "base/host_errors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

namespace lexmill {

namespace {

constexpr std::size_t componentmax = 255;   // NAME_MAX of the usual file systems

// Whether a component of the name is "..".
bool hasdotdot(std::string_view name)
{
    for (std::size_t at = name.find(".."); at != std::string_view::npos; at = name.find("..", at + 1))
        if ((at == 0 || name[at - 1] == '/') && (at + 2 == name.size() || name[at + 2] == '/'))
            return true;
    return false;
}

// The path the kernel makes of a directory's name, or "" when it cannot
// (a file in its place is taken as it is: no name below it can be opened).
std::string realdir(std::string_view dir)
{
    std::unique_ptr<char, void (*)(void*)> real(::realpath(std::string(dir).c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

// The rules that look at the name as it is written: a ".." above the root
// (the current directory in front of a relative name) and the length of
// each component. Only a ".." needs the current directory's depth.
void checkcomponents(std::string_view name)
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
                    raise(badfilename);
                --depth;
                continue;
            }
            if (part.size() > componentmax)
                raise(badfilename);
            ++depth;
        }
    };
    if (name.front() != '/' && hasdotdot(name))
        walk(currentdir());
    walk(name);
}

// The name rules; the qualified name only when resolve is set.
qualifiedname applyrules(std::string_view name, nameuse use, bool resolve)
{
    if (name.empty())
        raise(badfilenameornumber);

    if (use == nameuse::output) {
        if (name.size() >= 5 && name[4] == ':') {
            static const char* const nodriver[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                   "LPT1", "LPT2", "LPT3", "PIPE"};
            std::string head = foldcase(name.substr(0, 4));
            for (const char* d : nodriver)
                if (head == d)
                    return {qualifiedname::nodriver, std::string(name), std::string(name)};
        }
        std::string whole = foldcase(name);
        if (whole == "NUL")
            return {qualifiedname::nulldevice, "/dev/null", "/dev/null"};
        if (whole == "CON")
            return {qualifiedname::terminal, "/dev/tty", "/dev/tty"};
    }

    for (unsigned char c : name)
        if (c < 0x20)
            raise(badfilename);

    nameparts parts = splitname(name);
    std::string_view last = parts.last;
    bool dots = last == "." || last == ".." || last.empty();
    if (!dots && (last.front() == ' ' || last.back() == ' '))
        raise(badfilename);
    if (use != nameuse::remove && last.find_first_of("*?") != std::string_view::npos)
        raise(badfilename);
    if (name.size() >= PATH_MAX)
        raise(badfilename);
    checkcomponents(name);
    if (!resolve)
        return {qualifiedname::file, std::string(name), {}};

    // "x/.." is what the kernel makes of x and its parent, so a last
    // component of dots is resolved with the rest.
    std::string qualified;
    if (dots) {
        qualified = realdir(name);
    } else if (std::string dir = realdir(parts.dir); !dir.empty()) {
        qualified = dir + (dir == "/" ? "" : "/") + std::string(last);
    }
    if (qualified.empty() && name.front() != '/')
        currentdir();   // a relative name in a current directory that cannot be read: 68
    if (qualified.size() >= PATH_MAX)
        raise(badfilename);
    return {qualifiedname::file, std::string(name), std::move(qualified)};
}

} // namespace

std::string currentdir()
{
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (getcwd(buf.data(), buf.size()))
            return buf.data();
        if (errno != ERANGE)
            raise(errnumfor(hostop::currentdir, errno), errno);
        buf.resize(buf.size() * 2);
    }
}

nameparts splitname(std::string_view name)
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

std::string foldcase(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

qualifiedname qualify(std::string_view name, nameuse use)
{
    return applyrules(name, use, true);
}

bool statname(std::string_view name, struct stat& st, nameuse use)
{
    std::string path;
    try {
        path = applyrules(name, use, false).path;
    } catch (const failure&) {
        return false;
    }
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace lexmill
