// Line-text output: every line is written with the record ending after it,
// CR LF (or LF alone, a setting of the run made before the first). The bytes
// go to the file in batches of exactly 1 MiB (2048 blocks of 512), which a
// background thread (files/block_writer.h) writes while the next ones
// fill: a batch gathers the lines written here, copied into a buffer, and
// the pieces that a writer with buffers of its own (the parallel gatherer)
// hands over, written from where they are. A missing file is created; an
// existing one is cut only just before the first batch is written, or at
// the close, so it ends up holding exactly this channel's bytes (one that
// holds nothing then is not touched: files/block_writer.h, cut_to_nothing). The file
// grows in whole batches while the channel is open; the rest reaches it at
// the close. A character device gets each record as it is completed,
// without 0x1A bytes. The channel table (files/channels.h) holds one per
// output channel; the gatherer writes into it directly. A writer whose
// write failed says so (failed), and the table releases its channel.
//
// A regular file whose writes failed, or stopped after a stop signal
// (base/posix_io.h: write_budget), is cut back to the end of the last
// whole record stored (ftruncate needs no room), so that it holds a prefix
// of the complete output that ends where a record ends; so is one that is
// given up at a second stop, when the write in progress comes back soon
// enough. Standard output (the output "-", files/open_file.h: borrowed) is
// never cut when it is opened, and never cut back below where it stood: a
// regular file keeps what it held before the run and gets this run's
// records after it.
#pragma once

#include "base/page_buffer.h"
#include "files/block_writer.h"
#include "files/copy.h"
#include "files/open_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace lexmill {

// What ends every record written: CR LF, or LF alone (--lf, for the tools
// that read the result on Linux). Chosen once for the run; every record
// ends in LF either way.
enum class record_ending : unsigned char { cr_lf, lf };

inline constexpr std::size_t ending_size(record_ending e)
{
    return e == record_ending::lf ? 1 : 2;
}
inline constexpr const char* ending_bytes(record_ending e)
{
    return e == record_ending::lf ? "\n" : "\r\n";
}
// The longer of the two.
inline constexpr std::size_t longest_ending = 2;

class line_writer {
public:
    static constexpr std::size_t buffer_size = 1 << 20;   // a batch: 2048 blocks of 512
    // Batches that may wait for the background writer.
    static constexpr std::size_t queue_depth = 3;
    // A piece shorter than this is copied into the batch's buffer.
    static constexpr std::size_t copy_below = 16 << 10;

    // The writer of a channel that holds file open.
    explicit line_writer(const open_file& file);
    ~line_writer();
    line_writer(const line_writer&) = delete;   // the give-up's step holds its address
    line_writer& operator=(const line_writer&) = delete;

    // The record ending, set before the first record (CR LF until then).
    void set_ending(record_ending e) { ends_with = e; }
    record_ending ending() const { return ends_with; }

    // Writes text and the record ending.
    void write_line(const char* text, std::size_t n)
    {
        std::size_t e = ending_size(ends_with);
        if (!char_device && n + e <= capacity - used) {
            std::memcpy(buf.get() + used, text, n);
            std::memcpy(buf.get() + used + n, ending_bytes(ends_with), e);
            used += n + e;
            return;
        }
        write_slow(text, n);
    }

    // The free part of the batch's buffer, for writing records in place: a
    // writer fills [at, limit) and hands back where it stopped with
    // commit(). The buffer has copy_slack writable bytes behind limit. A
    // device has no buffer (at == limit), so its records go through
    // write_line.
    char* at() { return buf.get() + used; }
    char* limit() { return buf.get() + capacity; }
    void commit(char* to) { used = std::size_t(to - buf.get()); }

