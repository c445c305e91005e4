// A full disk (a file-size limit, RLIMIT_FSIZE) met at every stage of a
// run: in the middle of gathering, by the buffers written at the clean-up,
// by the list file, and in the ending after an earlier failure, where it
// gets the fatal report; and the same with a full file system or one
// that fails with EIO. Whatever the stage, the output is the start of what
// a complete run writes up to the end of the last record that fitted, and
// nothing else; the list file stays.
#include "support/file_faults.h"
#include "support/pty.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::crlf;
using lxtest::expected_stream;
using lxtest::same_bytes;

constexpr std::size_t mib = std::size_t(1) << 20;

// A dictionary of words "<prefix><i>", one a line, and what it gathers to.
struct words {
    std::string dictionary, gathered;
    std::int64_t lines = 0;
    words(const std::string& prefix, std::size_t output_bytes)
    {
        while (gathered.size() < output_bytes) {
            std::string w = prefix + std::to_string(lines++);
            dictionary += w + "\n";
            gathered += w + "\r\n";
        }
    }
};

lxtest::run_result run_limited(const lxtest::temp_dir& tmp, const std::vector<std::string>& args, rlim_t limit)
{
    return lxtest::run_lexmill({.args = args, .cwd = tmp.path(), .limits = {{RLIMIT_FSIZE, limit}}});
}

// The output after a failure: the start of the complete output up to the
// end of the last record that fitted under the limit, and nothing else.
void whole_records(const std::string& file, const std::string& complete, std::size_t limit)
{
    std::size_t lf = limit == 0 ? std::string::npos : complete.rfind('\n', limit - 1);
    std::size_t fits = lf == std::string::npos ? 0 : lf + 1;
    EXPECT_EQ(file.size(), fits) << "not the records that fitted under " << limit << " bytes";
    EXPECT_TRUE(same_bytes(file, complete.substr(0, file.size())));
}

// The last "Gathering line N" of a stream, or 0.
// The last count shown (the line row's text wiped after a dictionary has
// no digits).
std::int64_t last_count(const std::string& out)
{
    for (std::size_t at = out.rfind("Gathering line "); at != std::string::npos && at > 0;
         at = out.rfind("Gathering line ", at - 1)) {
        std::size_t end = out.find_first_not_of("0123456789", at + 15);
        if (end != at + 15)
            return std::stoll(out.substr(at + 15, end - at - 15));
    }
    return 0;
}

