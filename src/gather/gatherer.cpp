#include "gather/gatherer.h"

#include "gather/eolscan.h"
#include "gather/errors.h"
#include "gather/signals.h"

namespace lexmill {

void openoutput(runstate& st, channels& ch)
{
    ch.open(st.outputfile, outputchannel, chanmode::output);
}

namespace {

// Counts, shows and (unless it is a comment) writes one non-empty line.
inline void takeline(runstate& st, linewriter& out, console::panel& pn, const char* p,
                     std::size_t n)
{
    if (*p != '#')
        out.writeline(p, n);
    ++st.linecount;
    pn.showline(st.linecount);
}

// Appends bytes to linebuf, which never grows beyond the longest text.
void appendline(std::string& linebuf, const char* p, std::size_t n)
{
    if (n > maxtext - linebuf.size()) {
        linebuf.append(p, maxtext - linebuf.size());
        raise(illegalfunction);
    }
    linebuf.append(p, n);
}

} // namespace

void gatherdictionary(runstate& st, channels& ch, console::panel& pn, console::console& con)
{
    ch.open(st.listname, dictionarychannel, chanmode::bytes);
    st.linecount = 0;
    st.linebuf.clear();
    linewriter& out = ch.writer(outputchannel);
    std::string& linebuf = st.linebuf;

    for (;;) {
        checkstop();
        con.poll();
        std::string_view block = ch.readblock(dictionarychannel);
        if (block.empty())
            break;
        const char* p = block.data();
        const char* end = p + block.size();
        st.bytebuf = end[-1];
        for (;;) {
            const char* eol = findeol(p, end);
            if (eol == end) {
                appendline(linebuf, p, std::size_t(end - p));
                break;
            }
            std::size_t n = std::size_t(eol - p);
            if (linebuf.empty()) {
                if (n > maxtext)
                    appendline(linebuf, p, n);   // raises
                if (n)
                    takeline(st, out, pn, p, n);
            } else {
                appendline(linebuf, p, n);
                takeline(st, out, pn, linebuf.data(), linebuf.size());
                linebuf.clear();
            }
            p = eol + 1;
        }
    }
    // The last line, when the dictionary does not end with a line end.
    if (!linebuf.empty() && linebuf != "\x1A")
        takeline(st, out, pn, linebuf.data(), linebuf.size());
    linebuf.clear();
    st.bytechar.assign(1, st.bytebuf);
    ch.close({dictionarychannel});
}

} // namespace lexmill
