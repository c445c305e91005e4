// The cutter's two loops (gather/chunk_cut.h) held to the line rules one
// by one, whatever the bytes: the one that takes every line end and the
// one that passes over runs of line ends, and the one chosen by a look.
// A chunk cut whole (cut_chunk) gives its head, body records, counts and
// tail as a plain model of the rules does; a cut stopped again and again
// for room, each time taken on by the other loop, gives the same records
// and counts as one cut (the two leave the cut's position alike). The
// bytes after the chunk's end are line ends, so that a loop that reads a
// line end past the end takes a line that is not there.
#include "gather/chunk_cut.h"
#include "gather/line_rules.h"
#include "support/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using lexmill::chunk_cut;
using lexmill::cut_loop;
using lexmill::record_ending;

// What the rules make of a chunk.
struct model {
    chunk_cut cut;
    std::string records;
};

bool is_end(char c)
{
    return c == '\r' || c == '\n';
}

model by_the_rules(const std::string& d, record_ending e)
{
    model m;
    std::size_t first = 0;
    while (first < d.size() && !is_end(d[first]))
        ++first;
    if (first == d.size()) {
        m.cut.head = m.cut.tail = d.size();
        return m;
    }
    m.cut.has_line_end = true;
    m.cut.head = first;
    std::size_t start = first + 1;
    for (std::size_t i = start; i < d.size(); ++i) {
        if (!is_end(d[i]))
            continue;
        std::size_t n = i - start;
        if (n > lexmill::longest_line) {
            m.cut.long_line = true;
            m.cut.long_at = start;
            m.cut.long_length = n;
            break;
        }
        if (n > 0) {
            if (d[start] != '#')
                m.records += d.substr(start, n) + (e == record_ending::lf ? "\n" : "\r\n");
            ++m.cut.counted;
        }
        start = i + 1;
    }
    m.cut.tail = start;
    m.cut.records = m.records.size();
    return m;
}

// The chunk's bytes with 64 line ends behind them.
std::vector<char> chunk_of(const std::string& d)
{
    std::vector<char> bytes(d.begin(), d.end());
    bytes.insert(bytes.end(), 64, '\n');
    return bytes;
}

void expect_cut(const std::string& d, record_ending e, cut_loop loop, const std::string& label)
{
    model want = by_the_rules(d, e);
    std::vector<char> bytes = chunk_of(d);
    std::vector<char> out(lexmill::records_room(d.size()) + 64);
    chunk_cut got = lexmill::cut_chunk(bytes.data(), d.size(), out.data(), e, loop);
    SCOPED_TRACE(label + ": " + lxtest::escaped(d.substr(0, 400)));
    EXPECT_EQ(got.has_line_end, want.cut.has_line_end);
    EXPECT_EQ(got.head, want.cut.head);
    EXPECT_EQ(got.tail, want.cut.tail);
    EXPECT_EQ(got.counted, want.cut.counted);
    EXPECT_EQ(got.long_line, want.cut.long_line);
    EXPECT_EQ(got.long_at, want.cut.long_at);
    EXPECT_EQ(got.long_length, want.cut.long_length);
    ASSERT_EQ(got.records, want.cut.records);
    EXPECT_TRUE(lxtest::same_bytes(std::string(out.data(), got.records), want.records));
}

const cut_loop loops[] = {cut_loop::each_end, cut_loop::runs, cut_loop::by_look};
const char* const loop_names[] = {"each end", "runs", "by look"};

std::string letters(std::size_t n, char c = 'w')
{
    return std::string(n, c);
}

// Where the loops differ: runs of line ends at and across the edges of
// the 64 bytes looked at together, runs longer than 64, lines at the
// length where the short copy ends (30) and at the longest (32,767).
const std::vector<std::string> hand_made = {
    "",
    "no line end",
    "\r\n",
    "a\r\nb\r\nc\r\n",
    "\n\r\n\r\n\r",
    letters(62) + "\r\n" + letters(5) + "\r\n",
    letters(63) + "\r\n" + letters(5) + "\r\n",
    letters(64) + "\r\n" + letters(5) + "\n",
    "x\n" + letters(61) + "\r\n\r\n" + letters(3) + "\n",
    "x\n" + letters(60) + std::string(70, '\n') + letters(3) + "\r" + letters(2) + "\n",
    "x\n" + letters(10) + std::string(200, '\r') + "y\r",
    std::string(300, '\n'),
    "x\n" + letters(30) + "\r\n" + letters(31) + "\n\r" + letters(32) + "\r" + letters(29) + "\n",
    "x\n#\r\n#c\n\r##\n" + letters(40, '#') + "\r\nlast",
    "x\r\n" + letters(32767) + "\r\n" + letters(3) + "\r\n",
    "x\r\n" + letters(32768) + "\r\n" + letters(3) + "\r\n",
    "x\n\n\n" + letters(32768) + "\n",
};

