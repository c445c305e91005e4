// The qualify target: a name taken by the name rules inside a small tree
// of directories and symlinks, against the rules written out here with
// std::filesystem resolving the name's directory.
#include "common.h"

#include "base/failure.h"
#include "files/names.h"
#include "support/file_bytes.h"

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace lexfuzz {

namespace {

using lexmill::failure;

// Takes each name through lexmill::qualify and through a second set of rules written out here, and
// reduces both results to one outcome value that can be compared and described. A nonzero error
// makes the other fields of an outcome meaningless. Relative names depend on the working
// directory, which belongs to the whole process, so the check enters a prepared tree before either
// side runs and a guard object goes back on every return. Once both sides agree on a file name,
// its form is tested, and it is qualified again to see that it stays the same.
struct outcome {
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
    // Indexed by the kind's value, so the order here must follow that of the enumerators.
    static const char* const kinds[] = {"file", "nodriver", "nulldevice", "terminal", "stdout"};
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

const char* use_name_of(lexmill::name_use use)
{
    switch (use) {
    case lexmill::name_use::open:
        return "open";
    case lexmill::name_use::output:
        return "output";
    }
    return "?";
}

// The real path of a directory's name by std::filesystem, or "" when it
// has none.
std::string canonical_dir(const std::string& p)
{
    // With an error code, a missing directory or a loop of symlinks gives "" here instead of an
    // exception.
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
    if (name.empty())
        return refused(52);
    std::string up = upper(name);
    if (use == lexmill::name_use::output) {
        // What follows the colon does not matter: "scrn:x" is taken as SCRN, and its outcome keeps
        // the name as typed, not in capitals. The size test comes first so that index 4 exists.
        if (name.size() >= 5 && name[4] == ':') {
            for (const char* d : {"KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"})
                if (up.compare(0, 4, d) == 0)
                    return {0, qualified_name::no_driver, std::string(name), std::string(name)};
        }
        if (name == "-")
            return {0, qualified_name::standard_output, "/dev/stdout", ""};
        if (up == "NUL")
            return {0, qualified_name::null_device, "/dev/null", "/dev/null"};
        if (up == "CON")
            return {0, qualified_name::terminal, "/dev/tty", "/dev/tty"};
    }
    // Comes after the devices, so an output name such as "COM1:" with a line feed behind it is
    // still a device and not failure 64. The bytes are taken as unsigned, since a signed char from
    // 0x80 up would be negative and count as below 0x20.
    for (unsigned char c : name)
        if (c < 0x20)
            return refused(64);

    // The last component as written, trailing slashes aside.
    std::string_view t = name;
    // Stops at one character, so "///" becomes "/" and not an empty name, while "a//" becomes "a".
    while (t.size() > 1 && t.back() == '/')
        t.remove_suffix(1);
    std::size_t slash = t.rfind('/');
    std::string_view last = t == "/" ? std::string_view{} : slash == std::string_view::npos ? t : t.substr(slash + 1);
    // Blanks are refused at the edges of the last component only: "sub dir/x" passes, "d/ x" does
    // not.
    if (last != "." && last != ".." && !last.empty() && (last.front() == ' ' || last.back() == ' '))
        return refused(64);
    if (last.find_first_of("*?") != std::string_view::npos)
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
    // Counts depth on the text alone, without following symlinks. The working directory's
    // components count as well: from /a/b, "../.." comes down to depth 0 and passes, and one more
    // ".." is refused. The empty parts made by a leading or doubled slash are skipped.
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
    // A name that ends in a directory reference is resolved whole, since its last component cannot
    // be carried over as text: "l/.." must become the path of d.
    if (last.empty() || last == "." || last == "..") {
        qualified = canonical_dir(std::string(t));
    } else {
        // Only the directory part is resolved: "." for "f", "/" for "/f", "l" for "l/g". The last
        // component is appended as written, so it may be a symlink, which is kept, or a file that
        // does not exist yet.
        std::string dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(t.substr(0, slash));
        // A directory that does not resolve is no failure: qualified stays empty. The root is
        // turned into "" first, as "/" joined with "/f" would give "//f".
        if (std::string real = canonical_dir(dir); !real.empty())
            qualified = (real == "/" ? "" : real) + "/" + std::string(last);
    }
    // Tested again because the resolved path can be longer than the name that was typed.
    if (qualified.size() >= PATH_MAX)
        return refused(64);
    return {0, qualified_name::file, std::string(name), qualified};
}

// An expected failure becomes an outcome with its number; anything else thrown is put into
// trouble, which the caller must look at before the outcome.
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
    // Starts behind the leading slash, which was tested above; for "/" alone the one part is empty
    // and passes.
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



// The directory the names are qualified in: a few directories, a file and
// symlinks that turn ("l/.." is "d", not "."), climb, loop and dangle.
// Made once; each check runs in it and goes back to where it was.
class names_tree {
public:
    static const std::string& dir()
    {
        // Built on the first call and then shared by all later checks in the process.
        static names_tree t;
        return t.path;
    }

private:
    names_tree() : path(scratch::get().file("names"))
    {
        namespace fs = std::filesystem;
        // Takes the errors of every call below without throwing, such as those for entries that
        // already exist.
        std::error_code ec;
        fs::create_directories(path + "/d/e", ec);
        fs::create_directories(path + "/sub dir", ec);
        lxtest::write_bytes(path + "/f", "f");
        lxtest::write_bytes(path + "/d/e/g", "g");
        // Link targets are relative to the directory that holds the link, so the tree works
        // wherever the scratch directory is.
        fs::create_directory_symlink("d/e", path + "/l", ec);
        fs::create_directory_symlink("..", path + "/up", ec);
        fs::create_symlink("loop", path + "/loop", ec);
        fs::create_symlink("nowhere", path + "/dangling", ec);
        fs::create_symlink("f", path + "/tofile", ec);
    }
    std::string path;
};

// Enters a directory for the life of the object. The former one is held as an open descriptor, so
// going back does not depend on its path.
class inside {
public:
    explicit inside(const std::string& dir) : back(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        // Without a descriptor to return by, the directory is not changed at all, and the
        // destructor then has nothing to undo.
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

} // namespace

std::string check_qualify(std::string_view input)
{
    input = input.substr(0, max_len_of(check_qualify));
    // Bit 1 of the first byte picks the use: '2' (0x32) gives output, '1' (0x31) gives open. Empty
    // input counts as 0, so it tests the empty name for open.
    unsigned char pick = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    lexmill::name_use use = pick & 2 ? lexmill::name_use::output : lexmill::name_use::open;
    std::string_view name = input.substr(input.empty() ? 0 : 1);
    const char* use_name = use_name_of(use);
    // Must live until the function returns, as both sides and the second qualifying resolve names
    // from this directory.
    inside here(names_tree::dir());
    if (!here.ok)
        return "cannot enter " + show(names_tree::dir());

    std::string trouble;
    outcome got = run_qualify(name, use, trouble);
    if (!trouble.empty())
        return "qualify(" + show(name) + ", " + use_name + ") threw " + trouble;
    if (got.error && got.error != 52 && got.error != 64 && got.error != 68)
        return "qualify(" + show(name) + ", " + use_name + ") raised " + std::to_string(got.error);
    outcome want = reference_qualify(name, use);
    if (got.error != want.error
        || (!got.error && (got.what != want.what || got.path != want.path || got.qualified != want.qualified)))
        return "qualify(" + show(name) + ", " + use_name + ") gave " + describe(got)
            + ", the rules give " + describe(want);
    // Devices and names whose directory does not resolve have no file path to test further.
    if (got.error || got.what != lexmill::qualified_name::file || got.qualified.empty())
        return "";
    if (std::string p = path_problem(got.qualified); !p.empty())
        return "qualify(" + show(name) + ", " + use_name + ") gave " + show(got.qualified) + ", which " + p;

    // A qualified name qualifies to itself (or is refused for its last
    // component, which a ".." may have brought to the end: blanks at its
    // edges, or wild cards).
    outcome again = run_qualify(got.qualified, lexmill::name_use::open, trouble);
    if (!trouble.empty())
        return "qualify(" + show(got.qualified) + ", open) threw " + trouble;
    // For "/" this is empty, and the root then counts as not refusable: it must qualify to itself.
    std::string_view last = std::string_view(got.qualified).substr(got.qualified.rfind('/') + 1);
    bool refusable = !last.empty() && (last.front() == ' ' || last.back() == ' '
                                       || last.find_first_of("*?") != std::string_view::npos);
    if (again.error ? !(again.error == 64 && refusable) : again.qualified != got.qualified)
        return "qualify(" + show(got.qualified) + ") of a qualified name gave " + describe(again);
    return "";
}

} // namespace lexfuzz
