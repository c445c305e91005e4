// End to end: the line on standard error says what stopped the run and
// where, when the host's errno alone would not: a dictionary's line too
// long (the dictionary as listed, and why), the list file that the current
// directory cannot take (read-only, full, out of inodes), the list file
// under a limit of open files, and a current directory whose path is
// longer than PATH_MAX. Standard output is the trap's, as for every
// failure, and no temporary listing is left behind.
#include "base/threads.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a row's run is made in: mounts that go away with it, and a tree too
// deep for a path of PATH_MAX.
class stage {
public:
    explicit stage(const lxtest::temp_dir& tmp) : tmp(tmp) {}
    ~stage()
    {
        for (const fs::path& at : mounts)
            umount2(at.c_str(), MNT_DETACH);
        if (deep)   // std::filesystem cannot remove a path that long
            lxtest::run("rm", {.args = {"-rf", "--", (tmp / "deep").string()}});
    }
    stage(const stage&) = delete;
    stage& operator=(const stage&) = delete;

    const lxtest::temp_dir& tmp;
    std::string skipped;   // why the row cannot be run here

    // A tmpfs at tmp/rel, with these options; read-only with ro.
    fs::path tmpfs(const char* rel, const char* options, bool ro = false)
    {
        fs::path at = tmp / rel;
        fs::create_directory(at);
        if (mount("lxtest", at.c_str(), "tmpfs", ro ? MS_RDONLY : 0, options) != 0) {
            skipped = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return {};
        }
        mounts.push_back(at);
        return at;
    }

