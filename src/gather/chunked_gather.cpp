// The gathering in chunks (gather/chunked_gather.h). A chunk passes through
// a slot: read into it, cut (by a thread into the slot's buffer of
// records, or by the main thread into the output's batch), taken back in
// order (its first line joined to the one carried from before), its count
// texts made by a thread, its records handed to the writer and its counts
// shown, in order; then the slot takes the next chunk. The counts of the
// chunks move on in that order: read >= taken >= shown.
#include "gather/chunked_gather.h"

#include "base/assert.h"
#include "base/failure.h"
#include "base/page_buffer.h"
#include "base/signals.h"
#include "base/threads.h"
#include "gather/chunk_cut.h"
#include "gather/line_rules.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace lexmill {

namespace {

// Room in front of a chunk's records for the line that crosses into it.
constexpr std::size_t front_room =
    (record_size(longest_line, record_ending::cr_lf) + page_size - 1) / page_size * page_size;

struct record_buffer {
    std::shared_ptr<char[]> bytes;   // also held by the output's writer until written
    std::uint64_t ticket = 0;        // its piece's ticket, once handed over
};

struct slot final : cutting_crew::job {
    char* bytes = nullptr;           // the chunk
    std::size_t size = 0;
    record_buffer* out = nullptr;    // its records, behind front_room (on the threads)
    char* begin = nullptr;           // the records to write: the joined line's,
    char* body = nullptr;            //   then those the thread cut
    char* end = nullptr;
    bool joined = false;             // a line that began before the chunk ends in it
    record_ending ending = record_ending::cr_lf;   // the output's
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
            cut = cut_chunk(bytes, size, out->bytes.get() + front_room, ending);
        }
    }
};

// What an allocation of n bytes takes of the address space, its page
// alignment and the allocator's header with it.
constexpr std::size_t taken_by(std::size_t n)
{
    return (n + page_size - 1) / page_size * page_size + 2 * page_size;
}

// What the rest of a run may take once the crew is set up (the output's
// writer has its thread and buffers already): room for its small
// allocations.
constexpr std::size_t rest_of_run = 2 << 20;

} // namespace

// The buffers, set up once and kept from one dictionary to the next: a
// large allocation per chunk, or per dictionary, would cost more than the
// cutting. A chunk's bytes have 64 readable bytes behind them; its
// records have room in front of them for the line that crosses into it.
struct chunked_gather::kept {
    explicit kept(crew_settings s)
        : crew(s), set_chunk(s.chunk_size ? s.chunk_size : crew_settings{}.chunk_size),
          slot_count(std::size_t(crew.settings().slots))
    {
    }

    const crew_settings& set() const { return crew.settings(); }
    std::size_t chunk_bytes() const { return set_chunk + 64; }
    std::size_t texts_bytes() const { return 3 * set_chunk + 64; }
    std::size_t record_bytes() const { return front_room + records_room(set_chunk); }

    // Sets the threads up the first time they are asked for (the first
    // dictionary with enough to share, once a run): their buffers (the
    // count texts' too, with_texts) reserved while the room is there for
    // them, their threads and the rest of the run, then the threads
    // started. How many run: 0 without the room or without a thread, and
    // then only the one thread's buffers are held.
    int ready(bool with_texts)
    {
        if (tried)
            return crew.running_threads();
        tried = true;
        if (set().threads <= 0 || !reserve(with_texts))
            return 0;
        if (crew.start() == 0)
            drop();
        return crew.running_threads();
    }

    bool reserve(bool with_texts)
    {
        std::size_t n = slot_count;
        std::size_t need = n * taken_by(chunk_bytes()) + 3 * n * taken_by(record_bytes())
                           + (with_texts ? n * taken_by(texts_bytes()) : 0)
                           + std::size_t(set().threads) * thread_room + rest_of_run;
        if (!address_space_for(need))
            return false;
        try {
            slots.resize(n);
            for (slot& s : slots)
                jobs.push_back(&s);
            while (chunks.size() < n)
                chunks.push_back(make_page_buffer(chunk_bytes()));
            while (with_texts && texts.size() < n)
                texts.push_back(make_page_buffer(texts_bytes()));
            records.reserve(3 * n);
            while (records.size() < 3 * n)
                records.push_back({std::shared_ptr<char[]>(make_page_buffer(record_bytes())), 0});
        } catch (const std::bad_alloc&) {
            drop();
            return false;
        }
        return true;
    }

