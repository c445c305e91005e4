// The channel table (files/channels.h): opening, the held-open check,
// the dispatch of each operation to its mode, closing.
#include "files/channels.h"

#include "base/failure.h"
#include "base/host_errors.h"
#include "base/posix_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace lexmill {

namespace {

// The mode a channel was opened in, or error 54 (bad file mode).
template <class Mode, class Io>
Mode& mode_of(Io& io)
{
    Mode* m = std::get_if<Mode>(&io);
    if (!m)
        raise(bad_file_mode);
    return *m;
}

} // namespace

// The mode is kept beside the variant because read_line goes by it to tell an output channel from
// a byte channel. Members are destroyed in reverse order, so io goes before the file its writer
// was built with.
struct channels::channel {
    channel_mode mode;
    open_file file;
    std::variant<std::monostate, line_input, line_writer, byte_input> io;
};

namespace {

// Any failure of stat counts as missing, and so does a parent that exists but is no directory. The
// stat can overwrite errno, so a caller that still needs the open's errno saves it first.
bool parent_missing(std::string_view name)
{
    std::string dir(split_name(name).dir);
    struct stat st;
    return stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

// An open can wait (a FIFO waits for its other end), so a stop signal is
// looked for before it, while it waits, and when it comes back.
int open_path(const std::string& path, int flags, mode_t perm = 0)
{
    return open_waiting(path.c_str(), flags, perm);
}

// A handle that reads as an empty file: a pipe whose writer is gone.
int empty_input()
{
    int ends[2];
    // With the write end closed at once, a read of the other end gives 0 bytes instead of waiting.
    // On failure errno is pipe2's, which the caller raises.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    ::close(ends[1]);
    return ends[0];
}

} // namespace

// ---------------------------------------------------------------- the table

channels::channels() = default;

// Uses release, not close_one, so that a failing close is dropped rather than thrown out of a
// destructor.
channels::~channels()
{
    for (int i = 1; i <= 255; ++i)
        if (table[i])
            release(i);
}

channels::channel* channels::find(int number) const
{
    // Keeps the index inside the array's 256 slots, of which slot 0 stays empty. A number such as
    // 0 or 256 thus looks like a channel that is not open.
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

void channels::check_number(int number) const
{
    if (number < 1 || number > 255)
        raise(bad_file_name_or_number);
    if (table[number])
        raise(file_already_open);
}

file_id channels::file_of(int number) const
{
    channel* ch = find(number);
    return ch ? ch->file.id : file_id{};
}

bool channels::held_open(std::string_view qualified, const std::optional<file_id>& id) const
{
    std::string folded = fold_case(qualified);
    // Either match is enough. The name still works when no file was reached and id is empty; the
    // id catches a second path to the same inode. An empty name is not compared, or two channels
    // without a qualified name would match each other.
    for (int i = 1; i <= 255; ++i)
        if (table[i] && ((!folded.empty() && table[i]->file.folded == folded) || (id && table[i]->file.id == *id)))
            return true;
    return false;
}

// ---------------------------------------------------------------- opening

void channels::open(const resolved_name& name, int number, channel_mode mode)
{
    try {
        open_channel(name, number, mode);
    } catch (failure& f) {
        attach_name(f, name.name);
        throw;
    }
}

void channels::open_channel(const resolved_name& r, int number, channel_mode mode)
{
    // The order decides which error wins: a refused name comes before a bad or busy number, then a
    // missing driver, then a held file. All of these are raised before a handle is opened, so
    // nothing has to be closed.
    if (r.refused)
        throw *r.refused;
    const qualified_name q{r.what, r.path, r.qualified};
    check_number(number);
    if (q.what == qualified_name::no_driver)
        raise(device_unavailable);
    // Only an output is checked, so several reading channels may share one file.
    if (mode == channel_mode::output && held_open(q.qualified, r.reached ? std::optional(r.id) : std::nullopt))
        raise(file_already_open);

    int fd = -1;
    struct stat held;
    const struct stat* known = nullptr;   // what the fstat of a held file said
    switch (mode) {
    case channel_mode::input:
        fd = open_path(q.path, O_RDONLY);
        if (fd < 0) {
            int err = errno;
            raise(error_number_for(host_operation::open_input, err, err == ENOENT && parent_missing(q.path)), err);
        }
        break;
    case channel_mode::output:
        if (q.what == qualified_name::standard_output) {
            fd = open_standard_output();
            if (fd < 0)
                raise(error_number_for(host_operation::open_output, errno), errno);
            break;
        }
        // Tried without O_CREAT first, so that only a missing file is created. Neither open passes
        // O_TRUNC: opening alone leaves the bytes of an existing file in place.
        fd = open_path(q.path, O_WRONLY);
        if (fd < 0 && errno == ENOENT) {
            fd = open_path(q.path, O_WRONLY | O_CREAT, 0666);
            // With O_CREAT, ENOENT no longer means that the file itself is absent: a directory on
            // the way to it is, hence the third argument.
            if (fd < 0)
                raise(error_number_for(host_operation::open_output, errno, errno == ENOENT), errno);
        } else if (fd < 0) {
            raise(error_number_for(host_operation::open_output, errno), errno);
        }
        break;
    case channel_mode::bytes:
        // Opened when it was resolved (files/names.h: listed_names).
        if (r.opened.held()) {
            held = r.opened.status();
            // The handle stays with r.opened until finish_open has succeeded; only then does take
            // move it to this function.
            if (finish_open(r.opened.handle(), held.st_mode) != 0) {
                int err = errno;
                raise(error_number_for(host_operation::open_bytes, err), err);
            }
            fd = r.opened.take();
            known = &held;
            break;
        }
        // Read only: a dictionary is never changed.
        fd = open_path(q.path, O_RDONLY);
        if (fd < 0) {
            int err = errno;
            bool no_dir = err == ENOENT && parent_missing(q.path);
            // EACCES raises with no_dir false, and ENOENT under a missing directory raises with it
            // true. Only ENOENT under a directory that exists goes on to the empty input.
            if (err != ENOENT || no_dir)
                raise(error_number_for(host_operation::open_bytes, err, no_dir), err);
            // Gone since it was listed, its directory still there: read
            // as empty, and nothing is made in its place.
            fd = empty_input();
            if (fd < 0)
                raise(error_number_for(host_operation::open_bytes, errno), errno);
        }
        break;
    }
    enter(number, mode, fd, q.qualified, r.name, q.what == qualified_name::standard_output, known);
}

void channels::open_handle(int fd, std::string_view name, int number, channel_mode mode)
{
    try {
        qualified_name q = qualify(name, name_use::open);
        check_number(number);
        // The duplicate is the table's to close, and the caller's fd stays the caller's. It is
        // made after the name and number checks, so a failure there leaves no handle behind.
        int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0)   // out of handles (EMFILE), as an open would be
            raise(error_number_for(mode == channel_mode::output ? host_operation::open_output
                                                                : host_operation::open_input,
                                   errno),
                  errno);
        enter(number, mode, own, q.qualified, name);
    } catch (failure& f) {
        attach_name(f, name);
        throw;
    }
}

// Takes the open handle fd into the table as channel number.
void channels::enter(int number, channel_mode mode, int fd, std::string_view qualified, std::string_view name,
                     bool borrowed, const struct stat* known)
{
    struct stat st;
    if (known)
        st = *known;
    else if (fstat(fd, &st) != 0) {
        // Saved before the close, which may change errno.
        int err = errno;
        ::close(fd);
        raise(error_number_for(host_operation::transfer, err), err);
    }
    // A read-only open of a directory succeeds, so it is caught here. No call has failed at this
    // point, which is why EISDIR is given outright.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        raise(path_file_access, EISDIR);
    }

