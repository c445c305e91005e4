#include "gather/gatherer.h"

#include "console/copy.h"
#include "gather/eolscan.h"
#include "gather/errors.h"
#include "gather/signals.h"

namespace lexmill {

void openoutput(runstate& st, channels& ch)
{
    ch.open(st.outputfile, outputchannel, chanmode::output);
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
    cutter(runstate& st, linewriter& out, console::panel& pn)
        : st(st), out(out), pn(pn), linebuf(st.linebuf)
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
        if (!linebuf.empty() && linebuf != "\x1A") {
            at = out.at();
            limit = out.limit();
            take(linebuf.data(), linebuf.size());
            out.commit(at);
        }
        linebuf.clear();
        show();
    }

private:
    void cut(const char* data, std::size_t size)
    {
        const char* end = data + size;
        const char* line = data;
        at = out.at();
        limit = out.limit();
        for (const char* chunk = data; chunk < end; chunk += 64) {
            std::uint64_t mask = eolmask(chunk);   // the block has 64 bytes of room behind it
            if (end - chunk < 64)
                mask &= (std::uint64_t(1) << (end - chunk)) - 1;
            while (mask) {
                const char* eol = chunk + __builtin_ctzll(mask);
                mask &= mask - 1;
                std::size_t n = std::size_t(eol - line);
                if (!linebuf.empty()) {
                    if (n > maxtext - linebuf.size())
                        overlong(line, n);
                    linebuf.append(line, n);
                    take(linebuf.data(), linebuf.size());
                    linebuf.clear();
                } else if (n) {
                    if (n > maxtext)
                        overlong(line, n);
                    takeinblock(line, n);
                }
                line = eol + 1;
            }
        }
        out.commit(at);
        appendline(linebuf, line, std::size_t(end - line));
    }

    // A line longer than the longest text: the records before it are kept.
    [[noreturn]] void overlong(const char* p, std::size_t n)
    {
        out.commit(at);
        appendline(linebuf, p, n);
        raise(illegalfunction);   // not reached: appendline raised
    }

    // A line inside the block, which has readable bytes behind it: a short
    // one goes into the output buffer with one fixed-size copy.
    void takeinblock(const char* p, std::size_t n)
    {
        if (*p != '#') {
            if (n <= copyslack - 2 && n + 2 <= std::size_t(limit - at)) {
                copyupto32(at, p);   // the buffer has copyslack bytes behind limit
                at[n] = '\r';
                at[n + 1] = '\n';
                at += n + 2;
            } else {
                writeslow(p, n);
            }
        }
        ++count;
    }

    void take(const char* p, std::size_t n)
    {
        if (*p != '#')
            writeslow(p, n);
        ++count;
    }

    void writeslow(const char* p, std::size_t n)
    {
        out.commit(at);
        out.writeline(p, n);
        at = out.at();
        limit = out.limit();
    }

    void show()
    {
        if (count > st.linecount) {
            std::int64_t first = st.linecount + 1;
            st.linecount = count;
            pn.showlines(first, count);
        }
    }

    runstate& st;
    linewriter& out;
    console::panel& pn;
    std::string& linebuf;
    char* at = nullptr;
    char* limit = nullptr;
    std::int64_t count = 0;
};

} // namespace

void gatherdictionary(runstate& st, channels& ch, console::panel& pn, console::console& con)
{
    ch.open(st.listname, dictionarychannel, chanmode::bytes);
    cutter lines(st, ch.writer(outputchannel), pn);
    for (;;) {
        checkstop();
        con.poll();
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
