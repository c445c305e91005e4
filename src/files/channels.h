// Channels: every file the program touches is reached through a numbered
// channel (1..255) in one of three modes.
//
//  - line-text input: read through a buffer, a line at a time, each channel
//    at its own position in a file. A line ends at a CR (a following LF is
//    taken with it); an LF stays inside the line, and so does a CR that
//    comes right after an LF; NUL bytes are dropped; the physical end or a
//    Ctrl-Z ends the data for good.
//  - line-text output: every line is written with CR LF after it into a
//    buffer of whole 512-byte blocks. A missing file is created; an existing
//    one is cut only just before the first block is written, or at close,
//    so it ends up holding exactly this channel's bytes. The file grows in
//    whole blocks while the channel is open; the rest reaches it at close.
//  - byte access: read only, never changed; a missing file is created
//    empty. Its end test turns true only after a read came up short.
//
// Every failure is raised with its error number, the host's errno behind
// it, and the name of the file it is about; a channel whose write or close
// failed is released before the number is raised.
#pragma once

#include "files/copy.h"
#include "files/block_writer.h"
#include "files/names.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lexmill {

enum class channel_mode { input, output, bytes };

class channels;

// The write side of a line-text output channel, kept small so that the
// gatherer can write a record with an inline copy.
class line_writer {
public:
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

private:
    friend class channels;
    void write_slow(const char* text, std::size_t n);
    void put(const char* p, std::size_t n);
    void flush_blocks();       // writes the full buffer
    void cut_now();            // cuts the old contents if that is still to be done
    void write_out(const char* p, std::size_t n);
    void fail(int number, int err = 0);   // releases the channel, then raises

    // A write failed with written::err err: raises its number; a write
    // given up after a stop (stalled) raises `stopped` instead, once.
    void fail_write(int err);
    std::uint64_t stored_bytes() const
    {
        return sync_stored + (background ? background->stored() : 0);
    }

    channels* owner = nullptr;
    int number = 0;
    int fd = -1;
    bool char_device = false;
    bool cut_pending = false;  // a file whose old contents are still to be cut
    bool alone = false;       // no background writer could be started
    bool lost = false;        // given up after a stop: nothing more is written
    bool waits = false;       // a FIFO or a device: writes can wait (base/posix_io.h)
    std::unique_ptr<char[]> buf;
    std::unique_ptr<char[]> spare;          // the buffer the background writes from
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::uint64_t sync_stored = 0;           // bytes written here, not in the background
    std::unique_ptr<block_writer> background; // declared last: stops first
};

class channels {
public:
    channels();
    ~channels();
    channels(const channels&) = delete;
    channels& operator=(const channels&) = delete;

    // Opens the file of a name. Device names are names of devices only for
    // line-text output (the output name the user typed).
    void open(std::string_view name, int number, channel_mode mode);
    // Opens a channel on a file the caller holds open (on a duplicate of
    // fd), under the qualified name of name; used for a file that the name
    // may no longer reach.
    void open_handle(int fd, std::string_view name, int number, channel_mode mode);
    bool at_end(int number);
    std::string read_line(int number);
    // Up to n bytes into dest, the rest of dest filled with 0x00; returns
    // how many came.
    std::size_t read_bytes(int number, char* dest, std::size_t n);
    // The next bytes of a byte-access channel, as many as one large read
    // gives; empty once the end is reached (and the end test is then true).
    std::string_view read_block(int number);
    void write_line(int number, std::string_view text);
    line_writer& writer(int number);
    // Waits for the background write of an output channel and raises its
    // failure, so that a failure is reported before anything else is begun
    // (the next dictionary opened).
    void check_writes(int number);

    // Closes the listed channels; one that is not open is passed over.
    void close(std::initializer_list<int> numbers);
    // Closes every open channel. If one fails, it is released and the
    // failure raised; calling again closes the rest.
    void close_all();
    void remove(std::string_view name);

    bool is_open(int number) const;
    // The file a channel holds (device and inode).
    file_id file_of(int number) const;
    // Whether any open channel holds this file.
    bool holds(const file_id& id) const;
    std::size_t open_channels() const;

    static constexpr std::size_t output_buffer = 1 << 20;   // 2048 blocks of 512
    static constexpr std::size_t input_buffer = 16 << 10;
    static constexpr std::size_t byte_block = 128 << 10;
    // Readable bytes behind every block that read_block hands out.
    static constexpr std::size_t block_slack = 64;

private:
    friend class line_writer;
    struct channel;

    // open and remove; the public ones name the file in their failures.
    void open_channel(std::string_view name, int number, channel_mode mode);
    void remove_files(std::string_view name);
    void enter(int number, channel_mode mode, int fd, std::string qualified, std::string_view name);
    channel& get(int number);
    channel* find(int number) const;
    void release(int number);     // closes the handle, drops the entry; no error
    void close_one(int number);
    void retire(channel& ch);     // ends the work in flight, gives back the blocks
    bool fill_input(channel& ch);
    std::unique_ptr<char[]> take_block();
    ssize_t read_now(channel& ch, char* dest, std::size_t n);

    std::array<std::unique_ptr<channel>, 256> table;
    std::vector<std::unique_ptr<char[]>> block_pool;   // byte blocks, kept for the next file
};

} // namespace lexmill
