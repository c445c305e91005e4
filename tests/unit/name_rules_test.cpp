// File names: completion to the qualified name, and the names refused.
#include "base/failure.h"
#include "files/channels.h"
#include "files/names.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lexmill::name_use;
using lexmill::qualified_name;
using lexmill::qualify;

// The number qualify raises for a name, or 0.
int refusal(std::string_view name, name_use use = name_use::open)
{
    try {
        qualify(name, use);
    } catch (const lexmill::failure& f) {
        return f.number;
    }
    return 0;
}

TEST(names, refused_names)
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

TEST(names, wild_cards_are_allowed_in_a_directory)
{
    EXPECT_EQ(qualify("/tmp/d*r?/list.txt", name_use::open).path, "/tmp/d*r?/list.txt");
}

// A test run in a fresh current directory, given back afterwards.
class in_a_temp_dir : public lxtest::temp_dir_test {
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
TEST_F(in_a_temp_dir, names_are_resolved_by_the_kernel)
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
        qualified_name q = qualify(c.name, name_use::open);
        EXPECT_EQ(q.what, qualified_name::file) << c.name;
        EXPECT_EQ(q.path, c.name) << c.name;
        EXPECT_EQ(q.qualified, c.qualified) << c.name;
    }
    // The absolute form of a name qualifies to the same.
    EXPECT_EQ(qualify(here + "/cwd/link/../r1.txt", name_use::open).qualified, here + "/real/r1.txt");
}

TEST_F(in_a_temp_dir, above_root_is_counted_as_the_name_is_written)
{
    std::string up;
    for (char c : here)
        if (c == '/')
            up += "../";
    EXPECT_EQ(qualify(up, name_use::open).qualified, "/");
    EXPECT_EQ(refusal(up + ".."), 64);
    EXPECT_EQ(refusal(up + "../x"), 64);
    // Through a symlink the kernel would go elsewhere; the count is the
    // name's own.
    fs::create_symlink("/", "root");
    EXPECT_EQ(refusal("root/" + up), 0);
    EXPECT_EQ(refusal("root/" + up + "../.."), 64);
}

// The handles this process has open.
int open_handles()
{
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
        n += e.path().filename() != "." ? 1 : 0;
    return n;
}

// The names of a listing, resolved with their directory looked up once and
// each opened at once, come out as each resolved on its own does: the same
// refusal, file, kind and qualified name. A name whose last component is
// no symlink is known as none; what can be read is held open (a FIFO
// without waiting for its writer), and every handle is closed with the
// names.
TEST_F(in_a_temp_dir, a_listings_names_are_resolved_as_each_alone)
{
    fs::create_directories("real/deep");
    fs::create_directory("cwd");
    fs::create_symlink("../real/deep", "cwd/link");
    fs::create_symlink("a.txt", "ln.txt");
    fs::create_symlink("gone", "dangling");
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    tmp.write("a.txt", "a");
    tmp.write("real/deep/f", "f");
    tmp.write("real/r1.txt", "r");
    std::string up = "../" + fs::path(here).filename().string();
    const struct {
        std::string name;
        bool held;   // opened when resolved
        bool link;   // may be a symlink
    } cases[] = {
        {"a.txt", true, false},
        {"ln.txt", true, true},
        {"fifo", true, false},
        {"dangling", false, true},
        {"missing.txt", false, true},
        {"real/deep", true, false},          // a directory: its open says what it is
        {"./a.txt", true, false},
        {"cwd/link/../r1.txt", true, false}, // the directory part after a symlink, by the kernel
        {"cwd/link/f", true, false},
        {"cwd/link/..", false, true},        // dots last: resolved whole
        {"cwd/", false, true},
        {"a.txt/x", false, true},
        {"missing/x", false, true},
        {up + "/a.txt", true, false},
        {"cwd/link/f", true, false},         // a directory part seen before
        {"a\tb", false, true},              // refused
    };
    int before = open_handles();
    {
        lexmill::listed_names listed;
        std::vector<lexmill::resolved_name> kept;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            lexmill::resolved_name got = listed.resolve(c.name);
            lexmill::resolved_name alone = lexmill::resolve(c.name, name_use::open);
            EXPECT_EQ(got.refused.has_value(), alone.refused.has_value());
            if (got.refused && alone.refused) {
                EXPECT_EQ(got.refused->number, alone.refused->number);
            }
            EXPECT_EQ(got.path, alone.path);
            EXPECT_EQ(got.qualified, alone.qualified);
            EXPECT_EQ(got.reached, alone.reached);
            EXPECT_TRUE(got.id == alone.id);
            EXPECT_EQ(got.type, alone.type);
            EXPECT_EQ(got.opened.held(), c.held);
            EXPECT_EQ(got.link, c.link);
            if (got.opened.held()) {
                const struct stat& st = got.opened.status();
                EXPECT_TRUE(got.id == (lexmill::file_id{st.st_dev, st.st_ino}));
            }
            kept.push_back(std::move(got));
        }
    }
    EXPECT_EQ(open_handles(), before);
}

