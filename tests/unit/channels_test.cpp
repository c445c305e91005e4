// Channels against real files: numbers, the three modes, the line rules of
// line-text input, the whole blocks of output, byte access, a file-size
// limit, devices and FIFOs, and the ending that closes them all.
#include "app/trap.h"
#include "base/failure.h"
#include "base/signals.h"
#include "files/channels.h"
#include "support/console.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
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
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lexmill::channel_mode;
using lexmill::channels;

// The number f raises, or 0 when it returns.
template <class F>
int raised(F&& f)
{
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
std::string in_child(const std::function<std::string()>& body)
{
    int p[2];
    if (pipe(p) != 0)
        return "pipe failed";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        close(p[0]);
        std::string r;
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
        _exit(0);
    }
    close(p[1]);
    std::string r;
    char buf[4096];
    for (;;) {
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        r += " (the child ended abnormally)";
    return r;
}

// Opens a name as the program does: resolved by the name rules for the
// use the mode asks.
void open_name(channels& ch, const std::string& name, int number, channel_mode mode)
{
    ch.open(lexmill::resolve(name, mode == channel_mode::output ? lexmill::name_use::output : lexmill::name_use::open),
            number, mode);
}

// Whether channel number is free: a file can be opened on it.
bool is_free(channels& ch, int number)
{
    try {
        open_name(ch, "/dev/null", number, channel_mode::bytes);
    } catch (const lexmill::failure&) {
        return false;
    }
    ch.close({number});
    return true;
}

std::uintmax_t size_on_disk(const fs::path& p)
{
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return std::uintmax_t(st.st_size);
}

// Record i of a long output: lengths from 0 to 299 bytes.
std::string record(int i)
{
    return std::string(std::size_t(i * 37 % 300), char('a' + i % 26));
}

std::vector<std::string> read_all(channels& ch, int number)
{
    std::vector<std::string> lines;
    while (!ch.at_end(number))
        lines.push_back(ch.read_line(number));
    return lines;
}

class channels_test : public lxtest::temp_dir_test {
protected:
    std::string at(const std::string& rel) const { return (tmp / rel).string(); }
    channels ch;
};

TEST_F(channels_test, channel_numbers)
{
    tmp.write("a.txt", "a\r");
    for (int bad : {0, 256, -1, 1000})
        EXPECT_EQ(raised([&] { open_name(ch, at("a.txt"), bad, channel_mode::input); }), 52) << bad;
    open_name(ch, at("a.txt"), 1, channel_mode::input);
    open_name(ch, at("a.txt"), 255, channel_mode::input);
    EXPECT_FALSE(is_free(ch, 1));
    EXPECT_FALSE(is_free(ch, 255));
    // An open number again, whatever the file and the mode.
    EXPECT_EQ(raised([&] { open_name(ch, at("a.txt"), 1, channel_mode::input); }), 55);
    EXPECT_EQ(raised([&] { open_name(ch, at("b.txt"), 255, channel_mode::bytes); }), 55);
    EXPECT_EQ(ch.read_line(1), "a");   // the channel is untouched
    // A number that is not open.
    char b;
    EXPECT_EQ(raised([&] { ch.at_end(7); }), 52);
    EXPECT_EQ(raised([&] { ch.read_line(7); }), 52);
    EXPECT_EQ(raised([&] { ch.read_into(7, &b, 1); }), 52);
    EXPECT_EQ(raised([&] { ch.write_line(7, "x"); }), 52);
    EXPECT_EQ(raised([&] { ch.read_line(0); }), 52);
    ch.close({1, 7, 0, 300});   // not open: passed over
    EXPECT_TRUE(is_free(ch, 1));
    EXPECT_FALSE(is_free(ch, 255));
    ch.close_all();
    EXPECT_TRUE(is_free(ch, 255));
    open_name(ch, at("a.txt"), 1, channel_mode::input);   // free again
}

TEST_F(channels_test, output_creates_or_replaces_the_file)
{
    open_name(ch, at("new.txt"), 1, channel_mode::output);
    EXPECT_TRUE(fs::exists(tmp / "new.txt"));
    ch.write_line(1, "one");
    ch.write_line(1, "");
    ch.write_line(1, std::string("t\0o", 3));
    ch.close({1});
    EXPECT_EQ(tmp.read("new.txt"), std::string("one\r\n\r\nt\0o\r\n", 12));

    tmp.write("old.txt", std::string(5000, 'x'));
    open_name(ch, at("old.txt"), 2, channel_mode::output);
    ch.write_line(2, "new");
    ch.close({2});
    EXPECT_EQ(tmp.read("old.txt"), "new\r\n");

    // Nothing written: the old contents stay until the close cuts them.
    tmp.write("kept.txt", std::string(777, 'k'));
    open_name(ch, at("kept.txt"), 3, channel_mode::output);
    EXPECT_EQ(size_on_disk(tmp / "kept.txt"), 777u);
    ch.close({3});
    EXPECT_EQ(tmp.read("kept.txt"), "");

    open_name(ch, at("empty.txt"), 4, channel_mode::output);
    ch.close_all();
    EXPECT_EQ(tmp.read("empty.txt"), "");
}

TEST_F(channels_test, output_grows_in_whole_blocks)
{
    // An existing longer file whose size is no multiple of 512.
    tmp.write("out.txt", std::string(3 * channels::output_buffer + 7, 'o'));
    open_name(ch, at("out.txt"), 1, channel_mode::output);
    std::string expected;
    int i = 0;
    while (expected.size() < 2 * channels::output_buffer + channels::output_buffer / 2) {
        std::string r = record(i++);
        ch.write_line(1, r);
        expected += r + "\r\n";
        if (i % 97 == 0) {
            auto size = size_on_disk(tmp / "out.txt");
            ASSERT_TRUE(size % 512 == 0 || size == 3 * channels::output_buffer + 7)
                << "after " << expected.size() << " bytes: " << size;
            ASSERT_LE(size, std::max<std::uintmax_t>(expected.size(), 3 * channels::output_buffer + 7));
        }
    }
    // Two buffers were handed over: the first one is on disk by now.
    auto size = size_on_disk(tmp / "out.txt");
    EXPECT_GE(size, channels::output_buffer);
    EXPECT_EQ(size % 512, 0u) << size;
    EXPECT_LE(size, expected.size());
    // (The blocks may still be growing while the file is read.)
    std::string so_far = tmp.read("out.txt");
    EXPECT_GE(so_far.size(), size);
    EXPECT_TRUE(so_far == expected.substr(0, so_far.size()));
    ch.close({1});
    EXPECT_EQ(tmp.read("out.txt"), expected);
}

TEST_F(channels_test, a_read_only_output_is_refused_and_kept)
{
    tmp.write("ro.txt", "keep me\r\n");
    fs::permissions(tmp / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                    | fs::perms::others_read | fs::perms::others_exec);
    std::string path = at("ro.txt");
    std::string r = in_child([&]() -> std::string {
        if (geteuid() == 0) {
            // Root ignores the file modes: go on as nobody.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                return "skip: cannot become nobody (65534)";
        }
        if (access(path.c_str(), W_OK) == 0)
            return "skip: the file is writable all the same";
        channels c;
        int number = raised([&] { open_name(c, path, 1, channel_mode::output); });
        if (number != 75)
            return "opened with " + std::to_string(number);
        if (!is_free(c, 1))
            return "left open";
        return "";
    });
    if (r.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << r.substr(6);
    EXPECT_EQ(r, "");
    EXPECT_EQ(tmp.read("ro.txt"), "keep me\r\n");
}

// The failure f raises (number 0 when it returns).
template <class F>
lexmill::failure failure_of(F&& f)
{
    try {
        f();
    } catch (const lexmill::failure& e) {
        return e;
    }
    return {0, std::source_location::current()};
}

// Each failure names the file as it was given and keeps the host's errno.
TEST_F(channels_test, missing_files_directories_and_paths)
{
    tmp.write("file.txt", "f\r");
    fs::create_directory(tmp / "dir");
    const struct {
        const char* name;
        channel_mode mode;
        int number;
        int err;
    } cases[] = {
        {"dir", channel_mode::output, 75, EISDIR},
        {"dir", channel_mode::bytes, 75, EISDIR},
        {"dir", channel_mode::input, 75, EISDIR},
        {"missing.txt", channel_mode::input, 53, ENOENT},
        {"nodir/out.txt", channel_mode::output, 76, ENOENT},
        {"nodir/d.txt", channel_mode::bytes, 76, ENOENT},
        {"nodir/in.txt", channel_mode::input, 76, ENOENT},
        {"file.txt/out.txt", channel_mode::output, 76, ENOTDIR},
        {"file.txt/in.txt", channel_mode::input, 76, ENOTDIR},
        {"loop", channel_mode::input, 64, ELOOP},
        {"loop", channel_mode::output, 64, ELOOP},
        {"loop", channel_mode::bytes, 64, ELOOP},
        {"wild*.txt", channel_mode::output, 64, 0},   // refused by the name rules: no host call
    };
    fs::create_symlink(tmp / "loop", tmp / "loop");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(int(c.mode)));
        lexmill::failure f = failure_of([&] { open_name(ch, at(c.name), 1, c.mode); });
        EXPECT_EQ(f.number, c.number);
        EXPECT_EQ(f.err, c.err) << std::strerror(f.err);
        EXPECT_EQ(f.name, at(c.name));
        EXPECT_TRUE(is_free(ch, 1));
    }
    // A name held open.
    open_name(ch, at("file.txt"), 1, channel_mode::input);
    lexmill::failure f = failure_of([&] { open_name(ch, at("file.txt"), 2, channel_mode::output); });
    EXPECT_EQ(f.number, 55);
    EXPECT_EQ(f.name, at("file.txt"));
    ch.close({1});
    EXPECT_FALSE(fs::exists(tmp / "nodir"));
    EXPECT_TRUE(fs::is_directory(tmp / "dir"));
    EXPECT_EQ(tmp.read("file.txt"), "f\r");
}

