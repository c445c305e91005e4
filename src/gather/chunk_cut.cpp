// The one cutter (gather/chunk_cut.h). The line ends of 64 bytes at a time
// come as a bit mask (line_ends, gather/line_rules.h); short records are
// placed with one fixed-shape copy. The loops are made once for each
// record ending, so that the ending costs the same as a constant.
#include "gather/chunk_cut.h"

#include "base/assert.h"
#include "gather/line_rules.h"

namespace lexmill {

namespace {

// Takes lines as long as they are short: empty ones passed over, comments
// counted, the others placed. Returns the end of the first line it leaves
// to the caller (one longer than short_line, or one whose record does not
// fit before limit), or nullptr at end. Makes no call, so all of its
// state stays in registers: this is the loop that every byte goes
// through.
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

template <record_ending E>
cut_stop cut_lines_with(cut_position& pos, const char* end, char* limit)
{
    while (const char* eol = take_short<E>(pos, end, limit)) {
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

cut_stop cut_lines(cut_position& pos, const char* end, char* limit, record_ending e)
{
    if (e == record_ending::lf)
        return cut_lines_with<record_ending::lf>(pos, end, limit);
    return cut_lines_with<record_ending::cr_lf>(pos, end, limit);
}

chunk_cut cut_chunk(const char* data, std::size_t size, char* out, record_ending e)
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
    cut_stop why = cut_lines(pos, end, out + records_room(size) - copy_slack, e);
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