    // Then the memory is the main thread's.
    void drop()
    {
        chunks.clear();
        texts.clear();
        records.clear();
        slots.clear();
        jobs.clear();
    }

    // The one slot and chunk of the cutting in the main thread: as much as
    // a dictionary's reads take anyway.
    void ready_alone()
    {
        if (slots.empty())
            slots.resize(1);
        if (chunks.empty())
            chunks.push_back(make_page_buffer(chunk_bytes()));
    }

    cutting_crew crew;
    std::size_t set_chunk;
    std::size_t slot_count;
    bool tried = false;
    std::vector<slot> slots;
    std::vector<cutting_crew::job*> jobs;   // the slots, for the crew
    std::vector<page_buffer> chunks;   // the chunks' bytes, one a slot
    std::vector<page_buffer> texts;    // their count texts, one a slot (when asked)
    // Three a slot: one in the slot, two for the writer's batches (the one
    // being written and the one filling). Never more: when the writer
    // would hold too many, a chunk's records are copied into its batch.
    std::vector<record_buffer> records;
    std::string carry;                 // the line that goes on into the next chunk
};

namespace {

// One dictionary, from its first chunk to its last line. Its first chunks
// (crew_settings::chunks_alone) are cut in the main thread; with shares,
// the crew takes the rest, when the last of those was read whole (a read
// that takes less is a regular file's end, as a rule).
class dictionary_run {
public:
    dictionary_run(chunked_gather::kept& k, run_state& st, channels& ch, progress& shown, int dictionary,
                   int output, bool shares, bool waits)
        : st(st), ch(ch), shown(shown), crew(k.crew), k(k), dictionary(dictionary), out(ch.writer(output)),
          chunk(k.set_chunk), alone(std::uint64_t(std::max(k.set().chunks_alone, 0))), shares(shares),
          waits(waits), carry(k.carry)
    {
        carry.clear();
        st.line_count = 0;
        // A writer that holds nothing yet (a new run's) holds none of the
        // buffers.
        if (!out.handed(1) && out.room() == line_writer::buffer_size) {
            for (record_buffer& b : k.records)
                b.ticket = 0;
        }
        // The maker of the dictionary's count texts, taken before its first
        // count shows: the crew's texts follow those shown before it.
        if (shares)
            texts = shown.texts_from_here();
        k.slots[0].bytes = k.chunks[0].get();
        k.slots[0].out = nullptr;
        k.slots[0].ending = out.ending();
    }

    // Nothing of this dictionary is touched by a thread any more.
    ~dictionary_run()
    {
        if (!on_threads)
            return;
        crew.withdraw(k.jobs);
    }

