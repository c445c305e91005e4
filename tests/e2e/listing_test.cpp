// End to end: which files a run reaches. Listed names are files, whatever
// they are called; names are opened as the kernel resolves them; nothing
// to gather fails before anything is written; a filespec is as long as the
// host allows; runs in one directory keep to their own listings; a stop
// during the listing and a removed current directory end the run cleanly.
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include "app/main_flow.h"
#include "base/signals.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::expected_stream;
using lxtest::same_bytes;

// Everything below a directory: each file's bytes, each symlink's target,
// each directory.
std::map<std::string, std::string> tree(const fs::path& root)
{
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();   // a link by its own name
        if (it->is_symlink())
            all[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            all[rel] = "<dir>";
        else
            all[rel] = "= " + lxtest::read_file(it->path());
    }
    return all;
}

// Standard error: nothing after a complete run; after a failure one line
// that names the error.
::testing::AssertionResult error_line(const std::string& err, int status)
{
    if (err.empty() && status == 0)
        return ::testing::AssertionSuccess();
    std::string head = "lexmill: error " + std::to_string(status) + ":";
    if (status != 0 && err.starts_with(head) && err.find('\n') == err.size() - 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard error: " << lxtest::escaped(err);
}

// Directories of 11 bytes each, for long filespecs.
std::string deep(int levels)
{
    std::string path;
    for (int i = 0; i < levels; ++i)
        path += "d" + std::to_string(234567890 + i) + "/";
    return path;
}

// A dictionary someone keeps: it must survive a run with nothing to gather.
const std::string precious = [] {
    std::string s;
    for (int i = 0; i < 12; ++i)
        s += "word" + std::to_string(i) + "\r\n";
    return s;
}();

struct shown_file {
    std::string name;   // as on the file row ("@" is the directory of the test)
    long lines;
};

struct name_case {
    const char* label;
    std::function<void(const lxtest::temp_dir&)> setup;
    std::string cwd;                  // below the test's directory
    std::vector<std::string> args;    // a leading "@" is the test's directory
    int status;
    std::vector<shown_file> shown;     // for a complete run: the files gathered
    long total;                       // and the lines of its list
    // What the run changes below the test's directory: a file's new bytes,
    // or nullopt for a file that is gone. Nothing else may change.
    std::map<std::string, std::optional<std::string>> changes;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.label; }

class names : public lxtest::temp_dir_test, public ::testing::WithParamInterface<name_case> {
protected:
    std::string at(const std::string& s) const
    {
        return s.starts_with("@") ? tmp.path().string() + s.substr(1) : s;
    }
};

TEST_P(names, reach_what_the_kernel_resolves)
{
    const name_case& c = GetParam();
    c.setup(tmp);
    std::map<std::string, std::string> before = tree(tmp.path());
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(at(a));

    auto r = lxtest::lexmill_in(tmp / c.cwd, args);

    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(error_line(r.err, r.status));
    expected_stream want;
    if (c.status == 0) {
        want.panel();
        long file_number = 0;
        for (const shown_file& f : c.shown)
            want.dictionary(++file_number, c.total, at(f.name), f.lines);
        want.finish();
    } else {
        want.failure(c.status);   // before anything is drawn
    }
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    std::map<std::string, std::string> after = before;
    for (const auto& [name, bytes] : c.changes) {
        if (bytes)
            after[name] = "= " + *bytes;
        else
            after.erase(name);
    }
    EXPECT_EQ(tree(tmp.path()), after);   // the list file too: gone, or never made
}

void device_files(const lxtest::temp_dir& t)
{
    t.write("c/con", "alpha\n");
    t.write("c/nul", "beta\n");
    t.write("c/z.txt", "gamma\n");
    t.write("c/CON", "delta\n");
    t.write("c/NUL", "epsilon\n");
    t.write("c/LPT1:", "zeta\n");
    t.write("c/kybd:", "eta\n");
}

// A symlink into another tree, and ".." after it.
void turning_tree(const lxtest::temp_dir& t)
{
    t.write("real/r1.txt", "real1\n");
    fs::create_directories(t / "real/deep");
    fs::create_directories(t / "cwd");
    fs::create_symlink("../real/deep", t / "cwd/link");
    t.write("cwd/keep.txt", "KEEP ME\n");
    t.write("cwd/words.txt", "dict\n");
}

void kept_output(const lxtest::temp_dir& t)
{
    t.write("all.txt", precious);
    t.write("a.txt", "a1\n");
}

const name_case name_cases[] = {
    // Listed names are files, whatever they are called.
    {"listed_con_and_nul_are_files",
     [](const lxtest::temp_dir& t) {
         t.write("c/con", "alpha\n");
         t.write("c/nul", "beta\n");
         t.write("c/z.txt", "gamma\n");
     },
     "c", {"*", "../o.txt"}, 0, {{"con", 1}, {"nul", 1}, {"z.txt", 1}}, 4,
     {{"o.txt", "alpha\r\nbeta\r\ngamma\r\n"}}},
    {"listed_device_names_are_files", device_files, "c", {"*", "../o.txt"}, 0,
     {{"CON", 1}, {"LPT1:", 1}, {"NUL", 1}, {"con", 1}, {"kybd:", 1}, {"nul", 1}, {"z.txt", 1}}, 8,
     {{"o.txt", "delta\r\nzeta\r\nepsilon\r\nalpha\r\neta\r\nbeta\r\ngamma\r\n"}}},
    // The null device as the output is not the file "nul": that is gathered
    // (into the null device).
    {"nul_as_the_output_is_not_the_file", device_files, "c", {"n*", "nul"}, 0, {{"NUL", 1}, {"nul", 1}}, 2, {}},

    // Nothing to gather: a failure before anything is written.
    {"missing_directory", kept_output, "", {"none/*", "all.txt"}, 76, {}, 0, {}},
    {"missing_absolute_directory", kept_output, "", {"@/none/*.txt", "all.txt"}, 76, {}, 0, {}},
    {"missing_directory_output_missing", kept_output, "", {"none/*", "new.txt"}, 76, {}, 0, {}},
    {"not_a_directory", kept_output, "", {"a.txt/*", "all.txt"}, 76, {}, 0, {}},
    {"no_match", kept_output, "", {"*.zzz", "all.txt"}, 53, {}, 0, {}},
    {"no_match_output_missing", kept_output, "", {"*.zzz", "new.txt"}, 53, {}, 0, {}},
    {"only_the_output", kept_output, "", {"all*", "all.txt"}, 53, {}, 0, {}},
    {"only_the_output_in_another_case", kept_output, "", {"ALL.*", "ALL.TXT"}, 53, {}, 0, {}},
    {"only_the_list_file_and_the_output",
     [](const lxtest::temp_dir& t) {
         t.write("all.txt", precious);
         t.write("123list.txt", "left by a failed run\r\n");
     },
     "", {"*.txt", "all.txt"}, 53, {}, 0, {}},
    {"only_the_outputs_file_by_a_link",
     [](const lxtest::temp_dir& t) {
         t.write("b.txt", precious);
         fs::create_symlink("b.txt", t / "out.lst");
     },
     "", {"b*", "out.lst"}, 53, {}, 0, {}},
    // A name that leads to the list file's name reaches the list file
    // once it is written: passed over as the list file is, also when that
    // name holds a symlink now (the listing replaces it). The file the
    // symlink points to is gathered as any other.
    {"only_a_link_to_the_list_file",
     [](const lxtest::temp_dir& t) {
         t.write("all.txt", precious);
         t.write("123list.txt", "left by a failed run\r\n");
         fs::create_symlink("123list.txt", t / "lnk.dic");
     },
     "", {"*.dic", "all.txt"}, 53, {}, 0, {}},
    {"only_a_link_through_a_planted_list_file",
     [](const lxtest::temp_dir& t) {
         t.write("all.txt", precious);
         t.write("w/t.txt", "t1\n");
         fs::create_symlink("w/t.txt", t / "123list.txt");
         fs::create_directories(t / "x");
         fs::create_symlink("../123list.txt", t / "x/lnk.dic");
         fs::create_symlink("x/lnk.dic", t / "lnk2.dic");
     },
     "", {"*.dic", "all.txt"}, 53, {}, 0, {}},
    {"the_file_a_planted_list_file_points_to_is_gathered",
     [](const lxtest::temp_dir& t) {
         t.write("w/t.txt", "t1\n");
         fs::create_symlink("w/t.txt", t / "123list.txt");
     },
     "", {"w/*", "all.txt"}, 0, {{"w/t.txt", 1}}, 1, {{"all.txt", "t1\r\n"}, {"123list.txt", std::nullopt}}},
    {"an_empty_file_is_still_a_file",
     [](const lxtest::temp_dir& t) {
         t.write("all.txt", precious);
         t.write("empty.txt", "");
     },
     "", {"*.txt", "all.txt"}, 0, {{"empty.txt", 0}}, 3, {{"all.txt", ""}}},

    // A filespec as long as the host allows.
    {"long_absolute_filespec", [](const lxtest::temp_dir& t) { t.write(deep(10) + "w.txt", "w1\n"); }, "",
     {"@/" + deep(10) + "w.txt", "o.txt"}, 0, {{"@/" + deep(10) + "w.txt", 1}}, 1, {{"o.txt", "w1\r\n"}}},
    {"long_relative_pattern", [](const lxtest::temp_dir& t) { t.write(deep(10) + "w.txt", "w1\n"); }, "",
     {deep(10) + "*.txt", "o.txt"}, 0, {{deep(10) + "w.txt", 1}}, 1, {{"o.txt", "w1\r\n"}}},
    {"directory_over_255_bytes", kept_output, "", {std::string(256, 'c') + "/*", "o.txt"}, 64, {}, 0, {}},
    {"pattern_over_255_bytes", kept_output, "", {std::string(256, 'p') + "*", "o.txt"}, 64, {}, 0, {}},
    {"filespec_over_path_max", kept_output, "",
     {[] {
          std::string s;
          while (s.size() < PATH_MAX)
              s += std::string(200, 'q') + "/";
          return s + "*";
      }(),
      "o.txt"},
     64, {}, 0, {}},

    // ".." after a symlink goes up from where the link points.
    {"pattern_after_a_symlink_and_dot_dot", turning_tree, "cwd", {"link/../*.txt", "out.txt"}, 0,
     {{"link/../r1.txt", 1}}, 1, {{"cwd/out.txt", "real1\r\n"}}},
    {"output_after_a_symlink_and_dot_dot", turning_tree, "cwd", {"words.txt", "link/../keep.txt"}, 0,
     {{"words.txt", 1}}, 1, {{"real/keep.txt", "dict\r\n"}}},
    {"output_is_the_listed_file_by_another_spelling", turning_tree, "cwd", {"link/../*.txt", "../real/r1.txt"},
     53, {}, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(e2e, names, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A current directory that is gone cannot hold the list file: error 68,
// whatever the filespec.
TEST(current_directory, a_removed_current_directory_is_unavailable)
{
    for (std::string filespec : {"x", "*", "/"}) {
        SCOPED_TRACE(filespec);
        lxtest::temp_dir tmp;
        auto r = lxtest::run("sh", {.args = {"-c", "mkdir g && cd g && rmdir ../g && exec \"$0\" \"$1\" o",
                                             lxtest::lexmill_path(), filespec},
                                    .cwd = tmp.path()});
        EXPECT_EQ(r.status, 68) << r.err;
        expected_stream want;
        want.failure(68);
        EXPECT_TRUE(same_bytes(r.out, want.bytes()));
        EXPECT_TRUE(error_line(r.err, r.status));
        EXPECT_EQ(lxtest::entries(tmp.path()), std::vector<std::string>{});
    }
}

// Two runs in one directory at the same time, over and over: each gathers
// the names it listed itself, completes, and the list file is gone once
// both are done (whichever listed last deletes it; neither deletes the
// other's).
TEST(list_file, concurrent_runs_in_one_directory_gather_their_own_names)
{
    lxtest::temp_dir tmp;
    tmp.write("r/a1.dic", "AAA\n");
    tmp.write("r/b1.dic", "BBB\n");
    std::map<std::string, int> outcomes;
    for (int k = 0; k < 250; ++k) {
        lxtest::run_result ra, rb;
        std::thread a([&] { ra = lxtest::run_lexmill({.args = {"a*.dic", "../A"}, .cwd = tmp / "r"}); });
        rb = lxtest::run_lexmill({.args = {"b*.dic", "../B"}, .cwd = tmp / "r"});
        a.join();
        auto content = [&](const char* name) {
            std::error_code ec;
            return fs::exists(tmp / name, ec) ? tmp.read(name) : std::string("(none)");
        };
        std::string left;
        for (const std::string& e : lxtest::entries(tmp / "r"))
            if (e != "a1.dic" && e != "b1.dic")
                left += " " + e;
        ++outcomes["A:" + std::to_string(ra.status) + ":" + lxtest::escaped(content("A")) + " B:"
                   + std::to_string(rb.status) + ":" + lxtest::escaped(content("B")) + " left:" + left];
        fs::remove(tmp / "A");
        fs::remove(tmp / "B");
        fs::remove(tmp / "r/123list.txt");
    }
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"A:0:AAA\\r\\n B:0:BBB\\r\\n left:", 250}}));
}