    // Pieces: whether this channel takes them (a device takes records).
    bool takes_pieces() const { return !char_device; }
    // Hands the n bytes at p over, to be written after everything before
    // them; keep holds them alive until they are written (a short piece,
    // or one without keep, is copied at once). Returns the ticket that
    // is_written and wait_free take: 0 when the bytes are free at once.
    // As with write_line, a batch goes to the writer when a byte comes
    // after its end, which raises a failure of the writes.
    std::uint64_t hand_over(const char* p, std::size_t n, std::shared_ptr<const void> keep);
    // The bytes the batch that fills still takes (0: it is full, and the
    // next byte hands it to the writer).
    std::size_t room() const { return capacity - used; }
    // Whether the bytes of a ticket are written, so free again. Does not wait.
    bool is_written(std::uint64_t ticket);
    // Whether the batch of a ticket has gone to the writer (then
    // wait_written can wait for it).
    bool handed(std::uint64_t ticket) const { return ticket <= batches; }
    // Waits until the batches up to this ticket are written, raising a
    // failure of the writes.
    void wait_written(std::uint64_t ticket);
    // Waits until the bytes of this ticket are free: written, or given up
    // after a failure of the writes, which is raised later, where the
    // writes are waited for or the next batch is handed over.
    void wait_free(std::uint64_t ticket)
    {
        if (background && ticket)
            (void)background->wait_for(ticket);
    }

    // Starts the background writer now, where it can be started, not with
    // the first full batch: so that other threads started after it (the
    // cutting crew's) never take its place, which sets where a failed
    // write is reported.
    void start_writer() { (void)start_background(); }
    // Waits for the background writes and raises their failure: at the
    // close, and when another failure is about to be reported, so that a
    // failure of the writes that came before it is reported first.
    void check_writes();
    // What the close writes: the background writes waited for, the old
    // contents cut even when nothing was written, the rest of the batch.
    void finish();
    // Lets a background write in flight finish, and starts no other.
    void stop_background();
    // Whether a failure of the writes (or of the cut) was raised: nothing
    // more is written, and the file is cut back to its last whole record.
    bool failed() const { return has_failed; }

private:
    void write_slow(const char* text, std::size_t n);
    void put(const char* p, std::size_t n);
    // The batch as pieces: the pieces handed over and the bytes of the
    // buffer between them.
    std::vector<write_piece> take_batch();
    void flush_batch();        // hands the full batch to the writer
    bool start_background();   // false when the writes are made here
    void cut_now();            // cuts the old contents if that is still to be done
    void write_out(const std::vector<write_piece>& pieces);
    // A write failed with written::err err: raises its number; a write
    // given up after a stop (stalled) raises `stopped` instead, once.
    void fail_write(int err);
    // Cuts the file back and raises; the channel table releases the
    // channel before the failure goes on.
    [[noreturn]] void fail(int number, int err = 0);
    std::uint64_t stored_bytes() const
    {
        return sync_stored + (background ? background->stored() : 0);
    }
    // Cuts a regular file back to the end of the last whole record stored
    // (nothing may be in flight). Not before this channel's first write:
    // the old contents are not yet cut then.
    void cut_back();
    // The step of a run given up at a second stop (base/signals.h).
    static void give_up(void* self);

    const open_file* file;
    record_ending ends_with = record_ending::cr_lf;
    std::uint64_t start;       // where this channel's bytes begin in the file: 0, or
                               //   where standard output stood
    bool char_device;
    bool cut_pending;          // a file whose old contents are still to be cut
    bool alone = false;        // no background writer could be started
    bool lost = false;         // given up after a stop: nothing more is written
    bool has_failed = false;
    page_buffer buf;           // the batch's own bytes
    page_buffer spare;         // the buffer of the batch the background writes
    // Room in the batch: its own bytes fill buf up to capacity, which is
    // buffer_size less the pieces handed over into it.
    std::size_t capacity;
    std::size_t used = 0;
    struct handed_piece {
        std::size_t at;        // where it stands among the buffer's bytes
        write_piece piece;
    };
    std::vector<handed_piece> pieces;         // the batch's pieces, in order
    std::uint64_t batches = 0;                // batches gone to the writer
    std::uint64_t spare_ticket = 0;           // the spare is free once this is written
    std::uint64_t sync_stored = 0;            // bytes written here, not in the background
    std::uint64_t sync_whole = 0;             // of the file, up to the last LF written here
    write_budget budget;                      // the writes' time after a stop
    bool gives_up = false;                    // give_up is a step of the give-up
    std::unique_ptr<block_writer> background; // declared last: stops first
};

} // namespace lexmill