// The fatal report of a full disk: its text and a location of two groups
// of four upper-case hex digits.
bool is_report(const std::string& s, const std::string& after)
{
    const std::string head = "Disk full in line No line number in module LEXMILL  at address ";
    if (s.size() != head.size() + 9 + after.size() || !s.starts_with(head) || !s.ends_with(after))
        return false;
    for (std::size_t i = 0; i < 9; ++i) {
        char c = s[head.size() + i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (i == 4 ? c != ':' : !hex)
            return false;
    }
    return true;
}

class disk_full : public lxtest::temp_dir_test {
protected:
    void list_stays(const std::vector<std::string>& names)
    {
        ASSERT_TRUE(fs::exists(tmp / "123list.txt"));
        EXPECT_EQ(tmp.read("123list.txt"), crlf(names));
    }
};

// The limit is met by a buffer that the background writer writes while
// the next one fills: the failure is seen at the next hand-over, in the
// middle of the dictionary, and goes to the trap.
TEST_F(disk_full, in_the_middle_of_gathering)
{
    words a("w", 6 * mib);
    tmp.write("a.txt", a.dictionary);
    rlim_t limit = 3 * mib + 700;

    auto r = run_limited(tmp, {"a.txt", "out.lst"}, limit);

    EXPECT_EQ(r.status, 61) << r.err;
    std::int64_t shown = last_count(r.out);
    expected_stream want;
    want.panel();
    want.file(1, 1, "a.txt");
    want.counts(shown);
    want.failure(61);
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_LT(shown, a.lines) << "the failure came only at the end";
    std::string file = tmp.read("out.lst");
    whole_records(file, a.gathered, limit);
    // Every record stored was shown as gathered first.
    EXPECT_GE(shown, std::int64_t(std::count(file.begin(), file.end(), '\n')));
    list_stays({"a.txt"});
}

// The limit is met by a batch handed over near the end of the first
// dictionary, and no batch is handed over after it: no dictionary waits
// for the writer before it opens, so the second is opened; the failure is
// learnt at the close, after it is gathered, or, when it cannot be read,
// in the place of its own failure (75), which never shows.
struct next_case {
    const char* label;
    bool unreadable;   // the second dictionary may not be read
};

void PrintTo(const next_case& c, std::ostream* os) { *os << c.label; }

class write_failed_before : public disk_full, public ::testing::WithParamInterface<next_case> {};

TEST_P(write_failed_before, the_next_dictionary)
{
    const next_case& c = GetParam();
    words a("w", 2 * mib + 512 * 1024);
    tmp.write("a.txt", a.dictionary);
    fs::path b = tmp.write("b.txt", "bee\n");
    rlim_t limit = 1536 * 1024;
    std::vector<std::string> args = {"?.txt", "out.lst"};
    lxtest::run_result r;
    if (c.unreadable && geteuid() == 0) {
        // Root reads everything: the run is made as the user nobody.
        if (lxtest::run("setpriv", {.args = {"--version"}}).status != 0)
            GTEST_SKIP() << "setpriv is not available to run as another user";
        ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod(b.c_str(), 0), 0);
        r = lxtest::run("setpriv", {.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             lxtest::lexmill_for_anyone(), "?.txt", "out.lst"},
                                    .cwd = tmp.path(), .limits = {{RLIMIT_FSIZE, limit}}});
        if (r.out.empty())
            GTEST_SKIP() << "cannot run as nobody: " << r.err;
    } else {
        if (c.unreadable) {
            ASSERT_EQ(chmod(b.c_str(), 0), 0);
        }
        r = run_limited(tmp, args, limit);
    }

    EXPECT_EQ(r.status, 61) << r.err;
    expected_stream want;
    want.panel();
    want.dictionary(1, 2, "a.txt", a.lines);
    if (c.unreadable) {
        want.file(2, 2, "b.txt");
    } else {
        want.dictionary(2, 2, "b.txt", 1);
    }
    want.failure(61);
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_EQ(r.err, "lexmill: error 61: Disk full: out.lst: File too large\n");
    whole_records(tmp.read("out.lst"), a.gathered, limit);
    list_stays({"a.txt", "b.txt"});
}