// The handles open in this process.
std::vector<int> open_handles()
{
    std::vector<int> fds;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            fds.push_back(fd);
    return fds;
}

// A stop that arrives while a large directory is being listed ends the
// run with 128 + the signal, and the directory's handle is closed.
TEST(stops, a_stop_during_the_listing_closes_the_directory)
{
    lxtest::temp_dir tmp;
    for (int i = 0; i < 5000; ++i)
        tmp.write("many/w" + std::to_string(i) + ".txt", "w\n");
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(p[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        close(null);
        std::string result;
        if (chdir(tmp.path().c_str()) == 0) {
            std::vector<int> before = open_handles();
            lexmill::install_signals();
            std::raise(SIGINT);   // noted, taken at the listing's first check
            const char* argv[] = {"lexmill", "many/*", "all.txt", nullptr};
            int status = lexmill::main_flow(3, argv);
            result = "status " + std::to_string(status)
                     + (open_handles() == before ? "" : ", a handle left open");
        }
        (void)!write(p[1], result.data(), result.size());
        _exit(0);
    }
    close(p[1]);
    std::string result;
    char buf[256];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        result.append(buf, std::size_t(n));
    close(p[0]);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_EQ(result, "status 130");
    EXPECT_FALSE(fs::exists(tmp / "all.txt"));
}

} // namespace
