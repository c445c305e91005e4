#include "files/channels.h"

#include "files/directory.h"
#include "base/failure.h"
#include "base/host_errors.h"
#include "files/pattern.h"
#include "base/posix_io.h"
#include "base/signals.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lexmill {

struct channels::channel {
    channel_mode mode;
    int fd = -1;
    bool char_device = false;
    bool regular = false;
    bool waits = false;     // a FIFO, a pipe or a device: calls can wait (base/posix_io.h)
    bool at_end = false;
    std::string name;   // as the caller gave it, for the failure's report
    std::string qualified;
    std::string folded;
    file_id id;

    // line-text input
    std::vector<char> in;
    std::size_t fill = 0, next = 0;

    // line-text output
    line_writer out;

    // byte access, and line-text input of a file: where the next read starts
    off_t pos = 0;
    std::unique_ptr<char[]> block;
};

namespace {

bool parent_missing(std::string_view name)
{
    std::string dir(split_name(name).dir);
    struct stat st;
    return stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

// An open can wait (a FIFO waits for its other end), so a stop signal is
// looked for before it, while it waits, and when it comes back.
int open_file(const std::string& path, int flags, mode_t perm = 0)
{
    return open_waiting(path.c_str(), flags, perm);
}

// Creates a missing file empty (normal permissions) and closes it.
void create_empty(const std::string& path, host_operation op)
{
    int fd = open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        int err = errno;
        if (err == EEXIST)
            return;   // made meanwhile by someone else: it is there now
        raise(error_number_for(op, err, err == ENOENT || parent_missing(path)), err);
    }
    ::close(fd);
}

} // namespace

channels::channels() = default;

channels::~channels()
{
    for (int i = 1; i <= 255; ++i)
        if (table[i])
            release(i);
}

std::unique_ptr<char[]> channels::take_block()
{
    if (block_pool.empty())
        return std::make_unique_for_overwrite<char[]>(byte_block + block_slack);
    std::unique_ptr<char[]> b = std::move(block_pool.back());
    block_pool.pop_back();
    return b;
}

void channels::retire(channel& ch)
{
    ch.out.background.reset();   // lets a write in flight finish
    if (ch.block)
        block_pool.push_back(std::move(ch.block));
}

channels::channel* channels::find(int number) const
{
    if (number < 1 || number > 255)
        return nullptr;
    return table[number].get();
}

channels::channel& channels::get(int number)
{
    channel* ch = find(number);
    if (!ch)
        raise(bad_file_name_or_number);
    return *ch;
}

bool channels::is_open(int number) const
{
    return find(number) != nullptr;
}

file_id channels::file_of(int number) const
{
    channel* ch = find(number);
    return ch ? ch->id : file_id{};
}

bool channels::holds(const file_id& id) const
{
    for (int i = 1; i <= 255; ++i)
        if (table[i] && table[i]->id == id)
            return true;
    return false;
}

std::size_t channels::open_channels() const
{
    return std::size_t(std::count_if(table.begin(), table.end(), [](auto& c) { return c != nullptr; }));
}

void channels::open(std::string_view name, int number, channel_mode mode)
{
    try {
        open_channel(name, number, mode);
    } catch (failure& f) {
        attach_name(f, name);
        throw;
    }
}

void channels::open_channel(std::string_view name, int number, channel_mode mode)
{
    qualified_name q = qualify(name, mode == channel_mode::output ? name_use::output : name_use::open);
    if (number < 1 || number > 255)
        raise(bad_file_name_or_number);
    if (table[number])
        raise(file_already_open);
    if (q.what == qualified_name::no_driver)
        raise(device_unavailable);

    if (mode == channel_mode::output) {
        // The output never replaces a file that a channel holds: not under
        // another letter case, not through "./" or a symlink.
        std::string folded = fold_case(q.qualified);
        struct stat st;
        bool exists = stat(q.path.c_str(), &st) == 0;
        for (int i = 1; i <= 255; ++i) {
            if (!table[i])
                continue;
            if ((!folded.empty() && table[i]->folded == folded)
                || (exists && table[i]->id == file_id{st.st_dev, st.st_ino}))
                raise(file_already_open);
        }
    }

    int fd = -1;
    switch (mode) {
    case channel_mode::input:
        fd = open_file(q.path, O_RDONLY);
        if (fd < 0) {
            int err = errno;
            raise(error_number_for(host_operation::open_input, err, err == ENOENT && parent_missing(q.path)), err);
        }
        break;
    case channel_mode::output:
        fd = open_file(q.path, O_WRONLY);
        if (fd < 0 && errno == ENOENT) {
            fd = open_file(q.path, O_WRONLY | O_CREAT, 0666);
            if (fd < 0)
                raise(error_number_for(host_operation::open_output, errno, errno == ENOENT), errno);
        } else if (fd < 0) {
            raise(error_number_for(host_operation::open_output, errno), errno);
        }
        break;
    case channel_mode::bytes:
        // Read only: a dictionary is never changed.
        fd = open_file(q.path, O_RDONLY);
        if (fd < 0 && errno == ENOENT) {
            create_empty(q.path, host_operation::open_bytes);
            fd = open_file(q.path, O_RDONLY);
        }
        if (fd < 0) {
            int err = errno;
            raise(error_number_for(host_operation::open_bytes, err, err == ENOENT && parent_missing(q.path)), err);
        }
        break;
    }
    enter(number, mode, fd, std::move(q.qualified), name);
}

