// Dictionaries that change under the run: between the listing and their
// turn, or while they are being read; a dictionary that is a FIFO fed
// slowly; one the user may not read.
//
// The run is held where the test wants it by its output, a FIFO: the
// program waits in the output's open until the test opens the reading
// end (after the listing, before any dictionary), and once the pipe and
// the output's buffers are full it waits for the test to read more (in
// the middle of a large dictionary).
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include "gather/cutting_crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::crlf;
using lxtest::expected_stream;
using lxtest::same_bytes;
using lxtest::now_ms;


void pause_1ms()
{
    struct timespec pause = {0, 1'000'000};
    nanosleep(&pause, nullptr);
}

void pause_briefly()
{
    struct timespec pause = {0, 50'000};
    nanosleep(&pause, nullptr);
}

bool wait_for(const std::function<bool()>& condition, int timeout_ms = 60000)
{
    long long deadline = now_ms() + timeout_ms;
    while (!condition()) {
        if (now_ms() > deadline)
            return false;
        pause_1ms();
    }
    return true;
}

// What the rules make of a dictionary's bytes: the records written and
// the lines counted (every CR and LF ends a line; empty lines nothing; '#'
// first: counted only; a last line of the single byte 0x1A: nothing).
std::pair<std::string, std::int64_t> gathered(std::string_view d)
{
    std::string out;
    std::int64_t counted = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= d.size(); ++i) {
        if (i < d.size() && d[i] != '\r' && d[i] != '\n')
            continue;
        std::string_view line = d.substr(start, i - start);
        start = i + 1;
        if (line.empty() || (i == d.size() && line == "\x1A"))
            continue;
        ++counted;
        if (line[0] != '#') {
            out += line;
            out += "\r\n";
        }
    }
    return {out, counted};
}