    void run()
    {
        for (;;) {
            check_stop();
            if (!waits)
                shown.poll_frame();
            if (shares && read_seq == alone && shown_seq == read_seq && !ended && !failed && !short_read)
                share();
            bool moved = read_ahead();
            moved |= take_back();
            moved |= hand_over_and_show();
            lexmill_assert(read_seq >= taken_seq && taken_seq >= shown_seq);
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
    slot& at(std::uint64_t seq) { return k.slots[seq % in_flight]; }

    // The crew takes the chunks from here on (everything before is shown):
    // set up, and its threads started, the first time in a run; where it
    // has none, the main thread goes on alone. The output's writer has its
    // thread before the crew has theirs: where threads are few, the
    // writer's sets where a failed write shows, as in a run without a crew.
    void share()
    {
        shares = false;
        out.start_writer();
        if (k.ready(texts != nullptr) == 0) {
            k.ready_alone();   // a crew that could not start gave its buffers back
            k.slots[0].bytes = k.chunks[0].get();
            k.slots[0].ending = out.ending();
            return;
        }
        on_threads = true;
        in_flight = k.slots.size();
        // The texts are made here when there is no room reserved for them.
        maker = k.texts.size() == k.slots.size() ? texts : nullptr;
        for (std::size_t i = 0; i < in_flight; ++i) {
            slot& s = k.slots[i];
            s.bytes = k.chunks[i].get();
            s.out = nullptr;
            s.ending = out.ending();
            s.maker = maker;
            if (maker) {
                s.texts = k.texts[i].get();
                s.texts_room = k.texts_bytes() - 64;
            }
        }
    }

    // Reads chunks into the free slots and, on the threads, has them cut.
    // A read that can wait comes only once everything before it is shown,
    // and the screen is brought up to date first.
    bool read_ahead()
    {
        bool moved = false;
        while (!ended && !failed && read_seq - shown_seq < in_flight) {
            slot& s = at(read_seq);
            if (waits)
                shown.bring_up_to_date();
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
            short_read = got < chunk;   // a regular file's end, as a rule
            if (on_threads) {
                s.out = &free_record_buffer();
                s.making_texts = false;
                crew.post(s);
            }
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
    // where the cutting in the main thread meets it, at the next hand-over
    // of a batch, or where a later failure or the close asks for it. (Whether the writer
    // is done with one is learnt from the writer, under its lock, so that
    // its reads of the bytes come before the next writes.)
    record_buffer& free_record_buffer()
    {
        for (;;) {
            record_buffer* oldest = nullptr;
            for (record_buffer& b : k.records) {
                if (in_slot(b))
                    continue;
                if (b.ticket == 0 || out.is_written(b.ticket)) {
                    // Filled again only once the writer is done with it.
                    lexmill_assert(b.ticket == 0 || out.handed(b.ticket));
                    b.ticket = 0;
                    return b;
                }
                if (out.handed(b.ticket) && (!oldest || b.ticket < oldest->ticket))
                    oldest = &b;
            }
            lexmill_assert(oldest != nullptr);
            out.wait_free(oldest->ticket);
        }
    }

    bool in_slot(const record_buffer& b) const
    {
        for (std::uint64_t q = shown_seq; q < read_seq; ++q)
            if (k.slots[q % in_flight].out == &b)
                return true;
        return false;
    }

    // Takes the chunks that are cut back, in order; the main thread's
    // cutting is done here.
    bool take_back()
    {
        bool moved = false;
        while (!failed && taken_seq < read_seq && (!on_threads || crew.done(at(taken_seq)))) {
            slot& s = at(taken_seq);
            if (on_threads)
                take(s);
            else
                cut_in_order(s);
            ++taken_seq;
            moved = true;
        }
        if (!failed && read_failed && taken_seq == read_seq)
            failed = read_failed;
        return moved;
    }

    // The line that ends at the chunk's first line end, head bytes of it in
    // the chunk, after those carried from before: false when it fails for
    // its length (carry_on has set the failure).
    bool join_head(const char* bytes, std::size_t head)
    {
        if (carry.size() + head > longest_line) {
            carry_on(bytes, head);   // fails
            return false;
        }
        return true;
    }

    // A chunk cut by a thread, its first line joined in front of its
    // records.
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
        std::size_t n = carry.size() + c.head;
        s.joined = n > 0;
        if (n > 0) {
            if (!join_head(s.bytes, c.head)) {
                s.out = nullptr;
                return;
            }
            if (!is_comment(carry.empty() ? s.bytes : carry.data())) {
                begin -= record_size(n, s.ending);
                std::memcpy(begin, carry.data(), carry.size());
                place_record(begin + carry.size(), s.bytes, c.head, s.ending);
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

    // A chunk cut in the main thread, in order: its records placed
    // straight into the output's batch, a record that does not fit written
    // through the batch's end (which hands the batch to the writer, and
    // raises a failure of the writes), and on a device each record on its
    // own. A failure shows every line before the record it came at.
    void cut_in_order(slot& s)
    {
        s.first = count + 1;
        const char* end = s.bytes + s.size;
        cut_position pos(s.bytes, out.at());
        try {
            const char* first = first_line_end(pos, end);
            if (!first) {
                carry_on(s.bytes, s.size);
                s.last = count;
                return;
            }
            std::size_t head = std::size_t(first - s.bytes);
            if (carry.size() + head > 0) {
                if (!join_head(s.bytes, head)) {
                    s.last = count;
                    return;
                }
                const char* line = s.bytes;
                if (!carry.empty()) {
                    carry.append(s.bytes, head);
                    line = carry.data();
                    head = carry.size();
                }
                if (!is_comment(line))
                    out.write_line(line, head);
                ++count;
                carry.clear();
            }
            for (;;) {
                pos.at = out.at();
                pos.counted = count;
                cut_stop why = cut_lines(pos, end, out.limit(), out.ending());
                count = pos.counted;
                out.commit(pos.at);
                if (why == cut_stop::end)
                    break;
                std::size_t n = std::size_t(pos.eol - pos.line);
                if (why == cut_stop::long_line) {
                    carry_on(pos.line, n);   // fails
                    s.last = count;
                    return;
                }
                out.write_line(pos.line, n);
                ++count;
                pos.line = pos.eol + 1;
            }
            carry_on(pos.line, std::size_t(end - pos.line));
        } catch (...) {
            if (count >= s.first)
                shown.show_lines(s.first, count);
            st.line_count = count;
            throw;
        }
        s.last = count;
    }

    // Bytes of a line that goes on past the chunk. A line longer than the
    // longest text fails, after every line before it: the failure is
    // raised once every count before it shows.
    void carry_on(const char* p, std::size_t n)
    {
        if (n > longest_line - carry.size()) {
            carry.append(p, longest_line - carry.size());
            failed = failure_of([this] { raise(illegal_function, cause::line_too_long, st.list_name); });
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
    // and then shows their counts, as the cutting in the main thread does:
    // a batch that fills goes to the writer while the next records are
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
    // the record that holds that byte, as in the main thread.
    void hand_over(slot& s)
    {
        record_buffer& b = *s.out;
        // A chunk's records are copied into the batch when the batch that
        // fills holds two buffers a slot already: so the next chunk always
        // finds a buffer.
        std::size_t filling = 0;
        for (const record_buffer& other : k.records)
            filling += &other != &b && other.ticket != 0 && !out.handed(other.ticket);
        std::shared_ptr<const void> keep;
        if (filling < k.records.size() - k.slots.size())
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
        // The pieces go to the writer in order: a later chunk's never in an
        // earlier batch.
        lexmill_assert(ticket == 0 || ticket >= last_ticket);
        if (ticket)
            last_ticket = ticket;
        b.ticket = ticket;
    }

    // The lines of s counted before the record that holds byte `at` of its
    // records, found by cutting its body again up to that record (once, in
    // a run that fails).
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
        std::vector<char> scratch(at + copy_slack);
        const char* end = s.bytes + s.size;
        cut_position pos(s.bytes, scratch.data());
        first_line_end(pos, end);
        cut_lines(pos, end, scratch.data() + at, s.ending);
        return counted + pos.counted;
    }

    // The last line, when the dictionary does not end with a line end,
    // unless it is the end mark alone.
    void finish()
    {
        if (is_last_line(carry)) {
            if (!is_comment(carry.data()))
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
    chunked_gather::kept& k;
    int dictionary;
    line_writer& out;
    std::size_t chunk;
    std::uint64_t alone;           // chunks cut here before the crew is asked
    bool shares;                   // the crew may take the chunks after the first ones
    bool on_threads = false;       // the chunks are cut on the crew's threads
    bool waits;                    // a read can wait for another program
    std::size_t in_flight = 1;     // slots in use
    std::string& carry;
    const count_texts* texts = nullptr;   // the dictionary's, when every count shows as text
    const count_texts* maker = nullptr;   // the same, when the crew makes them
    std::int64_t count = 0;        // the lines counted in this dictionary
    std::uint64_t read_seq = 0;    // chunks read
    std::uint64_t taken_seq = 0;   // chunks taken back in order
    std::uint64_t shown_seq = 0;   // chunks whose counts are shown
    std::uint64_t last_ticket = 0; // of the last piece handed over
    bool ended = false;            // the last chunk is read
    bool short_read = false;       // the last read took less than a chunk
    std::exception_ptr read_failed;   // the read after the last chunk failed
    std::exception_ptr failed;        // raised once every count before it shows
};

} // namespace

chunked_gather::chunked_gather(crew_settings settings) : buffers(std::make_unique<kept>(settings)) {}

chunked_gather::~chunked_gather() = default;

const crew_settings& chunked_gather::settings() const
{
    return buffers->set();
}

int chunked_gather::threads() const
{
    return buffers->crew.running_threads();
}

void chunked_gather::gather(run_state& st, channels& ch, progress& shown, int dictionary, int output, bool waits)
{
    bool shares = settings().threads > 0 && !waits && ch.reads_plain(dictionary) && ch.writer(output).takes_pieces();
    buffers->ready_alone();
    dictionary_run(*buffers, st, ch, shown, dictionary, output, shares, waits).run();
}

} // namespace lexmill
