// Input of any bytes: dictionaries of random bytes, biased toward what
// matters to the line rules (CR, LF, '#', blanks, 0x00, 0x1A, 0x80..0xFF,
// long runs without a line end, also across the reader's blocks),
// gathered by the built program and compared byte for byte with the
// reference of the rules (support/reference.h). Then the longest lines
// where no earlier test puts them.
#include "support/reference.h"
#include "support/run.h"
#include "support/stream.h"
#include "support/tempdir.h"

#include "gather/cutting_crew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lxtest::expected_stream;
using lxtest::same_bytes;

constexpr std::size_t longest = lxtest::longest_line;
constexpr std::size_t read_block = lexmill::crew_settings{}.chunk_size;   // the program's read size

class generator {
public:
    explicit generator(std::uint64_t seed) : rng(seed) {}

    std::size_t below(std::size_t n) { return n ? std::size_t(rng() % n) : 0; }

    // One byte, most often one that the line rules treat specially.
    char byte()
    {
        std::size_t p = below(100);
        if (p < 12) return '\r';
        if (p < 24) return '\n';
        if (p < 30) return '#';
        if (p < 38) return ' ';
        if (p < 43) return '\0';
        if (p < 49) return '\x1A';
        if (p < 69) return char(0x80 + below(128));
        if (p < 75) return char(below(32));
        return char(0x21 + below(0x5E));
    }

    // A byte that never ends a line.
    char plain_byte()
    {
        char c;
        do
            c = byte();
        while (c == '\r' || c == '\n');
        return c;
    }

    std::string line_end()
    {
        static const char* const ends[] = {"\n", "\r", "\r\n", "\n\r", "\r\r\n", "\n\n"};
        return ends[below(6)];
    }

    // Bytes of about `size`, in pieces: short lines, comments, runs of line
    // ends, stray bytes, and sometimes a long run without a line end.
    std::string dictionary(std::size_t size, std::size_t long_run)
    {
        std::string d;
        while (d.size() < size) {
            std::size_t kind = below(100);
            if (kind < 40) {
                for (std::size_t n = 1 + below(40); n > 0; --n)
                    d += plain_byte();
                d += line_end();
            } else if (kind < 50) {
                d += '#';
                for (std::size_t n = below(30); n > 0; --n)
                    d += plain_byte();
                d += line_end();
            } else if (kind < 62) {
                for (std::size_t n = 1 + below(6); n > 0; --n)
                    d += "\r\n"[below(2)];
            } else if (kind < 97) {
                for (std::size_t n = 1 + below(20); n > 0; --n)
                    d += byte();
            } else if (long_run > 0) {
                for (std::size_t n = 1 + below(long_run); n > 0; --n)
                    d += plain_byte();
            }
        }
        static const char* const tails[] = {"", "", "\x1A", "\n\x1A", "\r\x1A", "x\x1A", "\x1A\x1A",
                                            "#", "\x1A\n", "tail", "\r\n"};
        d += tails[below(sizeof tails / sizeof *tails)];
        return d;
    }

    // A name of printable and high bytes that the program can list and
    // open: no control byte, wild card, slash or colon, no blank at either
    // end, no dot in front.
    std::string name()
    {
        static const std::string plain =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-~!@%+=,()[]{}$&'";
        std::string n;
        for (std::size_t k = 1 + below(12); k > 0; --k) {
            std::size_t p = below(10);
            if (p < 6)
                n += plain[below(plain.size())];
            else if (p < 9)
                n += char(0x80 + below(128));
            else if (!n.empty())
                n += ' ';
            else
                n += 'b';
        }
        return n + ".dic";
    }

    std::mt19937_64 rng;
};

// No line longer than the longest text: a line end goes in where one would be.
std::string within_limit(std::string d)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        run = d[i] == '\r' || d[i] == '\n' ? 0 : run + 1;
        if (run > longest) {
            d.insert(i, 1, '\n');
            run = 0;
        }
    }
    return d;
}

struct random_run {
    std::uint64_t seed;
    int dictionaries;
    std::size_t max_size, long_run;
    bool across_blocks;   // sizes of 300 to 600 KiB, long runs at a block's end
};

void PrintTo(const random_run& c, std::ostream* os) { *os << "seed " << c.seed; }

class random_input : public lxtest::temp_dir_test, public ::testing::WithParamInterface<random_run> {};

