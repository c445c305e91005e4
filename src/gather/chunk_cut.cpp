// The one cutter (gather/chunk_cut.h). The line ends of 64 bytes at a time
// come as a bit mask (line_ends, gather/line_rules.h); short records are
// placed with one fixed-shape copy. There are two loops over the masks:
// one that takes every line end, for bytes whose lines end in one byte
// (LF or CR alone), and one that takes only the first of line ends side
// by side, passing over the empty lines between them without a test, for
// bytes whose lines end in two (CR LF, LF CR, or a mix); which one is
// chosen by a look at the first bytes. The loops are made once for each
// record ending, so that the ending costs the same as a constant.
#include "gather/chunk_cut.h"

#include "base/assert.h"
#include "gather/line_rules.h"

#include <bit>

namespace lexmill {

namespace {

// Takes lines as long as they are short: empty ones passed over, comments
// counted, the others placed. Returns the end of the first line it leaves
// to the caller (one longer than short_line, or one whose record does not
// fit before limit), or nullptr at end. Makes no call, so all of its
// state stays in registers: this is the loop that every byte goes
// through. Each line end is taken in turn; an empty line is one test.
template <record_ending E>
[[gnu::noinline]] const char* take_short(cut_position& pos, const char* end, char* limit)
{
    const char* line = pos.line;
    const char* block = pos.block;
    std::uint64_t ends = pos.ends;
    char* at = pos.at;
    std::int64_t counted = pos.counted;
    const char* stop = nullptr;
    for (;;) {
        while (!ends) {
            block += 64;
            if (block >= end)
                goto done;
            ends = line_ends(block, end);   // the bytes have 64 bytes of room behind them
        }
        const char* eol = block + __builtin_ctzll(ends);
        ends &= ends - 1;
        std::size_t n = std::size_t(eol - line);
        if (n == 0) {
            line = eol + 1;
            continue;
        }
        if (n > short_line) {
            stop = eol;
            break;
        }
        if (is_comment(line)) {
            ++counted;
            line = eol + 1;
            continue;
        }
        if (record_size(n, E) > std::size_t(limit - at)) {
            stop = eol;
            break;
        }
        at = place_short_record(at, line, n, E);   // the buffer has copy_slack bytes behind limit
        ++counted;
        line = eol + 1;
    }
done:
    pos.line = line;
    pos.block = block;
    pos.ends = ends;
    pos.at = at;
    pos.counted = counted;
    return stop;
}

// The same, where line ends come side by side: of a run of line ends
// (the empty lines between them) only the first is taken, and the next
// line begins after the last, so that no line taken is empty and nothing
// on the way depends on how the lines end. On the way in, the empty lines
// at pos.line are passed over; on the way out, pos is as take_short
// leaves it. A line's steps are written out as in take_short: made one
// inline function, their branches were laid out worse (10 % slower on
// files of LF alone).
template <record_ending E>
[[gnu::noinline]] const char* take_short_runs(cut_position& pos, const char* end, char* limit)
{
    const char* line = pos.line;
    const char* block = pos.block;
    char* at = pos.at;
    std::int64_t counted = pos.counted;
    const char* stop = nullptr;
    std::uint64_t all = 0;      // the line ends of the block
    std::uint64_t firsts = 0;   // those still to take that come after a byte of a line
    lexmill_assert(line >= block);
    while (line < end && is_line_end(*line))
        ++line;
    while (block + 64 <= line)
        block += 64;
    if (block >= end)
        goto done;
    all = line_ends(block, end);
    firsts = all & ~(all << 1) & (~std::uint64_t(0) << (line - block));
    for (;;) {
        while (!firsts) {
            std::uint64_t carry = all >> 63;
            block += 64;
            if (block >= end)
                goto done;
            all = line_ends(block, end);
            firsts = all & ~((all << 1) | carry);
            if (line == block)   // a run of line ends goes on into this block
                line += std::countr_zero(~all);
        }
        unsigned b = unsigned(std::countr_zero(firsts));
        firsts &= firsts - 1;
        const char* eol = block + b;
        std::size_t n = std::size_t(eol - line);
        const char* next = eol + std::countr_zero(~(all >> b));   // after the run of line ends
        if (n > short_line) {
            stop = eol;
            break;
        }
        if (is_comment(line)) {
            ++counted;
            line = next;
            continue;
        }
        if (record_size(n, E) > std::size_t(limit - at)) {
            stop = eol;
            break;
        }
        at = place_short_record(at, line, n, E);   // the buffer has copy_slack bytes behind limit
        ++counted;
        line = next;
    }
    all &= ~std::uint64_t(1) << (stop - block);   // as take_short leaves them: the ends after stop
done:
    pos.line = line;
    pos.block = block;
    pos.ends = stop ? all : 0;
    pos.at = at;
    pos.counted = counted;
    return stop;
}

// Whether the lines from p on end in runs of line ends: where a sixteenth
// of the line ends in the first 256 bytes follow another.
bool ends_in_runs(const char* p, const char* end)
{
    int ends = 0, runs = 0;
    for (int i = 0; i < 4 && p < end; ++i, p += 64) {
        std::uint64_t all = line_ends(p, end);
        ends += std::popcount(all);
        runs += std::popcount(all & (all << 1));
    }
    return runs * 16 > ends;
}

template <record_ending E>
cut_stop cut_lines_with(cut_position& pos, const char* end, char* limit, cut_loop loop)
{
    if (loop == cut_loop::by_look)
        loop = ends_in_runs(pos.line, end) ? cut_loop::runs : cut_loop::each_end;
    auto take = loop == cut_loop::runs ? take_short_runs<E> : take_short<E>;
    while (const char* eol = take(pos, end, limit)) {
        std::size_t n = std::size_t(eol - pos.line);
        pos.eol = eol;
        if (n > longest_line)
            return cut_stop::long_line;
        if (!is_comment(pos.line)) {
            if (record_size(n, E) > std::size_t(limit - pos.at))
                return cut_stop::no_room;
            pos.at = place_record(pos.at, pos.line, n, E);
        }
        ++pos.counted;
        pos.line = eol + 1;
    }
    return cut_stop::end;
}

} // namespace

const char* first_line_end(cut_position& pos, const char* end)
{
    while (!pos.ends) {
        pos.block += 64;
        if (pos.block >= end)
            return nullptr;
        pos.ends = line_ends(pos.block, end);
    }
    const char* eol = pos.block + __builtin_ctzll(pos.ends);
    pos.ends &= pos.ends - 1;
    pos.line = eol + 1;
    return eol;
}

cut_stop cut_lines(cut_position& pos, const char* end, char* limit, record_ending e, cut_loop loop)
{
    if (e == record_ending::lf)
        return cut_lines_with<record_ending::lf>(pos, end, limit, loop);
    return cut_lines_with<record_ending::cr_lf>(pos, end, limit, loop);
}

chunk_cut cut_chunk(const char* data, std::size_t size, char* out, record_ending e, cut_loop loop)
{
    chunk_cut r;
    const char* end = data + size;
    cut_position pos(data, out);
    const char* first = first_line_end(pos, end);
    if (!first) {
        r.head = r.tail = size;
        return r;
    }
    r.has_line_end = true;
    r.head = std::size_t(first - data);
    // The records never fill the room: no stop for it.
    cut_stop why = cut_lines(pos, end, out + records_room(size) - copy_slack, e, loop);
    lexmill_assert(why != cut_stop::no_room);
    if (why == cut_stop::long_line) {
        r.long_line = true;
        r.long_at = std::size_t(pos.line - data);
        r.long_length = std::size_t(pos.eol - pos.line);
    }
    r.tail = std::size_t(pos.line - data);
    r.counted = pos.counted;
    r.records = std::size_t(pos.at - out);
    return r;
}

} // namespace lexmill
