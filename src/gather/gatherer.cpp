#include "gather/gatherer.h"

#include "files/copy.h"
#include "gather/eol_scan.h"
#include "base/failure.h"
#include "files/names.h"
#include "base/signals.h"

#include <cstring>
#include <sys/stat.h>

namespace lexmill {

void openoutput(runstate& st, channels& ch, progress& shown)
{
    if (canwait(st.outputfile, nameuse::output))
        shown.bring_up_to_date();
    ch.open(st.outputfile, outputchannel, chanmode::output);
}

bool canwait(std::string_view name, nameuse use)
{
    struct stat s;
    return statname(name, s, use) && !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode);
}

namespace {

// Appends bytes to linebuf, which never grows beyond the longest text.
void appendline(std::string& linebuf, const char* p, std::size_t n)
{
    if (n > maxtext - linebuf.size()) {
        linebuf.append(p, maxtext - linebuf.size());
        raise(illegalfunction);
    }
    linebuf.append(p, n);
}

// The lines of one dictionary, cut from its blocks as they come. Records
// are written straight into the output buffer; the count of lines is shown
// after every block (and before any failure), one text per counted line.
class cutter {
public:
    cutter(runstate& st, linewriter& out, progress& shown)
        : st(st), out(out), shown(shown), linebuf(st.linebuf)
    {
        linebuf.clear();
        st.linecount = 0;
    }

    void block(const char* data, std::size_t size)
    {
        try {
            cut(data, size);
        } catch (...) {
            show();
            throw;
        }
        show();
    }

    // The last line, when the dictionary does not end with a line end,
    // unless it is a lone DOS end-of-file mark.
    void finish()
    {
        if (!linebuf.empty() && linebuf != "\x1A")
            take(linebuf.data(), linebuf.size());
        linebuf.clear();
        show();
    }

private:
    // Where the cutting of a block stands: the start of the next line, the
    // 64-byte chunk being looked at with the line ends still to take in it,
    // where the next record goes, and the lines counted.
    struct position {
        const char* line;
        const char* chunk;
        std::uint64_t mask;
        char* at;
        std::int64_t counted;
    };

    // Takes lines as long as they are plain: empty ones are passed over,
    // comments counted, short ones copied straight into the output buffer.
    // Returns the end of the first line it leaves to the caller (a long
    // one, or one that does not fit the buffer), or nullptr at the end of
    // the block. Makes no call, so all of its state stays in registers.
    [[gnu::noinline]] static const char* takeplain(position& pos, const char* end, char* limit)
    {
        const char* line = pos.line;
        const char* chunk = pos.chunk;
        std::uint64_t mask = pos.mask;
        char* at = pos.at;
        std::int64_t counted = pos.counted;
        const char* stop = nullptr;
        for (;;) {
            while (!mask) {
                chunk += 64;
                if (chunk >= end)
                    goto done;
                mask = eolmask(chunk);   // the block has 64 bytes of room behind it
                if (end - chunk < 64)
                    mask &= (std::uint64_t(1) << (end - chunk)) - 1;
            }
            const char* eol = chunk + __builtin_ctzll(mask);
            mask &= mask - 1;
            std::size_t n = std::size_t(eol - line);
            if (n == 0) {
                line = eol + 1;
                continue;
            }
            if (n > copyslack - 2) {
                stop = eol;
                break;
            }
            if (*line == '#') {
                ++counted;
                line = eol + 1;
                continue;
            }
            if (n + 2 > std::size_t(limit - at)) {
                stop = eol;
                break;
            }
            copyupto32(at, line);   // the buffer has copyslack bytes behind limit
            std::memcpy(at + n, "\r\n", 2);
            at += n + 2;
            ++counted;
            line = eol + 1;
        }
    done:
        pos = {line, chunk, mask, at, counted};
        return stop;
    }

    void cut(const char* data, std::size_t size)
    {
        const char* end = data + size;
        position pos{data, data - 64, 0, out.at(), count};
        if (!linebuf.empty()) {
            // The first line began in the block before: find its end.
            for (pos.chunk = data; pos.chunk < end; pos.chunk += 64) {
                pos.mask = eolmask(pos.chunk);
                if (end - pos.chunk < 64)
                    pos.mask &= (std::uint64_t(1) << (end - pos.chunk)) - 1;
                if (pos.mask)
                    break;
            }
            if (pos.mask) {
                const char* eol = pos.chunk + __builtin_ctzll(pos.mask);
                pos.mask &= pos.mask - 1;
                std::size_t n = std::size_t(eol - data);
                if (n > maxtext - linebuf.size())
                    overlong(data, n);
                linebuf.append(data, n);
                take(linebuf.data(), linebuf.size());
                linebuf.clear();
                pos.line = eol + 1;
                pos.at = out.at();
                pos.counted = count;
            } else {
                pos.chunk = end;   // no line end in the block: all of it is carried
            }
        }
        // Before anything that can raise, count is brought up to date and
        // the records are committed, so that a failure keeps every line
        // before it.
        while (const char* eol = takeplain(pos, end, out.limit())) {
            count = pos.counted;
            out.commit(pos.at);
            std::size_t n = std::size_t(eol - pos.line);
            if (n > maxtext)
                overlong(pos.line, n);
            take(pos.line, n);
            pos.line = eol + 1;
            pos.at = out.at();
            pos.counted = count;
        }
        count = pos.counted;
        out.commit(pos.at);
        appendline(linebuf, pos.line, std::size_t(end - pos.line));
    }

    // A line longer than the longest text: the records before it are kept.
    [[noreturn]] void overlong(const char* p, std::size_t n)
    {
        appendline(linebuf, p, n);
        raise(illegalfunction);   // not reached: appendline raised
    }

    // A line out of linebuf (the records before it are committed).
    void take(const char* p, std::size_t n)
    {
        if (*p != '#')
            out.writeline(p, n);
        ++count;
    }

    void show()
    {
        if (count > st.linecount) {
            std::int64_t first = st.linecount + 1;
            st.linecount = count;
            shown.show_lines(first, count);
        }
    }

    runstate& st;
    linewriter& out;
    progress& shown;
    std::string& linebuf;
    std::int64_t count = 0;   // the lines counted in this dictionary
};

} // namespace

void gatherdictionary(runstate& st, channels& ch, progress& shown)
{
    // A background write that failed while the last dictionary was cut is
    // reported now, before this one can fail in another way.
    ch.checkwrites(outputchannel);
    bool waits = canwait(st.listname);
    if (waits)
        shown.bring_up_to_date();
    ch.open(st.listname, dictionarychannel, chanmode::bytes);
    cutter lines(st, ch.writer(outputchannel), shown);
    for (;;) {
        checkstop();
        if (waits)
            shown.bring_up_to_date();
        else
            shown.poll_frame();
        std::string_view block = ch.readblock(dictionarychannel);
        if (block.empty())
            break;
        st.bytebuf = block.back();
        lines.block(block.data(), block.size());
    }
    lines.finish();
    st.bytechar.assign(1, st.bytebuf);
    ch.close({dictionarychannel});
}

} // namespace lexmill
