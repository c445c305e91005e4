// Channels against real files: numbers, the three modes, the line rules of
// line-text input, the whole blocks of output, byte access, deleting, a
// file-size limit, devices and FIFOs, and the ending that closes them all.
#include "files/channels.h"
#include "base/failure.h"
#include "base/signals.h"
#include "app/trap.h"
#include "support/console.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <source_location>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lexmill::chanmode;
using lexmill::channels;

// The number f raises, or 0 when it returns.
template <class F>
int raised(F&& f)
{
    // Only lexmill::failure becomes a number. Any other exception passes through to the caller, so
    // it cannot be mistaken for an expected failure.
    try {
        f();
    } catch (const lexmill::failure& e) {
        return e.number;
    }
    return 0;
}

// Runs body in a forked child (for resource limits, another user, signal
// settings) and returns what it returned: empty when all was as expected,
// otherwise what went wrong; "skip: ..." when the child could not set up.
std::string inchild(const std::function<std::string()>& body)
{
    // The child works on a copy of the memory, so nothing the body changes in captured variables
    // reaches the parent. The pipe carries the one result back, as text.
    int p[2];
    if (pipe(p) != 0)
        return "pipe failed";
    // Empties the stdio buffers before the fork, so that the child does not inherit pending output
    // it could print a second time.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        close(p[0]);
        std::string r;
        // No exception may leave this block: it would unwind into the child's copy of the test
        // runner, and two processes would go on running the tests.
        try {
            r = body();
        } catch (const lexmill::failure& f) {
            r = "raised " + std::to_string(f.number);
        } catch (const std::exception& e) {
            r = std::string("exception: ") + e.what();
        } catch (...) {
            r = "exception";
        }
        (void)!write(p[1], r.data(), r.size());
        // Leaves without destructors of static objects, exit handlers or a stdio flush, all of
        // which belong to the parent.
        _exit(0);
    }
    // The parent must give up its own write end, or the read below would never see the end of the
    // pipe.
    close(p[1]);
    std::string r;
    char buf[4096];
    for (;;) {
        // Reads to the end before waiting for the child. The other way round, a child with more
        // text than the pipe holds would block in its write while the parent waited for it.
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n > 0)
            r.append(buf, std::size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Added even to an empty result, so a child that crashed or was killed cannot pass for one
    // where all was as expected.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        r += " (the child ended abnormally)";
    return r;
}

std::uintmax_t sizeondisk(const fs::path& p)
{
    // Asks the file system by name, so bytes still held in a channel's buffer do not count.
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return std::uintmax_t(st.st_size);
}

// Record i of a long output: lengths from 0 to 299 bytes.
std::string record(int i)
{
    // Step 37 shares no factor with 300, so 300 records in a row take every length once. Record 0
    // is empty, record 1 is 37 times 'b', and record 9 is 33 times 'j' (333 % 300).
    return std::string(std::size_t(i * 37 % 300), char('a' + i % 26));
}

std::vector<std::string> readall(channels& ch, int number)
{
    // Tests for the end before each read, since a read at the end raises 62. Afterwards the
    // channel is still open and stands at its end.
    std::vector<std::string> lines;
    while (!ch.atend(number))
        lines.push_back(ch.readline(number));
    return lines;
}

// Each test gets its own channels object. As a member of the derived class it is destroyed before
// the tmp of the base.
class channelstest : public lxtest::tempdirtest {
protected:
    std::string at(const std::string& rel) const { return (tmp / rel).string(); }
    channels ch;
};

TEST_F(channelstest, channelnumbers)
{
    tmp.write("a.txt", "a\r");
    // 0 and 256 lie just outside the valid numbers, 1 to 255, whose two ends are opened next.
    for (int bad : {0, 256, -1, 1000})
        EXPECT_EQ(raised([&] { ch.open(at("a.txt"), bad, chanmode::input); }), 52) << bad;
    ch.open(at("a.txt"), 1, chanmode::input);
    ch.open(at("a.txt"), 255, chanmode::input);
    EXPECT_TRUE(ch.isopen(1));
    EXPECT_TRUE(ch.isopen(255));
    EXPECT_EQ(ch.openchannels(), 2u);
    // An open number again, whatever the file and the mode.
    EXPECT_EQ(raised([&] { ch.open(at("a.txt"), 1, chanmode::input); }), 55);
    EXPECT_EQ(raised([&] { ch.open(at("b.txt"), 255, chanmode::bytes); }), 55);
    EXPECT_EQ(ch.readline(1), "a");   // the channel is untouched
    // A number that is not open.
    char b;
    EXPECT_EQ(raised([&] { ch.atend(7); }), 52);
    EXPECT_EQ(raised([&] { ch.readline(7); }), 52);
    EXPECT_EQ(raised([&] { ch.readbytes(7, &b, 1); }), 52);
    EXPECT_EQ(raised([&] { ch.writeline(7, "x"); }), 52);
    // Number 0 gets the same error from a read as a valid number that is not open.
    EXPECT_EQ(raised([&] { ch.readline(0); }), 52);
    ch.close({1, 7, 0, 300});   // not open: passed over
    EXPECT_FALSE(ch.isopen(1));
    EXPECT_TRUE(ch.isopen(255));
    ch.closeall();
    EXPECT_EQ(ch.openchannels(), 0u);
    ch.open(at("a.txt"), 1, chanmode::input);   // free again
}

