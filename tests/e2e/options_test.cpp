// End to end: the options -q (--quiet) and --lf, the output "-" (standard
// output), their combinations, and --help's text. Each command line runs in
// a directory of two dictionaries, an earlier output, a stale list file and
// a file named "-q"; the status, both streams and every file afterwards are
// compared byte for byte. Then standard output as a file the shell opened
// (">", ">>", a group of commands, "2>&1", a size limit), a large run
// through a pipe, and the terminals: the panel on standard error, records
// on the terminal itself, and -q on a terminal.
#include "support/expected_panel.h"
#include "support/pty.h"
#include "support/reference.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"
#include "support/vt.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using files = lxtest::file_set;
using lxtest::files_below;
using lxtest::same_bytes;

const files before = {
    {"123list.txt", "stale.txt\r\n"},
    {"a.dic", "alpha\r\n#comment\nbeta\n\ngamma"},
    {"b.dic", "x\x1Az\ry\n\x1A"},
    {"-q", "from q\n"},
    {"all.txt", "old output\r\n"},
    {"long.txt", "first\n" + std::string(40000, 'z') + "\n"},
};

// What '*.dic' gathers, with each ending.
const std::string crlf_records = "alpha\r\nbeta\r\ngamma\r\nx\x1Az\r\ny\r\n";
const std::string lf_records = "alpha\nbeta\ngamma\nx\x1Az\ny\n";
const std::string dics_list = "a.dic\r\nb.dic\r\n";

files after(const files& changes)
{
    return lxtest::with_changes(before, changes);
}

const std::string gone = "(gone)";   // a complete run deletes its list file

// The stream of a run that gathers a.dic (4 lines counted) and b.dic (2).
std::string dics_stream()
{
    lxtest::expected_stream want;
    want.panel();
    want.dictionary(1, 2, "a.dic", 4);
    want.dictionary(2, 2, "b.dic", 2);
    want.finish();
    return want.bytes();
}

std::string usage_panel()
{
    return lxtest::panel_rows::as_stream(lxtest::panel_rows::usage());
}

const std::string help_text =
    "Usage: lexmill [-q] [--lf] [--] FILESPEC OUTPUTFILE\n"
    "       lexmill -h | --help | --version\n"
    "Gathers the files that FILESPEC matches (quote its wild cards) into\n"
    "OUTPUTFILE, in order: each line that is not empty and does not begin\n"
    "with # is written as it is, followed by CR LF.\n"
    "\n"
    "  -q, --quiet  show nothing: no panel, no stream of its texts, no key prompt\n"
    "  --lf         end each line written in LF alone\n"
    "  -h           show the usage panel\n"
    "  --help       show this help\n"
    "  --version    show the version\n"
    "  --           end the options, for a FILESPEC that begins with -\n"
    "\n"
    "OUTPUTFILE - is standard output (./- is a file named -); the panel then\n"
    "goes to standard error when that is a terminal. Exit status: 0 when done,\n"
    "2 for a command line it cannot run, else the error number.\n"
    "More in: man lexmill\n";

const std::string too_long = "lexmill: error 5: Illegal function call: long.txt: line longer than 32767 bytes\n";
const std::string none_found = "lexmill: error 53: File not found: nothing*\n";

struct option_case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string out, err;   // standard output is a pipe, standard error another
    files files_after;
};

void PrintTo(const option_case& c, std::ostream* os) { *os << c.label; }

class options : public lxtest::temp_dir_test, public ::testing::WithParamInterface<option_case> {};

