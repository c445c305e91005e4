// File names: completion to the qualified name, and the names refused.
#include "files/channels.h"
#include "base/failure.h"
#include "files/names.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lexmill::nameuse;
using lexmill::qualifiedname;
using lexmill::qualify;

// The number qualify raises for a name, or 0.
int refusal(std::string_view name, nameuse use = nameuse::open)
{
    try {
        qualify(name, use);
    } catch (const lexmill::failure& f) {
        return f.number;
    }
    return 0;
}

TEST(names, refusednames)
{
    const struct {
        std::string name;
        int number;
    } cases[] = {
        {"", 52},
        {std::string("a\x01" "b"), 64},
        {"a\tb", 64},
        {"a\nb", 64},
        {"dir\x1f/file", 64},
        {std::string("a\0b", 3), 64},
        {"/..", 64},
        {"/a/../..", 64},
        {"/a/../../b", 64},
        {"/tmp/ ", 64},
        {"/tmp/   ", 64},
        {" ", 64},
        {"/tmp/ a", 64},
        {"/tmp/a ", 64},
        {"/tmp/a /", 64},
        {"/tmp/*.txt", 64},
        {"/tmp/a?", 64},
        {"*", 64},
        {"dir/x*/", 64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.name), c.number) << '"' << c.name << '"';
}

TEST(names, wildcardsareallowedinadirectoryandfordeleting)
{
    EXPECT_EQ(qualify("/tmp/d*r?/list.txt", nameuse::open).path, "/tmp/d*r?/list.txt");
    EXPECT_EQ(qualify("/tmp/*.txt", nameuse::remove).path, "/tmp/*.txt");
    EXPECT_EQ(qualify("/tmp/a?c", nameuse::remove).path, "/tmp/a?c");
    // The other rules hold for deleting too.
    EXPECT_EQ(refusal("", nameuse::remove), 52);
    EXPECT_EQ(refusal("/tmp/a ", nameuse::remove), 64);
    EXPECT_EQ(refusal("/..", nameuse::remove), 64);
}

// A test run in a fresh current directory, given back afterwards.
class inatempdir : public lxtest::tempdirtest {
protected:
    void SetUp() override
    {
        saved = open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(saved, 0);
        ASSERT_EQ(chdir(tmp.path().c_str()), 0);
        here = fs::canonical(tmp.path()).string();
    }
    void TearDown() override
    {
        EXPECT_EQ(fchdir(saved), 0);
        close(saved);
    }
    int saved = -1;
    std::string here;   // the real path of the current directory
};

// The kernel is given the name as written; the qualified name is the real
// path of the name's directory and the last component as written. A ".."
// after a symlink goes up from where the link points.
TEST_F(inatempdir, namesareresolvedbythekernel)
{
    fs::create_directories("real/deep");
    fs::create_directory("cwd");
    fs::create_symlink("../real/deep", "cwd/link");
    fs::create_symlink("real", "toreal");
    const struct {
        const char* name;
        std::string qualified;   // "" when the directory cannot be resolved
    } cases[] = {
        {"a.txt", here + "/a.txt"},
        {"./a.txt", here + "/a.txt"},
        {"cwd/link/../r1.txt", here + "/real/r1.txt"},
        {"cwd/link/../../cwd/x", here + "/cwd/x"},
        {"toreal/deep/f", here + "/real/deep/f"},
        {"cwd/link", here + "/cwd/link"},            // the last component is not resolved
        {"cwd/link/..", here + "/real"},             // unless it is dots
        {"cwd/link/.", here + "/real/deep"},
        {".", here},
        {"cwd/", here + "/cwd"},
        {"cwd//x", here + "/cwd/x"},
        {"/", "/"},
        {"//", "/"},
        {"missing/x", ""},
        {"missing/../x", ""},                        // the kernel finds no "missing"
        {"a.txt/x", here + "/a.txt/x"},              // nothing below a file can be opened
    };
    tmp.write("a.txt", "a");
    for (const auto& c : cases) {
        qualifiedname q = qualify(c.name, nameuse::open);
        EXPECT_EQ(q.what, qualifiedname::file) << c.name;
        EXPECT_EQ(q.path, c.name) << c.name;
        EXPECT_EQ(q.qualified, c.qualified) << c.name;
    }
    // The absolute form of a name qualifies to the same.
    EXPECT_EQ(qualify(here + "/cwd/link/../r1.txt", nameuse::open).qualified, here + "/real/r1.txt");
}

TEST_F(inatempdir, aboverootiscountedasthenameiswritten)
{
    std::string up;
    for (char c : here)
        if (c == '/')
            up += "../";
    EXPECT_EQ(qualify(up, nameuse::open).qualified, "/");
    EXPECT_EQ(refusal(up + ".."), 64);
    EXPECT_EQ(refusal(up + "../x"), 64);
    // Through a symlink the kernel would go elsewhere; the count is the
    // name's own.
    fs::create_symlink("/", "root");
    EXPECT_EQ(refusal("root/" + up), 0);
    EXPECT_EQ(refusal("root/" + up + "../.."), 64);
}

