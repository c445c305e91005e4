// The gathering in chunks (gather/chunked_gather.h) in-process, each way a
// dictionary is cut: on the crew's threads, and in the main thread, in
// chunks forced small, so that lines cross chunks in every way, and in
// the run's own. Gathered into an output file with a stream console and
// compared byte for byte with the rules (support/reference.h,
// support/expected_panel.h): the output file, the stream (the count texts
// among it), the line count of every dictionary and the failure; under a
// failing output, also the moment the failure shows.
#include "app/panel_progress.h"
#include "base/failure.h"
#include "console/output.h"
#include "console/panel.h"
#include "console/stream_console.h"
#include "files/channels.h"
#include "files/names.h"
#include "gather/chunked_gather.h"
#include "gather/gatherer.h"
#include "gather/run_state.h"
#include "support/expected_panel.h"
#include "support/reference.h"
#include "support/size_limit.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using lxtest::same_bytes;
using namespace std::string_literals;

struct dictionary {
    std::string name;    // as the file row shows it
    std::string bytes;
};

// What a run of dictionaries gives.
struct gathered {
    std::string output;                // the output file
    std::string stream;                // standard output
    std::vector<std::int64_t> counts;  // the line count after each dictionary gathered
    int failure = 0;                   // the failure that stopped the run, or 0
};

// The dictionaries gathered one after the other into one output, as the
// run does it: the panel, each dictionary's file row, its counts, the
// cleared line row; a failure stops the run (a failed background write
// before it reported in its place, and every channel closed then, as the
// trap does). The output takes at most output_limit bytes.
gathered gather(const lxtest::temp_dir& tmp, const std::vector<dictionary>& dicts, lexmill::chunked_gather& cutter,
                rlim_t output_limit = RLIM_INFINITY)
{
    using namespace lexmill;
    gathered g;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < dicts.size(); ++i)
        files.push_back(tmp.write("d" + std::to_string(i) + ".txt", dicts[i].bytes).string());
    auto owned = std::make_unique<console::string_output>();
    console::string_output* out = owned.get();
    {
        lxtest::file_size_limit limit(output_limit);
        console::stream_console con(25, 24, 1, std::move(owned));
        run_state st;
        console::panel pn(con, st.base_row);
        panel_progress on_panel(con, pn);
        pn.draw_panel();
        channels ch;
        st.output_file = (tmp / "out.txt").string();
        open_output(st, ch, on_panel);
        for (std::size_t i = 0; i < dicts.size(); ++i) {
            st.list_name = files[i];
            pn.show_file(single(i + 1), single(dicts.size()), dicts[i].name);
            try {
                gather_dictionary(st, ch, on_panel, resolve(st.list_name, name_use::open), cutter);
            } catch (const failure& f) {
                g.failure = f.number;
                g.counts.push_back(st.line_count);
                // As the trap does: a failure of the background writes that
                // came before this one is reported in its place.
                try {
                    ch.check_writes(output_channel);
                } catch (const failure& first) {
                    g.failure = first.number;
                }
                break;
            }
            g.counts.push_back(st.line_count);
            on_panel.clear_line();
        }
        for (;;) {
            try {
                ch.close_all();   // writes the rest of the output
                break;
            } catch (const failure& f) {
                if (!g.failure)
                    g.failure = f.number;
            }
        }
        con.finish();
        g.stream = out->text;
    }
    g.output = tmp.read("out.txt");
    return g;
}

// The same run by the rules.
gathered by_the_rules(const std::vector<dictionary>& dicts)
{
    gathered g;
    lxtest::expected_stream want;
    want.panel();
    for (std::size_t i = 0; i < dicts.size(); ++i) {
        lxtest::gathering r = lxtest::reference_gather(dicts[i].bytes);
        want.file(long(i + 1), long(dicts.size()), dicts[i].name);
        want.counts(r.counted);
        g.output += r.output;
        g.counts.push_back(r.counted);
        if (r.overlong) {
            g.failure = lexmill::illegal_function;
            break;
        }
        want.end_file();
    }
    g.stream = want.bytes();
    return g;
}

std::string counts_text(const std::vector<std::int64_t>& counts)
{
    std::string s;
    for (std::int64_t n : counts)
        s += (s.empty() ? "" : " ") + std::to_string(n);
    return s;
}

