// Channels: every file the program touches is reached through a numbered
// channel (1..255) in one of three modes, each in a file of its own:
// line-text input (files/line_input.h), line-text output
// (files/line_output.h) and byte access (files/byte_input.h). This is the
// table of them: the opens (by the name rules of files/names.h, or on a
// handle the caller holds), the one check that a file is held open and
// the closes.
//
// Every failure is raised with its error number, the host's errno behind
// it, and the name of the file it is about; a channel whose write or close
// failed is released before the number is raised on (when the write was
// made through the table), or at the next call that reaches it, the close
// (when the gatherer wrote into the writer directly).
#pragma once

#include "files/byte_input.h"
#include "files/line_input.h"
#include "files/line_output.h"
#include "files/names.h"
#include "files/open_file.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lexmill {

enum class channel_mode { input, output, bytes };

class channels {
public:
    channels();
    ~channels();
    channels(const channels&) = delete;
    channels& operator=(const channels&) = delete;

    // Opens the file of a name resolved already (files/names.h: its use,
    // output or open, as the mode asks): the rules' verdict, the qualified
    // name and the file it reaches as they were found then. Device names
    // are names of devices only for line-text output (the output name the
    // user typed). A missing file is created for output; for byte access
    // it reads as empty, and nothing is created (a missing directory is
    // error 76, as for input). For byte access, a file the name holds
    // open already (a listed name) is taken as it is: a FIFO is waited on
    // here, as its open would have waited.
    void open(const resolved_name& name, int number, channel_mode mode);
    // Opens a channel on a file the caller holds open (on a duplicate of
    // fd), under the qualified name of name; used for a file that the name
    // may no longer reach.
    void open_handle(int fd, std::string_view name, int number, channel_mode mode);

    bool at_end(int number);
    std::string read_line(int number);
    // One read of a byte-access channel: up to n bytes at dest, 0 once the
    // end is reached (and the end test is then true).
    std::size_t read_into(int number, char* dest, std::size_t n);
    // Whether reads of a byte-access channel are plain (a regular file:
    // they never wait for another program).
    bool reads_plain(int number);
    void write_line(int number, std::string_view text);
    line_writer& writer(int number);
    // Waits for the background writes of an output channel and raises
    // their failure: asked when another failure is about to be reported,
    // so that one of the writes, which came before it, is reported first.
    // A channel that is not open (or released after its failure), or not
    // an output, is passed over.
    void check_writes(int number);

    // Closes the listed channels; one that is not open is passed over.
    void close(std::initializer_list<int> numbers);
    // Closes every open channel. If one fails, it is released and the
    // failure raised; calling again closes the rest.
    void close_all();

    // The file a channel holds (device and inode).
    file_id file_of(int number) const;

    static constexpr std::size_t output_buffer = line_writer::buffer_size;
    static constexpr std::size_t input_buffer = line_input::buffer_size;

private:
    struct channel;

    // open; the public one names the file in its failures.
    void open_channel(const resolved_name& name, int number, channel_mode mode);
    void check_number(int number) const;
    // Whether a channel holds the file of this qualified name (letters
    // folded) or this file: a file is never written while a channel holds
    // it, under another letter case, through "./" or a
    // symlink either.
    bool held_open(std::string_view qualified, const std::optional<file_id>& id) const;
    // Takes the open handle fd into the table. borrowed: fd is standard
    // output's (files/open_file.h); known: what an fstat of fd has said
    // already.
    void enter(int number, channel_mode mode, int fd, std::string_view qualified, std::string_view name,
               bool borrowed = false, const struct stat* known = nullptr);
    channel& get(int number);
    channel* find(int number) const;
    void release(int number);     // closes the handle, drops the entry; no error
    // Runs f on the writer of channel number: a failure of its writes
    // releases the channel, and goes on.
    template <class F>
    void on_writer(int number, F f);
    void close_one(int number);
    void retire(channel& ch);     // ends the work in flight

    std::array<std::unique_ptr<channel>, 256> table;
};

} // namespace lexmill
