// File names: completion to the qualified name, and the names refused.
#include "gather/channels.h"
#include "gather/errors.h"
#include "gather/names.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

std::string cwd()
{
    char buf[PATH_MAX];
    EXPECT_NE(getcwd(buf, sizeof buf), nullptr);
    return buf;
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

TEST(names, dotsareresolvedlexically)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"/", "/"},
        {"/a/b", "/a/b"},
        {"/a/./b", "/a/b"},
        {"/a/../b", "/b"},
        {"/a/b/..", "/a"},
        {"/a/b/../../c", "/c"},
        {"/a//b/", "/a/b"},
        {"/a/b/.", "/a/b"},
        {"/..x/.y", "/..x/.y"},
        // The components need not exist: nothing is looked up.
        {"/no/such/dir/../file", "/no/such/file"},
        {"/dir /x", "/dir /x"},
    };
    for (const auto& c : cases) {
        qualifiedname q = qualify(c.name, nameuse::open);
        EXPECT_EQ(q.what, qualifiedname::file) << c.name;
        EXPECT_EQ(q.path, c.path) << c.name;
    }
}

TEST(names, arelativenameisqualifiedwiththecurrentdirectory)
{
    std::string here = cwd();
    std::string parent = here.substr(0, here.rfind('/'));
    if (parent.empty())
        parent = "/";
    EXPECT_EQ(qualify("list.txt", nameuse::open).path, here + "/list.txt");
    EXPECT_EQ(qualify("./sub/../list.txt", nameuse::open).path, here + "/list.txt");
    EXPECT_EQ(qualify(".", nameuse::open).path, here);
    EXPECT_EQ(qualify("..", nameuse::open).path, parent);
    // Enough ".." to climb above the root.
    std::string up;
    for (char c : here)
        if (c == '/')
            up += "../";
    EXPECT_EQ(qualify(up, nameuse::open).path, "/");
    EXPECT_EQ(refusal(up + ".."), 64);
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
    // A long name that resolves to a short path is fine.
    std::string detour;
    while (detour.size() <= PATH_MAX)
        detour += "/" + c255 + "/..";
    EXPECT_EQ(qualify(detour + "/x", nameuse::open).path, "/x");
}

TEST(names, devices)
{
    for (const char* name : {"NUL", "nul", "Nul", "nUL"}) {
        qualifiedname q = qualify(name, nameuse::open);
        EXPECT_EQ(q.what, qualifiedname::nulldevice) << name;
        EXPECT_EQ(q.path, "/dev/null") << name;
    }
    for (const char* name : {"CON", "con", "Con"}) {
        qualifiedname q = qualify(name, nameuse::open);
        EXPECT_EQ(q.what, qualifiedname::terminal) << name;
        EXPECT_EQ(q.path, "/dev/tty") << name;
    }
    // Only as the whole name.
    EXPECT_EQ(qualify("/tmp/NUL", nameuse::open).what, qualifiedname::file);
    EXPECT_EQ(qualify("/tmp/con", nameuse::open).what, qualifiedname::file);
}

TEST(names, deviceswithoutadriverareunavailable)
{
    for (const char* name : {"KYBD:", "SCRN:", "CONS:", "COM1:", "COM2:", "LPT1:", "LPT2:", "LPT3:",
                             "PIPE:", "kybd:", "Scrn:", "pIpE:", "lpt1:x", "COM1:/tmp/a"}) {
        qualifiedname q = qualify(name, nameuse::open);
        EXPECT_EQ(q.what, qualifiedname::nodriver) << name;
        lexmill::channels ch;
        for (auto mode : {lexmill::chanmode::input, lexmill::chanmode::output, lexmill::chanmode::bytes}) {
            int number = 0;
            try {
                ch.open(name, 1, mode);
            } catch (const lexmill::failure& f) {
                number = f.number;
            }
            EXPECT_EQ(number, 68) << name << " mode " << int(mode);
            EXPECT_FALSE(ch.isopen(1));
        }
    }
}

} // namespace
