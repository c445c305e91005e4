// Line-text output (files/line_output.h): the batch, its hand-over to the
// background writer or the writes made here, the cut of the old contents,
// and a failed write's report.
#include "files/line_output.h"

#include "base/assert.h"
#include "base/failure.h"
#include "base/host_errors.h"
#include "base/posix_io.h"
#include "base/signals.h"
#include "base/threads.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lexmill {

namespace {

// Where the bytes written to a regular file given as standard output
// begin: its end when it was opened to append (">>"), else where it
// stands.
std::uint64_t start_of(const open_file& file)
{
    if (!file.borrowed || !file.regular)
        return 0;
    int flags = fcntl(file.fd, F_GETFL);
    struct stat st;
    if (flags >= 0 && (flags & O_APPEND))
        return fstat(file.fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
    off_t at = lseek(file.fd, 0, SEEK_CUR);
    return at > 0 ? std::uint64_t(at) : 0;
}

} // namespace

line_writer::line_writer(const open_file& file)
    : file(&file), start(start_of(file)), char_device(file.char_device),
      cut_pending(file.regular && !file.borrowed),   // a FIFO, a device or standard output is never cut
      capacity(file.char_device ? 0 : buffer_size)
{
    if (capacity)
        buf = make_page_buffer(capacity + copy_slack);
    if (file.regular) {
        add_abandon_step(give_up, this);
        gives_up = true;
    }
}

line_writer::~line_writer()
{
    stop_background();
}

void line_writer::stop_background()
{
    // Once the writer thread is being ended, the give-up leaves the file
    // as it is: what it stored is no longer known.
    if (gives_up) {
        remove_abandon_step(this);
        gives_up = false;
    }
    background.reset();
}

void line_writer::give_up(void* self)
{
    // A second stop: nothing more is written. The file is cut back once
    // the write in progress has come back (write_all begins no other call
    // after a second stop); one that does not come back soon is left as
    // it is, and the run ends all the same.
    auto* w = static_cast<line_writer*>(self);
    if (w->background && !w->background->halt(2 * stall_ms))
        return;
    w->cut_back();
}

void line_writer::write_slow(const char* text, std::size_t n)
{
    if (char_device) {
        std::string record;
        record.reserve(n + longest_ending);
        for (std::size_t i = 0; i < n; ++i)
            if (text[i] != 0x1A)
                record += text[i];
        record.append(ending_bytes(ends_with), ending_size(ends_with));
        write_out({{record.data(), record.size(), nullptr}});
        // A stop that came while the write waited: the record is whole.
        if (file->waits)
            check_stop();
        return;
    }
    put(text, n);
    put(ending_bytes(ends_with), ending_size(ends_with));
}

void line_writer::put(const char* p, std::size_t n)
{
    while (n > 0) {
        if (used == capacity)
            flush_batch();
        std::size_t take = std::min(n, capacity - used);
        std::memcpy(buf.get() + used, p, take);
        used += take;
        p += take;
        n -= take;
    }
}

std::uint64_t line_writer::hand_over(const char* p, std::size_t n, std::shared_ptr<const void> keep)
{
    if (n < copy_below || !keep) {
        put(p, n);
        return 0;   // nothing held
    }
    while (n > 0) {
        if (used == capacity)
            flush_batch();
        std::size_t take = std::min(n, capacity - used);
        pieces.push_back({used, {p, take, keep}});
        capacity -= take;
        p += take;
        n -= take;
    }
    return batches + 1;   // in the batch that fills
}

std::vector<write_piece> line_writer::take_batch()
{
    std::vector<write_piece> batch;
    batch.reserve(2 * pieces.size() + 1);
    std::size_t from = 0;
    for (handed_piece& h : pieces) {
        if (h.at > from)
            batch.push_back({buf.get() + from, h.at - from, nullptr});
        from = h.at;
        batch.push_back(std::move(h.piece));
    }
    if (used > from)
        batch.push_back({buf.get() + from, used - from, nullptr});
    pieces.clear();
    return batch;
}

bool line_writer::start_background()
{
    // Whole batches go to the background writer, which writes them while
    // the next ones fill; it also cuts the old contents, just before it
    // writes the first one. It is only a speed-up: without the memory for
    // a second buffer, or when no thread can be started (a process limit,
    // an address-space limit), the batches are written here.
    // Its room is looked for first, with what the run needs after it in
    // the main thread (the cutting's chunk, small allocations): a writer
    // that took the last of the memory would end the run with error 7 where
    // writing here completes it.
    constexpr std::size_t room_for_the_rest = std::size_t(1) << 20;
    if (!background && !alone
        && !address_space_for(buffer_size + copy_slack + thread_room + room_for_the_rest))
        alone = true;
    if (!background && !alone) {
        try {
            spare = make_page_buffer(buffer_size + copy_slack);
            background = std::make_unique<block_writer>(file->fd, file->waits, queue_depth, &budget);
        } catch (const std::bad_alloc&) {
            alone = true;
        } catch (const std::system_error&) {
            alone = true;
        }
        if (alone)
            spare.reset();
    }
    return !alone;
}

void line_writer::flush_batch()
{
    std::vector<write_piece> batch = take_batch();
    ++batches;
    if (!start_background()) {
        cut_now();
        used = 0;
        capacity = buffer_size;
        write_out(batch);
        return;
    }
    if (int err = background->submit(std::move(batch), cut_pending))
        fail_write(err);
    cut_pending = false;
    std::swap(buf, spare);
    used = 0;
    capacity = buffer_size;
    wait_written(spare_ticket);   // the buffer now filled may still be in the queue
    lexmill_assert(background->done_through(spare_ticket));   // written before it is filled again
    spare_ticket = batches;
}

bool line_writer::is_written(std::uint64_t ticket)
{
    if (ticket == 0)
        return true;
    if (ticket > batches)
        return false;   // in the batch that is filling
    return !background || background->done_through(ticket);
}

void line_writer::wait_written(std::uint64_t ticket)
{
    if (background && ticket) {
        if (int err = background->wait_for(ticket))
            fail_write(err);
    }
}

void line_writer::cut_now()
{
    if (cut_pending) {
        if (cut_to_nothing(file->fd) != 0) {
            int err = errno;
            fail(error_number_for(host_operation::transfer, err), err);
        }
        cut_pending = false;
    }
}

void line_writer::write_out(const std::vector<write_piece>& batch)
{
    if (lost)
        return;
    std::vector<struct iovec> iov;
    iov.reserve(batch.size());
    for (const write_piece& piece : batch)
        iov.push_back({const_cast<char*>(piece.p), piece.n});
    std::uint64_t at = stored_bytes();
    written w = write_all(file->fd, iov, file->waits, waiter::run, batch_write_call, &budget);
    if (std::size_t end = record_end(iov, w.bytes))
        sync_whole = at + end;
    sync_stored += w.bytes;
    if (w.err)
        fail_write(w.err);
}

void line_writer::check_writes()
{
    if (background) {
        if (int err = background->wait())
            fail_write(err);
    }
}

void line_writer::finish()
{
    check_writes();
    cut_now();
    if (used > 0 || !pieces.empty()) {
        // Taken before the write: a stop raised there must not have the
        // ending write the same bytes again.
        std::vector<write_piece> batch = take_batch();
        used = 0;
        capacity = buffer_size;
        write_out(batch);
    }
    // A stop that came while the close waited (the clean-up's last write
    // has no other check after it).
    if (file->waits)
        check_stop();
}

void line_writer::fail_write(int err)
{
    if (err == stalled) {
        // A stop signal came, and the reader took nothing for a while, or
        // a regular file's writes had their second: what is not written
        // yet is lost, a file keeps its whole records, and the run ends
        // through the stop.
        if (!lost)
            cut_back();
        lost = true;
        used = 0;
        pieces.clear();
        capacity = buffer_size;
        check_stop();
        return;
    }
    if (char_device)
        fail(device_io_error, std::max(err, 0));
    fail(err == stored_nothing ? int(disk_full) : error_number_for(host_operation::transfer, err),
         std::max(err, 0));
}

void line_writer::cut_back()
{
    if (!file->regular || cut_pending)
        return;
    std::uint64_t whole = start + std::max(sync_whole, background ? background->records_end() : 0);
    // The file's own size: a write of the main thread that the give-up
    // broke off is not counted yet.
    struct stat st;
    if (fstat(file->fd, &st) == 0 && std::uint64_t(st.st_size) > whole)
        (void)!ftruncate(file->fd, off_t(whole));
}

void line_writer::fail(int failed, int err)
{
    // Nothing is in flight here. The file keeps the whole records stored
    // before the failure, nothing of one it could not finish.
    cut_back();
    has_failed = true;
    raise(failed, err, file->name);
}

} // namespace lexmill
