// The background writer and the hand-over to it, in-process:
// - where the last whole record of a batch's stored bytes ends
//   (files/block_writer.h: record_end), which a failed or stopped output
//   is cut back to: batches of pieces of every shape (empty ones, LFs
//   only in an early piece, none at all, the stored part ending at a
//   piece's end or inside one), compared with the last LF of the bytes
//   laid end to end;
// - the cut of an output's old contents (cut_to_nothing): a file that
//   holds nothing is left untouched;
// - the failed-batch rule: a failed write belongs to its batch, and a
//   wait for an earlier one does not report it;
// - the hand-over of line-text output (files/line_output.h): a batch goes
//   to the writer when a byte comes after its end, pieces handed over are
//   kept until written, and a failed write is raised at the hand-over of
//   the next batch.
#include "base/failure.h"
#include "files/block_writer.h"
#include "files/channels.h"
#include "files/names.h"
#include "support/size_limit.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(record_end, is_just_past_the_last_stored_lf)
{
    std::mt19937_64 rng(2024);
    for (int round = 0; round < 20000; ++round) {
        // Up to six pieces of up to 40 bytes, an LF now and then.
        std::vector<std::string> pieces(rng() % 7);
        std::string all;
        int lf_one_in = 2 + int(rng() % 40);
        for (std::string& p : pieces) {
            p.resize(rng() % 41);
            for (char& c : p)
                c = rng() % lf_one_in == 0 ? '\n' : (rng() % 2 ? '\r' : 'w');
            all += p;
        }
        std::vector<struct iovec> iov;
        for (std::string& p : pieces)
            iov.push_back({p.data(), p.size()});
        std::size_t stored = all.empty() ? 0 : rng() % (all.size() + 1);
        std::size_t lf = stored == 0 ? std::string::npos : all.rfind('\n', stored - 1);
        std::size_t want = lf == std::string::npos ? 0 : lf + 1;
        ASSERT_EQ(lexmill::record_end(iov, stored), want)
            << "round " << round << ": " << pieces.size() << " pieces, " << stored << " of " << all.size()
            << " bytes stored";
    }
}

// ------------------------------------------------------------ the cut of the old contents

// A file with bytes is cut to nothing; one that holds nothing is not
// touched at all (its times stay as they were): ext4 flushes a file cut
// to nothing at its close, which made a new output's close as long as
// its writes.
struct cut_case {
    const char* name;
    std::string before;
    bool touched;
    friend void PrintTo(const cut_case& c, std::ostream* os) { *os << c.name; }
};

class cut_to_nothing_test : public lxtest::temp_dir_test, public testing::WithParamInterface<cut_case> {};

TEST_P(cut_to_nothing_test, cuts_only_what_holds_bytes)
{
    const cut_case& c = GetParam();
    tmp.write("out.txt", c.before);
    std::string path = (tmp / "out.txt").string();
    const struct timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lexmill::cut_to_nothing(fd), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    ::close(fd);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mtim.tv_sec != long_ago[1].tv_sec, c.touched);
}

