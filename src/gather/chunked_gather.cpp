// Gathering in chunks (gather/chunked_gather.h). A chunk passes through a
// slot: read into it, cut by a thread, taken back in order (its first line
// joined to the one carried from before), its count texts made by a
// thread, its records handed to the writer and its counts shown, in
// order; then the slot takes the next chunk.
#include "gather/chunked_gather.h"

#include "base/failure.h"
#include "base/signals.h"
#include "gather/chunk_cut.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace lexmill {

namespace {

constexpr std::size_t front_room = cutting_crew::front_room;

struct slot final : cutting_crew::job {
    char* bytes = nullptr;          // the chunk
    std::size_t size = 0;
    cutting_crew::record_buffer* out = nullptr;   // its records, behind front_room
    char* begin = nullptr;          // the records to write: the joined line's,
    char* body = nullptr;           //   then those the thread cut
    char* end = nullptr;
    bool joined = false;            // a line that began before the chunk ends in it
    chunk_cut cut;
    // The counts of the chunk, and their texts when the screen shows them all.
    std::int64_t first = 0, last = 0, next = 0;
    const count_texts* maker = nullptr;
    char* texts = nullptr;
    std::size_t texts_room = 0, texts_size = 0;
    bool making_texts = false;

    void run() override
    {
        if (making_texts) {
            char* at = texts;
            next = maker->write(first, last, at, texts + texts_room);
            texts_size = std::size_t(at - texts);
        } else {
            cut = cut_chunk(bytes, size, out->bytes.get() + front_room);
        }
    }
};

class chunked {
public:
    chunked(run_state& st, channels& ch, progress& shown, cutting_crew& crew, int dictionary, int output)
        : st(st), ch(ch), shown(shown), crew(crew), dictionary(dictionary),
          out(ch.writer(output)), chunk(crew.settings().chunk_size),
          slots(std::size_t(crew.settings().slots)), carry(st.line_buffer)
    {
        carry.clear();
        st.line_count = 0;
        std::size_t n = slots.size();
        // The texts are made here when there is no room reserved for them.
        maker = crew.texts.size() == n ? shown.texts_from_here() : nullptr;
        // A writer that holds nothing yet (a new run's) holds none of the
        // buffers.
        if (!out.handed(1) && out.room() == line_writer::buffer_size) {
            for (cutting_crew::record_buffer& b : crew.records)
                b.ticket = 0;
        }
        for (std::size_t i = 0; i < n; ++i) {
            slots[i].bytes = crew.chunks[i].get();
            slots[i].maker = maker;
            if (maker) {
                slots[i].texts = crew.texts[i].get();
                slots[i].texts_room = crew.texts_bytes() - 64;
            }
        }
    }

    // Nothing of this dictionary is touched by a thread any more.
    ~chunked()
    {
        std::vector<cutting_crew::job*> jobs;
        for (slot& s : slots)
            jobs.push_back(&s);
        crew.withdraw(jobs);
    }

    void run()
    {
        for (;;) {
            check_stop();
            shown.poll_frame();
            bool moved = read_ahead();
            moved |= take_back();
            moved |= hand_over_and_show();
            if (failed && shown_seq == taken_seq)
                std::rethrow_exception(failed);
            if (ended && shown_seq == read_seq)
                break;
            if (!moved && !crew.run_one())
                crew.wait(std::chrono::milliseconds(50));
        }
        finish();
    }

private:
    slot& at(std::uint64_t seq) { return slots[seq % slots.size()]; }

    // Reads chunks into the free slots and has them cut.
    bool read_ahead()
    {
        bool moved = false;
        while (!ended && !failed && read_seq - shown_seq < slots.size()) {
            slot& s = at(read_seq);
            std::size_t got;
            try {
                got = ch.read_into(dictionary, s.bytes, chunk);
            } catch (const failure&) {
                // Raised in its place: after every chunk before it.
                read_failed = std::current_exception();
                ended = true;
                break;
            }
            if (got == 0) {
                ended = true;
                break;
            }
            s.size = got;
            s.out = &record_buffer();
            s.making_texts = false;
            crew.post(s);
            ++read_seq;
            moved = true;
        }
        return moved;
    }