TEST(names, acurrentdirectorythatisgoneisunavailable)
{
    lxtest::tempdir tmp;
    std::string gone = (tmp / "gone").string();
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    int saved = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    int number = refusal("list.txt");
    int absolute = refusal("/tmp/list.txt");
    EXPECT_EQ(fchdir(saved), 0);
    close(saved);
    EXPECT_EQ(number, 68);
    EXPECT_EQ(absolute, 0);   // an absolute name needs no current directory
}

TEST(names, punctuationisordinaryandcaseiskept)
{
    for (std::string last : {"a\"b", "a+b", "a,b", "a:b", "a;b", "a<b", "a=b", "a>b", "a[b]", "a|b",
                             "MixedCase.TXT", "a b", ".hidden", "COM3:", "LPT1", "KYBD", "KYBD;",
                             "NUL.txt", "CONS", "nul.", "con2", "~!@#$%^&()-_{}'`"}) {
        qualifiedname q = qualify("/tmp/" + last, nameuse::open);
        EXPECT_EQ(q.what, qualifiedname::file) << last;
        EXPECT_EQ(q.path, "/tmp/" + last);
    }
}

TEST(names, lengthlimits)
{
    std::string c255(255, 'n'), c256(256, 'n');
    EXPECT_EQ(qualify("/tmp/" + c255, nameuse::open).path, "/tmp/" + c255);
    EXPECT_EQ(refusal("/tmp/" + c256), 64);
    EXPECT_EQ(refusal("/" + c256 + "/x"), 64);
    EXPECT_EQ(refusal("/" + c256 + "/.."), 64);

    // PATH_MAX counts the terminating NUL: the longest path has one byte less.
    std::string longest;
    while (longest.size() + 1 + 200 < PATH_MAX - 1)
        longest += "/" + std::string(200, 'd');
    longest += "/" + std::string(PATH_MAX - 1 - longest.size() - 1, 'f');
    ASSERT_EQ(longest.size(), std::size_t(PATH_MAX - 1));
    EXPECT_EQ(qualify(longest, nameuse::open).path, longest);
    EXPECT_EQ(refusal(longest + "g"), 64);
    EXPECT_EQ(refusal(longest + "/gg"), 64);
    // The kernel is given the name as written, so its length counts, not
    // that of what it resolves to.
    std::string detour;
    while (detour.size() <= PATH_MAX)
        detour += "/" + c255 + "/..";
    EXPECT_EQ(refusal(detour + "/x"), 64);
}

// Devices are names of devices only in the output name.
TEST(names, devices)
{
    for (const char* name : {"NUL", "nul", "Nul", "nUL"}) {
        qualifiedname q = qualify(name, nameuse::output);
        EXPECT_EQ(q.what, qualifiedname::nulldevice) << name;
        EXPECT_EQ(q.path, "/dev/null") << name;
    }
    for (const char* name : {"CON", "con", "Con"}) {
        qualifiedname q = qualify(name, nameuse::output);
        EXPECT_EQ(q.what, qualifiedname::terminal) << name;
        EXPECT_EQ(q.path, "/dev/tty") << name;
    }
    // Only as the whole name.
    EXPECT_EQ(qualify("/tmp/NUL", nameuse::output).what, qualifiedname::file);
    EXPECT_EQ(qualify("/tmp/con", nameuse::output).what, qualifiedname::file);
    // Any other name, and any name to open or delete, is a file.
    for (const char* name : {"NUL", "con", "LPT1:", "kybd:", "PIPE:x"})
        for (nameuse use : {nameuse::open, nameuse::remove}) {
            qualifiedname q = qualify(name, use);
            EXPECT_EQ(q.what, qualifiedname::file) << name;
            EXPECT_EQ(q.path, name);
        }
}

TEST(names, deviceswithoutadriverareunavailable)
{
    for (const char* name : {"KYBD:", "SCRN:", "CONS:", "COM1:", "COM2:", "LPT1:", "LPT2:", "LPT3:",
                             "PIPE:", "kybd:", "Scrn:", "pIpE:", "lpt1:x", "COM1:/tmp/a"}) {
        qualifiedname q = qualify(name, nameuse::output);
        EXPECT_EQ(q.what, qualifiedname::nodriver) << name;
        lexmill::channels ch;
        int number = 0;
        try {
            ch.open(name, 1, lexmill::chanmode::output);
        } catch (const lexmill::failure& f) {
            number = f.number;
        }
        EXPECT_EQ(number, 68) << name;
        EXPECT_FALSE(ch.isopen(1));
    }
}

} // namespace