TEST_F(channels_test, out_of_handles)
{
    tmp.write("in.txt", "line\r");
    tmp.write("out.txt", "old");
    std::string in = at("in.txt"), out = at("out.txt"), missing = at("missing.txt");
    std::string r = in_child([&]() -> std::string {
        rlimit rl{32, 32};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return "skip: setrlimit failed";
        while (dup(STDERR_FILENO) >= 0) {
        }
        if (errno != EMFILE)
            return "skip: could not use up the handles";
        const struct {
            const std::string& name;
            channel_mode mode;
            int number;
        } cases[] = {
            {in, channel_mode::input, 53},
            {out, channel_mode::output, 67},
            {missing, channel_mode::output, 67},
            {in, channel_mode::bytes, 75},
        };
        std::string wrong;
        channels c;
        for (const auto& k : cases) {
            int number = raised([&] { open_name(c, k.name, 1, k.mode); });
            if (number != k.number)
                wrong += k.name + " mode " + std::to_string(int(k.mode)) + ": " + std::to_string(number) + "\n";
        }
        return wrong;
    });
    if (r.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << r.substr(6);
    EXPECT_EQ(r, "");
    EXPECT_EQ(tmp.read("out.txt"), "old");
    EXPECT_FALSE(fs::exists(tmp / "missing.txt"));
}

// The names of a listing under the limit of handles: with one handle left
// the directory's handle gives it up to the file, which is opened and
// read; with none left the name is still resolved, and its open is 75.
TEST_F(channels_test, a_listed_name_takes_the_last_handle)
{
    tmp.write("d/a.txt", "alpha\r");
    tmp.write("d/b.txt", "beta\r");
    std::string a = at("d/a.txt"), b = at("d/b.txt");
    std::string r = in_child([&]() -> std::string {
        rlimit rl{32, 32};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return "skip: setrlimit failed";
        int last = -1;
        for (int fd; (fd = dup(STDERR_FILENO)) >= 0;)
            last = fd;
        if (errno != EMFILE || last < 0)
            return "skip: could not use up the handles";
        close(last);   // one left
        std::string wrong;
        lexmill::listed_names names;
        channels c;
        lexmill::resolved_name first = names.resolve(a);
        if (!first.opened.held())
            wrong += "a.txt not held\n";
        c.open(first, 1, channel_mode::bytes);
        char buf[16];
        std::size_t n = c.read_into(1, buf, sizeof buf);
        if (std::string(buf, n) != "alpha\r")
            wrong += "a.txt read otherwise\n";
        lexmill::resolved_name second = names.resolve(b);   // none left: channel 1 holds it
        if (second.opened.held() || !second.reached)
            wrong += "b.txt held, or not reached\n";
        int number = raised([&] { c.open(second, 2, channel_mode::bytes); });
        if (number != 75)
            wrong += "b.txt's open: " + std::to_string(number) + "\n";
        return wrong;
    });
    if (r.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << r.substr(6);
    EXPECT_EQ(r, "");
}

TEST_F(channels_test, the_output_never_takes_a_file_that_a_channel_holds)
{
    tmp.write("list.txt", "a.txt\r\nb.txt\r\n");
    tmp.write("dict.txt", "words");
    fs::create_directory(tmp / "sub");
    fs::create_symlink(tmp / "list.txt", tmp / "link.txt");
    fs::create_hard_link(tmp / "list.txt", tmp / "hard.txt");
    open_name(ch, at("list.txt"), 1, channel_mode::input);
    open_name(ch, at("dict.txt"), 2, channel_mode::bytes);
    for (std::string name : {at("list.txt"), at("LIST.TXT"), at("List.txt"), at("./list.txt"),
                             at("sub/../list.txt"), at("link.txt"), at("hard.txt"), at("DICT.TXT"),
                             at("dict.txt")}) {
        EXPECT_EQ(raised([&] { open_name(ch, name, 3, channel_mode::output); }), 55) << name;
        EXPECT_TRUE(is_free(ch, 3));
    }
    EXPECT_FALSE(fs::exists(tmp / "LIST.TXT"));
    EXPECT_EQ(tmp.read("list.txt"), "a.txt\r\nb.txt\r\n");
    EXPECT_EQ(tmp.read("dict.txt"), "words");
    EXPECT_EQ(read_all(ch, 1), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Another file is fine.
    open_name(ch, at("out.txt"), 3, channel_mode::output);
}

TEST_F(channels_test, two_input_channels_on_one_file_read_on_their_own)
{
    tmp.write("list.txt", "one\rtwo\rthree\r");
    open_name(ch, at("list.txt"), 1, channel_mode::input);
    open_name(ch, at("list.txt"), 2, channel_mode::input);
    EXPECT_EQ(ch.read_line(1), "one");
    EXPECT_EQ(ch.read_line(2), "one");
    EXPECT_EQ(ch.read_line(2), "two");
    EXPECT_EQ(ch.read_line(2), "three");
    EXPECT_TRUE(ch.at_end(2));
    EXPECT_FALSE(ch.at_end(1));
    EXPECT_EQ(ch.read_line(1), "two");
    EXPECT_EQ(ch.read_line(1), "three");
    EXPECT_TRUE(ch.at_end(1));
}

TEST_F(channels_test, the_line_rules_of_line_text_input)
{
    const std::size_t b = channels::input_buffer;
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"cr", "one\rtwo\r", {"one", "two"}},
        {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
        {"lf_stays_inside", "a\nb\nc\r", {"a\nb\nc"}},
        {"lf_only", "a\nb\n", {"a\nb\n"}},
        {"cr_after_lf", "a\n\rb\r", {"a\n\rb"}},
        {"crlf_cr", "a\r\n\rb\r", {"a", "", "b"}},
        {"cr_cr", "\r\r", {"", ""}},
        {"cr_crlf", "a\r\r\n", {"a", ""}},
        {"lf_after_lf", "a\r\n\n", {"a", "\n"}},
        {"nul_dropped", std::string("a\0b\0\r\0c\r", 8), {"ab", "c"}},
        {"nul_only", std::string("\0\0\r", 3), {""}},
        {"nul_between_lf_and_cr", std::string("a\n\0\rb\r", 6), {"a\n\rb"}},
        // A NUL is a byte to the end test and after a CR: only the line
        // being read drops it.
        {"nul_after_crlf", std::string("a\r\n\0", 4), {"a", ""}},
        {"nul_between_cr_and_lf", std::string("a\r\0\nb\r", 6), {"a", "\nb"}},
        {"no_cr_at_the_end", "one\rtwo", {"one", "two"}},
        {"ctrl_z", "one\rtw\x1Ao\rthree\r", {"one", "tw"}},
        {"ctrl_z_after_a_line", "one\r\n\x1Atwo\r", {"one"}},
        {"ctrl_z_first", "\x1A" "one\r", {}},
        {"ctrl_z_after_lf", "a\n\x1A\rb", {"a\n"}},
        {"crlf_across_buffers", std::string(b - 1, 'x') + "\r\ny\r", {std::string(b - 1, 'x'), "y"}},
        {"cr_at_the_end_of_a_buffer", std::string(b - 1, 'x') + "\rz", {std::string(b - 1, 'x'), "z"}},
        {"cr_after_lf_across_buffers", std::string(b - 1, 'x') + "\n\rz\r", {std::string(b - 1, 'x') + "\n\rz"}},
        {"ctrl_z_starts_a_buffer", std::string(b, 'x') + "\x1Az\r", {std::string(b, 'x')}},
        {"longer_than_the_buffer", std::string(b + b / 2, 'l') + "\r\ns", {std::string(b + b / 2, 'l'), "s"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "in" + std::to_string(++n) + ".txt";
        tmp.write(name, c.bytes);
        open_name(ch, at(name), 1, channel_mode::input);
        EXPECT_EQ(read_all(ch, 1), c.lines);
        // The end is for good, even when bytes follow a Ctrl-Z.
        EXPECT_TRUE(ch.at_end(1));
        EXPECT_EQ(raised([&] { ch.read_line(1); }), 62);
        EXPECT_TRUE(ch.at_end(1));
        ch.close({1});
    }
}

TEST_F(channels_test, reading_past_the_end_without_an_end_test)
{
    for (std::string bytes : {"", "\x1A", "one\r", "one\r\n", "one", "one\r\x1Atwo\r"}) {
        tmp.write("in.txt", bytes);
        open_name(ch, at("in.txt"), 1, channel_mode::input);
        if (!bytes.empty() && bytes[0] != '\x1A') {
            EXPECT_EQ(ch.read_line(1), "one");
        }
        EXPECT_EQ(raised([&] { ch.read_line(1); }), 62) << '"' << bytes << '"';
        ch.close({1});
    }
}

TEST_F(channels_test, a_line_longer_than_a_text_is_refused)
{
    tmp.write("in.txt", std::string(lexmill::max_text, 'm') + "\r" + std::string(lexmill::max_text + 1, 'n') + "\r");
    open_name(ch, at("in.txt"), 1, channel_mode::input);
    EXPECT_EQ(ch.read_line(1), std::string(lexmill::max_text, 'm'));
    EXPECT_EQ(raised([&] { ch.read_line(1); }), 5);
}

TEST_F(channels_test, each_mode_has_its_own_operations)
{
    tmp.write("in.txt", "line\r");
    open_name(ch, at("in.txt"), 1, channel_mode::input);
    open_name(ch, at("out.txt"), 2, channel_mode::output);
    open_name(ch, at("in.txt"), 3, channel_mode::bytes);
    char buf[4];
    EXPECT_EQ(raised([&] { ch.read_line(3); }), 54);
    EXPECT_EQ(raised([&] { ch.read_line(2); }), 62);
    EXPECT_EQ(raised([&] { ch.at_end(2); }), 54);
    EXPECT_EQ(raised([&] { ch.write_line(1, "x"); }), 54);
    EXPECT_EQ(raised([&] { ch.write_line(3, "x"); }), 54);
    EXPECT_EQ(raised([&] { ch.read_into(1, buf, 1); }), 54);
    EXPECT_EQ(raised([&] { ch.read_into(2, buf, 1); }), 54);
    // A wrong operation leaves the channels as they were.
    for (int n : {1, 2, 3})
        EXPECT_FALSE(is_free(ch, n)) << n;
    EXPECT_EQ(ch.read_line(1), "line");
    ch.write_line(2, "w");
    ch.close_all();
    EXPECT_EQ(tmp.read("out.txt"), "w\r\n");
    EXPECT_EQ(tmp.read("in.txt"), "line\r");
}

// A missing file reads as an empty one, and is not created; a dangling
// symlink is a missing file too.
TEST_F(channels_test, byte_access_of_a_missing_or_empty_file)
{
    fs::create_symlink("nowhere.dic", tmp / "dangling.dic");
    tmp.write("empty.dic", "");
    for (const char* name : {"missing.dic", "dangling.dic", "empty.dic"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> before = lxtest::entries(tmp.path());
        open_name(ch, at(name), 1, channel_mode::bytes);
        EXPECT_FALSE(ch.at_end(1));   // not yet: no read came up short
        char buf[3];
        EXPECT_EQ(ch.read_into(1, buf, 3), 0u);
        EXPECT_TRUE(ch.at_end(1));
        EXPECT_EQ(ch.read_into(1, buf, 3), 0u);
        ch.close({1});
        EXPECT_EQ(lxtest::entries(tmp.path()), before);
    }
    EXPECT_FALSE(fs::exists(tmp / "nowhere.dic"));
}

TEST_F(channels_test, read_into_hands_out_the_bytes_in_order)
{
    std::string bytes;
    for (std::size_t i = 0; i < 300000; ++i)
        bytes += char(i * 7 % 251);
    tmp.write("big.dic", bytes);
    open_name(ch, at("big.dic"), 1, channel_mode::bytes);
    std::string got;
    std::vector<char> buf(128 << 10);
    for (int blocks = 0; blocks < 100; ++blocks) {
        std::size_t n = ch.read_into(1, buf.data(), buf.size());
        if (n == 0)
            break;
        EXPECT_FALSE(ch.at_end(1));
        got.append(buf.data(), n);
    }
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    EXPECT_TRUE(ch.at_end(1));
    EXPECT_EQ(ch.read_into(1, buf.data(), buf.size()), 0u);
    ch.close({1});
    EXPECT_TRUE(tmp.read("big.dic") == bytes);
}

TEST_F(channels_test, a_file_size_limit_fails_the_write_with_disk_full)
{
    const struct {
        const char* name;
        rlim_t limit;
        std::size_t bytes;   // written before the close
        bool at_close;        // the failure comes only with the close
        bool direct = false;  // written into the writer, as the gatherer does, not through the table
    } cases[] = {
        {"at_close", 1000, 3000, true},
        {"first_blocks", 1000, 2 * channels::output_buffer, false},
        // The full buffer handed over fails; only the close learns of it.
        {"handed_over", 1000, channels::output_buffer + 10, true},
        {"later_blocks", channels::output_buffer + 700, 3 * channels::output_buffer, false},
        // The table learns of the failure at the close, which releases the
        // channel and raises nothing more.
        {"first_blocks_direct", 1000, 2 * channels::output_buffer, false, true},
        {"later_blocks_direct", channels::output_buffer + 700, 3 * channels::output_buffer, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = at(std::string(c.name) + ".txt");
        std::string expected;
        for (int i = 0; expected.size() < c.bytes; ++i)
            expected += record(i) + "\r\n";
        std::string r = in_child([&]() -> std::string {
            lexmill::install_signals();
            rlimit rl{c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                return "skip: setrlimit failed";
            channels out;
            open_name(out, path, 1, channel_mode::output);
            std::size_t written = 0;
            int number = raised([&] {
                for (int i = 0; written < c.bytes; ++i) {
                    std::string rec = record(i);
                    if (c.direct)
                        out.writer(1).write_line(rec.data(), rec.size());
                    else
                        out.write_line(1, rec);
                    written += rec.size() + 2;
                }
            });
            if (number == 0) {
                if (!c.at_close)
                    return "all written";
                number = raised([&] { out.close({1}); });
            } else if (c.at_close) {
                return "failed before the close";
            }
            if (number != 61)
                return "failed with " + std::to_string(number);
            if (c.direct && raised([&] { out.close_all(); }) != 0)
                return "closeall raised";
            if (!is_free(out, 1))
                return "the channel is still open";
            if (raised([&] { out.close_all(); }) != 0)
                return "closeall raised";
            return "";
        });
        if (r.rfind("skip: ", 0) == 0)
            GTEST_SKIP() << r.substr(6);
        EXPECT_EQ(r, "");
        // Cut back to the last whole record under the limit.
        std::string file = tmp.read(path);
        EXPECT_EQ(file.size(), expected.rfind('\n', c.limit - 1) + 1);
        EXPECT_TRUE(file == expected.substr(0, file.size()));
    }
}

std::string screen(lexmill::console::console& con)
{
    std::string s;
    for (int r = 1; r <= con.view().rows(); ++r)
        s += std::string(con.view().row_text(r)) + "\n";
    return s;
}

TEST_F(channels_test, the_ending_closes_every_channel_with_its_pending_data)
{
    const struct {
        const char* name;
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
        lxtest::captured_console cc(lxtest::captured_console::mode::terminal, 25, 10, 1);
        channels chs;
        lexmill::trap tr(cc.con(), [&] { chs.close_all(); });
        int status = tr.run([&] {
            open_name(chs, a, 1, channel_mode::output);
            open_name(chs, b, 200, channel_mode::output);
            chs.write_line(1, "first");
            chs.write_line(200, "second");
            chs.write_line(1, "third");
            return c.after();
        });
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(is_free(chs, 1) && is_free(chs, 200));
        EXPECT_EQ(lxtest::read_file(a), "first\r\nthird\r\n");
        EXPECT_EQ(lxtest::read_file(b), "second\r\n");
    }
}

TEST_F(channels_test, a_failure_while_closing_gets_the_fatal_report)
{
    std::string big = at("big.txt"), small = at("small.txt");
    std::string r = in_child([&]() -> std::string {
        lexmill::install_signals();
        int nul = open("/dev/null", O_RDONLY);   // no wait for a key
        dup2(nul, STDIN_FILENO);
        rlimit rl{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return "skip: setrlimit failed";
        lxtest::captured_console cc(lxtest::captured_console::mode::terminal, 25, 10, 1);
        channels chs;
        lexmill::trap tr(cc.con(), [&] { chs.close_all(); });
        int status = tr.run([&] {
            open_name(chs, big, 1, channel_mode::output);
            open_name(chs, small, 2, channel_mode::output);
            for (int i = 0; i < 100; ++i)
                chs.write_line(1, std::string(28, char('a' + i % 26)));
            chs.write_line(2, "small");
            return 0;
        });
        std::string s = screen(cc.con());
        if (status != 61)
            return "status " + std::to_string(status) + "\n" + s;
        // The failed write names its channel's file and the host's reason.
        if (tr.reported().size() != 1 || tr.reported()[0].name != big || tr.reported()[0].err != EFBIG)
            return "reported: " + (tr.reported().empty() ? std::string("nothing") : lexmill::error_line(tr.reported()[0]));
        if (s.find("Disk full in line No line number in module LEXMILL  at address ") == std::string::npos)
            return "no report:\n" + s;
        if (!is_free(chs, 1) || !is_free(chs, 2))
            return "channels left open";
        return "";
    });
    if (r.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << r.substr(6);
    EXPECT_EQ(r, "");
    // The channel after the one that failed was closed with its data.
    EXPECT_EQ(lxtest::read_file(small), "small\r\n");
    // The records that fitted under the limit, whole (33 of 30 bytes).
    std::string file = lxtest::read_file(big);
    EXPECT_EQ(file.size(), 990u);
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += std::string(28, char('a' + i % 26)) + "\r\n";
    EXPECT_TRUE(file == expected.substr(0, 990));
}

TEST_F(channels_test, the_null_device_is_an_output_name)
{
    open_name(ch, "NUL", 1, channel_mode::output);
    ch.write_line(1, "gone");
    ch.write_line(1, std::string(3 * channels::output_buffer, 'g'));
    ch.close({1});
    // To read, "nul" is the file of that name: here there is none.
    EXPECT_EQ(raised([&] { open_name(ch, "nul", 2, channel_mode::input); }), 53);
    EXPECT_TRUE(is_free(ch, 2));
}

// Two channels on one open file (a handle the caller holds, a name that may
// reach another file by now): each reads from the start at its own pace,
// and the name is what the already-open check sees.
TEST_F(channels_test, channels_on_a_held_handle_keep_their_own_positions)
{
    std::string lines;
    for (int i = 0; i < 5000; ++i)
        lines += "line" + std::to_string(i) + "\r\n";   // several buffers' worth
    tmp.write("held.txt", lines);
    int fd = open(at("held.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    tmp.write("held.txt.new", "other\r\n");
    fs::rename(tmp / "held.txt.new", tmp / "held.txt");   // the name reaches another file now

    ch.open_handle(fd, at("held.txt"), 4, channel_mode::input);
    int count = 0;
    while (!ch.at_end(4)) {
        ch.read_line(4);
        ++count;
    }
    EXPECT_EQ(count, 5000);
    ch.open_handle(fd, at("held.txt"), 1, channel_mode::input);
    close(fd);   // the channels hold their own handles
    EXPECT_EQ(ch.read_line(1), "line0");
    EXPECT_EQ(ch.read_line(1), "line1");
    EXPECT_TRUE(ch.at_end(4));
    EXPECT_EQ(raised([&] { open_name(ch, at("held.txt"), 2, channel_mode::output); }), 55);
    EXPECT_EQ(raised([&] { open_name(ch, at("HELD.TXT"), 2, channel_mode::output); }), 55);
    EXPECT_EQ(tmp.read("held.txt"), "other\r\n");
    for (int i = 2; i < 5000; ++i)
        ASSERT_EQ(ch.read_line(1), "line" + std::to_string(i));
    EXPECT_TRUE(ch.at_end(1));
    EXPECT_EQ(raised([&] { ch.open_handle(-1, at("x"), 3, channel_mode::input); }), 53);
    EXPECT_EQ(raised([&] { ch.open_handle(0, at("x"), 1, channel_mode::input); }), 55);
}

// Reads n bytes from fd, waiting for each to arrive (up to 10 s in all:
// a pty moves the bytes on in the background).
std::string read_some(int fd, std::size_t n)
{
    std::string got;
    char buf[4096];
    for (int waits = 0; got.size() < n && waits < 100;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            ++waits;
            continue;
        }
        ssize_t k = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (k <= 0)
            break;
        got.append(buf, std::size_t(k));
    }
    return got;
}

TEST_F(channels_test, a_character_device_gets_each_record_as_it_is_written)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    std::string slave_name = ptsname(master);
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);

    open_name(ch, slave_name, 1, channel_mode::output);
    EXPECT_EQ(ch.writer(1).at(), ch.writer(1).limit());   // no buffer
    ch.write_line(1, "ab\x1A" "c\x1A");
    EXPECT_EQ(read_some(master, 5), "abc\r\n");
    ch.write_line(1, "");
    EXPECT_EQ(read_some(master, 2), "\r\n");
    std::string longer(3000, 'w');
    longer[1500] = '\x1A';
    ch.write_line(1, longer);
    EXPECT_EQ(read_some(master, 3001), std::string(2999, 'w') + "\r\n");
    ch.close({1});
    close(slave);
    close(master);
}

TEST_F(channels_test, a_fifo_is_written_and_never_cut)
{
    std::string path = at("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    open_name(ch, path, 1, channel_mode::output);   // a reader is there: no wait
    ch.close({1});                        // nothing written, nothing to cut
    open_name(ch, path, 1, channel_mode::output);
    ch.write_line(1, "one");
    ch.write_line(1, "two");
    ch.close({1});
    char buf[64];
    ssize_t k = read(reader, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, std::size_t(std::max<ssize_t>(k, 0))), "one\r\ntwo\r\n");
    close(reader);
    EXPECT_EQ(fs::status(path).type(), fs::file_type::fifo);
}

// A stop that comes while the output waits for its reader, in the middle
// of placing a record (a batch is full and the next waits for a free
// buffer): the record is still placed whole, the stop is raised after it,
// and the close writes every record placed. The reader gets whole records.
TEST_F(channels_test, a_stop_while_the_output_waits_cuts_no_record)
{
    std::string path = at("slow.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string rec(998, 'r');   // 1,000 bytes with CR LF: records cross the batches' ends
    std::string r = in_child([&]() -> std::string {
        lexmill::install_signals();
        int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (reader < 0)
            return "no reader";
        channels out;
        open_name(out, path, 1, channel_mode::output);
        std::string got;
        std::thread slow([&] {
            sigset_t old;
            lexmill::block_run_signals(old);
            // Nothing read for a while: the pipe, the writer's queue and the
            // batch fill, and the next record waits. Then the stop, and a
            // reader that takes 64 KiB every 5 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(getpid(), SIGINT);
            char buf[65536];
            for (;;) {
                ssize_t n = read(reader, buf, sizeof buf);
                if (n == 0)
                    break;
                if (n > 0)
                    got.append(buf, std::size_t(n));
                else if (errno != EAGAIN && errno != EINTR)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::size_t placed = 0;
        bool stopped = false;
        try {
            for (; placed < 20000; ++placed) {
                lexmill::check_stop();
                out.write_line(1, rec);
            }
        } catch (const lexmill::stopped&) {
            stopped = true;
        }
        out.close_all();   // what the ending does
        slow.join();
        close(reader);
        if (!stopped)
            return "the stop was not raised";
        std::string whole;
        for (std::size_t i = 0; i < placed; ++i)
            whole += rec + "\r\n";
        if (got != whole)
            return "read " + std::to_string(got.size()) + " bytes of " + std::to_string(placed) + " records";
        return "";
    });
    EXPECT_EQ(r, "");
}

} // namespace