void channels::open_handle(int fd, std::string_view name, int number, channel_mode mode)
{
    qualified_name q = qualify(name, name_use::open);
    if (number < 1 || number > 255)
        raise(bad_file_name_or_number);
    if (table[number])
        raise(file_already_open);
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        raise(error_number_for(mode == channel_mode::output ? host_operation::open_output : host_operation::open_input, errno));
    enter(number, mode, own, std::move(q.qualified), name);
}

// Takes the open handle fd into the table as channel number.
void channels::enter(int number, channel_mode mode, int fd, std::string qualified,
                     std::string_view name)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        raise(error_number_for(host_operation::transfer, err), err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        raise(path_file_access, EISDIR);
    }

    auto ch = std::make_unique<channel>();
    ch->mode = mode;
    ch->fd = fd;
    ch->name = name;
    ch->char_device = S_ISCHR(st.st_mode);
    ch->regular = S_ISREG(st.st_mode);
    ch->waits = can_wait_on(st);
    ch->folded = fold_case(qualified);
    ch->qualified = std::move(qualified);
    ch->id = {st.st_dev, st.st_ino};
    switch (mode) {
    case channel_mode::input:
        ch->in.resize(input_buffer);
        break;
    case channel_mode::output:
        ch->out.owner = this;
        ch->out.number = number;
        ch->out.fd = fd;
        ch->out.char_device = ch->char_device;
        ch->out.waits = ch->waits;
        ch->out.cut_pending = ch->regular;   // a FIFO or a device is never cut
        ch->out.capacity = ch->char_device ? 0 : output_buffer;
        if (ch->out.capacity)
            ch->out.buf = std::make_unique_for_overwrite<char[]>(ch->out.capacity + copy_slack);
        break;
    case channel_mode::bytes:
        ch->block = take_block();
        break;
    }
    table[number] = std::move(ch);
}

bool channels::fill_input(channel& ch)
{
    // A file is read at the channel's own position, so two channels on one
    // handle (or on duplicates of it) never take each other's bytes.
    ssize_t n = read_once(ch.fd, ch.in.data(), ch.in.size(), ch.waits, ch.regular ? &ch.pos : nullptr);
    if (n < 0)
        raise(error_number_for(ch.char_device ? host_operation::device_transfer : host_operation::transfer, int(-n)), int(-n), ch.name);
    ch.pos += n;
    ch.fill = std::size_t(n);
    ch.next = 0;
    return n > 0;
}

bool channels::at_end(int number)
{
    channel& ch = get(number);
    if (ch.mode == channel_mode::output)
        raise(bad_file_mode);
    if (ch.mode == channel_mode::bytes)
        return ch.at_end;
    if (ch.at_end)
        return true;
    // The next byte is looked at, not taken (a NUL too: it is dropped only
    // from a line being read).
    if (ch.next == ch.fill && !fill_input(ch)) {
        ch.at_end = true;
        return true;
    }
    if (ch.in[ch.next] == 26 && !ch.char_device) {
        ch.at_end = true;
        return true;
    }
    return false;
}

std::string channels::read_line(int number)
{
    channel& ch = get(number);
    if (ch.mode == channel_mode::output)
        raise(input_past_end);
    if (ch.mode == channel_mode::bytes)
        raise(bad_file_mode);
    // Nothing left to read (the physical end, or a Ctrl-Z): past the end,
    // whether or not the end test was asked first.
    if (at_end(number))
        raise(input_past_end);

    std::string line;
    bool after_lf = false;   // a CR right after an LF stays inside the line
    for (;;) {
        if (ch.next == ch.fill && !fill_input(ch)) {
            ch.at_end = true;
            return line;
        }
        char b = ch.in[ch.next];
        if (b == 26 && !ch.char_device) {
            ch.at_end = true;
            return line;
        }
        ++ch.next;
        if (b == '\r' && !after_lf) {
            // Only an LF right after the CR is taken with it.
            if ((ch.next < ch.fill || fill_input(ch)) && ch.in[ch.next] == '\n')
                ++ch.next;
            return line;
        }
        if (b == '\0')
            continue;
        if (line.size() == max_text)
            raise(illegal_function);
        line += b;
        after_lf = b == '\n';
    }
}