    auto ch = std::make_unique<channel>();
    ch->mode = mode;
    open_file& f = ch->file;
    f.fd = fd;
    f.name = name;
    f.folded = fold_case(qualified);
    f.id = {st.st_dev, st.st_ino};
    f.char_device = S_ISCHR(st.st_mode);
    f.regular = S_ISREG(st.st_mode);
    f.waits = can_wait_on(st);
    f.borrowed = borrowed;
    switch (mode) {
    case channel_mode::input:
        ch->io.emplace<line_input>();
        break;
    case channel_mode::output:
        // Built last, when the fields of the file it is given are filled in.
        ch->io.emplace<line_writer>(ch->file);
        break;
    case channel_mode::bytes:
        ch->io.emplace<byte_input>();
        break;
    }
    table[number] = std::move(ch);
}

// ---------------------------------------------------------------- reading and writing

bool channels::at_end(int number)
{
    channel& ch = get(number);
    if (auto* in = std::get_if<line_input>(&ch.io))
        return in->at_end(ch.file);
    if (auto* bytes = std::get_if<byte_input>(&ch.io))
        return bytes->at_end();
    raise(bad_file_mode);
}

std::string channels::read_line(int number)
{
    channel& ch = get(number);
    // An output channel gets this error, while a byte channel falls through to mode_of and raises
    // bad_file_mode.
    if (ch.mode == channel_mode::output)
        raise(input_past_end);
    return mode_of<line_input>(ch.io).read_line(ch.file);
}

