// The stream's count texts made away from the stream (console::count_run,
// console/count_run.h), as the cutting threads make them: the texts
// of any range of counts, from any column, byte for byte what the stream
// writes for the same counts, the column before any count, and the rest
// of a range whose room ran out written by the stream itself; for counts
// across every change of their number of digits, up to 10^12 and beyond.
#include "console/output.h"
#include "console/panel.h"
#include "console/stream_console.h"
#include "support/reference.h"
#include "support/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using lexmill::console::count_run;
using lexmill::console::stream_console;
using lexmill::console::string_output;
using lxtest::same_bytes;

constexpr std::string_view line_prefix = lexmill::console::panel::line_prefix;
const std::string longest_prefix(28, 'p');

std::int64_t power_of_ten(int digits)
{
    std::int64_t p = 1;
    while (digits-- > 0)
        p *= 10;
    return p;
}

// The column before count n, when the texts of counts 1..n-1 (prefix and
// digits) are placed one by one by the fit rule from column start; in a
// long run of texts of one length, whole rows are passed over.
int column_before(std::size_t prefix, int start, std::int64_t n)
{
    int col = start;
    std::int64_t from = 1;
    for (int digits = 1; from < n; ++digits) {
        std::int64_t to = digits >= 18 ? n : std::min(n, power_of_ten(digits));   // counts from..to-1
        int len = int(prefix) + digits;
        for (std::int64_t m = to - from; m > 0;) {
            if (col > 1 && len > 81 - col)
                col = 1;   // a line break
            if (col == 1 && m > 1000) {
                std::int64_t per_row = 80 / len;
                m -= (m - 500) / per_row * per_row;
                col = 1 + int(per_row) * len;
                continue;
            }
            col += len;
            --m;
        }
        from = to;
    }
    return col;
}

// The stream's bytes for the texts of counts first..last from column col.
std::string texts_from(std::string_view prefix, int col, std::int64_t first, std::int64_t last)
{
    lxtest::reference_stream s;
    s.text(std::string(std::size_t(col - 1), '.'));
    for (std::int64_t k = first; k <= last; ++k)
        s.text(std::string(prefix) + std::to_string(k));
    return s.bytes().substr(std::size_t(col - 1));
}

// A stream console whose bytes are kept.
class stream {
public:
    stream()
    {
        auto owned = std::make_unique<string_output>();
        out = owned.get();
        con = std::make_unique<stream_console>(25, 24, 1, std::move(owned));
    }
    stream_console& operator*() { return *con; }
    stream_console* operator->() { return con.get(); }
    // The bytes written since the last call.
    std::string fresh()
    {
        con->present();
        std::string s = out->text.substr(taken);
        taken = out->text.size();
        return s;
    }
    // The stream's own column brought to col (a line break first).
    void to_column(int col)
    {
        con->put_line("");
        con->put_text(std::string(std::size_t(col - 1), '.'));
        fresh();
    }

private:
    string_output* out;
    std::unique_ptr<stream_console> con;
    std::size_t taken = 0;
};

// The bytes count_run::write makes for first..last into room bytes (and
// the 64 behind them), and the first count it did not write.
struct made {
    std::string bytes;
    std::int64_t next;
};
made make_texts(const count_run& run, std::int64_t first, std::int64_t last, std::size_t room)
{
    std::vector<char> buf(room + 64, '\xEE');
    char* at = buf.data();
    std::int64_t next = run.write(first, last, at, buf.data() + room);
    EXPECT_LE(at, buf.data() + room);
    EXPECT_GE(at, buf.data());
    return {std::string(buf.data(), std::size_t(std::max<std::ptrdiff_t>(at - buf.data(), 0))), next};
}

struct count_range {
    std::int64_t first, last;
};

const std::vector<count_range> ranges = {
    {1, 1},
    {1, 30},
    {5, 14},                  // 9 -> 10
    {90, 130},                // 99 -> 100
    {997, 1003},
    {9985, 10020},            // 9999 -> 10000, where the kept digits change
    {19995, 20004},
    {99990, 100012},          // 99999 -> 100000
    {999998, 1000003},
    {9999999990, 10000000020},
    {999999999995, 1000000000030},   // 10^12
    {1000000000000, 1000000000000},
    {123456789012345, 123456789012400},
    {999999999999999990, 999999999999999999},
};

const std::vector<int> starts = {1, 2, 3, 16, 17, 18, 33, 63, 64, 65, 66, 79, 80, 81};