std::size_t channels::read_bytes(int number, char* dest, std::size_t n)
{
    channel& ch = get(number);
    if (ch.mode != channel_mode::bytes)
        raise(bad_file_mode);
    ssize_t got = read_now(ch, dest, n);
    if (got < 0) {
        int err = int(-got);
        if (err == ESPIPE || err == EINVAL || err == EOVERFLOW)
            raise(error_number_for(host_operation::seek, err), err, ch.name);
        raise(error_number_for(ch.char_device ? host_operation::device_transfer : host_operation::transfer, err), err, ch.name);
    }
    ch.pos += got;
    ch.at_end = std::size_t(got) != n;
    if (std::size_t(got) < n)
        std::memset(dest + got, 0, n - std::size_t(got));
    return std::size_t(got);
}

ssize_t channels::read_now(channel& ch, char* dest, std::size_t n)
{
    return read_once(ch.fd, dest, n, ch.waits, ch.regular ? &ch.pos : nullptr);
}

std::string_view channels::read_block(int number)
{
    channel& ch = get(number);
    if (ch.mode != channel_mode::bytes)
        raise(bad_file_mode);
    if (ch.at_end)
        return {};
    ssize_t got = read_now(ch, ch.block.get(), byte_block);
    if (got < 0) {
        int err = int(-got);
        if (err == ESPIPE || err == EINVAL || err == EOVERFLOW)
            raise(error_number_for(host_operation::seek, err), err, ch.name);
        raise(error_number_for(ch.char_device ? host_operation::device_transfer : host_operation::transfer, err), err, ch.name);
    }
    // A pipe hands out what its writer has written so far; only a read that
    // gives nothing is the end.
    ch.pos += got;
    if (got == 0) {
        ch.at_end = true;
        return {};
    }
    return {ch.block.get(), std::size_t(got)};
}

line_writer& channels::writer(int number)
{
    channel& ch = get(number);
    if (ch.mode != channel_mode::output)
        raise(bad_file_mode);
    return ch.out;
}

void channels::write_line(int number, std::string_view text)
{
    writer(number).write_line(text.data(), text.size());
}

void line_writer::write_slow(const char* text, std::size_t n)
{
    if (char_device) {
        // A device gets each record as it is completed, without 0x1A bytes.
        std::string record;
        record.reserve(n + 2);
        for (std::size_t i = 0; i < n; ++i)
            if (text[i] != 0x1A)
                record += text[i];
        record += "\r\n";
        write_out(record.data(), record.size());
        return;
    }
    put(text, n);
    put("\r\n", 2);
}

void line_writer::put(const char* p, std::size_t n)
{
    while (n > 0) {
        if (used == capacity)
            flush_blocks();
        std::size_t take = std::min(n, capacity - used);
        std::memcpy(buf.get() + used, p, take);
        used += take;
        p += take;
        n -= take;
    }
}

void line_writer::flush_blocks()
{
    // Whole buffers go to the background writer, which writes one while
    // the next is filled; it also cuts the old contents, just before it
    // writes the first one. It is only a speed-up: without the memory for
    // a second buffer, or when no thread can be started (a process limit,
    // an address-space limit), the buffers are written here.
    if (!background && !alone) {
        try {
            spare = std::make_unique_for_overwrite<char[]>(capacity + copy_slack);
            background = std::make_unique<block_writer>(fd, waits);
        } catch (const std::bad_alloc&) {
            alone = true;
        } catch (const std::system_error&) {
            alone = true;
        }
        if (alone)
            spare.reset();
    }
    if (alone) {
        cut_now();
        std::size_t n = used;
        used = 0;
        write_out(buf.get(), n);
        return;
    }
    if (int err = background->submit(buf.get(), used, cut_pending))
        fail_write(err);
    cut_pending = false;
    std::swap(buf, spare);
    used = 0;
}

void line_writer::cut_now()
{
    if (cut_pending) {
        if (ftruncate(fd, 0) != 0) {
            int err = errno;
            fail(error_number_for(host_operation::transfer, err), err);
        }
        cut_pending = false;
    }
}

void line_writer::write_out(const char* p, std::size_t n)
{
    if (lost)
        return;
    written w = write_all(fd, p, n, waits, waiter::run);
    sync_stored += w.bytes;
    if (w.err)
        fail_write(w.err);
    // A stop that came while the write waited (the clean-up's last one has
    // no other check after it).
    if (waits)
        check_stop();
}

