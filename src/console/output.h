// Where the console's bytes go: a file descriptor (the terminal or the
// redirected standard output), nowhere, or a string in the tests. A failed write is
// ignored, as the console's writes always are. Both back ends
// (console/terminal_console.h, console/stream_console.h) write through one.
#pragma once

#include "base/posix_io.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace lexmill::console {

class output {
public:
    virtual ~output() = default;
    virtual void write(std::string_view bytes) = 0;
    // False when every write is dropped: then nothing needs to be made.
    virtual bool keeps() const { return true; }
};

// A write to a pipe or a terminal can wait for its reader, while the run's
// signals are looked at (base/posix_io.h): after a stop, a write that makes no
// progress for a while is given up like a failed one. A regular file (a
// redirected standard output) is written in calls of at most file_call
// bytes that share a budget: after a stop they are begun for about a
// second more, none after a second stop, and the writes are then given up
// the same way (a slow file system must not hold up a stopped run).
class fd_output final : public output {
public:
    // The most one call to a file takes: more than any write of the stream
    // (its buffer of 256 KiB, the texts the crew made for a chunk, up to
    // 384 KiB), so that before a stop each stays one call, as it always
    // was. Measured with the stream of 4 M lines (89 MB) into a file on
    // ext4, page cache warm, four CPUs (medians of 60 runs): 68 ms in one
    // call each, 70 ms at this bound, 78 ms at 256 KiB, 89 ms at 64 KiB
    // (batch_write_call).
    static constexpr std::size_t file_call = 512 << 10;

    explicit fd_output(int fd);
    void write(std::string_view bytes) override;

private:
    int fd;
    bool waits;   // a pipe, a socket or a terminal
    bool broken = false;   // once a write has failed, nothing more is tried
    lexmill::write_budget budget;   // the calls' time after a stop
};

// Nowhere: every write is dropped.
class null_output final : public output {
public:
    void write(std::string_view) override {}
    bool keeps() const override { return false; }
};

class string_output final : public output {
public:
    void write(std::string_view bytes) override { text += bytes; }
    std::string text;
};

} // namespace lexmill::console