    // A directory 24 levels of 200-byte names below tmp/deep (its path
    // beyond PATH_MAX), reached as tmp/in/in through two symlinks of 12
    // levels each, so that a child can be started in it by a short name.
    fs::path too_deep()
    {
        deep = true;
        const std::string name(200, 'd');
        std::string twelve = name;
        for (int i = 1; i < 12; ++i)
            twelve += "/" + name;
        fs::create_directory(tmp / "deep");
        int fd = open((tmp / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 1; fd >= 0 && level <= 24; ++level) {
            mkdirat(fd, name.c_str(), 0755);
            int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = below;
            if (level == 12 && fd >= 0)
                symlinkat(twelve.c_str(), fd, "in");
        }
        if (fd < 0)
            throw std::runtime_error("cannot make the deep directory");
        close(fd);
        fs::create_symlink("deep/" + twelve, tmp / "in");
        return tmp / "in" / "in";
    }

private:
    std::vector<fs::path> mounts;
    bool deep = false;
};

// Every descriptor of this process above standard error closed at an exec
// (the test runner may leave one open to it), so that a limit of open
// files counts the run's own alone.
void inherit_no_descriptor()
{
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(e.path().filename().string());
        if (fd > 2)
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

struct reason_case {
    const char* label;
    // Writes what the row needs and gives the directory the run is made
    // in (tmp when it gives nothing); sets skipped when it cannot.
    std::function<fs::path(stage&)> setup;
    std::vector<std::string> args;
    int open_files = 0;       // RLIMIT_NOFILE; 0: none
    bool one_thread = false;  // on one CPU, so that no cutting crew is started
    int status;
    std::string err;
};

void PrintTo(const reason_case& c, std::ostream* os) { *os << c.label; }

class said_with_a_reason : public lxtest::temp_dir_test, public ::testing::WithParamInterface<reason_case> {};

TEST_P(said_with_a_reason, on_stderr)
{
    const reason_case& c = GetParam();
    tmp.write("d/a.txt", "alpha\n");
    stage st(tmp);
    fs::path cwd = c.setup ? c.setup(st) : fs::path();
    if (!st.skipped.empty())
        GTEST_SKIP() << st.skipped;
    if (cwd.empty())
        cwd = tmp.path();

    // Standard input an empty pipe, which leaves no other descriptor open
    // in the run as /dev/null would.
    lxtest::run_options opts{.args = c.args, .cwd = cwd, .input = ""};
    if (c.open_files) {
        if (lexmill::sanitized_build)
            GTEST_SKIP() << "the sanitizers need descriptors of their own beyond a limit that low";
        inherit_no_descriptor();
        opts.limits = {{RLIMIT_NOFILE, rlim_t(c.open_files)}};
    }
    std::string program = lxtest::lexmill_path();
    if (c.one_thread) {
        opts.args.insert(opts.args.begin(), {"-c", "0", program});
        program = "taskset";
    }
    auto r = lxtest::run(program, opts);
    if (r.status == 127)
        GTEST_SKIP() << program << " cannot be run: " << r.err;

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The trap's texts, as ever, and the line only on standard error.
    EXPECT_NE(r.out.find("Exit with errorcode "), std::string::npos);
    EXPECT_TRUE(r.out.ends_with(" " + std::to_string(c.status) + " "))
        << lxtest::escaped(r.out.substr(r.out.size() > 100 ? r.out.size() - 100 : 0));
    EXPECT_EQ(r.out.find("lexmill: "), std::string::npos);
    for (const std::string& name : lxtest::entries(cwd))
        EXPECT_FALSE(name.starts_with(".123list.txt.")) << "a temporary listing left: " << name;
}

std::string long_line_after(const std::string& before)
{
    return before + std::string(40000, 'L') + "\nnever\n";
}

// Lines enough for the cutting crew to take the dictionary in chunks.
std::string many_lines()
{
    std::string dict;
    for (int i = 0; i < 200000; ++i)
        dict += "w" + std::to_string(i) + "\n";
    return dict;
}

const reason_case reason_cases[] = {
    // A line too long: the dictionary as it is listed (as the file row
    // shows it), cut in one thread or by the crew.
    {"long_line_one_thread", [](stage& s) { s.tmp.write("d/b.txt", long_line_after("b\n")); return fs::path(); },
     {"d/*.txt", "out.txt"}, 0, true, 5,
     "lexmill: error 5: Illegal function call: d/b.txt: line longer than 32767 bytes\n"},
    {"long_line_in_chunks", [](stage& s) { s.tmp.write("d/b.txt", long_line_after(many_lines())); return fs::path(); },
     {"d/*.txt", "out.txt"}, 0, false, 5,
     "lexmill: error 5: Illegal function call: d/b.txt: line longer than 32767 bytes\n"},
    {"long_line_here", [](stage& s) { s.tmp.write("d/b.txt", long_line_after("")); return s.tmp / "d"; },
     {"*.txt", "../out.txt"}, 0, false, 5,
     "lexmill: error 5: Illegal function call: b.txt: line longer than 32767 bytes\n"},

    // The list file in a current directory that cannot take it; the
    // dictionaries and the output are elsewhere.
    {"read_only_current_directory", [](stage& s) { return s.tmpfs("m", "size=64k", true); },
     {"../d/*.txt", "../out.txt"}, 0, false, 70,
     "lexmill: error 70: Permission denied: 123list.txt: the current directory is read-only (Read-only file system)\n"},
    {"full_current_directory",
     [](stage& s) {
         fs::path at = s.tmpfs("m", "size=4k");
         if (!at.empty())
             s.tmp.write("m/fill", std::string(4096, 'f'));
         return at;
     },
     {"../d/*.txt", "../out.txt"}, 0, false, 61,
     "lexmill: error 61: Disk full: 123list.txt: no room in the current directory (No space left on device)\n"},
    {"current_directory_out_of_inodes",
     [](stage& s) {
         fs::path at = s.tmpfs("m", "nr_inodes=2");   // its root and one file
         if (!at.empty())
             s.tmp.write("m/only", "");
         return at;
     },
     {"../d/*.txt", "../out.txt"}, 0, false, 67,
     "lexmill: error 67: Too many files: 123list.txt: no room in the current directory (No space left on device)\n"},

    // Out of handles: for the listing's own read-back, for the list
    // file's channel that walks it, and for the first dictionary (the
    // listing's directory holds none of its own then).
    {"no_handle_for_the_listing", {}, {"d/*.txt", "out.txt"}, 4, false, 53,
     "lexmill: error 53: File not found: 123list.txt: Too many open files\n"},
    {"no_handle_for_the_walk", {}, {"d/*.txt", "out.txt"}, 5, false, 53,
     "lexmill: error 53: File not found: 123list.txt: Too many open files\n"},
    {"no_handle_for_a_dictionary", {}, {"d/*.txt", "out.txt"}, 7, false, 75,
     "lexmill: error 75: Path/File access error: d/a.txt: Too many open files\n"},

    // A current directory deeper than PATH_MAX: no list file can be named
    // in it; a filespec whose directory is missing is still found first.
    {"current_directory_too_deep",
     [](stage& s) {
         fs::path at = s.too_deep();
         s.tmp.write(at / "a.txt", "alpha\n");
         return at;
     },
     {"*.txt", "out.txt"}, 0, false, 64,
     "lexmill: error 64: Bad file name: the current directory's path is longer than PATH_MAX\n"},
    {"current_directory_too_deep_missing_directory", [](stage& s) { return s.too_deep(); },
     {"missing/*.txt", "out.txt"}, 0, false, 76,
     "lexmill: error 76: Path not found: missing/: No such file or directory\n"},
};

INSTANTIATE_TEST_SUITE_P(e2e, said_with_a_reason, ::testing::ValuesIn(reason_cases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