::testing::AssertionResult same_run(const gathered& got, const gathered& want)
{
    if (got.failure != want.failure)
        return ::testing::AssertionFailure() << "failure " << got.failure << ", not " << want.failure;
    if (got.counts != want.counts)
        return ::testing::AssertionFailure()
               << "line counts " << counts_text(got.counts) << ", not " << counts_text(want.counts);
    if (auto r = same_bytes(got.output, want.output); !r)
        return ::testing::AssertionFailure() << "output file: " << r.message();
    if (auto r = same_bytes(got.stream, want.stream); !r)
        return ::testing::AssertionFailure() << "stream: " << r.message();
    return ::testing::AssertionSuccess();
}

// No thread: every dictionary cut in the main thread, in chunks of the
// run's size.
lexmill::chunked_gather& alone()
{
    static lexmill::chunked_gather cutter({0, 0, 0});
    return cutter;
}

// The ways a dictionary is cut, for chunks of a size: on a crew of
// threads from the first chunk on, on a crew after the first two chunks
// cut in the main thread (as a run does), in the main thread in such
// chunks, and in the main thread in chunks of the run's size.
struct ways {
    lexmill::chunked_gather on_threads;
    lexmill::chunked_gather after_two;
    lexmill::chunked_gather in_main;

    ways(int threads, std::size_t chunk, int slots)
        : on_threads({threads, chunk, slots, 0}), after_two({threads, chunk, slots, 2}), in_main({0, chunk, slots})
    {
    }

    template <class F>
    void each(F f)
    {
        f(on_threads, "on threads");
        f(after_two, "on threads after two chunks in the main thread");
        f(in_main, "in the main thread");
        f(alone(), "in the main thread, chunks of the run's size");
    }
};

// ------------------------------------------------------------ hand-made cases

std::string run_of(std::size_t n, char c = 'x')
{
    return std::string(n, c);
}

struct edge_case {
    const char* label;
    std::string bytes;
    std::size_t chunk;
    int threads = 2;
    int slots = 3;
};

void PrintTo(const edge_case& c, std::ostream* os) { *os << c.label; }

const std::vector<edge_case> edge_cases = {
    {"cr_lf_split_across_chunks", "abc\r\ndef\r\n", 4},
    {"lf_cr_split_across_chunks", "abc\n\rdef\n\r", 4},
    {"cr_lf_split_on_every_chunk", "a\r\nbc\r\nd\r\n", 2, 3, 1},
    {"every_byte_a_chunk", "ab\r\n\r#c\n\x1A\x00z\n\n\x1A"s, 1, 4, 8},
    // The longest line begins in the first chunk and ends in the second,
    // or passes over a whole chunk without a line end in between.
    {"longest_line_over_two_chunks", "first\n" + run_of(32767) + "\nafter\n", 20000},
    {"longest_line_over_three_chunks", "first\n" + run_of(32767) + "\nafter\n", 12000},
    {"longest_line_over_many_chunks", "first\r\n" + run_of(32767) + "\r\nafter", 1000, 3, 8},
    {"longest_line_in_one_chunk", "first\n" + run_of(32767) + "\nafter\n", 40000},
    {"longest_line_last_without_line_end", "first\n" + run_of(32767), 5000},
    // One byte more: the run fails with 5 after the lines before it.
    {"too_long_over_two_chunks", "first\n" + run_of(32768) + "\nafter\n", 20000},
    {"too_long_over_three_chunks", "first\n" + run_of(32768) + "\nafter\n", 12000},
    {"too_long_over_many_chunks", "first\r\n#c\r\n" + run_of(32768) + "\r\nafter", 1000, 3, 8},
    {"too_long_in_one_chunk", "first\n" + run_of(32768) + "\nafter\n", 40000},
    {"too_long_first_line_of_a_chunk", run_of(32768) + "\nafter\n", 40000},
    {"too_long_ending_the_first_chunk", "a\n" + run_of(32768) + "\nafter\n", 32771},
    {"too_long_last_without_line_end", "first\n" + run_of(32768), 5000},
    {"too_long_comment", "first\n#" + run_of(32767) + "\nafter\n", 9000},
    {"too_long_after_many_short_lines", std::string(3000, '\n') + "a\nb\n" + run_of(40000) + "\n", 700},
    // Comments that cross chunks, and one whose '#' ends a chunk.
    {"comment_across_chunks", "a\n#comment here\nb\n", 5},
    {"comment_mark_last_in_its_chunk", "abc#\nd\r#xyz\r\ne", 4},
    {"comment_at_the_start_of_a_chunk", "abc\n#defgh\n#\n", 4},
    // The DOS end-of-file mark: alone in the last chunk it is no line; as
    // part of a longer last line, or not last, it is a line like any other.
    {"eof_mark_alone_in_the_last_chunk", "abc\n\x1A", 4},
    {"eof_mark_after_a_carried_byte", "abc\nx\x1A", 5},
    {"eof_mark_starting_a_longer_last_line", "abc\n\x1Axy", 4},
    {"eof_mark_lines_before_the_end", "\x1A\n\x1A\r\x1A\x1A\n\x1A", 3},
    {"no_line_end_in_any_chunk", run_of(1000, 'w'), 64},
    {"no_line_end_then_one", run_of(1000, 'w') + "\n" + run_of(10, 'v'), 64},
    {"exactly_one_chunk", "one\ntwo\n", 8},
    {"exactly_one_chunk_without_line_end", "one\ntwo", 7},
    {"one_byte_more_than_a_chunk", "one\ntwo\nt", 8},
    {"empty_dictionary", "", 16},
    {"only_line_ends", "\r\n\n\r\r\n\n\n", 3},
    {"empty_lines_at_chunk_edges", "\n\n\na\n\n\r\n\rb\r\r\n\nc\n\n", 2},
    {"empty_lines_at_chunk_edges_3", "\n\n\na\n\n\r\n\rb\r\r\n\nc\n\n", 3},
    {"nul_bytes_are_bytes", "a\0b\n\0\n\0"s, 2},
    // More counts in a chunk than the room for its texts, and counts
    // whose texts grow by a digit within a chunk.
    {"texts_outgrow_their_room", [] {
         std::string s;
         for (int i = 0; i < 5000; ++i)
             s += "a\n";
         return s;
     }(), 4096, 4, 2},
    {"counts_across_digit_changes", [] {
         std::string s;
         for (int i = 0; i < 10050; ++i)
             s += i % 7 ? "w\n" : "#\r\n";
         return s;
     }(), 300, 3, 6},
};

