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
    chanmode mode;
    int fd = -1;
    bool chardevice = false;
    bool regular = false;
    bool waits = false;     // a FIFO, a pipe or a device: calls can wait (base/posix_io.h)
    bool atend = false;
    std::string name;   // as the caller gave it, for the failure's report
    std::string qualified;
    std::string folded;
    fileid id;

    // line-text input
    std::vector<char> in;
    std::size_t fill = 0, next = 0;

    // line-text output
    linewriter out;

    // byte access, and line-text input of a file: where the next read starts
    off_t pos = 0;
    std::unique_ptr<char[]> block;
};

namespace {

bool parentmissing(std::string_view name)
{
    std::string dir(splitname(name).dir);
    struct stat st;
    return stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

// An open can wait (a FIFO waits for its other end), so a stop signal is
// looked for before it, while it waits, and when it comes back.
int openfile(const std::string& path, int flags, mode_t perm = 0)
{
    return openwaiting(path.c_str(), flags, perm);
}

// Creates a missing file empty (normal permissions) and closes it.
void createempty(const std::string& path, hostop op)
{
    int fd = openfile(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        int err = errno;
        if (err == EEXIST)
            return;   // made meanwhile by someone else: it is there now
        raise(errnumfor(op, err, err == ENOENT || parentmissing(path)), err);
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

std::unique_ptr<char[]> channels::takeblock()
{
    if (blockpool.empty())
        return std::make_unique_for_overwrite<char[]>(byteblock + blockslack);
    std::unique_ptr<char[]> b = std::move(blockpool.back());
    blockpool.pop_back();
    return b;
}

void channels::retire(channel& ch)
{
    ch.out.background.reset();   // lets a write in flight finish
    if (ch.block)
        blockpool.push_back(std::move(ch.block));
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
        raise(badfilenameornumber);
    return *ch;
}

bool channels::isopen(int number) const
{
    return find(number) != nullptr;
}

fileid channels::fileof(int number) const
{
    channel* ch = find(number);
    return ch ? ch->id : fileid{};
}

bool channels::holds(const fileid& id) const
{
    for (int i = 1; i <= 255; ++i)
        if (table[i] && table[i]->id == id)
            return true;
    return false;
}

std::size_t channels::openchannels() const
{
    return std::size_t(std::count_if(table.begin(), table.end(), [](auto& c) { return c != nullptr; }));
}

void channels::open(std::string_view name, int number, chanmode mode)
{
    try {
        openchannel(name, number, mode);
    } catch (failure& f) {
        attachname(f, name);
        throw;
    }
}

void channels::openchannel(std::string_view name, int number, chanmode mode)
{
    qualifiedname q = qualify(name, mode == chanmode::output ? nameuse::output : nameuse::open);
    if (number < 1 || number > 255)
        raise(badfilenameornumber);
    if (table[number])
        raise(filealreadyopen);
    if (q.what == qualifiedname::nodriver)
        raise(deviceunavailable);

    if (mode == chanmode::output) {
        // The output never replaces a file that a channel holds: not under
        // another letter case, not through "./" or a symlink.
        std::string folded = foldcase(q.qualified);
        struct stat st;
        bool exists = stat(q.path.c_str(), &st) == 0;
        for (int i = 1; i <= 255; ++i) {
            if (!table[i])
                continue;
            if ((!folded.empty() && table[i]->folded == folded)
                || (exists && table[i]->id == fileid{st.st_dev, st.st_ino}))
                raise(filealreadyopen);
        }
    }

    int fd = -1;
    switch (mode) {
    case chanmode::input:
        fd = openfile(q.path, O_RDONLY);
        if (fd < 0) {
            int err = errno;
            raise(errnumfor(hostop::openinput, err, err == ENOENT && parentmissing(q.path)), err);
        }
        break;
    case chanmode::output:
        fd = openfile(q.path, O_WRONLY);
        if (fd < 0 && errno == ENOENT) {
            fd = openfile(q.path, O_WRONLY | O_CREAT, 0666);
            if (fd < 0)
                raise(errnumfor(hostop::openoutput, errno, errno == ENOENT), errno);
        } else if (fd < 0) {
            raise(errnumfor(hostop::openoutput, errno), errno);
        }
        break;
    case chanmode::bytes:
        // Read only: a dictionary is never changed.
        fd = openfile(q.path, O_RDONLY);
        if (fd < 0 && errno == ENOENT) {
            createempty(q.path, hostop::openbytes);
            fd = openfile(q.path, O_RDONLY);
        }
        if (fd < 0) {
            int err = errno;
            raise(errnumfor(hostop::openbytes, err, err == ENOENT && parentmissing(q.path)), err);
        }
        break;
    }
    enter(number, mode, fd, std::move(q.qualified), name);
}

void channels::openhandle(int fd, std::string_view name, int number, chanmode mode)
{
    qualifiedname q = qualify(name, nameuse::open);
    if (number < 1 || number > 255)
        raise(badfilenameornumber);
    if (table[number])
        raise(filealreadyopen);
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        raise(errnumfor(mode == chanmode::output ? hostop::openoutput : hostop::openinput, errno));
    enter(number, mode, own, std::move(q.qualified), name);
}

// Takes the open handle fd into the table as channel number.
void channels::enter(int number, chanmode mode, int fd, std::string qualified,
                     std::string_view name)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        raise(errnumfor(hostop::transfer, err), err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        raise(pathfileaccess, EISDIR);
    }

    auto ch = std::make_unique<channel>();
    ch->mode = mode;
    ch->fd = fd;
    ch->name = name;
    ch->chardevice = S_ISCHR(st.st_mode);
    ch->regular = S_ISREG(st.st_mode);
    ch->waits = canwaiton(st);
    ch->folded = foldcase(qualified);
    ch->qualified = std::move(qualified);
    ch->id = {st.st_dev, st.st_ino};
    switch (mode) {
    case chanmode::input:
        ch->in.resize(inputbuffer);
        break;
    case chanmode::output:
        ch->out.owner = this;
        ch->out.number = number;
        ch->out.fd = fd;
        ch->out.chardevice = ch->chardevice;
        ch->out.waits = ch->waits;
        ch->out.cutpending = ch->regular;   // a FIFO or a device is never cut
        ch->out.capacity = ch->chardevice ? 0 : outputbuffer;
        if (ch->out.capacity)
            ch->out.buf = std::make_unique_for_overwrite<char[]>(ch->out.capacity + copyslack);
        break;
    case chanmode::bytes:
        ch->block = takeblock();
        break;
    }
    table[number] = std::move(ch);
}

bool channels::fillinput(channel& ch)
{
    // A file is read at the channel's own position, so two channels on one
    // handle (or on duplicates of it) never take each other's bytes.
    ssize_t n = readonce(ch.fd, ch.in.data(), ch.in.size(), ch.waits, ch.regular ? &ch.pos : nullptr);
    if (n < 0)
        raise(errnumfor(ch.chardevice ? hostop::devicetransfer : hostop::transfer, int(-n)), int(-n), ch.name);
    ch.pos += n;
    ch.fill = std::size_t(n);
    ch.next = 0;
    return n > 0;
}

bool channels::atend(int number)
{
    channel& ch = get(number);
    if (ch.mode == chanmode::output)
        raise(badfilemode);
    if (ch.mode == chanmode::bytes)
        return ch.atend;
    if (ch.atend)
        return true;
    // The next byte is looked at, not taken (a NUL too: it is dropped only
    // from a line being read).
    if (ch.next == ch.fill && !fillinput(ch)) {
        ch.atend = true;
        return true;
    }
    if (ch.in[ch.next] == 26 && !ch.chardevice) {
        ch.atend = true;
        return true;
    }
    return false;
}

std::string channels::readline(int number)
{
    channel& ch = get(number);
    if (ch.mode == chanmode::output)
        raise(inputpastend);
    if (ch.mode == chanmode::bytes)
        raise(badfilemode);
    // Nothing left to read (the physical end, or a Ctrl-Z): past the end,
    // whether or not the end test was asked first.
    if (atend(number))
        raise(inputpastend);

    std::string line;
    bool afterlf = false;   // a CR right after an LF stays inside the line
    for (;;) {
        if (ch.next == ch.fill && !fillinput(ch)) {
            ch.atend = true;
            return line;
        }
        char b = ch.in[ch.next];
        if (b == 26 && !ch.chardevice) {
            ch.atend = true;
            return line;
        }
        ++ch.next;
        if (b == '\r' && !afterlf) {
            // Only an LF right after the CR is taken with it.
            if ((ch.next < ch.fill || fillinput(ch)) && ch.in[ch.next] == '\n')
                ++ch.next;
            return line;
        }
        if (b == '\0')
            continue;
        if (line.size() == maxtext)
            raise(illegalfunction);
        line += b;
        afterlf = b == '\n';
    }
}

std::size_t channels::readbytes(int number, char* dest, std::size_t n)
{
    channel& ch = get(number);
    if (ch.mode != chanmode::bytes)
        raise(badfilemode);
    ssize_t got = readnow(ch, dest, n);
    if (got < 0) {
        int err = int(-got);
        if (err == ESPIPE || err == EINVAL || err == EOVERFLOW)
            raise(errnumfor(hostop::seek, err), err, ch.name);
        raise(errnumfor(ch.chardevice ? hostop::devicetransfer : hostop::transfer, err), err, ch.name);
    }
    ch.pos += got;
    ch.atend = std::size_t(got) != n;
    if (std::size_t(got) < n)
        std::memset(dest + got, 0, n - std::size_t(got));
    return std::size_t(got);
}

ssize_t channels::readnow(channel& ch, char* dest, std::size_t n)
{
    return readonce(ch.fd, dest, n, ch.waits, ch.regular ? &ch.pos : nullptr);
}

std::string_view channels::readblock(int number)
{
    channel& ch = get(number);
    if (ch.mode != chanmode::bytes)
        raise(badfilemode);
    if (ch.atend)
        return {};
    ssize_t got = readnow(ch, ch.block.get(), byteblock);
    if (got < 0) {
        int err = int(-got);
        if (err == ESPIPE || err == EINVAL || err == EOVERFLOW)
            raise(errnumfor(hostop::seek, err), err, ch.name);
        raise(errnumfor(ch.chardevice ? hostop::devicetransfer : hostop::transfer, err), err, ch.name);
    }
    // A pipe hands out what its writer has written so far; only a read that
    // gives nothing is the end.
    ch.pos += got;
    if (got == 0) {
        ch.atend = true;
        return {};
    }
    return {ch.block.get(), std::size_t(got)};
}

linewriter& channels::writer(int number)
{
    channel& ch = get(number);
    if (ch.mode != chanmode::output)
        raise(badfilemode);
    return ch.out;
}

void channels::writeline(int number, std::string_view text)
{
    writer(number).writeline(text.data(), text.size());
}

void linewriter::writeslow(const char* text, std::size_t n)
{
    if (chardevice) {
        // A device gets each record as it is completed, without 0x1A bytes.
        std::string record;
        record.reserve(n + 2);
        for (std::size_t i = 0; i < n; ++i)
            if (text[i] != 0x1A)
                record += text[i];
        record += "\r\n";
        writeout(record.data(), record.size());
        return;
    }
    put(text, n);
    put("\r\n", 2);
}

void linewriter::put(const char* p, std::size_t n)
{
    while (n > 0) {
        if (used == capacity)
            flushblocks();
        std::size_t take = std::min(n, capacity - used);
        std::memcpy(buf.get() + used, p, take);
        used += take;
        p += take;
        n -= take;
    }
}

void linewriter::flushblocks()
{
    // Whole buffers go to the background writer, which writes one while
    // the next is filled; it also cuts the old contents, just before it
    // writes the first one. It is only a speed-up: without the memory for
    // a second buffer, or when no thread can be started (a process limit,
    // an address-space limit), the buffers are written here.
    if (!background && !alone) {
        try {
            spare = std::make_unique_for_overwrite<char[]>(capacity + copyslack);
            background = std::make_unique<blockwriter>(fd, waits);
        } catch (const std::bad_alloc&) {
            alone = true;
        } catch (const std::system_error&) {
            alone = true;
        }
        if (alone)
            spare.reset();
    }
    if (alone) {
        cutnow();
        std::size_t n = used;
        used = 0;
        writeout(buf.get(), n);
        return;
    }
    if (int err = background->submit(buf.get(), used, cutpending))
        failwrite(err);
    cutpending = false;
    std::swap(buf, spare);
    used = 0;
}

void linewriter::cutnow()
{
    if (cutpending) {
        if (ftruncate(fd, 0) != 0) {
            int err = errno;
            fail(errnumfor(hostop::transfer, err), err);
        }
        cutpending = false;
    }
}

void linewriter::writeout(const char* p, std::size_t n)
{
    if (lost)
        return;
    written w = writeall(fd, p, n, waits, waiter::run);
    syncstored += w.bytes;
    if (w.err)
        failwrite(w.err);
    // A stop that came while the write waited (the clean-up's last one has
    // no other check after it).
    if (waits)
        checkstop();
}

void linewriter::failwrite(int err)
{
    if (err == stalled) {
        // A stop signal came, and the reader took nothing for a while: what
        // is not written yet is lost, and the run ends through the stop.
        lost = true;
        used = 0;
        checkstop();
        return;
    }
    if (chardevice)
        fail(deviceioerror, std::max(err, 0));
    fail(err == -1 ? int(diskfull) : errnumfor(hostop::transfer, err), std::max(err, 0));
}

void linewriter::fail(int failed, int err)
{
    // Nothing is in flight here. A full disk keeps the whole blocks stored
    // before it, nothing of a block it could not finish.
    std::uint64_t stored = storedbytes();
    if (failed == diskfull && !chardevice && stored % 512 != 0)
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

void channels::closeone(int number)
{
    channel& ch = *table[number];
    if (ch.mode == chanmode::output) {
        linewriter& w = ch.out;
        if (w.background) {
            if (int err = w.background->wait())
                w.failwrite(err);
        }
        // The old contents are cut even when nothing was written.
        w.cutnow();
        if (w.used > 0) {
            // Taken before the write: a stop raised there must not have
            // the ending write the same bytes again.
            std::size_t n = w.used;
            w.used = 0;
            w.writeout(w.buf.get(), n);
        }
    }
    retire(ch);
    int fd = ch.fd;
    bool device = ch.chardevice;
    std::string name = std::move(ch.name);
    ch.fd = -1;
    table[number].reset();
    if (::close(fd) != 0 && errno != EINTR)
        raise(errnumfor(device ? hostop::devicetransfer : hostop::transfer, errno), errno, name);
}

void channels::checkwrites(int number)
{
    linewriter& w = writer(number);
    if (w.background) {
        if (int err = w.background->wait())
            w.failwrite(err);
    }
}

void channels::close(std::initializer_list<int> numbers)
{
    for (int n : numbers)
        if (find(n))
            closeone(n);
}

void channels::closeall()
{
    for (int i = 1; i <= 255; ++i)
        if (table[i])
            closeone(i);
}

void channels::remove(std::string_view name)
{
    try {
        removefiles(name);
    } catch (failure& f) {
        attachname(f, name);
        throw;
    }
}

void channels::removefiles(std::string_view name)
{
    qualifiedname q = qualify(name, nameuse::remove);
    nameparts parts = splitname(q.path);
    std::string dir(parts.dir);
    std::string last(parts.last);

    // The files to delete, each by the name the kernel is given and by its
    // qualified name.
    struct victim {
        std::string path, qualified;
    };
    std::vector<victim> victims;
    if (haswildcards(last)) {
        std::string realbase;   // the qualified directory, without its last '/'
        if (!q.qualified.empty())
            realbase = q.qualified.substr(0, q.qualified.rfind('/'));
        directory d(dir);
        if (!d.isopen())
            raise(filenotfound);
        while (dirent* e = d.next()) {
            std::string path = dir + (dir.back() == '/' ? "" : "/") + e->d_name;
            struct stat st;
            if (matches(last, e->d_name) && lstat(path.c_str(), &st) == 0
                && !S_ISDIR(st.st_mode) && e->d_name[0] != '.')
                victims.push_back({path, q.qualified.empty() ? "" : realbase + "/" + e->d_name});
        }
        std::sort(victims.begin(), victims.end(),
                  [](const victim& a, const victim& b) { return a.path < b.path; });
    } else {
        struct stat st;
        if (lstat(q.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            victims.push_back({q.path, q.qualified});
    }
    if (victims.empty())
        raise(filenotfound);

    // A file held open refuses the whole delete, before anything is gone.
    for (const victim& v : victims) {
        struct stat st;
        bool exists = stat(v.path.c_str(), &st) == 0;
        std::string folded = foldcase(v.qualified);
        for (int i = 1; i <= 255; ++i)
            if (table[i] && ((!folded.empty() && table[i]->folded == folded)
                             || (exists && table[i]->id == fileid{st.st_dev, st.st_ino})))
                raise(filealreadyopen);
    }
    for (const victim& v : victims)
        if (::unlink(v.path.c_str()) != 0)
            raise(errnumfor(hostop::remove, errno), errno);
}

} // namespace lexmill
