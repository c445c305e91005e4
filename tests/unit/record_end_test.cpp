// Where the last whole record of a batch's stored bytes ends
// (files/block_writer.h: record_end), which a failed or stopped output is
// cut back to: batches of pieces of every shape (empty ones, LFs only in
// an early piece, none at all, the stored part ending at a piece's end or
// inside one), compared with the last LF of the bytes laid end to end.
#include "files/block_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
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

} // namespace
