/*
 * Completes a name to the path the host is given, or raises the error that refuses it. qualify
 * looks for devices in the name as written, then checks its bytes and last component, and only
 * then joins it to the current directory and resolves "." and "..". That last step works on the
 * text alone: a symlink before ".." is dropped, not followed. statname goes through the same steps
 * but turns a refusal into false.
 */
#include "gather/names.h"

#include "gather/errors.h"
#include "gather/hosterrors.h"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

namespace lexmill {

namespace {

constexpr std::size_t componentmax = 255;   // NAME_MAX of the usual file systems

// Only name is folded, so device must be given in capitals.
bool isdevice(std::string_view name, std::string_view device)
{
    return foldcase(name) == device;
}

std::string currentdir()
{
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (getcwd(buf.data(), buf.size()))
            return buf.data();
        // ERANGE means the buffer was too small: it is doubled and the call repeated.
        if (errno != ERANGE)
            raise(errnumfor(hostop::currentdir, errno), errno);
        buf.resize(buf.size() * 2);
    }
}

} // namespace

std::string foldcase(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

bool statname(std::string_view name, struct stat& st)
{
    std::string path;
    try {
        path = qualify(name, nameuse::open).path;
    } catch (const failure&) {
        return false;
    }
    return ::stat(path.c_str(), &st) == 0;
}

qualifiedname qualify(std::string_view name, nameuse use)
{
    if (name.empty())
        raise(badfilenameornumber);

    // "com1:9600" has the head "COM1" and is returned whole as a device; "abcd:x" matches none and
    // goes on as a file name.
    if (name.size() >= 5 && name[4] == ':') {
        static const char* const nodriver[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                               "LPT1", "LPT2", "LPT3", "PIPE"};
        std::string head = foldcase(name.substr(0, 4));
        for (const char* d : nodriver)
            if (head == d)
                return {qualifiedname::nodriver, std::string(name)};
    }
    if (isdevice(name, "NUL"))
        return {qualifiedname::nulldevice, "/dev/null"};
    if (isdevice(name, "CON"))
        return {qualifiedname::terminal, "/dev/tty"};

    // Unsigned, since a signed char would make the bytes above 0x7F negative and refuse them too.
    for (unsigned char c : name)
        if (c < 0x20)
            raise(badfilename);

    // The last component as written (trailing slashes aside).
    std::string_view trimmed = name;
    // One byte is kept, so "/" stays "/" and its last component is empty, which the blank test
    // lets through.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    std::string_view last = trimmed.substr(trimmed.rfind('/') == std::string_view::npos
                                               ? 0 : trimmed.rfind('/') + 1);
    if (last != "." && last != ".." && !last.empty()
        && (last.front() == ' ' || last.back() == ' '))
        raise(badfilename);
    if (use == nameuse::open && last.find_first_of("*?") != std::string_view::npos)
        raise(badfilename);

    std::string full = name.front() == '/' ? std::string(name)
                                           : currentdir() + "/" + std::string(name);
    // The parts are views into full, which must stay unchanged while they are used. "/a/b/../c"
    // leaves a and c, so the path is "/a/c".
    std::vector<std::string_view> parts;
    std::string_view rest = full;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                raise(badfilename);
            parts.pop_back();
            continue;
        }
        if (part.size() > componentmax)
            raise(badfilename);
        parts.push_back(part);
    }
    std::string path;
    for (std::string_view part : parts) {
        path += '/';
        path += part;
    }
    // Nothing is left of "/" or "/a/..": both are the root.
    if (path.empty())
        path = "/";
    // PATH_MAX counts the closing zero byte, hence >= and not >.
    if (path.size() >= PATH_MAX)
        raise(badfilename);
    return {qualifiedname::file, path};
}

} // namespace lexmill