    // A buffer for a chunk's records that no slot and no writer holds;
    // when each one is held, the oldest in a batch handed to the writer is
    // waited for. There is one: of the three buffers a slot, the slots
    // being cut hold fewer than one each, the batch that fills at most two
    // each (hand_over). A failure of the writes is not raised here but
    // where the cutting in one thread meets it, at the next hand-over of a
    // batch, or the check or the close after it. (Whether the writer is
    // done with one is learnt from the writer, under its lock, so that its
    // reads of the bytes come before the next writes.)
    cutting_crew::record_buffer& record_buffer()
    {
        for (;;) {
            cutting_crew::record_buffer* oldest = nullptr;
            for (cutting_crew::record_buffer& b : crew.records) {
                if (in_slot(b))
                    continue;
                if (b.ticket == 0 || out.is_written(b.ticket)) {
                    b.ticket = 0;
                    return b;
                }
                if (out.handed(b.ticket) && (!oldest || b.ticket < oldest->ticket))
                    oldest = &b;
            }
            out.wait_free(oldest->ticket);
        }
    }

    bool in_slot(const cutting_crew::record_buffer& b) const
    {
        for (std::uint64_t q = shown_seq; q < read_seq; ++q)
            if (slots[q % slots.size()].out == &b)
                return true;
        return false;
    }

    // Takes the chunks that are cut back, in order.
    bool take_back()
    {
        bool moved = false;
        while (!failed && taken_seq < read_seq && crew.done(at(taken_seq))) {
            take(at(taken_seq));
            ++taken_seq;
            moved = true;
        }
        if (!failed && read_failed && taken_seq == read_seq)
            failed = read_failed;
        return moved;
    }

    void take(slot& s)
    {
        const chunk_cut& c = s.cut;
        s.first = count + 1;
        s.last = count;
        s.begin = s.end = nullptr;
        if (!c.has_line_end) {
            carry_on(s.bytes, s.size);
            s.out = nullptr;
            return;
        }
        char* records = s.out->bytes.get() + front_room;
        char* begin = records;
        // The line that ends at the chunk's first line end.
        std::size_t n = carry.size() + c.head;
        s.joined = n > 0;
        if (n > 0) {
            if (n > max_text) {
                carry_on(s.bytes, c.head);   // fails
                s.out = nullptr;
                return;
            }
            if ((carry.empty() ? s.bytes[0] : carry[0]) != '#') {
                begin -= n + 2;
                std::memcpy(begin, carry.data(), carry.size());
                std::memcpy(begin + carry.size(), s.bytes, c.head);
                std::memcpy(begin + n, "\r\n", 2);
            }
            ++count;
        }
        count += c.counted;
        s.last = count;
        s.begin = begin;
        s.body = records;
        s.end = records + c.records;
        carry.clear();
        if (c.long_line)
            carry_on(s.bytes + c.long_at, c.long_length);   // fails
        else
            carry_on(s.bytes + c.tail, s.size - c.tail);
        if (maker && s.first <= s.last) {
            s.making_texts = true;
            crew.post(s, true);
        }
    }

    // Bytes of a line that goes on past the chunk. A line longer than the
    // longest text fails, after every line before it: the failure is
    // raised once every count before it shows.
    void carry_on(const char* p, std::size_t n)
    {
        if (n > max_text - carry.size()) {
            carry.append(p, max_text - carry.size());
            failed = failure_of([] { raise(illegal_function); });
            return;
        }
        carry.append(p, n);
    }