// Whether the crew is asked for a dictionary: the main thread cuts its
// first two chunks, and a third that comes after a whole second one goes
// to the crew, unless a line too long has failed the run before it (in
// the chunk of its byte past the longest).
bool reaches_the_crew(const std::string& bytes, std::size_t chunk)
{
    std::size_t shared_from = 2 * chunk;
    if (bytes.size() < shared_from)
        return false;
    for (std::size_t start = 0, i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\r' || bytes[i] == '\n') {
            if (i - start > 32767)
                return start + 32767 >= shared_from;
            start = i + 1;
        }
    }
    return true;
}

class chunk_edges : public ::testing::TestWithParam<edge_case> {};

TEST_P(chunk_edges, gather_by_the_rules)
{
    const edge_case& c = GetParam();
    lxtest::temp_dir tmp;
    ways cut(c.threads, c.chunk, c.slots);
    std::vector<dictionary> dicts = {{"dict.txt", c.bytes}};
    gathered want = by_the_rules(dicts);
    cut.each([&](lexmill::chunked_gather& cutter, const char* how) {
        EXPECT_TRUE(same_run(gather(tmp, dicts, cutter), want)) << how;
    });
    EXPECT_EQ(cut.on_threads.threads(), c.threads) << "not cut on threads";
    EXPECT_EQ(cut.after_two.threads(), reaches_the_crew(c.bytes, c.chunk) ? c.threads : 0)
        << "a dictionary of a chunk or two is cut in the main thread, a longer one on the crew's";
    EXPECT_EQ(cut.in_main.threads(), 0);
}