TEST_F(channelstest, outputcreatesorreplacesthefile)
{
    ch.open(at("new.txt"), 1, chanmode::output);
    EXPECT_TRUE(fs::exists(tmp / "new.txt"));
    ch.writeline(1, "one");
    ch.writeline(1, "");
    // The length is given because the literal would otherwise end at the NUL. Output writes the
    // NUL as it is, while line input drops it. The total is 5 + 2 + 5 = 12 bytes.
    ch.writeline(1, std::string("t\0o", 3));
    ch.close({1});
    EXPECT_EQ(tmp.read("new.txt"), std::string("one\r\n\r\nt\0o\r\n", 12));

    // 5000 old bytes against 5 new ones: the close has to cut the file to what was written, or the
    // x's would follow the new line.
    tmp.write("old.txt", std::string(5000, 'x'));
    ch.open(at("old.txt"), 2, chanmode::output);
    ch.writeline(2, "new");
    ch.close({2});
    EXPECT_EQ(tmp.read("old.txt"), "new\r\n");

    // Nothing written: the old contents stay until the close cuts them.
    tmp.write("kept.txt", std::string(777, 'k'));
    ch.open(at("kept.txt"), 3, chanmode::output);
    EXPECT_EQ(sizeondisk(tmp / "kept.txt"), 777u);
    ch.close({3});
    EXPECT_EQ(tmp.read("kept.txt"), "");

    // A file that did not exist and gets no record is still there afterwards, empty, and closeall
    // ends it just as close does.
    ch.open(at("empty.txt"), 4, chanmode::output);
    ch.closeall();
    EXPECT_EQ(tmp.read("empty.txt"), "");
}

TEST_F(channelstest, outputgrowsinwholeblocks)
{
    // An existing longer file whose size is no multiple of 512.
    tmp.write("out.txt", std::string(3 * channels::outputbuffer + 7, 'o'));
    ch.open(at("out.txt"), 1, chanmode::output);
    std::string expected;
    int i = 0;
    // Stops about half a buffer past the second full one, so that two buffers have been handed
    // over and a part is still pending at the checks below.
    while (expected.size() < 2 * channels::outputbuffer + channels::outputbuffer / 2) {
        std::string r = record(i++);
        ch.writeline(1, r);
        expected += r + "\r\n";
        // Looks at the size only after every 97th record, while the writing goes on.
        if (i % 97 == 0) {
            auto size = sizeondisk(tmp / "out.txt");
            // Until the first blocks arrive the file keeps its old length. From then on the size
            // must be a multiple of 512, never the middle of a block.
            ASSERT_TRUE(size % 512 == 0 || size == 3 * channels::outputbuffer + 7)
                << "after " << expected.size() << " bytes: " << size;
            ASSERT_LE(size, std::max<std::uintmax_t>(expected.size(), 3 * channels::outputbuffer + 7));
        }
    }
    // Two buffers were handed over: the first one is on disk by now.
    auto size = sizeondisk(tmp / "out.txt");
    EXPECT_GE(size, channels::outputbuffer);
    // The old length is three buffers and 7 bytes, no multiple of 512, so this also shows that the
    // old tail is gone before the close.
    EXPECT_EQ(size % 512, 0u) << size;
    EXPECT_LE(size, expected.size());
    // (The blocks may still be growing while the file is read.)
    std::string sofar = tmp.read("out.txt");
    // The size was taken before the contents were read, so the contents may be longer by now but
    // not shorter. Whatever is there must be the beginning of the expected text.
    EXPECT_GE(sofar.size(), size);
    EXPECT_TRUE(sofar == expected.substr(0, sofar.size()));
    // The close writes the last part, which need not fill a block, so from here on the file has
    // its exact length.
    ch.close({1});
    EXPECT_EQ(tmp.read("out.txt"), expected);
}

