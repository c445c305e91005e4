// Line-text output: every line is written with CR LF after it into a
// buffer of whole 512-byte blocks, which a background thread
// (files/block_writer.h) writes while the next one fills. A missing file
// is created; an existing one is cut only just before the first block is
// written, or at the close, so it ends up holding exactly this channel's
// bytes. The file grows in whole blocks while the channel is open; the
// rest reaches it at the close. A character device gets each record as it
// is completed, without 0x1A bytes. The channel table (files/channels.h)
// holds one per output channel; the gatherer writes into it directly.
#pragma once

#include "base/page_buffer.h"
#include "files/block_writer.h"
#include "files/copy.h"
#include "files/open_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace lexmill {

class channels;

class line_writer {
public:
    static constexpr std::size_t buffer_size = 1 << 20;   // 2048 blocks of 512

    // The writer of channel number of owner, which holds file open.
    line_writer(channels& owner, int number, const open_file& file);

    // Writes text and CR LF.
    void write_line(const char* text, std::size_t n)
    {
        if (!char_device && n + 2 <= capacity - used) {
            std::memcpy(buf.get() + used, text, n);
            buf[used + n] = '\r';
            buf[used + n + 1] = '\n';
            used += n + 2;
            return;
        }
        write_slow(text, n);
    }

    // The free part of the buffer, for writing records in place: a writer
    // fills [at, limit) and hands back where it stopped with commit(). The
    // buffer has copy_slack writable bytes behind limit. A device has no
    // buffer (at == limit), so its records go through write_line.
    char* at() { return buf.get() + used; }
    char* limit() { return buf.get() + capacity; }
    void commit(char* to) { used = std::size_t(to - buf.get()); }

    // Waits for the background write and raises its failure, so that a
    // failure is reported before anything else is begun.
    void check_writes();
    // What the close writes: the background write waited for, the old
    // contents cut even when nothing was written, the rest of the buffer.
    void finish();
    // Lets a background write in flight finish, and starts no other.
    void stop_background() { background.reset(); }

private:
    void write_slow(const char* text, std::size_t n);
    void put(const char* p, std::size_t n);
    void flush_blocks();       // writes the full buffer
    void cut_now();            // cuts the old contents if that is still to be done
    void write_out(const char* p, std::size_t n);
    // A write failed with written::err err: raises its number; a write
    // given up after a stop (stalled) raises `stopped` instead, once.
    void fail_write(int err);
    // Releases the channel, then raises: a channel whose write failed is
    // closed before the failure is reported.
    [[noreturn]] void fail(int number, int err = 0);
    std::uint64_t stored_bytes() const
    {
        return sync_stored + (background ? background->stored() : 0);
    }

    channels* owner;
    int number;
    const open_file* file;
    bool char_device;
    bool cut_pending;          // a file whose old contents are still to be cut
    bool alone = false;        // no background writer could be started
    bool lost = false;         // given up after a stop: nothing more is written
    page_buffer buf;
    page_buffer spare;           // the buffer the background writes from
    std::size_t capacity;
    std::size_t used = 0;
    std::uint64_t sync_stored = 0;            // bytes written here, not in the background
    std::unique_ptr<block_writer> background; // declared last: stops first
};

} // namespace lexmill