TEST_P(options, status_streams_and_files)
{
    const option_case& c = GetParam();
    for (const auto& [name, bytes] : before)
        tmp.write(name, bytes);
    auto r = lxtest::run_lexmill({.args = c.args, .cwd = tmp.path()});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(same_bytes(r.out, c.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(files_below(tmp.path()), c.files_after);
}

const option_case option_cases[] = {
    // -q: the run as ever, nothing on standard output.
    {"quiet", {"-q", "*.dic", "all.txt"}, 0, "", "", after({{"all.txt", crlf_records}, {"123list.txt", gone}})},
    {"quiet_long", {"--quiet", "*.dic", "all.txt"}, 0, "", "",
     after({{"all.txt", crlf_records}, {"123list.txt", gone}})},
    {"quiet_one_word", {"-q", "*.dic all.txt"}, 0, "", "", after({{"all.txt", crlf_records}, {"123list.txt", gone}})},
    // A failure still says what failed, and its status; no trap row.
    {"quiet_nothing_found", {"-q", "nothing*", "all.txt"}, 53, "", none_found, before},
    {"quiet_line_too_long", {"-q", "long.txt", "all.txt"}, 5, "", too_long,
     after({{"all.txt", "first\r\n"}, {"123list.txt", "long.txt\r\n"}})},
    // A command line it cannot run: the line on standard error and status
    // 2, no usage panel; -q alone asks for nothing.
    {"quiet_three_words", {"-q", "a", "b", "c"}, 2, "",
     "lexmill: too many arguments; quote the pattern, as in: lexmill '*.txt' all.txt\n", before},
    {"quiet_then_unknown", {"-q", "-x", "a", "b"}, 2, "",
     "lexmill: unknown option '-x'; put -- before a pattern that begins with -\n", before},
    {"quiet_missing_output", {"-q", "a.dic"}, 2, "", "lexmill: missing output file\n", before},
    {"quiet_alone", {"-q"}, 0, "", "", before},
    // Help wins: the usage panel with -h, the text with --help, whatever
    // else; neither lists or touches a file.
    {"quiet_then_h", {"-q", "-h"}, 0, usage_panel(), "", before},
    {"h_then_quiet", {"-h", "-q", "*.dic", "all.txt"}, 0, usage_panel(), "", before},
    {"help_text", {"--help"}, 0, help_text, "", before},
    {"help_text_then_words", {"--help", "*.dic", "all.txt"}, 0, help_text, "", before},
    {"quiet_lf_then_help", {"-q", "--lf", "--help"}, 0, help_text, "", before},
    {"quiet_then_version", {"-q", "--version"}, 0, "Lexmill v1.5\n", "", before},
    // --lf: each record ends in LF alone; the stream is as ever.
    {"lf", {"--lf", "*.dic", "all.txt"}, 0, dics_stream(), "", after({{"all.txt", lf_records}, {"123list.txt", gone}})},
    {"lf_line_too_long", {"--lf", "long.txt", "all.txt"}, 5,
     [] {
         lxtest::expected_stream want;
         want.panel();
         want.file(1, 1, "long.txt");
         want.counts(1);
         want.failure(5);
         return want.bytes();
     }(),
     too_long, after({{"all.txt", "first\n"}, {"123list.txt", "long.txt\r\n"}})},
    {"lf_then_unknown", {"--lf", "-x", "a", "b"}, 2, usage_panel(),
     "lexmill: unknown option '-x'; put -- before a pattern that begins with -\n", before},
    // The output "-": the records on standard output; with standard error
    // no terminal, nothing is shown. Nothing is made or cut in the
    // directory.
    {"stdout", {"*.dic", "-"}, 0, crlf_records, "", after({{"123list.txt", gone}})},
    {"stdout_lf", {"--lf", "*.dic", "-"}, 0, lf_records, "", after({{"123list.txt", gone}})},
    {"stdout_one_word", {"*.dic -"}, 0, crlf_records, "", after({{"123list.txt", gone}})},
    {"all_combined", {"-q", "--lf", "--", "*.dic", "-"}, 0, lf_records, "", after({{"123list.txt", gone}})},
    {"combined_the_other_way", {"--lf", "--quiet", "*.dic", "-"}, 0, lf_records, "",
     after({{"123list.txt", gone}})},
    // A failure gives nothing on standard output but the records before it.
    {"stdout_nothing_found", {"nothing*", "-"}, 53, "", none_found, before},
    {"stdout_line_too_long", {"--lf", "long.txt", "-"}, 5, "first\n", too_long,
     after({{"123list.txt", "long.txt\r\n"}})},
    // "-" only as the whole output name: "./-" is a file, "-q" after "--"
    // a pattern.
    {"dot_slash_dash", {"*.dic", "./-"}, 0, dics_stream(), "", after({{"-", crlf_records}, {"123list.txt", gone}})},
    {"pattern_after_end", {"--", "-q", "all.txt"}, 0,
     [] {
         lxtest::expected_stream want;
         want.panel();
         want.dictionary(1, 1, "-q", 1);
         want.finish();
         return want.bytes();
     }(),
     "", after({{"all.txt", "from q\r\n"}, {"123list.txt", gone}})},
    {"pattern_after_end_quiet", {"-q", "--", "-q", "-"}, 0, "from q\r\n", "", after({{"123list.txt", gone}})},
};

INSTANTIATE_TEST_SUITE_P(e2e, options, ::testing::ValuesIn(option_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Standard output a file the shell opened: the records go where the
// redirection put them, after whatever the file held; nothing of the
// stream or of a failure is written among them.
struct shell_case {
    const char* label;
    std::string script;   // $L is lexmill
    int status;
    std::string out;      // the file "out" afterwards
    std::string err;
};

void PrintTo(const shell_case& c, std::ostream* os) { *os << c.label; }

class stdout_a_file : public lxtest::temp_dir_test, public ::testing::WithParamInterface<shell_case> {};

TEST_P(stdout_a_file, holds_the_records_where_the_shell_put_them)
{
    const shell_case& c = GetParam();
    for (const auto& [name, bytes] : before)
        tmp.write(name, bytes);
    auto r = lxtest::run("sh", {.args = {"-c", c.script}, .cwd = tmp.path(),
                                .env = {std::string("L=") + lxtest::lexmill_path()}});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(same_bytes(tmp.read("out"), c.out));
    EXPECT_EQ(tmp.read("all.txt"), before.at("all.txt"));
}

const shell_case shell_cases[] = {
    {"replaced", "printf 'old contents\\n' > out; \"$L\" '*.dic' - > out", 0, crlf_records, ""},
    {"appended", "printf 'head\\n' > out; \"$L\" --lf '*.dic' - >> out", 0, "head\n" + lf_records, ""},
    {"in_a_group", "{ printf 'head\\n'; \"$L\" --lf '*.dic' -; printf 'tail\\n'; } > out", 0,
     "head\n" + lf_records + "tail\n", ""},
    // Standard error into the same file: the failure's line is left out.
    {"failure_with_stderr_joined", "printf 'head\\n' > out; \"$L\" --lf long.txt - >> out 2>&1", 5,
     "head\nfirst\n", ""},
    {"failure_in_a_group", "{ printf 'head\\n'; \"$L\" nothing* -; printf 'tail\\n'; } > out", 0, "head\ntail\n",
     none_found},
};

INSTANTIATE_TEST_SUITE_P(e2e, stdout_a_file, ::testing::ValuesIn(shell_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A write that fails (a file-size limit) cuts standard output back to the
// end of the last whole record of this run, never below where the file
// stood when the run began: the bytes before it stay.
TEST(stdout_a_file_cut_back, keeps_what_the_file_held_and_whole_records)
{
    std::string dictionary;
    for (int i = 0; i < 2000; ++i)
        dictionary += "word" + std::to_string(i) + "\n";
    const rlim_t limit = 4096;
    for (std::size_t held : {std::size_t(5), std::size_t(4090)}) {
        SCOPED_TRACE("held " + std::to_string(held));
        lxtest::temp_dir tmp;
        tmp.write("d.dic", dictionary);
        std::string head(held - 1, 'h');
        head += '\n';
        tmp.write("head", head);
        auto r = lxtest::run("sh", {.args = {"-c", "{ cat head; \"$L\" --lf d.dic -; } > out"}, .cwd = tmp.path(),
                                    .env = {std::string("L=") + lxtest::lexmill_path()},
                                    .limits = {{RLIMIT_FSIZE, limit}}});
        EXPECT_EQ(r.status, 61) << r.err;
        EXPECT_EQ(r.err, "lexmill: error 61: Disk full: standard output: File too large\n");
        lxtest::gathering want = lxtest::reference_gather(dictionary, "\n");
        std::size_t whole = 0;   // the longest prefix of records within the limit
        for (std::size_t end : want.ends)
            if (held + end <= limit)
                whole = end;
        EXPECT_TRUE(same_bytes(tmp.read("out"), head + want.output.substr(0, whole)));
    }
}

// Through a pipe, a run of many batches, cut on the crew's threads: the
// bytes are those of the rules, with either ending.
TEST(stdout_a_pipe, takes_a_large_run_whole)
{
    lxtest::temp_dir tmp;
    std::string dictionary;
    for (int i = 0; dictionary.size() < (std::size_t(5) << 20); ++i)
        dictionary += (i % 7 == 0 ? "#c" : "w") + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
    tmp.write("big.dic", dictionary);
    for (bool lf : {false, true}) {
        SCOPED_TRACE(lf ? "--lf" : "CR LF");
        std::vector<std::string> args = {"big.dic", "-"};
        if (lf)
            args.insert(args.begin(), "--lf");
        auto r = lxtest::run_lexmill({.args = args, .cwd = tmp.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_bytes(r.out, lxtest::reference_gather(dictionary, lf ? "\n" : "\r\n").output));
    }
}

// The panel on a terminal that is standard error, while the records go
// to a pipe: drawn as on standard output, the terminal given back, and
// not a byte of it among the records.
class stderr_terminal : public lxtest::temp_dir_test {
protected:
    void SetUp() override
    {
        for (const auto& [name, bytes] : before)
            tmp.write(name, bytes);
    }
};

// The screen a terminal shows after these bytes: its rows, then where the
// cursor is.
std::vector<std::string> screen_after(const std::string& bytes)
{
    lxtest::vt term;
    term.feed(lxtest::without_queries(bytes));
    std::vector<std::string> shown;
    for (int row = 1; row <= term.rows(); ++row)
        shown.push_back(term.row_text(row, ' '));
    shown.push_back("cursor " + std::to_string(term.row()) + ";" + std::to_string(term.col()));
    if (!term.errors().empty())
        shown.push_back("not understood: " + term.errors().front());
    return shown;
}

TEST_F(stderr_terminal, shows_the_panel_while_the_records_go_to_standard_output)
{
    auto r = lxtest::run_on_pty({.args = {"--lf", "*.dic", "-"}, .cwd = tmp.path(), .raw_output = true,
                                 .stdout_pipe = true, .stderr_terminal = true});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(r.out, lf_records));
    EXPECT_EQ(r.queries, 1);
    EXPECT_TRUE(r.echo);
    EXPECT_EQ(lxtest::foreign_sequences(r.bytes), std::vector<std::string>{});
    EXPECT_EQ(files_below(tmp.path()), after({{"123list.txt", gone}}));
    // The screen the same run leaves with standard output the terminal.
    auto on_stdout = lxtest::run_on_pty({.args = {"--lf", "*.dic", "new.txt"}, .cwd = tmp.path(), .raw_output = true});
    EXPECT_EQ(on_stdout.status, 0);
    std::vector<std::string> shown = screen_after(r.bytes);
    EXPECT_EQ(shown, screen_after(on_stdout.bytes));
    EXPECT_EQ(shown[20], lxtest::panel_rows::framed(" Gathering line" + std::string(63, ' ')));
}

TEST_F(stderr_terminal, a_failure_is_told_there)
{
    auto r = lxtest::run_on_pty({.args = {"nothing*", "-"}, .cwd = tmp.path(), .raw_output = true,
                                 .stdout_pipe = true, .stderr_terminal = true});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 53);
    EXPECT_EQ(r.out, "");
    // What the same failure shows with standard output the terminal, then
    // its line, on a line of its own.
    auto on_stdout = lxtest::run_on_pty({.args = {"nothing*", "new.txt"}, .cwd = tmp.path(), .raw_output = true});
    EXPECT_EQ(on_stdout.status, 53);
    EXPECT_EQ(on_stdout.err, none_found);
    EXPECT_NE(on_stdout.bytes.find("Exit\x1b[1;6Hwith\x1b[1;11Herrorcode\x1b[1;22H53"), std::string::npos)
        << lxtest::escaped(on_stdout.bytes);
    EXPECT_TRUE(same_bytes(r.bytes, on_stdout.bytes + "\n" + none_found));
}

// A fatal report (a line too long, then the output's last write fails on
// a file-size limit) waits for a key where the console shows: on standard
// error's terminal with the records in a file; nowhere with -q.
TEST_F(stderr_terminal, a_fatal_report_waits_for_a_key_only_where_it_shows)
{
    std::string words;
    for (int i = 0; i < 10000; ++i)
        words += "w" + std::to_string(i) + "\n";
    tmp.write("a.txt", words);
    tmp.write("b.txt", std::string(40000, 'L'));
    const rlim_t limit = 4096;
    const std::string said = "lexmill: error 5: Illegal function call: b.txt: line longer than 32767 bytes\n"
                             "lexmill: error 61: Disk full: standard output: File too large\n";
    std::string records = lxtest::reference_gather(words, "\n").output;
    auto whole_records = [&](const std::string& got) {
        return got.size() <= limit && got.size() > limit - 8 && records.starts_with(got) && got.back() == '\n';
    };

    auto shown = lxtest::run_on_pty({.args = {"--lf", "*.txt", "-"}, .cwd = tmp.path(), .raw_output = true,
                                     .stdout_file = tmp / "out", .stderr_terminal = true,
                                     .limits = {{RLIMIT_FSIZE, limit}}, .press = {{.when = "system", .send = "x"}}});
    EXPECT_FALSE(shown.timed_out);
    EXPECT_EQ(shown.status, 61);
    EXPECT_GE(shown.presses, 1);
    EXPECT_TRUE(shown.echo && shown.icanon);
    std::vector<std::string> screen = screen_after(shown.bytes);
    EXPECT_TRUE(screen[0].starts_with("Exit with errorcode  5 ")) << screen[0];
    EXPECT_TRUE(screen[3].starts_with("Hit any key to return to system")) << screen[3];
    EXPECT_TRUE(shown.bytes.ends_with(said)) << lxtest::escaped(shown.bytes);
    std::string got = tmp.read("out");
    EXPECT_TRUE(whole_records(got)) << got.size();

    // -q, standard output and input the terminal: nothing is written to
    // it, and nothing waits for it.
    auto quiet = lxtest::run_on_pty({.args = {"-q", "--lf", "*.txt", "out.lst"}, .cwd = tmp.path(),
                                     .raw_output = true, .limits = {{RLIMIT_FSIZE, limit}}, .timeout_ms = 20000});
    EXPECT_FALSE(quiet.timed_out) << "waited for a key";
    EXPECT_EQ(quiet.status, 61);
    EXPECT_EQ(quiet.bytes, "");
    EXPECT_EQ(quiet.err, "lexmill: error 5: Illegal function call: b.txt: line longer than 32767 bytes\n"
                         "lexmill: error 61: Disk full: out.lst: File too large\n");
    EXPECT_TRUE(same_bytes(tmp.read("out.lst"), got));
}

// Records to the terminal itself: nothing else is written there, not even
// the cursor query, whether standard error is that terminal too or a pipe;
// a device gets each record without its 0x1A bytes.
TEST_F(stderr_terminal, records_on_the_terminal_are_all_it_shows)
{
    for (bool err_there : {false, true}) {
        SCOPED_TRACE(err_there ? "standard error the terminal too" : "standard error a pipe");
        for (const auto& [name, bytes] : before)
            tmp.write(name, bytes);
        auto r = lxtest::run_on_pty({.args = {"--lf", "*.dic", "-"}, .cwd = tmp.path(), .raw_output = true,
                                     .stderr_terminal = err_there});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(same_bytes(r.bytes, "alpha\nbeta\ngamma\nxz\ny\n"));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.echo);
    }
}

// -q on a terminal writes nothing to it and asks it nothing; a failure
// says what failed on standard error.
TEST_F(stderr_terminal, quiet_writes_nothing_to_the_terminal)
{
    auto ok = lxtest::run_on_pty({.args = {"-q", "*.dic", "all.txt"}, .cwd = tmp.path(), .raw_output = true});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.bytes, "");
    EXPECT_EQ(ok.queries, 0);
    EXPECT_EQ(ok.err, "");
    EXPECT_EQ(tmp.read("all.txt"), crlf_records);

    auto failed = lxtest::run_on_pty({.args = {"-q", "nothing*", "all.txt"}, .cwd = tmp.path(), .raw_output = true});
    EXPECT_EQ(failed.status, 53);
    EXPECT_EQ(failed.bytes, "");
    EXPECT_EQ(failed.err, none_found);
}

} // namespace