// The texts of the counts after those of 1..first-1, from the column the
// run starts at: the stream writes them so (put_count_run after the texts
// before), and count_run makes the same bytes and knows the column.
TEST(count_texts, are_the_streams_from_any_column_for_any_range)
{
    std::mt19937_64 rng(77);
    std::vector<std::pair<int, count_range>> cases;
    for (int start : starts)
        for (const count_range& r : ranges)
            cases.push_back({start, r});
    for (int i = 0; i < 200; ++i) {
        std::int64_t first = 1 + std::int64_t(rng() % (i % 2 ? 30000 : 2000000000000));
        cases.push_back({1 + int(rng() % 81), {first, first + std::int64_t(rng() % 300)}});
    }
    for (std::string_view prefix : {line_prefix, std::string_view(""), std::string_view("#"),
                                    std::string_view(longest_prefix)}) {
        for (auto [start, r] : cases) {
            SCOPED_TRACE("prefix of " + std::to_string(prefix.size()) + ", from column " + std::to_string(start)
                         + ", counts " + std::to_string(r.first) + ".." + std::to_string(r.last));
            int col = column_before(prefix.size(), start, r.first);
            std::string want = texts_from(prefix, col, r.first, r.last);
            count_run run(prefix, start);
            ASSERT_EQ(run.column_before(r.first), col);
            ASSERT_EQ(run.column_before(r.last + 1), column_before(prefix.size(), start, r.last + 1));

            made m = make_texts(run, r.first, r.last, want.size() + 2);
            EXPECT_EQ(m.next, r.last + 1);
            EXPECT_TRUE(same_bytes(m.bytes, want)) << "made";

            // The stream: the texts of every count before first when there
            // are few enough of them, else brought to their column.
            stream s;
            s.to_column(start);
            if (r.first <= 30001) {
                s->put_count_run(1, 3, prefix, 1, r.first - 1);
                s.fresh();
            } else {
                s.to_column(col);
            }
            s->put_count_run(1, 3, prefix, r.first, r.last);
            EXPECT_TRUE(same_bytes(s.fresh(), want)) << "written by the stream";
        }
    }
}

// The room for the texts runs out: write stops before a text that might
// not fit (with its line break), having made the texts before it; the
// stream writes the rest from where they stop, and the bytes are those
// of one run.
TEST(count_texts, whose_room_runs_out_are_finished_by_the_stream)
{
    std::mt19937_64 rng(1234);
    for (int start : starts) {
        for (const count_range& r : ranges) {
            for (std::size_t room : {std::size_t(0), std::size_t(1), std::size_t(16), std::size_t(17),
                                     std::size_t(18), std::size_t(19), std::size_t(21), std::size_t(80),
                                     std::size_t(81), std::size_t(83), std::size_t(100 + rng() % 900)}) {
                SCOPED_TRACE("from column " + std::to_string(start) + ", counts " + std::to_string(r.first) + ".."
                             + std::to_string(r.last) + ", room " + std::to_string(room));
                count_run run(line_prefix, start);
                made m = make_texts(run, r.first, r.last, room);
                ASSERT_GE(m.next, r.first);
                ASSERT_LE(m.next, r.last + 1);
                int col = column_before(line_prefix.size(), start, r.first);
                EXPECT_TRUE(same_bytes(m.bytes, texts_from(line_prefix, col, r.first, m.next - 1)));
                if (m.next <= r.last) {
                    // Stopped only when the next text and a line break might not fit.
                    std::size_t next_len = line_prefix.size() + std::to_string(m.next).size();
                    EXPECT_LT(room - m.bytes.size(), next_len + 2);
                }
                stream s;
                s.to_column(run.column_before(m.next));
                s->put_count_run(1, 3, line_prefix, m.next, r.last);
                EXPECT_TRUE(same_bytes(m.bytes + s.fresh(), texts_from(line_prefix, col, r.first, r.last)));
            }
        }
    }
}

// The way a dictionary's texts reach the stream: the run taken from the
// stream's column, the counts in ranges made with little room, each shown
// with put_made_counts and its rest with put_count_run; the stream holds
// the texts of counts 1..N as if it had written them one by one.
TEST(count_texts, made_in_pieces_join_into_the_streams_own)
{
    std::mt19937_64 rng(99);
    for (int start : {1, 2, 17, 40, 64, 65, 80, 81}) {
        SCOPED_TRACE("from column " + std::to_string(start));
        stream s;
        s.to_column(start);
        const count_run* run = s->counts_from_here(line_prefix);
        ASSERT_NE(run, nullptr);
        std::int64_t last = 101000 + std::int64_t(rng() % 1000);
        for (std::int64_t first = 1; first <= last;) {
            std::int64_t upto = std::min(last, first + std::int64_t(rng() % (rng() % 4 ? 40 : 5000)));
            std::size_t room = rng() % 3 ? std::size_t(rng() % 600) : std::size_t(rng() % 200000);
            made m = make_texts(*run, first, upto, room);
            s->put_made_counts(1, 3, line_prefix, first, m.next - 1, m.bytes);
            s->put_count_run(1, 3, line_prefix, m.next, upto);
            first = upto + 1;
        }
        // A text after the counts lands where the stream's column says.
        s->put_text("Gathering line" + std::string(31, ' '));
        lxtest::reference_stream want;
        want.text(std::string(std::size_t(start - 1), '.'));
        for (std::int64_t k = 1; k <= last; ++k)
            want.text(std::string(line_prefix) + std::to_string(k));
        want.text("Gathering line" + std::string(31, ' '));
        EXPECT_TRUE(same_bytes(s.fresh(), want.bytes().substr(std::size_t(start - 1))));
    }
}

// A prefix too long for the count writer: no texts are made away from the
// stream, which then writes each count on its own.
TEST(count_texts, of_a_prefix_too_long_are_left_to_the_stream)
{
    std::string prefix(29, 'q');
    count_run run(prefix, 5);
    EXPECT_EQ(make_texts(run, 7, 20, 4096).next, 7);
    stream s;
    s.to_column(5);
    EXPECT_EQ(s->counts_from_here(prefix), nullptr);
    s->put_count_run(1, 3, prefix, 1, 20);
    EXPECT_TRUE(same_bytes(s.fresh(), texts_from(prefix, 5, 1, 20)));
}

} // namespace