    template <class F>
    static std::exception_ptr failure_of(F f)
    {
        try {
            f();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // Hands the records of the chunks taken back to the writer, in order,
    // and then shows their counts, as the cutting in one thread does: a
    // batch that fills goes to the writer while the next records are
    // placed, the counts show after them.
    bool hand_over_and_show()
    {
        bool moved = false;
        while (shown_seq < taken_seq) {
            slot& s = at(shown_seq);
            if (maker && s.first <= s.last && !crew.done(s))
                break;   // its texts are still being made
            if (s.out) {
                if (s.begin)
                    hand_over(s);
                s.out = nullptr;
            }
            if (s.first <= s.last) {
                if (!maker) {
                    shown.show_lines(s.first, s.last);
                } else {
                    shown.show_made_lines(s.first, s.next - 1, {s.texts, s.texts_size});
                    if (s.next <= s.last)
                        shown.show_lines(s.next, s.last);   // more than the room held
                }
                st.line_count = s.last;
            }
            ++shown_seq;
            moved = true;
        }
        return moved;
    }

    // Hands the records of s over, a batch's end at a time. The byte after
    // a batch's end hands that batch to the writer, which raises a failure
    // of the writes: then the counts shown are those of the lines before
    // the record that holds that byte, as in one thread.
    void hand_over(slot& s)
    {
        cutting_crew::record_buffer& b = *s.out;
        // A chunk's records are copied into the batch when the batch that
        // fills holds two buffers a slot already: so the next chunk always
        // finds a buffer.
        std::size_t filling = 0;
        for (const cutting_crew::record_buffer& other : crew.records)
            filling += &other != &b && other.ticket != 0 && !out.handed(other.ticket);
        std::shared_ptr<const void> keep;
        if (filling < crew.records.size() - slots.size())
            keep = b.bytes;
        std::size_t n = std::size_t(s.end - s.begin);
        std::uint64_t ticket = 0;
        for (std::size_t done = 0; done < n;) {
            std::size_t room = out.room();
            std::size_t take = std::min(n - done, room > 0 ? room : line_writer::buffer_size);
            try {
                ticket = std::max(ticket, out.hand_over(s.begin + done, take, keep));
            } catch (...) {
                std::int64_t before = s.first - 1 + counted_before(s, done);
                if (before >= s.first)
                    shown.show_lines(s.first, before);
                st.line_count = before;
                throw;
            }
            done += take;
        }
        b.ticket = ticket;
    }

    // The lines of s counted before the record that holds byte `at` of its
    // records, found by cutting its bytes again (once, in a run that fails).
    static std::int64_t counted_before(const slot& s, std::size_t at)
    {
        std::int64_t counted = 0;
        if (s.joined) {
            std::size_t n = std::size_t(s.body - s.begin);   // 0 for a comment
            if (at < n)
                return 0;
            at -= n;
            counted = 1;
        }
        const char* line = s.bytes + s.cut.head + 1;
        std::size_t placed = 0;
        for (const char* p = line; p < s.bytes + s.size; ++p) {
            if (*p != '\r' && *p != '\n')
                continue;
            std::size_t n = std::size_t(p - line);
            if (n > 0) {
                if (*line != '#') {
                    if (placed + n + 2 > at)
                        break;
                    placed += n + 2;
                }
                ++counted;
            }
            line = p + 1;
        }
        return counted;
    }

    // The last line, when the dictionary does not end with a line end,
    // unless it is a lone DOS end-of-file mark.
    void finish()
    {
        if (!carry.empty() && carry != "\x1A") {
            if (carry[0] != '#')
                out.write_line(carry.data(), carry.size());
            ++count;
            shown.show_lines(count, count);
            st.line_count = count;
        }
        carry.clear();
    }

    run_state& st;
    channels& ch;
    progress& shown;
    cutting_crew& crew;
    int dictionary;
    line_writer& out;
    std::size_t chunk;
    std::vector<slot> slots;
    std::string& carry;            // the line that goes on into the next chunk
    const count_texts* maker = nullptr;
    std::int64_t count = 0;        // the lines counted in this dictionary
    std::uint64_t read_seq = 0;    // chunks read
    std::uint64_t taken_seq = 0;   // chunks taken back in order
    std::uint64_t shown_seq = 0;   // chunks whose counts are shown
    bool ended = false;            // the last chunk is read
    std::exception_ptr read_failed;   // the read after the last chunk failed
    std::exception_ptr failed;        // raised once every count before it shows
};

} // namespace

void gather_in_chunks(run_state& st, channels& ch, progress& shown, cutting_crew& crew, int dictionary,
                      int output)
{
    chunked(st, ch, shown, crew, dictionary, output).run();
}

} // namespace lexmill