std::size_t channels::read_into(int number, char* dest, std::size_t n)
{
    channel& ch = get(number);
    return mode_of<byte_input>(ch.io).read_into(ch.file, dest, n);
}

bool channels::reads_plain(int number)
{
    channel& ch = get(number);
    return std::holds_alternative<byte_input>(ch.io) && ch.file.regular && !ch.file.waits;
}

line_writer& channels::writer(int number)
{
    channel& ch = get(number);
    return mode_of<line_writer>(ch.io);
}

template <class F>
void channels::on_writer(int number, F f)
{
    // Fetched outside the try: a wrong number or mode raises without releasing anything.
    line_writer& out = writer(number);
    try {
        f(out);
    } catch (...) {
        // Other exceptions leave the channel open. After release the writer is destroyed, so out
        // must not be used again; the bare throw passes on the same exception.
        if (out.failed())
            release(number);
        throw;
    }
}

void channels::write_line(int number, std::string_view text)
{
    on_writer(number, [&](line_writer& out) { out.write_line(text.data(), text.size()); });
}

void channels::check_writes(int number)
{
    if (channel* c = find(number); c && std::holds_alternative<line_writer>(c->io))
        on_writer(number, [](line_writer& out) { out.check_writes(); });
}

// ---------------------------------------------------------------- closing

void channels::retire(channel& ch)
{
    if (auto* out = std::get_if<line_writer>(&ch.io))
        out->stop_background();   // lets a write in flight finish
}

void channels::release(int number)
{
    if (table[number]) {
        // Must come before the close: a thread still writing could otherwise reach another file
        // that was given the same handle number.
        retire(*table[number]);
        if (table[number]->file.fd >= 0)
            ::close(table[number]->file.fd);
        table[number].reset();
    }
}

void channels::close_one(int number)
{
    // The caller has checked that the slot is filled.
    channel& ch = *table[number];
    if (auto* out = std::get_if<line_writer>(&ch.io)) {
        if (out->failed()) {
            release(number);   // its failure was raised when it came
            return;
        }
        on_writer(number, [](line_writer& w) { w.finish(); });
    }
    retire(ch);
    int fd = ch.file.fd;
    bool device = ch.file.char_device;
    // The name is moved out because the reset below destroys ch, and a failing close still has to
    // report it.
    std::string name = std::move(ch.file.name);
    ch.file.fd = -1;
    // Emptied before the close, so that the number is free again even when the close raises. EINTR
    // is not retried, since Linux has already given up the handle by then.
    table[number].reset();
    if (::close(fd) != 0 && errno != EINTR)
        raise(error_number_for(device ? host_operation::device_transfer : host_operation::transfer, errno), errno,
              name);
}

void channels::close(std::initializer_list<int> numbers)
{
    // A failure ends the loop: if closing 2 of 1, 2, 3 raises, 3 is still open.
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

} // namespace lexmill