INSTANTIATE_TEST_SUITE_P(block_writer, cut_to_nothing_test,
                         testing::Values(cut_case{"with_bytes", "old\r\n", true}, cut_case{"empty", "", false}),
                         [](const testing::TestParamInfo<cut_case>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ the failed-batch rule

// Records of `width` bytes and CR LF, `bytes` bytes of them.
std::string records(std::size_t bytes, std::size_t width = 8)
{
    std::string s;
    while (s.size() < bytes)
        s += std::string(width, char('a' + s.size() % 26)) + "\r\n";
    s.resize(bytes);
    return s;
}

class block_writer_test : public lxtest::temp_dir_test {
protected:
    int open_out(const char* name)
    {
        int fd = ::open((tmp / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        return fd;
    }
};

// Batches of 1000 bytes into a file that holds 2500: the third fails, and
// only a wait that covers it, or a hand-over after it, reports it.
TEST_F(block_writer_test, a_failed_write_belongs_to_its_batch)
{
    std::vector<std::string> batches(3, records(1000));
    int fd = open_out("out.txt");
    {
        lxtest::file_size_limit limit(2500);
        lexmill::block_writer w(fd, false, 3);
        for (const std::string& b : batches)
            ASSERT_EQ(w.submit({{b.data(), b.size(), nullptr}}), 0);
        EXPECT_EQ(w.handed_over(), 3u);
        EXPECT_EQ(w.wait_for(3), EFBIG);
        EXPECT_EQ(w.wait_for(2), 0) << "the failure of batch 3 is not batch 2's";
        EXPECT_EQ(w.wait_for(1), 0);
        EXPECT_EQ(w.wait(), EFBIG);
        // After the failure nothing is taken, and every batch counts as done.
        std::string more = records(100);
        EXPECT_EQ(w.submit({{more.data(), more.size(), nullptr}}), EFBIG);
        EXPECT_EQ(w.handed_over(), 3u);
        EXPECT_TRUE(w.done_through(3));
        EXPECT_EQ(w.stored(), 2500u);
        std::string all = batches[0] + batches[1] + batches[2];
        EXPECT_EQ(w.records_end(), all.rfind('\n', 2499) + 1);
    }
    ::close(fd);
    EXPECT_EQ(tmp.read("out.txt"), (batches[0] + batches[1] + batches[2]).substr(0, 2500));
}

// A batch that fails at its first byte drops the batches queued after it.
TEST_F(block_writer_test, a_failed_batch_drops_those_after_it)
{
    std::string b = records(1000);
    int fd = open_out("out.txt");
    {
        lxtest::file_size_limit limit(1000);
        lexmill::block_writer w(fd, false, 4);
        for (int i = 0; i < 4; ++i) {
            int err = w.submit({{b.data(), b.size(), nullptr}});
            if (err) {
                EXPECT_EQ(err, EFBIG);
                break;
            }
        }
        EXPECT_EQ(w.wait_for(1), 0);
        EXPECT_EQ(w.wait(), EFBIG);
        EXPECT_EQ(w.stored(), 1000u);
        EXPECT_TRUE(w.done_through(w.handed_over()));
    }
    ::close(fd);
    EXPECT_EQ(tmp.read("out.txt"), b);
}

// ------------------------------------------------------------ the hand-over

constexpr std::size_t batch = lexmill::line_writer::buffer_size;

class hand_over_test : public lxtest::temp_dir_test {
protected:
    void open_output()
    {
        ch.open(lexmill::resolve((tmp / "out.txt").string(), lexmill::name_use::output), 1,
                lexmill::channel_mode::output);
    }
    lexmill::line_writer& out() { return ch.writer(1); }

    // A piece of n bytes of records, held until written.
    std::shared_ptr<std::string> piece(std::size_t n)
    {
        auto p = std::make_shared<std::string>(records(n - 2) + "\r\n");
        all += *p;
        return p;
    }
    std::uint64_t hand(const std::shared_ptr<std::string>& p) { return out().hand_over(p->data(), p->size(), p); }

    lexmill::channels ch;
    std::string all;   // every byte handed over, in order
};

// A batch goes to the writer only when a byte comes after its end; a piece
// handed over is written from where it is, and is free once its batch is.
TEST_F(hand_over_test, a_batch_goes_to_the_writer_when_a_byte_comes_after_its_end)
{
    open_output();
    auto a = piece(batch / 2), b = piece(batch / 2);
    EXPECT_EQ(hand(a), 1u);
    EXPECT_EQ(hand(b), 1u);
    EXPECT_EQ(out().room(), 0u);
    EXPECT_FALSE(out().handed(1)) << "the full batch went before a byte came after it";
    EXPECT_FALSE(out().is_written(1));
    // Over the next batch's end: split, its ticket that of its last byte.
    auto c = piece(batch + batch / 4);
    EXPECT_EQ(hand(c), 3u);
    EXPECT_TRUE(out().handed(2));
    EXPECT_FALSE(out().handed(3));
    out().wait_written(2);
    EXPECT_TRUE(out().is_written(1));
    EXPECT_TRUE(out().is_written(2));
    EXPECT_FALSE(out().is_written(3));
    // A short piece is copied at once: nothing held.
    std::string small = records(100);
    all += small;
    EXPECT_EQ(out().hand_over(small.data(), small.size(), nullptr), 0u);
    ch.close({1});
    EXPECT_TRUE(tmp.read("out.txt") == all);
}

// The output holds one batch and a half: batch 2 fails, which the
// hand-over of batch 3 raises (not batch 2's own), and the file keeps its
// whole records.
TEST_F(hand_over_test, a_failed_write_is_raised_at_the_next_batch)
{
    lxtest::file_size_limit limit(batch + batch / 2);
    open_output();
    out().start_writer();
    EXPECT_EQ(hand(piece(batch)), 1u);
    EXPECT_EQ(hand(piece(batch)), 2u);   // batch 1 goes
    EXPECT_EQ(hand(piece(batch / 2)), 3u);   // batch 2 goes, and fails; batch 1 was written
    int raised = 0;
    try {
        hand(piece(batch / 2 + 100));   // batch 3 goes: the failure of batch 2 shows
    } catch (const lexmill::failure& f) {
        raised = f.number;
    }
    EXPECT_EQ(raised, lexmill::disk_full);
    EXPECT_TRUE(out().failed());
    ch.close_all();   // releases it, raises nothing more
    std::string file = tmp.read("out.txt");
    EXPECT_EQ(file.size(), all.rfind('\n', batch + batch / 2 - 1) + 1);
    EXPECT_TRUE(file == all.substr(0, file.size()));
}

} // namespace