INSTANTIATE_TEST_SUITE_P(chunked_gather, chunk_edges, ::testing::ValuesIn(edge_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Several dictionaries of one run cut by one crew: nothing of a dictionary
// reaches the next one (its unfinished last line, its counts), each one's
// texts start where the stream stands, and a failure in the second one
// keeps all of the first.
TEST(chunked_gather, dictionaries_of_one_run_stay_apart)
{
    lxtest::temp_dir tmp;
    ways cut(3, 5, 4);
    std::vector<dictionary> dicts = {
        {"a.txt", "one\ntwo\nthr"},
        {"a much longer name that puts the counts elsewhere.txt", "ee\n#\nfour\n\x1A"},
        {"c", "\x1A"},
        {"d.txt", run_of(33000) + "\n"},
        {"e.txt", "never\n"},
    };
    gathered want = by_the_rules(dicts);
    ASSERT_EQ(want.failure, lexmill::illegal_function);
    cut.each([&](lexmill::chunked_gather& cutter, const char* how) {
        EXPECT_TRUE(same_run(gather(tmp, dicts, cutter), want)) << how;
    });
}

// ------------------------------------------------------------ random dictionaries

// Dictionaries of small pieces biased to the bytes that matter: line ends
// of both kinds, '#', 0x1A and NUL, short words, and runs without a line
// end long enough to cross many chunks.
class dictionary_maker {
public:
    explicit dictionary_maker(std::uint64_t seed) : rng(seed) {}

    int below(int n) { return int(rng() % std::uint64_t(n)); }

    std::string make(std::size_t chunk)
    {
        std::size_t size = below(10) == 0 ? 0 : std::size_t(below(int(std::min<std::size_t>(8000, 150 * chunk + 64))));
        std::string d;
        while (d.size() < size) {
            int k = below(100);
            if (k < 12)
                d += '\n';
            else if (k < 22)
                d += '\r';
            else if (k < 27)
                d += "\r\n";
            else if (k < 30)
                d += "\n\r";
            else if (k < 37)
                d += '#';
            else if (k < 43)
                d += '\x1A';
            else if (k < 47)
                d += '\0';
            else if (k < 90)
                d += word(1 + below(12));
            else if (k < 99)
                d += word(1 + below(int(std::min<std::size_t>(4 * chunk + 8, 3000))));
            else
                d += word(std::size_t(1 + below(int(std::min<std::size_t>(40 * chunk + 8, 20000)))));
        }
        // A line near the longest now and then, when the chunks make it cheap.
        if (chunk >= 200 && below(12) == 0)
            d += (below(2) ? "\n" : "\r") + word(std::size_t(32760 + below(16))) + (below(2) ? "\n" : "");
        switch (below(4)) {
        case 0: d += '\x1A'; break;
        case 1: d += "\r\n"; break;
        default: break;
        }
        return d;
    }

    std::string name() { return word(std::size_t(1 + below(70))); }

private:
    std::string word(std::size_t n)
    {
        std::string w;
        for (std::size_t i = 0; i < n; ++i)
            w += char('a' + below(26));
        return w;
    }

    std::mt19937_64 rng;
};

TEST(chunked_gather, random_dictionaries_gather_by_the_rules)
{
    lxtest::temp_dir tmp;
    dictionary_maker make(20240611);
    // A few crews reused for every case: chunk sizes of a few bytes up to
    // a few thousand, as many slots as make the reading wait or not, the
    // crew taking a dictionary from its first, second or third chunk; the
    // odd ones without a thread.
    std::vector<std::unique_ptr<lexmill::chunked_gather>> crews;
    for (int i = 0; i < 16; ++i) {
        std::size_t chunk = i % 3 == 0 ? std::size_t(1 + make.below(16))
                          : i % 3 == 1 ? std::size_t(17 + make.below(300))
                                       : std::size_t(300 + make.below(4701));
        crews.push_back(std::make_unique<lexmill::chunked_gather>(
            lexmill::crew_settings{i % 2 ? 0 : 1 + make.below(4), chunk, 1 + make.below(8), i / 4 % 3}));
    }
    int failed = 0;
    for (int i = 0; i < 360 && failed < 5; ++i) {
        lexmill::chunked_gather& crew = *crews[std::size_t(make.below(int(crews.size())))];
        std::vector<dictionary> dicts(make.below(4) == 0 ? 2 + std::size_t(make.below(2)) : 1);
        for (dictionary& d : dicts)
            d = {make.name(), make.make(crew.settings().chunk_size)};
        gathered want = by_the_rules(dicts);
        std::string label = "case " + std::to_string(i) + ": crew of " + std::to_string(crew.settings().threads)
                            + ", chunks of " + std::to_string(crew.settings().chunk_size) + ", "
                            + std::to_string(crew.settings().slots) + " slots; dictionaries";
        for (const dictionary& d : dicts)
            label += " " + lxtest::escaped(d.bytes.substr(0, 300)) + (d.bytes.size() > 300 ? "..." : "");
        auto in_chunks = same_run(gather(tmp, dicts, crew), want);
        auto in_one = same_run(gather(tmp, dicts, alone()), want);
        EXPECT_TRUE(in_chunks) << "in chunks, " << label;
        EXPECT_TRUE(in_one) << "in the main thread, chunks of the run's size, " << label;
        failed += !in_chunks || !in_one;
    }
}

// ------------------------------------------------------------ a failing output

// The output can hold fewer bytes than the run writes (a file-size limit).
// The output goes to the file in batches of 1 MiB; the first batch whose
// end passes the limit (batch k) fails. The failure is raised at the
// hand-over of batch k + 1 (while the record that holds the first byte
// past its end is placed, every line before that record shown); when the
// run never gets that far, in the place of a later failure (a line too
// long) that comes once batch k has gone to the writer, or at the close.
// No dictionary waits for the writer before it opens. The file keeps the
// whole records within the limit. Each way of cutting shows that,
// whatever its chunks.
gathered failing_by_the_rules(const std::vector<dictionary>& dicts, std::size_t limit)
{
    constexpr std::size_t batch = lexmill::line_writer::buffer_size;
    std::size_t failing = limit / batch + 1;
    std::size_t flushed = failing * batch;          // placing this byte hands batch k over
    std::size_t raised = (failing + 1) * batch;     // and this one raises its failure
    gathered g;
    lxtest::expected_stream want;
    want.panel();
    std::string all;
    for (std::size_t i = 0; i < dicts.size(); ++i) {
        want.file(long(i + 1), long(dicts.size()), dicts[i].name);
        lxtest::gathering r = lxtest::reference_gather(dicts[i].bytes);
        std::size_t start = all.size();
        all += r.output;
        if (all.size() > raised) {
            std::size_t at = raised - start;
            std::int64_t before = 0;
            while (before < r.counted && r.ends[std::size_t(before)] <= at)
                ++before;
            want.counts(before);
            g.counts.push_back(before);
            g.failure = lexmill::disk_full;
            all.resize(raised);
            break;
        }
        want.counts(r.counted);
        g.counts.push_back(r.counted);
        if (r.overlong) {
            // Batch k gone to the writer: its failure came first.
            g.failure = all.size() > flushed ? lexmill::disk_full : lexmill::illegal_function;
            break;
        }
        want.end_file();
    }
    if (!g.failure && all.size() > limit)
        g.failure = lexmill::disk_full;   // at the close
    if (all.size() > limit) {
        // Cut back to the end of the last whole record within the limit.
        std::size_t kept = all.rfind('\n', limit == 0 ? std::string::npos : limit - 1);
        g.output = limit == 0 || kept == std::string::npos ? "" : all.substr(0, kept + 1);
    } else {
        g.output = all;
    }
    g.stream = want.bytes();
    return g;
}

constexpr rlim_t mib = 1 << 20;

// Lines of `width` bytes and a line end, each record width + 2 bytes.
std::string lines_of(std::size_t width, std::size_t count, const char* end = "\n")
{
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        std::string w = std::to_string(i);
        s += std::string(width - std::min(width, w.size()), 'w') + w.substr(0, width) + end;
    }
    return s;
}

struct failing_case {
    const char* label;
    std::vector<std::string> dictionaries;
    rlim_t limit;
    std::size_t chunk;
    int threads = 3;
    int slots = 4;
    int failure = lexmill::disk_full;   // the one reported
};

void PrintTo(const failing_case& c, std::ostream* os) { *os << c.label; }

const std::vector<failing_case> failing_cases = {
    // 2 MiB of 16-byte records end exactly where the second batch ends:
    // nothing is handed over until the next record; the comment before it
    // is counted and shown.
    {"record_ends_where_a_batch_ends", {lines_of(14, 131072) + "#c\n" + lines_of(14, 70000)}, mib - 1, 4096},
    // Comments up to the record that crosses the end; a record cut by the
    // end in its middle.
    {"comments_before_the_crossing_record",
     {lines_of(13, 139810) + "#one\n#two\r\n\n#three\r" + lines_of(13, 50000, "\r\n")}, mib / 2, 5000},
    // The record that crosses the end is a long line that began in the
    // chunk before (joined to its first line), or one wholly in its chunk.
    {"joined_line_crosses_a_batch_end",
     {lines_of(14, 131000) + std::string(3000, 'j') + "\n" + lines_of(14, 20000)}, 1000, 1024},
    {"long_line_in_its_chunk_crosses_a_batch_end",
     {lines_of(14, 131000) + std::string(3000, 'j') + "\n" + lines_of(14, 20000)}, 1000, 100000},
    // The second batch fails at its first byte: the failure shows at the
    // hand-over of the third.
    {"batch_stores_nothing", {lines_of(30, 120000)}, mib, 131072},
    // Chunks of just over 16 KiB of records, one slot: the buffers are
    // held by the writer's batches, and a wait for one is no moment to
    // raise the failure.
    {"small_pieces_one_slot", {lines_of(8, 400000)}, mib + mib / 2, 16000, 1, 1},
    // No later hand-over: the failure shows at the close, after every
    // later dictionary, or in the place of a later failure, whose lines
    // before it are shown; a later failure that comes before the failing
    // batch is handed over is the one reported.
    {"failure_at_the_close_after_the_next_dictionary", {lines_of(14, 90000), lines_of(5, 10)}, mib / 2, 8192},
    {"failure_at_the_close", {lines_of(14, 90000)}, mib / 2, 8192},
    {"failure_in_the_place_of_a_later_one",
     {lines_of(14, 90000), lines_of(5, 10) + run_of(40000) + "\n"}, mib / 2, 8192},
    {"later_failure_before_the_hand_over", {lines_of(14, 60000), lines_of(5, 10) + run_of(40000) + "\n"},
     mib / 2, 8192, 3, 4, lexmill::illegal_function},
};

class failing_output : public ::testing::TestWithParam<failing_case> {};

TEST_P(failing_output, shows_the_failure_at_its_moment)
{
    const failing_case& c = GetParam();
    lxtest::temp_dir tmp;
    std::vector<dictionary> dicts;
    for (const std::string& d : c.dictionaries)
        dicts.push_back({"dict" + std::to_string(dicts.size()) + ".txt", d});
    gathered want = failing_by_the_rules(dicts, c.limit);
    ASSERT_EQ(want.failure, c.failure);
    ASSERT_LE(want.output.size(), c.limit);
    ways cut(c.threads, c.chunk, c.slots);
    cut.each([&](lexmill::chunked_gather& cutter, const char* how) {
        EXPECT_TRUE(same_run(gather(tmp, dicts, cutter, c.limit), want)) << how;
    });
    EXPECT_EQ(cut.on_threads.threads(), c.threads);
    EXPECT_EQ(cut.after_two.threads(), c.threads);
}

INSTANTIATE_TEST_SUITE_P(chunked_gather, failing_output, ::testing::ValuesIn(failing_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Random dictionaries of one to four batches, random chunks and crews,
// limits near and between the batches' ends: four sets of ten cases, each
// a test of its own (under ThreadSanitizer one takes a minute or more).
class random_failing : public ::testing::TestWithParam<int> {};

TEST_P(random_failing, outputs_show_the_failure_at_its_moment)
{
    lxtest::temp_dir tmp;
    std::mt19937_64 rng(20261224 + std::uint64_t(GetParam()));
    auto below = [&](std::size_t n) { return std::size_t(rng() % n); };
    int failed = 0;
    for (int i = 0; i < 10 && failed < 3; ++i) {
        std::vector<dictionary> dicts(below(3) == 0 ? 2 : 1);
        for (dictionary& d : dicts) {
            std::size_t size = mib / 2 + below(4 * mib);
            std::size_t longest = 1 + below(below(8) == 0 ? 4000 : 40);
            d.name = "d.txt";
            while (d.bytes.size() < size) {
                std::size_t k = below(100);
                if (k < 4)
                    d.bytes += "#comment";
                else if (k < 6)
                    d.bytes += "\n";
                d.bytes += std::string(1 + below(longest), char('a' + below(26)));
                d.bytes += k % 3 == 0 ? "\r\n" : k % 3 == 1 ? "\n" : "\r";
            }
        }
        rlim_t limit = rlim_t(below(4)) * mib + (below(2) ? rlim_t(below(mib)) : rlim_t(below(5)) - 2);
        limit = std::max<rlim_t>(limit, 1);
        lexmill::crew_settings settings{int(below(5)), 64 + below(40000), int(1 + below(8)), i % 3};
        lexmill::chunked_gather crew(settings);
        gathered want = failing_by_the_rules(dicts, limit);
        auto same = same_run(gather(tmp, dicts, crew, limit), want);
        auto same_alone = same_run(gather(tmp, dicts, alone(), limit), want);
        EXPECT_TRUE(same) << "case " << i << ": crew of " << settings.threads << ", chunks of "
                          << settings.chunk_size << ", " << settings.slots << " slots, " << dicts.size()
                          << " dictionaries, limit " << limit;
        EXPECT_TRUE(same_alone) << "case " << i << ", in the main thread, limit " << limit;
        failed += !same || !same_alone;
    }
}

INSTANTIATE_TEST_SUITE_P(chunked_gather, random_failing, ::testing::Range(0, 4));

} // namespace