void line_writer::fail_write(int err)
{
    if (err == stalled) {
        // A stop signal came, and the reader took nothing for a while: what
        // is not written yet is lost, and the run ends through the stop.
        lost = true;
        used = 0;
        check_stop();
        return;
    }
    if (char_device)
        fail(device_io_error, std::max(err, 0));
    fail(err == -1 ? int(disk_full) : error_number_for(host_operation::transfer, err), std::max(err, 0));
}

void line_writer::fail(int failed, int err)
{
    // Nothing is in flight here. A full disk keeps the whole blocks stored
    // before it, nothing of a block it could not finish.
    std::uint64_t stored = stored_bytes();
    if (failed == disk_full && !char_device && stored % 512 != 0)
        (void)!ftruncate(fd, off_t(stored - stored % 512));
    channels* o = owner;
    int n = number;
    std::string name = o->table[n]->name;
    o->release(n);   // destroys this writer
    raise(failed, err, name);
}

void channels::release(int number)
{
    if (table[number]) {
        retire(*table[number]);
        if (table[number]->fd >= 0)
            ::close(table[number]->fd);
        table[number].reset();
    }
}

void channels::close_one(int number)
{
    channel& ch = *table[number];
    if (ch.mode == channel_mode::output) {
        line_writer& w = ch.out;
        if (w.background) {
            if (int err = w.background->wait())
                w.fail_write(err);
        }
        // The old contents are cut even when nothing was written.
        w.cut_now();
        if (w.used > 0) {
            // Taken before the write: a stop raised there must not have
            // the ending write the same bytes again.
            std::size_t n = w.used;
            w.used = 0;
            w.write_out(w.buf.get(), n);
        }
    }
    retire(ch);
    int fd = ch.fd;
    bool device = ch.char_device;
    std::string name = std::move(ch.name);
    ch.fd = -1;
    table[number].reset();
    if (::close(fd) != 0 && errno != EINTR)
        raise(error_number_for(device ? host_operation::device_transfer : host_operation::transfer, errno), errno, name);
}

void channels::check_writes(int number)
{
    line_writer& w = writer(number);
    if (w.background) {
        if (int err = w.background->wait())
            w.fail_write(err);
    }
}

void channels::close(std::initializer_list<int> numbers)
{
    for (int n : numbers)
        if (find(n))
            close_one(n);
}

void channels::close_all()
{
    for (int i = 1; i <= 255; ++i)
        if (table[i])
            close_one(i);
}

void channels::remove(std::string_view name)
{
    try {
        remove_files(name);
    } catch (failure& f) {
        attach_name(f, name);
        throw;
    }
}

void channels::remove_files(std::string_view name)
{
    qualified_name q = qualify(name, name_use::remove);
    name_parts parts = split_name(q.path);
    std::string dir(parts.dir);
    std::string last(parts.last);

    // The files to delete, each by the name the kernel is given and by its
    // qualified name.
    struct victim {
        std::string path, qualified;
    };
    std::vector<victim> victims;
    if (has_wild_cards(last)) {
        std::string real_base;   // the qualified directory, without its last '/'
        if (!q.qualified.empty())
            real_base = q.qualified.substr(0, q.qualified.rfind('/'));
        directory d(dir);
        if (!d.is_open())
            raise(file_not_found);
        while (dirent* e = d.next()) {
            std::string path = dir + (dir.back() == '/' ? "" : "/") + e->d_name;
            struct stat st;
            if (matches(last, e->d_name) && lstat(path.c_str(), &st) == 0
                && !S_ISDIR(st.st_mode) && e->d_name[0] != '.')
                victims.push_back({path, q.qualified.empty() ? "" : real_base + "/" + e->d_name});
        }
        std::sort(victims.begin(), victims.end(),
                  [](const victim& a, const victim& b) { return a.path < b.path; });
    } else {
        struct stat st;
        if (lstat(q.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            victims.push_back({q.path, q.qualified});
    }
    if (victims.empty())
        raise(file_not_found);

    // A file held open refuses the whole delete, before anything is gone.
    for (const victim& v : victims) {
        struct stat st;
        bool exists = stat(v.path.c_str(), &st) == 0;
        std::string folded = fold_case(v.qualified);
        for (int i = 1; i <= 255; ++i)
            if (table[i] && ((!folded.empty() && table[i]->folded == folded)
                             || (exists && table[i]->id == file_id{st.st_dev, st.st_ino})))
                raise(file_already_open);
    }
    for (const victim& v : victims)
        if (::unlink(v.path.c_str()) != 0)
            raise(error_number_for(host_operation::remove, errno), errno);
}

} // namespace lexmill