TEST(names, a_current_directory_that_is_gone_is_unavailable)
{
    lxtest::temp_dir tmp;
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

TEST(names, punctuation_is_ordinary_and_case_is_kept)
{
    for (std::string last : {"a\"b", "a+b", "a,b", "a:b", "a;b", "a<b", "a=b", "a>b", "a[b]", "a|b",
                             "MixedCase.TXT", "a b", ".hidden", "COM3:", "LPT1", "KYBD", "KYBD;",
                             "NUL.txt", "CONS", "nul.", "con2", "~!@#$%^&()-_{}'`"}) {
        qualified_name q = qualify("/tmp/" + last, name_use::open);
        EXPECT_EQ(q.what, qualified_name::file) << last;
        EXPECT_EQ(q.path, "/tmp/" + last);
    }
}

TEST(names, length_limits)
{
    std::string c255(255, 'n'), c256(256, 'n');
    EXPECT_EQ(qualify("/tmp/" + c255, name_use::open).path, "/tmp/" + c255);
    EXPECT_EQ(refusal("/tmp/" + c256), 64);
    EXPECT_EQ(refusal("/" + c256 + "/x"), 64);
    EXPECT_EQ(refusal("/" + c256 + "/.."), 64);

    // PATH_MAX counts the terminating NUL: the longest path has one byte less.
    std::string longest;
    while (longest.size() + 1 + 200 < PATH_MAX - 1)
        longest += "/" + std::string(200, 'd');
    longest += "/" + std::string(PATH_MAX - 1 - longest.size() - 1, 'f');
    ASSERT_EQ(longest.size(), std::size_t(PATH_MAX - 1));
    EXPECT_EQ(qualify(longest, name_use::open).path, longest);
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
        qualified_name q = qualify(name, name_use::output);
        EXPECT_EQ(q.what, qualified_name::null_device) << name;
        EXPECT_EQ(q.path, "/dev/null") << name;
    }
    for (const char* name : {"CON", "con", "Con"}) {
        qualified_name q = qualify(name, name_use::output);
        EXPECT_EQ(q.what, qualified_name::terminal) << name;
        EXPECT_EQ(q.path, "/dev/tty") << name;
    }
    // Only as the whole name.
    EXPECT_EQ(qualify("/tmp/NUL", name_use::output).what, qualified_name::file);
    EXPECT_EQ(qualify("/tmp/con", name_use::output).what, qualified_name::file);
    // Any other name, and any name to open, is a file.
    for (const char* name : {"NUL", "con", "LPT1:", "kybd:", "PIPE:x"}) {
        qualified_name q = qualify(name, name_use::open);
        EXPECT_EQ(q.what, qualified_name::file) << name;
        EXPECT_EQ(q.path, name);
    }
}

TEST(names, devices_without_a_driver_are_unavailable)
{
    for (const char* name : {"KYBD:", "SCRN:", "CONS:", "COM1:", "COM2:", "LPT1:", "LPT2:", "LPT3:",
                             "PIPE:", "kybd:", "Scrn:", "pIpE:", "lpt1:x", "COM1:/tmp/a"}) {
        qualified_name q = qualify(name, name_use::output);
        EXPECT_EQ(q.what, qualified_name::no_driver) << name;
        lexmill::channels ch;
        int number = 0;
        try {
            ch.open(lexmill::resolve(name, name_use::output), 1, lexmill::channel_mode::output);
        } catch (const lexmill::failure& f) {
            number = f.number;
        }
        EXPECT_EQ(number, 68) << name;
    }
}

} // namespace