std::string words(const std::string& prefix, std::size_t bytes)
{
    std::string d;
    for (int i = 0; d.size() < bytes; ++i)
        d += prefix + std::to_string(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    return d;
}

// lexmill with the output "out.fifo" in dir, held as described above.
class held_run {
public:
    held_run(const fs::path& dir, std::vector<std::string> args, std::size_t gate = 0)
        : dir(dir), gate(gate)
    {
        fifo = (dir / "out.fifo").string();
        if (mkfifo(fifo.c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed");
        args.push_back("out.fifo");
        program = std::thread([this, args] { result = lxtest::run_lexmill({.args = args, .cwd = this->dir}); done = true; });
    }
    ~held_run()
    {
        release();
        if (program.joinable())
            finish();
    }

    // Waits until the listing is made: the program then waits in the
    // output's open, before its first dictionary.
    bool listed()
    {
        return wait_for([&] { return fs::exists(dir / "123list.txt") || done; }) && !done;
    }

    // Opens the reading end: the run goes on, and stops again once the
    // gate's bytes are read, until release().
    void open_output()
    {
        reader = std::thread([this] {
            int fd = open(fifo.c_str(), O_RDONLY);
            if (fd < 0)
                return;
            char buf[65536];
            for (;;) {
                if (gate && output.size() >= gate) {
                    std::unique_lock<std::mutex> l(lock);
                    at_gate = true;
                    change.wait(l, [&] { return released.load(); });
                }
                std::size_t want = sizeof buf;
                if (gate && !released && output.size() < gate)
                    want = std::min(want, gate - output.size());
                ssize_t n = read(fd, buf, want);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                output.append(buf, std::size_t(n));
            }
            close(fd);
        });
    }

    bool reached_gate()
    {
        return wait_for([&] {
            std::lock_guard<std::mutex> l(lock);
            return at_gate || done;
        }) && !done;
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> l(lock);
            released = true;
        }
        change.notify_all();
    }

    lxtest::run_result finish()
    {
        if (!reader.joinable())
            open_output();
        release();
        program.join();
        // A reader still waiting in its open (the run never opened the
        // output) is let go by a writer that comes and goes.
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
        reader.join();
        return result;
    }

    std::string output;

private:
    fs::path dir;
    std::string fifo;
    std::size_t gate;
    std::thread program, reader;
    std::atomic<bool> done{false};
    lxtest::run_result result;
    std::mutex lock;
    std::condition_variable change;
    bool at_gate = false;
    std::atomic<bool> released = false;   // also read by the reader between its reads
};

// Writes bytes to a FIFO in the chunks given, each only after the one
// before has been read, so that every chunk is a read of its own.
class slow_writer {
public:
    slow_writer(const fs::path& path, std::string bytes, std::vector<std::size_t> chunks)
    {
        worker = std::thread([this, p = path.string(), bytes, chunks] {
            int fd = -1;
            while (!stop && (fd = open(p.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
                pause_1ms();   // ENXIO until the run opens it
            if (fd < 0)
                return;
            fcntl(fd, F_SETFL, 0);
            std::size_t at = 0;
            for (std::size_t i = 0; at < bytes.size() && !stop; ++i) {
                std::size_t n = std::min(chunks[i % chunks.size()], bytes.size() - at);
                if (write(fd, bytes.data() + at, n) != ssize_t(n))
                    break;
                at += n;
                int pending = 1;
                while (!stop && ioctl(fd, FIONREAD, &pending) == 0 && pending > 0)
                    pause_briefly();
            }
            written = at;
            close(fd);
        });
    }
    ~slow_writer()
    {
        stop = true;
        worker.join();
    }
    std::size_t written = 0;

private:
    std::atomic<bool> stop{false};
    std::thread worker;
};

// Before its turn: the listing is made, then the second of three
// dictionaries changes, then the run goes on. The run makes nothing in the
// directory (the list file aside).
struct between_case {
    const char* label;
    std::function<void(const lxtest::temp_dir&)> change;
    std::string b;   // what the run then finds as b.txt's bytes
    int status;
};

void PrintTo(const between_case& c, std::ostream* os) { *os << c.label; }

class changing : public lxtest::temp_dir_test {};

class between_files : public lxtest::temp_dir_test, public ::testing::WithParamInterface<between_case> {};

const std::string b_bytes = "b1\r\nb2\nb3";

TEST_P(between_files, the_run_finds_the_dictionary_as_it_is_then)
{
    const between_case& c = GetParam();
    tmp.write("a.txt", "a1\na2\n");
    tmp.write("b.txt", b_bytes);
    tmp.write("c.txt", "c1\r\n");
    held_run run(tmp.path(), {"?.txt"});
    ASSERT_TRUE(run.listed());
    c.change(tmp);
    std::vector<std::string> changed = lxtest::entries(tmp.path());
    auto r = run.finish();

    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0)
        std::erase(changed, "123list.txt");
    EXPECT_EQ(lxtest::entries(tmp.path()), changed);
    auto [b, b_lines] = gathered(c.b);
    expected_stream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", 2);
    if (c.status == 0) {
        want.dictionary(2, 3, "b.txt", b_lines);
        want.dictionary(3, 3, "c.txt", 1);
        want.finish();
        EXPECT_TRUE(same_bytes(run.output, "a1\r\na2\r\n" + b + "c1\r\n"));
        EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
    } else {
        want.file(2, 3, "b.txt");
        want.failure(c.status);
        EXPECT_TRUE(same_bytes(run.output, "a1\r\na2\r\n"));
        EXPECT_EQ(tmp.read("123list.txt"), crlf({"a.txt", "b.txt", "c.txt"}));
    }
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
}

const between_case between_cases[] = {
    {"grows", [](const lxtest::temp_dir& t) { t.write("b.txt", b_bytes + "-longer\r\nb4\n"); },
     b_bytes + "-longer\r\nb4\n", 0},
    {"shrinks", [](const lxtest::temp_dir& t) { fs::resize_file(t / "b.txt", 5); }, b_bytes.substr(0, 5), 0},
    {"becomes_empty", [](const lxtest::temp_dir& t) { fs::resize_file(t / "b.txt", 0); }, "", 0},
    // Gone: gathered as empty, and not made again.
    {"deleted", [](const lxtest::temp_dir& t) { fs::remove(t / "b.txt"); }, "", 0},
    {"replaced_by_a_dangling_symlink",
     [](const lxtest::temp_dir& t) {
         fs::remove(t / "b.txt");
         fs::create_symlink("gone.txt", t / "b.txt");
     },
     "", 0},
    {"replaced_by_a_directory",
     [](const lxtest::temp_dir& t) {
         fs::remove(t / "b.txt");
         fs::create_directory(t / "b.txt");
     },
     "", 75},
    {"replaced_by_a_symlink_to_another_file",
     [](const lxtest::temp_dir& t) {
         t.write("elsewhere/other.dat", "other\n");
         fs::remove(t / "b.txt");
         fs::create_symlink("elsewhere/other.dat", t / "b.txt");
     },
     "other\n", 0},
};

INSTANTIATE_TEST_SUITE_P(fault, between_files, ::testing::ValuesIn(between_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Replaced by a symlink to the output or to the list file: passed over as
// the run's own files always are; c.txt is then the second gathered.
class skipped_between_files : public lxtest::temp_dir_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(skipped_between_files, are_skipped)
{
    tmp.write("a.txt", "a1\na2\n");
    tmp.write("b.txt", b_bytes);
    tmp.write("c.txt", "c1\r\n");
    held_run run(tmp.path(), {"?.txt"});
    ASSERT_TRUE(run.listed());
    fs::remove(tmp / "b.txt");
    fs::create_symlink(GetParam(), tmp / "b.txt");
    auto r = run.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(run.output, "a1\r\na2\r\nc1\r\n"));
    expected_stream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", 2);
    want.dictionary(2, 3, "c.txt", 1);
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
}

INSTANTIATE_TEST_SUITE_P(fault, skipped_between_files, ::testing::Values("out.fifo", "123list.txt"),
                         [](const auto& info) {
                             return std::string(info.param == std::string("out.fifo") ? "output" : "listfile");
                         });

// While it is read: the run is held in the middle of a dictionary of 8 MiB
// (it has read at most a few MiB of it), the test changes it beyond what
// was read, and the run reads on.
struct inside_case {
    const char* label;
    // Changes a.txt (whose bytes are given) and returns what the run must
    // then read of it.
    std::function<std::string(const lxtest::temp_dir&, const std::string&)> change;
};

void PrintTo(const inside_case& c, std::ostream* os) { *os << c.label; }

class inside_one : public lxtest::temp_dir_test, public ::testing::WithParamInterface<inside_case> {};

constexpr std::size_t mib = std::size_t(1) << 20;

TEST_P(inside_one, the_run_reads_what_is_there)
{
    const inside_case& c = GetParam();
    std::string a = words("w", 8 * mib);
    tmp.write("a.txt", a);
    tmp.write("b.txt", "b1\n");
    held_run run(tmp.path(), {"?.txt"}, mib);
    ASSERT_TRUE(run.listed());
    run.open_output();
    ASSERT_TRUE(run.reached_gate());
    std::string read = c.change(tmp, a);
    run.release();
    auto r = run.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    auto [want, lines] = gathered(read);
    EXPECT_TRUE(same_bytes(run.output, want + "b1\r\n"));
    expected_stream stream;
    stream.panel();
    stream.dictionary(1, 2, "a.txt", lines);
    stream.dictionary(2, 2, "b.txt", 1);
    stream.finish();
    EXPECT_TRUE(same_bytes(r.out, stream.bytes()));
}

const inside_case inside_cases[] = {
    {"grows_at_its_end",
     [](const lxtest::temp_dir& t, const std::string& a) {
         std::string more = "-joined\nand " + words("g", mib);
         int fd = open((t / "a.txt").c_str(), O_WRONLY | O_APPEND);
         EXPECT_EQ(write(fd, more.data(), more.size()), ssize_t(more.size()));
         close(fd);
         return a + more;
     }},
    {"shrinks",
     [](const lxtest::temp_dir& t, const std::string& a) {
         std::size_t to = 6 * mib + 3;
         fs::resize_file(t / "a.txt", to);
         return a.substr(0, to);
     }},
    // The run holds the file open: what it opened is what it reads.
    {"replaced_by_a_directory",
     [](const lxtest::temp_dir& t, const std::string& a) {
         fs::rename(t / "a.txt", t / "a.old");
         fs::create_directory(t / "a.txt");
         return a;
     }},
    {"deleted",
     [](const lxtest::temp_dir& t, const std::string& a) {
         fs::remove(t / "a.txt");
         return a;
     }},
};

INSTANTIATE_TEST_SUITE_P(fault, inside_one, ::testing::ValuesIn(inside_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// The listing's directory changed while its first dictionary is read:
// renamed, or the symlink the filespec names it by pointed elsewhere. The
// names after it are still those of the directory the listing was made
// in, looked up once for all of them.
struct moved_dir_case {
    const char* label;
    const char* filespec;   // "d/?.txt", or through the symlink "l" to d
    std::function<void(const lxtest::temp_dir&)> change;
};

void PrintTo(const moved_dir_case& c, std::ostream* os) { *os << c.label; }

class moved_dir : public lxtest::temp_dir_test, public ::testing::WithParamInterface<moved_dir_case> {};

TEST_P(moved_dir, the_names_after_it_stay_in_the_listed_directory)
{
    const moved_dir_case& c = GetParam();
    std::string a = words("w", 8 * mib);
    tmp.write("d/a.txt", a);
    tmp.write("d/b.txt", "b1\n");
    tmp.write("d/c.txt", "c1\n");
    tmp.write("x/b.txt", "elsewhere\n");
    fs::create_symlink("d", tmp / "l");
    held_run run(tmp.path(), {c.filespec}, mib);
    ASSERT_TRUE(run.listed());
    run.open_output();
    ASSERT_TRUE(run.reached_gate());
    c.change(tmp);
    run.release();
    auto r = run.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    auto [want, lines] = gathered(a);
    EXPECT_TRUE(same_bytes(run.output, want + "b1\r\nc1\r\n"));
    std::string dir = std::string(c.filespec).substr(0, 2);
    expected_stream stream;
    stream.panel();
    stream.dictionary(1, 3, dir + "a.txt", lines);
    stream.dictionary(2, 3, dir + "b.txt", 1);
    stream.dictionary(3, 3, dir + "c.txt", 1);
    stream.finish();
    EXPECT_TRUE(same_bytes(r.out, stream.bytes()));
}

const moved_dir_case moved_dir_cases[] = {
    {"renamed", "d/?.txt", [](const lxtest::temp_dir& t) { fs::rename(t / "d", t / "e"); }},
    {"symlink_pointed_elsewhere", "l/?.txt",
     [](const lxtest::temp_dir& t) {
         fs::remove(t / "l");
         fs::create_symlink("x", t / "l");
     }},
};

INSTANTIATE_TEST_SUITE_P(fault, moved_dir, ::testing::ValuesIn(moved_dir_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Cut to nothing while it is read: the run reads no more of it. Whole
// blocks were read before, so what it gathered is the dictionary up to
// the end of some block, its last line cut there; nothing is lost or
// doubled and the run goes on with the next dictionary.
TEST_F(changing, dictionary_cut_to_nothing_while_it_is_read)
{
    std::string a = words("w", 8 * mib);
    tmp.write("a.txt", a);
    tmp.write("b.txt", "b1\n");
    held_run run(tmp.path(), {"?.txt"}, mib);
    ASSERT_TRUE(run.listed());
    run.open_output();
    ASSERT_TRUE(run.reached_gate());
    fs::resize_file(tmp / "a.txt", 0);
    run.release();
    auto r = run.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    bool matched = false;
    for (std::size_t end = lexmill::crew_settings{}.chunk_size; end < a.size() && !matched;
         end += lexmill::crew_settings{}.chunk_size) {
        std::string want = gathered(std::string_view(a).substr(0, end)).first + "b1\r\n";
        if (want.size() > run.output.size())
            break;
        matched = run.output == want;
    }
    EXPECT_TRUE(matched) << run.output.size() << " bytes gathered";
    EXPECT_GE(run.output.size(), mib);
}

// A dictionary that is a FIFO (it was a file when listed), fed slowly in
// chunks of every size, each read on its own: every byte is gathered and
// the lines that run across chunks come out whole.
TEST_F(changing, fifo_dictionary_with_a_slow_writer)
{
    std::mt19937 rng(7);
    std::string bytes;
    for (int i = 0; i < 800; ++i) {
        static const char* const ends[] = {"\r\n", "\n", "\r", "\n\r", "\r\r", ""};
        std::size_t kind = rng() % 10;
        if (kind == 0)
            bytes += "#comment " + std::to_string(i);
        else if (kind == 1)
            bytes += std::string(1 + rng() % 300, char('a' + i % 26));
        else
            bytes += "line" + std::to_string(i) + std::string(rng() % 3, '\0') + std::string(rng() % 2, '\x1A');
        bytes += ends[rng() % 6];
    }
    bytes += std::string(32767, 'L') + "\r\n" + "last\x1A";
    std::vector<std::size_t> chunks;
    for (int i = 0; i < 500; ++i)
        chunks.push_back(i % 7 == 0 ? 1 : 1 + rng() % 97);
    chunks.push_back(40000);

    tmp.write("a.txt", "a1\n");
    tmp.write("b.txt", "listed as a file");
    tmp.write("c.txt", "c1\n");
    held_run run(tmp.path(), {"?.txt"});
    ASSERT_TRUE(run.listed());
    fs::remove(tmp / "b.txt");
    ASSERT_EQ(mkfifo((tmp / "b.txt").c_str(), 0644), 0);
    slow_writer writer(tmp / "b.txt", bytes, chunks);
    auto r = run.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    auto [b, lines] = gathered(bytes);
    EXPECT_TRUE(same_bytes(run.output, "a1\r\n" + b + "c1\r\n"));
    expected_stream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", 1);
    want.dictionary(2, 3, "b.txt", lines);
    want.dictionary(3, 3, "c.txt", 1);
    want.finish();
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
}

// A dictionary the user may not read: error 75 at its turn, with what came
// before kept. Root reads everything, so as root the run is made as the
// user nobody (65534), in a directory that user may write.
TEST_F(changing, unreadable_dictionary)
{
    tmp.write("a.txt", "a1\n");
    fs::path locked = tmp.write("b.txt", "never\n");
    tmp.write("c.txt", "c1\n");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    lxtest::run_result r;
    if (geteuid() == 0) {
        if (lxtest::run("setpriv", {.args = {"--version"}}).status != 0)
            GTEST_SKIP() << "setpriv is not available to run as another user";
        ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
        r = lxtest::run("setpriv", {.args = {"--reuid=65534", "--regid=65534", "--clear-groups", lxtest::lexmill_for_anyone(),
                                             "?.txt", "out.lst"},
                                    .cwd = tmp.path()});
        if (r.status == 127 || (r.status != 75 && r.err.find("setpriv") != std::string::npos))
            GTEST_SKIP() << "cannot run as nobody: " << r.err;
    } else {
        r = lxtest::lexmill_in(tmp.path(), {"?.txt", "out.lst"});
    }
    EXPECT_EQ(r.status, 75) << r.err;
    expected_stream want;
    want.panel();
    want.dictionary(1, 3, "a.txt", 1);
    want.file(2, 3, "b.txt");
    want.failure(75);
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_EQ(tmp.read("out.lst"), "a1\r\n");
    EXPECT_EQ(tmp.read("123list.txt"), crlf({"a.txt", "b.txt", "c.txt"}));
}

} // namespace