TEST(chunk_cut, every_loop_cuts_by_the_rules)
{
    for (const std::string& d : hand_made)
        for (int l = 0; l < 3; ++l)
            for (record_ending e : {record_ending::cr_lf, record_ending::lf})
                expect_cut(d, e, loops[l], loop_names[l]);
}

// Random chunks: the lines end in one way or in a mix, with empty lines,
// comments and lines around 30 bytes.
std::string random_chunk(std::mt19937_64& rng)
{
    auto below = [&](std::size_t n) { return std::size_t(rng() % n); };
    static const char* const ends[] = {"\n", "\r", "\r\n", "\n\r"};
    int style = int(below(6));   // 0-3: one kind of line end; 4, 5: mixed
    std::size_t size = below(4000);
    std::string d;
    while (d.size() < size) {
        std::size_t k = below(100);
        if (k < 3)
            d += '#';
        d += std::string(below(2) ? below(12) : below(70), char('a' + below(26)));
        d += ends[style < 4 ? std::size_t(style) : below(4)];
        if (k >= 95)
            d += ends[below(4)];   // an empty line
    }
    if (below(2))
        d += "tail";
    return d;
}

TEST(chunk_cut, every_loop_cuts_random_chunks_by_the_rules)
{
    std::mt19937_64 rng(20261226);
    for (int i = 0; i < 600; ++i) {
        std::string d = random_chunk(rng);
        for (int l = 0; l < 3; ++l)
            expect_cut(d, i % 2 ? record_ending::lf : record_ending::cr_lf, loops[l],
                       std::string(loop_names[l]) + ", case " + std::to_string(i));
        if (testing::Test::HasFailure())
            return;
    }
}

// As the main thread cuts into the output's batch: stopped for room every
// few records, the record that did not fit placed by the caller, the cut
// taken on by the other loop each time.
TEST(chunk_cut, loops_take_on_from_each_other)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 400; ++i) {
        std::string d = i < int(hand_made.size()) ? hand_made[std::size_t(i)] : random_chunk(rng);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + lxtest::escaped(d.substr(0, 400)));
        record_ending e = i % 3 ? record_ending::cr_lf : record_ending::lf;
        model want = by_the_rules(d, e);
        std::vector<char> bytes = chunk_of(d);
        std::vector<char> out(lexmill::records_room(d.size()) + 64);
        lexmill::cut_position pos(bytes.data(), out.data());
        const char* end = bytes.data() + d.size();
        if (!lexmill::first_line_end(pos, end)) {
            EXPECT_FALSE(want.cut.has_line_end);
            continue;
        }
        for (int k = i % 2;; ++k) {
            char* limit = std::min(pos.at + rng() % 90, out.data() + out.size() - 64);
            lexmill::cut_stop why = lexmill::cut_lines(pos, end, limit, e, k % 2 ? cut_loop::runs : cut_loop::each_end);
            if (why != lexmill::cut_stop::no_room) {
                EXPECT_EQ(why == lexmill::cut_stop::long_line, want.cut.long_line);
                break;
            }
            pos.at = lexmill::place_record(pos.at, pos.line, std::size_t(pos.eol - pos.line), e);
            ++pos.counted;
            pos.line = pos.eol + 1;
        }
        EXPECT_EQ(pos.counted, want.cut.counted);
        EXPECT_TRUE(lxtest::same_bytes(std::string(out.data(), std::size_t(pos.at - out.data())), want.records));
        if (!want.cut.long_line) {
            EXPECT_EQ(std::size_t(pos.line - bytes.data()), want.cut.tail);
        }
        if (testing::Test::HasFailure())
            return;
    }
}

} // namespace