TEST_F(channelstest, areadonlyoutputisrefusedandkept)
{
    tmp.write("ro.txt", "keep me\r\n");
    fs::permissions(tmp / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The child may run as another user, who must be able to pass through this directory.
    // Otherwise the open would fail because of the path and not because of the file's mode.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                    | fs::perms::others_read | fs::perms::others_exec);
    std::string path = at("ro.txt");
    std::string r = inchild([&]() -> std::string {
        // The order matters: groups first, then the group id, and the user id last, because after
        // setuid the process may no longer change the others. The change cannot be undone, hence
        // the child.
        if (geteuid() == 0) {
            // Root ignores the file modes: go on as nobody.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                return "skip: cannot become nobody (65534)";
        }
        // If the mode does not keep this user from writing, a refusal cannot be expected and the
        // test has nothing to show.
        if (access(path.c_str(), W_OK) == 0)
            return "skip: the file is writable all the same";
        channels c;
        int number = raised([&] { c.open(path, 1, chanmode::output); });
        if (number != 75)
            return "opened with " + std::to_string(number);
        if (c.isopen(1))
            return "left open";
        return "";
    });
    // The rfind from position 0 asks whether the text starts with "skip: ", and substr(6) takes
    // that prefix off. The skip has to happen here, since the child's test results do not reach
    // the parent.
    if (r.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << r.substr(6);
    EXPECT_EQ(r, "");
    // The refusal must come before anything is cut or written.
    EXPECT_EQ(tmp.read("ro.txt"), "keep me\r\n");
}

// The failure f raises (number 0 when it returns).
template <class F>
lexmill::failure failureof(F&& f)
{
    // Works like raised, but hands back the whole failure, so that the name and the errno can be
    // checked too.
    try {
        f();
    } catch (const lexmill::failure& e) {
        return e;
    }
    return {0, std::source_location::current()};
}

// Each failure names the file as it was given and keeps the host's errno.
TEST_F(channelstest, missingfilesdirectoriesandpaths)
{
    tmp.write("file.txt", "f\r");
    fs::create_directory(tmp / "dir");
    // The number depends on more than the errno: ENOENT is 53 when only the file is missing but 76
    // when its directory is. A plain file in the place of a directory is 76 as well, with ENOTDIR.
    const struct {
        const char* name;
        chanmode mode;
        int number;
        int err;
    } cases[] = {
        {"dir", chanmode::output, 75, EISDIR},
        {"dir", chanmode::bytes, 75, EISDIR},
        {"dir", chanmode::input, 75, EISDIR},
        {"missing.txt", chanmode::input, 53, ENOENT},
        {"nodir/out.txt", chanmode::output, 76, ENOENT},
        {"nodir/d.txt", chanmode::bytes, 76, ENOENT},
        {"nodir/in.txt", chanmode::input, 76, ENOENT},
        {"file.txt/out.txt", chanmode::output, 76, ENOTDIR},
        {"file.txt/in.txt", chanmode::input, 76, ENOTDIR},
        {"loop", chanmode::input, 64, ELOOP},
        {"loop", chanmode::output, 64, ELOOP},
        {"loop", chanmode::bytes, 64, ELOOP},
        {"wild*.txt", chanmode::output, 64, 0},   // refused by the name rules: no host call
    };
    // A link to itself can never be resolved, so the host answers ELOOP in every mode.
    fs::create_symlink(tmp / "loop", tmp / "loop");
    // All cases use channel 1, which works only because a failed open leaves the number free, as
    // the last check in the loop confirms.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(int(c.mode)));
        lexmill::failure f = failureof([&] { ch.open(at(c.name), 1, c.mode); });
        EXPECT_EQ(f.number, c.number);
        EXPECT_EQ(f.err, c.err) << std::strerror(f.err);
        EXPECT_EQ(f.name, at(c.name));
        EXPECT_FALSE(ch.isopen(1));
    }
    // A name held open, and a delete that finds nothing.
    ch.open(at("file.txt"), 1, chanmode::input);
    // The clash is found among the open channels, and the failure still carries the name of the
    // second open.
    lexmill::failure f = failureof([&] { ch.open(at("file.txt"), 2, chanmode::output); });
    EXPECT_EQ(f.number, 55);
    EXPECT_EQ(f.name, at("file.txt"));
    ch.close({1});
    f = failureof([&] { ch.remove(at("gone.txt")); });
    EXPECT_EQ(f.number, 53);
    EXPECT_EQ(f.name, at("gone.txt"));
    // A failed open must not have created the missing directory, nor changed what was there.
    EXPECT_FALSE(fs::exists(tmp / "nodir"));
    EXPECT_TRUE(fs::is_directory(tmp / "dir"));
    EXPECT_EQ(tmp.read("file.txt"), "f\r");
}

TEST_F(channelstest, outofhandles)
{
    tmp.write("in.txt", "line\r");
    tmp.write("out.txt", "old");
    std::string in = at("in.txt"), out = at("out.txt"), missing = at("missing.txt");
    std::string r = inchild([&]() -> std::string {
        // The limit holds for the child alone. The hard limit is lowered too, and an ordinary
        // process could not raise it again.
        rlimit rl{32, 32};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return "skip: setrlimit failed";
        // Fills every free descriptor up to the limit. The pipe to the parent was opened before,
        // so the result still gets through.
        while (dup(STDERR_FILENO) >= 0) {
        }
        // The loop must have ended because the descriptors ran out. After any other error the
        // opens below might succeed.
        if (errno != EMFILE)
            return "skip: could not use up the handles";
        // One and the same host condition gives a number that depends on the mode: 53 for input,
        // 67 for output, whether the file exists or not, and 75 for bytes.
        const struct {
            const std::string& name;
            chanmode mode;
            int number;
        } cases[] = {
            {in, chanmode::input, 53},
            {out, chanmode::output, 67},
            {missing, chanmode::output, 67},
            {in, chanmode::bytes, 75},
        };
        // Collects all the mismatches in one text, because a gtest check made in the child would
        // not count in the parent.
        std::string wrong;
        channels c;
        for (const auto& k : cases) {
            int number = raised([&] { c.open(k.name, 1, k.mode); });
            if (number != k.number)
                wrong += k.name + " mode " + std::to_string(int(k.mode)) + ": " + std::to_string(number) + "\n";
        }
        return wrong;
    });
    if (r.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << r.substr(6);
    EXPECT_EQ(r, "");
    // An output open that fails for want of a handle neither cuts an existing file nor creates a
    // missing one.
    EXPECT_EQ(tmp.read("out.txt"), "old");
    EXPECT_FALSE(fs::exists(tmp / "missing.txt"));
}

TEST_F(channelstest, theoutputnevertakesafilethatachannelholds)
{
    tmp.write("list.txt", "a.txt\r\nb.txt\r\n");
    tmp.write("dict.txt", "words");
    // The directory must exist, or the host could not resolve sub/../list.txt below.
    fs::create_directory(tmp / "sub");
    fs::create_symlink(tmp / "list.txt", tmp / "link.txt");
    fs::create_hard_link(tmp / "list.txt", tmp / "hard.txt");
    ch.open(at("list.txt"), 1, chanmode::input);
    ch.open(at("dict.txt"), 2, chanmode::bytes);
    // The clash has to be seen through letter case, extra path parts, a symbolic link and a hard
    // link. Comparing the texts of the names would not find the last two.
    for (std::string name : {at("list.txt"), at("LIST.TXT"), at("List.txt"), at("./list.txt"),
                             at("sub/../list.txt"), at("link.txt"), at("hard.txt"), at("DICT.TXT"),
                             at("dict.txt")}) {
        EXPECT_EQ(raised([&] { ch.open(name, 3, chanmode::output); }), 55) << name;
        EXPECT_FALSE(ch.isopen(3));
    }
    // The refusal comes before the file is created. On a host that tells cases apart, a late check
    // would leave an empty LIST.TXT behind.
    EXPECT_FALSE(fs::exists(tmp / "LIST.TXT"));
    EXPECT_EQ(tmp.read("list.txt"), "a.txt\r\nb.txt\r\n");
    EXPECT_EQ(tmp.read("dict.txt"), "words");
    // The refused opens have not moved the position of channel 1: it still reads from the first
    // line.
    EXPECT_EQ(readall(ch, 1), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Another file is fine.
    ch.open(at("out.txt"), 3, chanmode::output);
}

TEST_F(channelstest, twoinputchannelsononefilereadontheirown)
{
    tmp.write("list.txt", "one\rtwo\rthree\r");
    ch.open(at("list.txt"), 1, chanmode::input);
    ch.open(at("list.txt"), 2, chanmode::input);
    // The reads are interleaved: channel 2 runs to its end while channel 1 stays behind its first
    // line and then goes on with the second.
    EXPECT_EQ(ch.readline(1), "one");
    EXPECT_EQ(ch.readline(2), "one");
    EXPECT_EQ(ch.readline(2), "two");
    EXPECT_EQ(ch.readline(2), "three");
    EXPECT_TRUE(ch.atend(2));
    EXPECT_FALSE(ch.atend(1));
    EXPECT_EQ(ch.readline(1), "two");
    EXPECT_EQ(ch.readline(1), "three");
    EXPECT_TRUE(ch.atend(1));
}

TEST_F(channelstest, thelinerulesoflinetextinput)
{
    // The buffer size places bytes at a seam: after b - 1 x's, a CR is the last byte of the first
    // buffer and its LF the first byte of the next. The rules must hold there as they do inside a
    // buffer.
    const std::size_t b = channels::inputbuffer;
    // A CR ends a line and takes one LF directly after it along. Any other LF is text and makes a
    // CR directly after it text too. So "a\n\rb\r" is one line, while "a\r\n\rb\r" is three,
    // because its LF already belongs to the first CR.
    const struct {
        const char* name;
        // Bytes with a NUL inside are given with their length, since the literal alone would end
        // at the first NUL.
        std::string bytes;
        // Bytes after the last CR form a line of their own, but a CR at the very end does not open
        // another, empty one. A Ctrl-Z ends the file wherever it stands: "one\rtw\x1Ao\rthree\r"
        // gives "one" and "tw".
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"cr", "one\rtwo\r", {"one", "two"}},
        {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
        {"lfstaysinside", "a\nb\nc\r", {"a\nb\nc"}},
        {"lfonly", "a\nb\n", {"a\nb\n"}},
        {"crafterlf", "a\n\rb\r", {"a\n\rb"}},
        {"crlfcr", "a\r\n\rb\r", {"a", "", "b"}},
        {"crcr", "\r\r", {"", ""}},
        {"crcrlf", "a\r\r\n", {"a", ""}},
        {"lfafterlf", "a\r\n\n", {"a", "\n"}},
        {"nuldropped", std::string("a\0b\0\r\0c\r", 8), {"ab", "c"}},
        {"nulonly", std::string("\0\0\r", 3), {""}},
        {"nulbetweenlfandcr", std::string("a\n\0\rb\r", 6), {"a\n\rb"}},
        // A NUL is a byte to the end test and after a CR: only the line
        // being read drops it.
        {"nulaftercrlf", std::string("a\r\n\0", 4), {"a", ""}},
        {"nulbetweencrandlf", std::string("a\r\0\nb\r", 6), {"a", "\nb"}},
        {"nocrattheend", "one\rtwo", {"one", "two"}},
        {"ctrlz", "one\rtw\x1Ao\rthree\r", {"one", "tw"}},
        {"ctrlzafteraline", "one\r\n\x1Atwo\r", {"one"}},
        {"ctrlzfirst", "\x1A" "one\r", {}},
        {"ctrlzafterlf", "a\n\x1A\rb", {"a\n"}},
        {"crlfacrossbuffers", std::string(b - 1, 'x') + "\r\ny\r", {std::string(b - 1, 'x'), "y"}},
        {"crattheendofabuffer", std::string(b - 1, 'x') + "\rz", {std::string(b - 1, 'x'), "z"}},
        {"crafterlfacrossbuffers", std::string(b - 1, 'x') + "\n\rz\r", {std::string(b - 1, 'x') + "\n\rz"}},
        {"ctrlzstartsabuffer", std::string(b, 'x') + "\x1Az\r", {std::string(b, 'x')}},
        {"longerthanthebuffer", std::string(b + b / 2, 'l') + "\r\ns", {std::string(b + b / 2, 'l'), "s"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a file of its own, while channel 1 is closed and used again.
        std::string name = "in" + std::to_string(++n) + ".txt";
        tmp.write(name, c.bytes);
        ch.open(at(name), 1, chanmode::input);
        EXPECT_EQ(readall(ch, 1), c.lines);
        // The end is for good, even when bytes follow a Ctrl-Z.
        EXPECT_TRUE(ch.atend(1));
        EXPECT_EQ(raised([&] { ch.readline(1); }), 62);
        EXPECT_TRUE(ch.atend(1));
        ch.close({1});
    }
}

TEST_F(channelstest, readingpasttheendwithoutanendtest)
{
    for (std::string bytes : {"", "\x1A", "one\r", "one\r\n", "one", "one\r\x1Atwo\r"}) {
        tmp.write("in.txt", bytes);
        ch.open(at("in.txt"), 1, chanmode::input);
        // The inputs that are empty or begin with a Ctrl-Z have no line at all, so there the very
        // first read must fail.
        if (!bytes.empty() && bytes[0] != '\x1A') {
            EXPECT_EQ(ch.readline(1), "one");
        }
        // readline finds the end by itself: no call of atend came before it on this channel.
        EXPECT_EQ(raised([&] { ch.readline(1); }), 62) << '"' << bytes << '"';
        ch.close({1});
    }
}

TEST_F(channelstest, alinelongerthanatextisrefused)
{
    // One line of exactly the greatest length and one a single byte longer. The CR does not count
    // towards the length.
    tmp.write("in.txt", std::string(lexmill::maxtext, 'm') + "\r" + std::string(lexmill::maxtext + 1, 'n') + "\r");
    ch.open(at("in.txt"), 1, chanmode::input);
    EXPECT_EQ(ch.readline(1), std::string(lexmill::maxtext, 'm'));
    EXPECT_EQ(raised([&] { ch.readline(1); }), 5);
}

TEST_F(channelstest, eachmodehasitsownoperations)
{
    tmp.write("in.txt", "line\r");
    // Channels 1 and 3 hold the same file in two modes. Only an output open minds a file that is
    // already held.
    ch.open(at("in.txt"), 1, chanmode::input);
    ch.open(at("out.txt"), 2, chanmode::output);
    ch.open(at("in.txt"), 3, chanmode::bytes);
    char buf[4];
    EXPECT_EQ(raised([&] { ch.readline(3); }), 54);
    // Reading a line from an output channel is 62, past the end, and not the wrong mode error 54
    // that the end test gives on the same channel.
    EXPECT_EQ(raised([&] { ch.readline(2); }), 62);
    EXPECT_EQ(raised([&] { ch.atend(2); }), 54);
    EXPECT_EQ(raised([&] { ch.writeline(1, "x"); }), 54);
    EXPECT_EQ(raised([&] { ch.writeline(3, "x"); }), 54);
    EXPECT_EQ(raised([&] { ch.readbytes(1, buf, 1); }), 54);
    EXPECT_EQ(raised([&] { ch.readbytes(2, buf, 1); }), 54);
    EXPECT_EQ(raised([&] { ch.readblock(1); }), 54);
    // A wrong operation leaves the channels as they were.
    EXPECT_EQ(ch.openchannels(), 3u);
    EXPECT_EQ(ch.readline(1), "line");
    ch.writeline(2, "w");
    ch.closeall();
    EXPECT_EQ(tmp.read("out.txt"), "w\r\n");
    EXPECT_EQ(tmp.read("in.txt"), "line\r");
}

TEST_F(channelstest, byteaccessofamissingoremptyfile)
{
    ch.open(at("missing.dic"), 1, chanmode::bytes);
    EXPECT_TRUE(fs::exists(tmp / "missing.dic"));
    EXPECT_EQ(fs::file_size(tmp / "missing.dic"), 0u);
    EXPECT_FALSE(ch.atend(1));   // not yet: no read came up short
    char buf[3] = {'?', '?', '?'};
    // A short read fills the rest of the caller's buffer with NULs, here all three bytes, and only
    // then does atend turn true.
    EXPECT_EQ(ch.readbytes(1, buf, 3), 0u);
    EXPECT_EQ(std::string(buf, 3), std::string(3, '\0'));
    EXPECT_TRUE(ch.atend(1));
    // At the end readblock gives an empty block and raises nothing, unlike readline.
    EXPECT_EQ(ch.readblock(1).size(), 0u);
    ch.close({1});
    EXPECT_EQ(fs::file_size(tmp / "missing.dic"), 0u);
}

TEST_F(channelstest, byteaccessreadsinorderandcomesupshortattheend)
{
    tmp.write("a.dic", "abcde");
    ch.open(at("a.dic"), 1, chanmode::bytes);
    char buf[4];
    EXPECT_EQ(ch.readbytes(1, buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_FALSE(ch.atend(1));
    EXPECT_EQ(ch.readbytes(1, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "cde");
    EXPECT_FALSE(ch.atend(1));   // exactly at the end, but no read came up short
    // The question marks make sure that the NULs checked below were put there by the read.
    std::memset(buf, '?', sizeof buf);
    EXPECT_EQ(ch.readbytes(1, buf, 4), 0u);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    EXPECT_TRUE(ch.atend(1));

    tmp.write("b.dic", "xyz");
    ch.open(at("b.dic"), 2, chanmode::bytes);
    std::memset(buf, '?', sizeof buf);
    // Three of four bytes arrive: the count says 3, the fourth byte becomes NUL, and this one read
    // already sets the end.
    EXPECT_EQ(ch.readbytes(2, buf, 4), 3u);
    EXPECT_EQ(std::string(buf, 4), std::string("xyz\0", 4));
    EXPECT_TRUE(ch.atend(2));
    ch.closeall();
    EXPECT_EQ(tmp.read("a.dic"), "abcde");
}

TEST_F(channelstest, readblockhandsoutthebytesinorder)
{
    std::string bytes;
    // The pattern starts with a NUL and repeats after 251 bytes, so a lost or doubled stretch
    // shows unless its length is a multiple of 251.
    for (std::size_t i = 0; i < 2 * channels::byteblock + 100; ++i)
        bytes += char(i * 7 % 251);
    tmp.write("big.dic", bytes);
    ch.open(at("big.dic"), 1, chanmode::bytes);
    std::string got;
    // The bound keeps the test from running for ever if an empty block never comes.
    for (int blocks = 0; blocks < 100; ++blocks) {
        std::string_view v = ch.readblock(1);
        if (v.empty())
            break;
        // A block with bytes in it, even the last one, does not set the end. Only the empty block
        // after it does.
        EXPECT_FALSE(ch.atend(1));
        // The view does not own its bytes, so they are copied before the next call.
        got += v;
    }
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(ch.atend(1));
    EXPECT_TRUE(ch.readblock(1).empty());
    ch.close({1});
    EXPECT_TRUE(tmp.read("big.dic") == bytes);
}

TEST_F(channelstest, deleting)
{
    // A delete that finds nothing is 53 in each of these cases. A missing directory is no
    // exception, although an open reports it as 76, and neither is the name of the null device.
    EXPECT_EQ(raised([&] { ch.remove(at("missing.txt")); }), 53);
    EXPECT_EQ(raised([&] { ch.remove(at("nodir/missing.txt")); }), 53);
    EXPECT_EQ(raised([&] { ch.remove(at("*.none")); }), 53);
    EXPECT_EQ(raised([&] { ch.remove("NUL"); }), 53);

    tmp.write("held.txt", "h");
    ch.open(at("held.txt"), 1, chanmode::input);
    EXPECT_EQ(raised([&] { ch.remove(at("held.txt")); }), 55);
    // The pattern fits held.txt, and a match that is open is refused just like the plain name.
    EXPECT_EQ(raised([&] { ch.remove(at("h?ld.*")); }), 55);
    EXPECT_TRUE(fs::exists(tmp / "held.txt"));
    // A wild card that takes a file held open deletes nothing.
    tmp.write("free.txt", "f");
    tmp.write("hold.txt", "h");
    // The pattern takes held.txt, free.txt and hold.txt. All matches have to be checked before the
    // first delete, or the other two could be gone when the open one is met.
    EXPECT_EQ(raised([&] { ch.remove(at("*.txt")); }), 55);
    EXPECT_TRUE(fs::exists(tmp / "free.txt"));
    EXPECT_TRUE(fs::exists(tmp / "hold.txt"));
    ch.close({1});
    ch.remove(at("held.txt"));
    EXPECT_FALSE(fs::exists(tmp / "held.txt"));
    ch.remove(at("*.txt"));
    EXPECT_FALSE(fs::exists(tmp / "free.txt"));

    tmp.write("a.tmp", "a");
    tmp.write("b.TMP", "b");
    tmp.write("c.txt", "c");
    tmp.write("atmp", "d");
    fs::create_directory(tmp / "e.tmp");
    // The pattern ignores letter case, so b.TMP goes too. It needs the dot, so atmp stays, and it
    // passes over directories, so e.tmp stays.
    ch.remove(at("*.tmp"));
    EXPECT_FALSE(fs::exists(tmp / "a.tmp"));
    EXPECT_FALSE(fs::exists(tmp / "b.TMP"));
    EXPECT_TRUE(fs::exists(tmp / "c.txt"));
    EXPECT_TRUE(fs::exists(tmp / "atmp"));
    EXPECT_TRUE(fs::is_directory(tmp / "e.tmp"));
    // The question mark stands for one character, and an upper-case pattern finds the lower-case
    // name.
    ch.remove(at("?.TXT"));
    EXPECT_FALSE(fs::exists(tmp / "c.txt"));
}

TEST_F(channelstest, afilesizelimitfailsthewritewithdiskfull)
{
    // The cases differ in when the failure shows. A full buffer is handed over and writing goes
    // on, so its failure appears only at a later hand-over or at the close. With little more than
    // one buffer no later hand-over comes, and the close must report it.
    const struct {
        const char* name;
        rlim_t limit;
        std::size_t bytes;   // written before the close
        bool atclose;        // the failure comes only with the close
    } cases[] = {
        {"atclose", 1000, 3000, true},
        {"firstblocks", 1000, 2 * channels::outputbuffer, false},
        // The full buffer handed over fails; only the close learns of it.
        {"handedover", 1000, channels::outputbuffer + 10, true},
        {"laterblocks", channels::outputbuffer + 700, 3 * channels::outputbuffer, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = at(std::string(c.name) + ".txt");
        std::string expected;
        // The child writes the same records in the same order, so this text is what the file would
        // hold without a limit.
        for (int i = 0; expected.size() < c.bytes; ++i)
            expected += record(i) + "\r\n";
        std::string r = inchild([&]() -> std::string {
            // Ignores SIGXFSZ. Without this the signal's default action would end the child at the
            // limit instead of letting the write fail.
            lexmill::installsignals();
            rlimit rl{c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                return "skip: setrlimit failed";
            channels out;
            out.open(path, 1, chanmode::output);
            std::size_t written = 0;
            int number = raised([&] {
                for (int i = 0; written < c.bytes; ++i) {
                    std::string rec = record(i);
                    out.writeline(1, rec);
                    // The 2 is for the CR and LF that writeline adds.
                    written += rec.size() + 2;
                }
            });
            // No failure so far is right only for the cases that expect it from the close.
            if (number == 0) {
                if (!c.atclose)
                    return "all written";
                number = raised([&] { out.close({1}); });
            } else if (c.atclose) {
                return "failed before the close";
            }
            if (number != 61)
                return "failed with " + std::to_string(number);
            // The failure must also free the number, whether it came from a write or from the
            // close.
            if (out.isopen(1) || out.openchannels() != 0)
                return "the channel is still open";
            // The failed channel is gone, so nothing is left that could raise the same failure
            // again.
            if (raised([&] { out.closeall(); }) != 0)
                return "closeall raised";
            return "";
        });
        if (r.rfind("skip: ", 0) == 0)
            GTEST_SKIP() << r.substr(6);
        EXPECT_EQ(r, "");
        std::string file = tmp.read(path);
        // Integer division rounds the limit down to whole blocks: 1000 / 512 * 512 is 512. The
        // part of a block that would still fit is not written.
        EXPECT_EQ(file.size(), c.limit / 512 * 512);
        EXPECT_TRUE(file == expected.substr(0, file.size()));
    }
}

std::string screen(lexmill::console::console& con)
{
    std::string s;
    for (int r = 1; r <= con.view().rows(); ++r)
        s += std::string(con.view().rowtext(r)) + "\n";
    return s;
}

TEST_F(channelstest, theendingcloseseverychannelwithitspendingdata)
{
    const struct {
        const char* name;
        // Runs after the three writes and decides how the run ends: by returning, by a failure or
        // by a stop signal. The status is then 0, the failure's number, or 128 plus the signal,
        // here 143.
        std::function<int()> after;
        int status;
    } cases[] = {
        {"complete", [] { return 0; }, 0},
        {"trapped", []() -> int { lexmill::raise(53); }, 53},
        {"stopped", []() -> int { throw lexmill::stopped{15}; }, 128 + 15},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string a = at("a" + std::to_string(++n) + ".txt"), b = at("b" + std::to_string(n) + ".txt");
        lxtest::capturedconsole cc(lxtest::capturedconsole::mode::terminal, 25, 10, 1);
        channels chs;
        // The body closes nothing itself. The few bytes it writes reach the files only because the
        // trap calls this function in each of the three endings.
        lexmill::trap tr(cc.con(), [&] { chs.closeall(); });
        int status = tr.run([&] {
            chs.open(a, 1, chanmode::output);
            chs.open(b, 200, chanmode::output);
            chs.writeline(1, "first");
            chs.writeline(200, "second");
            chs.writeline(1, "third");
            return c.after();
        });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(chs.openchannels(), 0u);
        EXPECT_EQ(lxtest::readfile(a), "first\r\nthird\r\n");
        EXPECT_EQ(lxtest::readfile(b), "second\r\n");
    }
}

TEST_F(channelstest, afailurewhileclosinggetsthefatalreport)
{
    std::string big = at("big.txt"), small = at("small.txt");
    std::string r = inchild([&]() -> std::string {
        // As in the test before, SIGXFSZ must be ignored for the limit to appear as a failed
        // write, with EFBIG as its errno.
        lexmill::installsignals();
        int nul = open("/dev/null", O_RDONLY);   // no wait for a key
        dup2(nul, STDIN_FILENO);
        rlimit rl{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return "skip: setrlimit failed";
        lxtest::capturedconsole cc(lxtest::capturedconsole::mode::terminal, 25, 10, 1);
        channels chs;
        lexmill::trap tr(cc.con(), [&] { chs.closeall(); });
        // The body itself succeeds and returns 0. The status becomes 61 only because closing the
        // channels fails afterwards.
        int status = tr.run([&] {
            chs.open(big, 1, chanmode::output);
            chs.open(small, 2, chanmode::output);
            // 100 records of 28 + 2 bytes make 3000 bytes, well past the limit of 1000, while the
            // other file stays far below it.
            for (int i = 0; i < 100; ++i)
                chs.writeline(1, std::string(28, char('a' + i % 26)));
            chs.writeline(2, "small");
            return 0;
        });
        std::string s = screen(cc.con());
        if (status != 61)
            return "status " + std::to_string(status) + "\n" + s;
        // The failed write names its channel's file and the host's reason.
        if (tr.reported().size() != 1 || tr.reported()[0].name != big || tr.reported()[0].err != EFBIG)
            return "reported: " + (tr.reported().empty() ? std::string("nothing") : lexmill::errorline(tr.reported()[0]));
        if (s.find("Disk full in line No line number in module LEXMILL  at address ") == std::string::npos)
            return "no report:\n" + s;
        if (chs.openchannels() != 0)
            return "channels left open";
        return "";
    });
    if (r.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << r.substr(6);
    EXPECT_EQ(r, "");
    // The channel after the one that failed was closed with its data.
    EXPECT_EQ(lxtest::readfile(small), "small\r\n");
    std::string file = lxtest::readfile(big);
    // The limit of 1000 leaves room for one whole block of 512 bytes.
    EXPECT_EQ(file.size(), 512u);
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += std::string(28, char('a' + i % 26)) + "\r\n";
    EXPECT_TRUE(file == expected.substr(0, 512));
}

TEST_F(channelstest, thenulldeviceisanoutputname)
{
    ch.open("NUL", 1, chanmode::output);
    ch.writeline(1, "gone");
    // Three buffers' worth makes sure that data is really handed over to the device and does not
    // just wait in the buffer.
    ch.writeline(1, std::string(3 * channels::outputbuffer, 'g'));
    ch.close({1});
    // To read, "nul" is the file of that name: here there is none.
    EXPECT_EQ(raised([&] { ch.open("nul", 2, chanmode::input); }), 53);
    EXPECT_FALSE(ch.isopen(2));
}

// Two channels on one open file (a handle the caller holds, a name that may
// reach another file by now): each reads from the start at its own pace,
// and the name is what the already-open check sees.
TEST_F(channelstest, channelsonaheldhandlekeeptheirownpositions)
{
    std::string lines;
    // Numbered lines show at once where a channel stands in the file.
    for (int i = 0; i < 5000; ++i)
        lines += "line" + std::to_string(i) + "\r\n";   // several buffers' worth
    tmp.write("held.txt", lines);
    int fd = open(at("held.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    tmp.write("held.txt.new", "other\r\n");
    // The descriptor still reaches the old file with its 5000 lines, while the name now leads to
    // the one with the single line "other".
    fs::rename(tmp / "held.txt.new", tmp / "held.txt");   // the name reaches another file now

    ch.openhandle(fd, at("held.txt"), 4, chanmode::input);
    int count = 0;
    // Reads channel 4 to its end before channel 1 is opened on the same descriptor. If the two
    // shared a file position, channel 1 would start at the end and not at line0.
    while (!ch.atend(4)) {
        ch.readline(4);
        ++count;
    }
    EXPECT_EQ(count, 5000);
    ch.openhandle(fd, at("held.txt"), 1, chanmode::input);
    close(fd);   // the channels hold their own handles
    EXPECT_EQ(ch.readline(1), "line0");
    EXPECT_EQ(ch.readline(1), "line1");
    EXPECT_TRUE(ch.atend(4));
    // The file now under this name is not the one the channels read, so comparing files would find
    // no clash. The name given to openhandle has to cause the refusal, again in any letter case.
    EXPECT_EQ(raised([&] { ch.open(at("held.txt"), 2, chanmode::output); }), 55);
    EXPECT_EQ(raised([&] { ch.open(at("HELD.TXT"), 2, chanmode::output); }), 55);
    EXPECT_EQ(tmp.read("held.txt"), "other\r\n");
    for (int i = 2; i < 5000; ++i)
        ASSERT_EQ(ch.readline(1), "line" + std::to_string(i));
    EXPECT_TRUE(ch.atend(1));
    EXPECT_EQ(raised([&] { ch.openhandle(-1, at("x"), 3, chanmode::input); }), 53);
    // Channel 1 is still open, so the number is refused whatever the descriptor.
    EXPECT_EQ(raised([&] { ch.openhandle(0, at("x"), 1, chanmode::input); }), 55);
}

// Reads n bytes from fd, waiting for each to arrive (up to 10 s in all:
// a pty moves the bytes on in the background).
std::string readsome(int fd, std::size_t n)
{
    std::string got;
    char buf[4096];
    // Only a poll without data counts as a wait, so 100 of them at 100 ms each make the 10 s, and
    // arriving bytes use up none of it.
    for (int waits = 0; got.size() < n && waits < 100;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            ++waits;
            continue;
        }
        // Takes no more than is still wanted, so bytes of a later record stay for the next call.
        ssize_t k = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (k <= 0)
            break;
        got.append(buf, std::size_t(k));
    }
    return got;
}

TEST_F(channelstest, acharacterdevicegetseachrecordasitiswritten)
{
    // The test reads at the master end what the channel writes to the slave end. O_NOCTTY keeps
    // the terminal from becoming the controlling one of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    std::string slavename = ptsname(master);
    int slave = open(slavename.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    // Raw mode passes the bytes on unchanged. Otherwise the terminal could turn each LF into CR
    // LF, and "abc\r\n" would arrive with a second CR.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);

    ch.open(slavename, 1, chanmode::output);
    // The write position equals the limit, so there is no room to collect records and each one
    // goes out at once.
    EXPECT_EQ(ch.writer(1).at(), ch.writer(1).limit());   // no buffer
    // The literal is split because c is a hex digit and would be read as part of the escape. Both
    // Ctrl-Z bytes are left out on the way to a device, so 3 letters and the CR LF arrive.
    ch.writeline(1, "ab\x1A" "c\x1A");
    EXPECT_EQ(readsome(master, 5), "abc\r\n");
    ch.writeline(1, "");
    EXPECT_EQ(readsome(master, 2), "\r\n");
    std::string longer(3000, 'w');
    // One Ctrl-Z in the middle of a long record is dropped too: 3000 - 1 + 2 gives the 3001 bytes
    // read below.
    longer[1500] = '\x1A';
    ch.writeline(1, longer);
    EXPECT_EQ(readsome(master, 3001), std::string(2999, 'w') + "\r\n");
    ch.close({1});
    close(slave);
    close(master);
}

TEST_F(channelstest, afifoiswrittenandnevercut)
{
    std::string path = at("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // O_NONBLOCK lets the reading end open without a writer. It must be open first, because
    // opening a FIFO for writing normally waits for a reader.
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ch.open(path, 1, chanmode::output);   // a reader is there: no wait
    ch.close({1});                        // nothing written, nothing to cut
    ch.open(path, 1, chanmode::output);
    ch.writeline(1, "one");
    ch.writeline(1, "two");
    ch.close({1});
    char buf[64];
    ssize_t k = read(reader, buf, sizeof buf);
    // A failed read returns -1, which max turns into an empty text, so the comparison fails
    // instead of building a string of a huge length.
    EXPECT_EQ(std::string(buf, std::size_t(std::max<ssize_t>(k, 0))), "one\r\ntwo\r\n");
    close(reader);
    // The output must go into the FIFO itself and not put a regular file in its place.
    EXPECT_EQ(fs::status(path).type(), fs::file_type::fifo);
}

} // namespace