INSTANTIATE_TEST_SUITE_P(fault, write_failed_before,
                         ::testing::Values(next_case{"readable", false}, next_case{"unreadable", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The limit is met only by what is written when the run closes the output
// in its normal clean-up: the close is part of the run, so the failure is
// trapped like any other. The gathering itself is complete on the screen.
struct close_case {
    const char* label;
    std::size_t output;                  // bytes a complete run writes
    std::function<rlim_t(std::size_t)> limit;
};

void PrintTo(const close_case& c, std::ostream* os) { *os << c.label; }

class at_close : public disk_full, public ::testing::WithParamInterface<close_case> {};

TEST_P(at_close, is_trapped_like_any_failure)
{
    const close_case& c = GetParam();
    words a("a", c.output / 2), b("b", c.output - c.output / 2);
    tmp.write("a.txt", a.dictionary);
    tmp.write("b.txt", b.dictionary);
    std::string complete = a.gathered + b.gathered;
    rlim_t limit = c.limit(complete.size());

    auto r = run_limited(tmp, {"?.txt", "out.lst"}, limit);

    EXPECT_EQ(r.status, 61) << r.err;
    expected_stream want;
    want.panel();
    want.dictionary(1, 2, "a.txt", a.lines);
    want.dictionary(2, 2, "b.txt", b.lines);
    want.failure(61);
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_EQ(r.out.find("Disk full"), std::string::npos);
    whole_records(tmp.read("out.lst"), complete, limit);
    list_stays({"a.txt", "b.txt"});
}

const close_case close_cases[] = {
    // The last buffer, written by the close itself, is one byte too long.
    {"last_byte_beyond", 2 * mib + 300 * 1024, [](std::size_t n) { return rlim_t(n - 1); }},
    {"last_block_beyond", 2 * mib + 300 * 1024, [](std::size_t n) { return rlim_t(n - 600); }},
    // A small output: only the close writes, and fails at once.
    {"small_output", 5000, [](std::size_t) { return rlim_t(1000); }},
    // The last full buffer, handed over before the end, fails in the
    // background; only the close learns of it.
    {"last_handed_over", 2 * mib + 300 * 1024, [](std::size_t) { return rlim_t(2 * mib - 100); }},
};

INSTANTIATE_TEST_SUITE_P(fault, at_close, ::testing::ValuesIn(close_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Wherever the writes stop, the file is cut back to the end of the last
// record they stored: a limit inside a batch's first call, around the
// ends of the 1 MiB batches (met by the background writer, or by the next
// batch's first call when a batch fitted exactly), in the close's own
// write; and the same with a full file system and with EIO, and with the
// writes made in the main thread when no thread can be started.
struct limit_case {
    const char* label;
    std::function<std::size_t(std::size_t)> limit;   // of the complete output's size
    int fault;       // 0: a file-size limit; else the errno a write past it fails with
    int number;      // the error the run ends with
    bool no_threads = false;
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.label; }

class cut_back : public disk_full, public ::testing::WithParamInterface<limit_case> {};

TEST_P(cut_back, to_the_last_whole_record)
{
    const limit_case& c = GetParam();
    words a("word", 2600000);
    tmp.write("a.txt", a.dictionary);
    std::size_t limit = c.limit(a.gathered.size());

    lxtest::run_result r;
    if (c.fault == 0)
        r = run_limited(tmp, {"a.txt", "out.lst"}, limit);
    else
        r = lxtest::run_lexmill({.args = {"a.txt", "out.lst"}, .cwd = tmp.path(),
                                 .env = lxtest::file_faults({.file = tmp / "out.lst", .fail_at = (long long)limit,
                                                             .fail_errno = c.fault, .no_threads = c.no_threads})});

    EXPECT_EQ(r.status, c.number) << r.err;
    std::string file = tmp.read("out.lst");
    whole_records(file, a.gathered, limit);
    EXPECT_TRUE(file.empty() || file.ends_with("\r\n"));
    EXPECT_GE(last_count(r.out), std::int64_t(std::count(file.begin(), file.end(), '\n')))
        << "a record stored that was not shown as gathered";
    list_stays({"a.txt"});
}

const limit_case limit_cases[] = {
    {"inside_the_first_call", [](std::size_t) { return std::size_t(1000); }, 0, 61},
    {"one_batch_less_one", [](std::size_t) { return mib - 1; }, 0, 61},
    {"one_batch", [](std::size_t) { return mib; }, 0, 61},
    {"one_batch_and_one", [](std::size_t) { return mib + 1; }, 0, 61},
    {"two_batches_less_one", [](std::size_t) { return 2 * mib - 1; }, 0, 61},
    {"two_batches", [](std::size_t) { return 2 * mib; }, 0, 61},
    {"the_size_less_one", [](std::size_t n) { return n - 1; }, 0, 61},
    {"full_file_system", [](std::size_t) { return mib + 70000; }, ENOSPC, 61},
    {"full_file_system_at_the_close", [](std::size_t n) { return n - 20; }, ENOSPC, 61},
    {"input_output_error", [](std::size_t) { return 2 * mib + 3; }, EIO, 57},
    {"main_thread_one_batch_and_one", [](std::size_t) { return mib + 1; }, EFBIG, 61, true},
    {"main_thread_two_batches", [](std::size_t) { return 2 * mib; }, EFBIG, 61, true},
};

INSTANTIATE_TEST_SUITE_P(fault, cut_back, ::testing::ValuesIn(limit_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A real full file system: a tmpfs of 1.5 MiB, mounted for the test
// (skipped where that is not allowed).
TEST_F(disk_full, a_full_tmpfs_keeps_whole_records)
{
    words a("word", 2600000);
    tmp.write("a.txt", a.dictionary);
    fs::create_directory(tmp / "small");
    if (mount("lxtest", (tmp / "small").c_str(), "tmpfs", 0, "size=1536k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    struct unmount {
        fs::path at;
        ~unmount() { umount2(at.c_str(), MNT_DETACH); }
    } later{tmp / "small"};

    auto r = lxtest::run_lexmill({.args = {"a.txt", "small/out.lst"}, .cwd = tmp.path()});

    EXPECT_EQ(r.status, 61) << r.err;
    std::string file = tmp.read("small/out.lst");
    EXPECT_TRUE(file.ends_with("\r\n")) << "a record cut short";
    EXPECT_TRUE(same_bytes(file, a.gathered.substr(0, file.size())));
    EXPECT_GT(file.size(), mib);
    EXPECT_LE(file.size(), 1536 * 1024u);
}

// A limit of exactly the output's size is no failure.
TEST_F(disk_full, a_limit_of_exactly_the_output_size_is_enough)
{
    words a("w", 2 * mib + 12345);
    tmp.write("a.txt", a.dictionary);
    auto r = run_limited(tmp, {"a.txt", "out.lst"}, rlim_t(a.gathered.size()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), a.gathered));
    expected_stream want;
    want.panel();
    want.dictionary(1, 1, "a.txt", a.lines);
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
}

// A failure of the ending itself, after an earlier failure went to the
// trap: the ending closes the output with its pending buffer, which does
// not fit under the limit. That failure is not trapped again: it gets the
// fatal report after the trap's row, and its number is the exit status.
struct ending_case {
    const char* label;
    std::string name;         // the second dictionary
    std::string dictionary;   // its bytes
    int first;                // the trapped failure
    bool shown;               // whether its lines are counted before the failure
};

void PrintTo(const ending_case& c, std::ostream* os) { *os << c.label; }

class in_the_ending : public disk_full, public ::testing::WithParamInterface<ending_case> {};

TEST_P(in_the_ending, gets_the_fatal_report)
{
    const ending_case& c = GetParam();
    words a("w", 10000);
    tmp.write("a.txt", a.dictionary);
    tmp.write(c.name, c.dictionary);
    std::string complete = a.gathered + (c.shown ? "before\r\n" : "");
    rlim_t limit = 4096;

    auto r = run_limited(tmp, {"*.txt", "out.lst"}, limit);

    EXPECT_EQ(r.status, 61) << r.err;
    expected_stream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", a.lines);
    want.file(2, 3, c.name);
    if (c.shown)
        want.counts(1);
    want.failure(c.first);
    want.line("");
    std::string head = want.bytes();
    ASSERT_TRUE(same_bytes(r.out.substr(0, head.size()), head));
    std::string report = r.out.substr(std::min(head.size(), r.out.size()));
    EXPECT_TRUE(is_report(report, "\r\n")) << lxtest::escaped(report);
    whole_records(tmp.read("out.lst"), complete, limit);
    list_stays({"123list.txt", "a.txt", c.name});
}

const ending_case ending_cases[] = {
    // A line of 32,768 bytes: error 5, after one line of its own.
    {"line_of_longest_text_plus_one", "b.txt", "before\n" + std::string(32768, 'L') + "\n", 5, true},
    // A name that cannot be opened: error 64.
    {"name_with_a_control_byte", "b\x01.txt", "never\n", 64, false},
};

INSTANTIATE_TEST_SUITE_P(fault, in_the_ending, ::testing::ValuesIn(ending_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// On a terminal the fatal report waits for a key, then gives the terminal
// back as it was.
TEST_F(disk_full, fatal_report_on_a_terminal_waits_for_a_key)
{
    words a("w", 10000);
    tmp.write("a.txt", a.dictionary);
    tmp.write("b.txt", std::string(40000, 'L'));
    auto r = lxtest::run_on_pty({.args = {"*.txt", "out.lst"}, .cwd = tmp.path(), .env = {"TERM=xterm"},
                               .reply = "\x1b[3;1R", .raw_output = true,
                               .limits = {{RLIMIT_FSIZE, 4096}}, .press = {{.when = "system", .send = "x"}}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 61) << r.err;
    EXPECT_TRUE(r.echo && r.icanon) << "the terminal's modes were not given back";
    EXPECT_EQ(lxtest::foreign_sequences(r.bytes), std::vector<std::string>{});
    lxtest::vt term(25, 80);
    term.feed(lxtest::without_queries(r.bytes));
    EXPECT_EQ(term.errors(), std::vector<std::string>{});
    auto row = [&](int n) {
        std::string s = term.row_text(n, ' ');
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(row(1), "Exit with errorcode  5");
    EXPECT_TRUE(is_report(row(2), "")) << row(2);
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(4), "Hit any key to return to system");
    EXPECT_EQ(term.row(), 5);
    EXPECT_EQ(term.col(), 1);
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_EQ(term.region_bottom(), 25);
    whole_records(tmp.read("out.lst"), a.gathered, 4096);
}

// A key typed while the run gathers is typed ahead of the prompt: it is
// discarded, and the prompt waits for a key typed after it. The key is
// typed while the run waits for the writer of a FIFO (zz.txt, listed as a
// file and made a FIFO once the listing is done), so it certainly comes
// before the prompt.
TEST_F(disk_full, a_key_typed_during_the_run_does_not_answer_the_prompt)
{
    // Nothing to write in the first dictionaries, so that nothing is
    // written before the FIFO, only time for the swap.
    for (int i = 1000; i < 3000; ++i)
        tmp.write("d" + std::to_string(i) + ".txt", "#\n");
    // More lines than fit under the limit (still pending when the run
    // ends, a list of 2,000 names fits), then a line too long, which ends the run.
    const std::string last = words("w", 100000).dictionary + std::string(40000, 'L');
    tmp.write("zz.txt", last);
    std::atomic<bool> typed = false, ended = false, fed = false;
    auto until = [&](const std::function<bool()>& ok) {
        for (int i = 0; i < 20000 && !ended; ++i) {
            if (ok())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    // (The painter writes only the cells that change: a name is looked for
    // on the screen, not in the bytes.)
    auto shows = [](const std::string& bytes, const std::string& text) {
        lxtest::vt term(25, 80);
        term.feed(lxtest::without_queries(bytes));
        for (int row = 1; row <= 25; ++row)
            if (term.row_text(row, ' ').find(text) != std::string::npos)
                return true;
        return false;
    };
    std::thread feeder([&] {
        if (!until([&] { return fs::exists(tmp / "123list.txt"); }))
            return;
        const std::string fifo = tmp.path() / "zz.fifo";
        if (mkfifo(fifo.c_str(), 0600) != 0 || rename(fifo.c_str(), (tmp / "zz.txt").c_str()) != 0)
            return;
        int fd = -1;
        until([&] {   // the run opens it for reading
            fd = open((tmp / "zz.txt").c_str(), O_WRONLY | O_NONBLOCK);
            return fd >= 0;
        });
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, 0);
        until([&] { return bool(typed); });
        for (std::size_t at = 0; at < last.size();) {
            ssize_t n = ::write(fd, last.data() + at, last.size() - at);
            if (n <= 0)
                break;   // the run is gone
            at += std::size_t(n);
        }
        close(fd);
        fed = true;
    });
    auto r = lxtest::run_on_pty({.args = {"*.txt", "out.lst"}, .cwd = tmp.path(), .env = {"TERM=xterm"},
                               .reply = "\x1b[25;1R", .raw_output = true,
                               .limits = {{RLIMIT_FSIZE, 65536}},
                               .typist = [&](const std::string& bytes) {
                                   if (typed || !shows(bytes, "zz.txt"))
                                       return "";
                                   typed = true;
                                   return "x";
                               },
                               .press = {{.when = "system", .send = "y", .after_ms = 300}}});
    ended = true;
    feeder.join();
    ASSERT_FALSE(r.timed_out);
    if (!fed)
        GTEST_SKIP() << "the run reached zz.txt before it became a FIFO";
    EXPECT_TRUE(typed) << "the panel did not show the FIFO while the run waited for it";
    EXPECT_EQ(r.status, 61) << r.err;
    EXPECT_GE(r.presses, 1) << "the run took the key typed ahead of its prompt";
}

// The list file itself does not fit: the run fails before the panel,
// leaves no temporary file, and an older list file is left as it was.
TEST_F(disk_full, list_file_does_not_fit)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back(tmp.write("dictionary" + std::to_string(100 + i) + ".txt", "word\n").filename());
    tmp.write("123list.txt", "stale.txt\r\n");
    auto r = run_limited(tmp, {"*.txt", "out.lst"}, 200);
    EXPECT_EQ(r.status, 61) << r.err;
    expected_stream want;
    want.failure(61);
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_EQ(tmp.read("123list.txt"), "stale.txt\r\n");
    names.push_back("123list.txt");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(lxtest::entries(tmp.path()), names);
}

} // namespace