TEST_P(random_input, gathers_like_the_rules)
{
    const random_run& c = GetParam();
    generator gen(c.seed);
    std::vector<std::pair<std::string, std::string>> dicts;   // name, bytes
    while (int(dicts.size()) < c.dictionaries) {
        std::string name = gen.name();
        if (std::any_of(dicts.begin(), dicts.end(), [&](auto& d) { return d.first == name; }))
            continue;
        std::string bytes;
        if (c.across_blocks) {
            // Up to just before a block's end, then a long run or a line
            // end across it, then more.
            std::size_t to = read_block - gen.below(c.long_run);
            bytes = gen.dictionary(to, 2000);
            bytes.resize(std::min(bytes.size(), to));
            static const char* const joins[] = {"\r", "\n", "\r\n", "\x1A", "#"};
            bytes += joins[gen.below(5)];
            for (std::size_t n = gen.below(c.long_run); n > 0; --n)
                bytes += gen.plain_byte();
            std::size_t target = 300 * 1024 + gen.below(300 * 1024);
            bytes += gen.dictionary(target - bytes.size(), 2000);
        } else {
            bytes = gen.dictionary(gen.below(c.max_size), c.long_run);
        }
        dicts.emplace_back(name, within_limit(bytes));
    }
    std::sort(dicts.begin(), dicts.end());
    std::string written;
    expected_stream want;
    want.panel();
    long file_number = 0;
    for (auto& [name, bytes] : dicts) {
        tmp.write(name, bytes);
        lxtest::gathering g = lxtest::reference_gather(bytes);
        written += g.output;
        want.dictionary(++file_number, long(dicts.size()), name, g.counted);
    }
    want.finish();

    auto r = lxtest::lexmill_in(tmp.path(), {"*.dic", "out.all"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(tmp.read("out.all"), written));
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_FALSE(fs::exists(tmp / "123list.txt"));
    RecordProperty("randominputs", c.dictionaries);
    std::printf("compared %d random dictionaries (seed %llu)\n", c.dictionaries,
                static_cast<unsigned long long>(c.seed));
}

INSTANTIATE_TEST_SUITE_P(fault, random_input,
                         ::testing::Values(random_run{1, 60, 4096, 600, false},
                                           random_run{2, 60, 8192, 3000, false},
                                           random_run{3, 60, 8192, 8000, false},
                                           random_run{4, 60, 2048, 100, false},
                                           random_run{5, 60, 16384, 16000, false},
                                           random_run{6, 6, 0, 32000, true},
                                           random_run{7, 6, 0, 32000, true}),
                         [](const auto& info) { return "seed" + std::to_string(info.param.seed); });

// The longest lines where the other tests do not put them. A line of more
// than 32,767 bytes stops the run with error 5; what came before it stays.
struct long_case {
    const char* label;
    std::vector<std::string> dictionaries;   // d1.txt, d2.txt, ...
    std::size_t fails_at;   // the offset of the overlong line in the last one; npos: none
};

void PrintTo(const long_case& c, std::ostream* os) { *os << c.label; }

class longest_lines : public lxtest::temp_dir_test, public ::testing::WithParamInterface<long_case> {};

TEST_P(longest_lines, lines_up_to_the_limit_are_kept)
{
    const long_case& c = GetParam();
    long total = long(c.dictionaries.size());
    std::string written;
    expected_stream want;
    want.panel();
    for (long i = 0; i < total; ++i) {
        std::string name = "d" + std::to_string(i + 1) + ".txt";
        const std::string& bytes = c.dictionaries[std::size_t(i)];
        tmp.write(name, bytes);
        bool failing = i == total - 1 && c.fails_at != std::string::npos;
        lxtest::gathering g = lxtest::reference_gather(failing ? bytes.substr(0, c.fails_at) : bytes);
        written += g.output;
        if (failing) {
            want.file(i + 1, total, name);
            want.counts(g.counted);
            want.failure(5);
        } else {
            want.dictionary(i + 1, total, name, g.counted);
        }
    }
    bool fails = c.fails_at != std::string::npos;
    if (!fails)
        want.finish();

    auto r = lxtest::lexmill_in(tmp.path(), {"d*.txt", "out.all"});

    EXPECT_EQ(r.status, fails ? 5 : 0) << r.err;
    EXPECT_TRUE(same_bytes(tmp.read("out.all"), written));
    EXPECT_TRUE(same_bytes(r.out, want.bytes()));
    EXPECT_EQ(fs::exists(tmp / "123list.txt"), fails);
}

std::string filler(std::size_t n)
{
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "word" + std::to_string(i) + "\n";
    s.resize(n - 1);
    return s + "\n";
}

const std::size_t none = std::string::npos;
const std::string high_bytes = [] {
    std::string s;
    for (std::size_t i = 0; i < longest; ++i)
        s += char(0x80 + i % 128);
    return s;
}();

const long_case long_cases[] = {
    {"comment_of_the_longest", {"#" + std::string(longest - 1, 'c') + "\nnext\n"}, none},
    {"comment_one_more", {"a\n#" + std::string(longest, 'c') + "\nnext\n"}, 2},
    {"longest_with_a_mark_at_its_end", {"a\n" + std::string(longest - 1, 'm') + "\x1A"}, none},
    {"one_more_with_a_mark_at_its_end", {"a\n" + std::string(longest, 'm') + "\x1A"}, 2},
    {"longest_of_nul_bytes", {std::string(longest, '\0') + "\r\n"}, none},
    {"longest_of_high_bytes", {high_bytes + "\n" + high_bytes}, none},
    {"longest_ending_at_the_block_end", {filler(read_block - longest) + std::string(longest, 'e') + "\r\nafter"}, none},
    {"one_more_ending_at_the_block_end", {filler(read_block - longest - 1) + std::string(longest + 1, 'e') + "\r\n"},
     read_block - longest - 1},
    {"one_more_in_the_second_dictionary", {"first\r\n", "second\n" + std::string(longest + 1, 's')}, 7},
    {"a_run_over_a_block_without_a_line_end", {"a\r\n" + std::string(300 * 1024, 'r')}, 3},
};

INSTANTIATE_TEST_SUITE_P(fault, longest_lines, ::testing::ValuesIn(long_cases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
