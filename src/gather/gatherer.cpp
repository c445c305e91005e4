// The gatherer (gather/gatherer.h): the output opened, and one dictionary
// cut into lines block by block, the plain lines copied straight into the
// output's buffer.
#include "gather/gatherer.h"

#include "base/failure.h"
#include "base/signals.h"
#include "files/copy.h"
#include "files/names.h"
#include "gather/chunked_gather.h"
#include "gather/eol_scan.h"

#include <cstring>
#include <sys/stat.h>

namespace lexmill {

void open_output(run_state& st, channels& ch, progress& shown)
{
    resolved_name output = resolve(st.output_file, name_use::output);
    if (output.can_wait())
        shown.bring_up_to_date();
    ch.open(output, output_channel, channel_mode::output);
}

namespace {

// Appends bytes to line_buffer, which never grows beyond the longest text.
void append_line(std::string& line_buffer, const char* p, std::size_t n)
{
    if (n > max_text - line_buffer.size()) {
        line_buffer.append(p, max_text - line_buffer.size());
        raise(illegal_function);
    }
    line_buffer.append(p, n);
}

// The lines of one dictionary, cut from its blocks as they come. Records
// are written straight into the output buffer; the count of lines is shown
// after every block (and before any failure), one text per counted line.
class cutter {
public:
    cutter(run_state& st, line_writer& out, progress& shown)
        : st(st), out(out), shown(shown), line_buffer(st.line_buffer)
    {
        line_buffer.clear();
        st.line_count = 0;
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
        if (!line_buffer.empty() && line_buffer != "\x1A")
            take(line_buffer.data(), line_buffer.size());
        line_buffer.clear();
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
    [[gnu::noinline]] static const char* take_plain(position& pos, const char* end, char* limit)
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
                mask = eol_mask(chunk);   // the block has 64 bytes of room behind it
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
            if (n > copy_slack - 2) {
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
            copy_up_to_32(at, line);   // the buffer has copy_slack bytes behind limit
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
        if (!line_buffer.empty()) {
            // The first line began in the block before: find its end.
            for (pos.chunk = data; pos.chunk < end; pos.chunk += 64) {
                pos.mask = eol_mask(pos.chunk);
                if (end - pos.chunk < 64)
                    pos.mask &= (std::uint64_t(1) << (end - pos.chunk)) - 1;
                if (pos.mask)
                    break;
            }
            if (pos.mask) {
                const char* eol = pos.chunk + __builtin_ctzll(pos.mask);
                pos.mask &= pos.mask - 1;
                std::size_t n = std::size_t(eol - data);
                if (n > max_text - line_buffer.size())
                    overlong(data, n);
                line_buffer.append(data, n);
                take(line_buffer.data(), line_buffer.size());
                line_buffer.clear();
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
        while (const char* eol = take_plain(pos, end, out.limit())) {
            count = pos.counted;
            out.commit(pos.at);
            std::size_t n = std::size_t(eol - pos.line);
            if (n > max_text)
                overlong(pos.line, n);
            take(pos.line, n);
            pos.line = eol + 1;
            pos.at = out.at();
            pos.counted = count;
        }
        count = pos.counted;
        out.commit(pos.at);
        append_line(line_buffer, pos.line, std::size_t(end - pos.line));
    }

    // A line longer than the longest text: the records before it are kept.
    [[noreturn]] void overlong(const char* p, std::size_t n)
    {
        append_line(line_buffer, p, n);
        raise(illegal_function);   // not reached: append_line raised
    }

    // A line out of line_buffer (the records before it are committed).
    void take(const char* p, std::size_t n)
    {
        if (*p != '#')
            out.write_line(p, n);
        ++count;
    }

    void show()
    {
        if (count > st.line_count) {
            std::int64_t first = st.line_count + 1;
            st.line_count = count;
            shown.show_lines(first, count);
        }
    }

    run_state& st;
    line_writer& out;
    progress& shown;
    std::string& line_buffer;
    std::int64_t count = 0;   // the lines counted in this dictionary
};

} // namespace

void gather_dictionary(run_state& st, channels& ch, progress& shown, const resolved_name& listed,
                       cutting_crew& crew)
{
    // A background write that failed while the last dictionary was cut is
    // reported now, before this one can fail in another way.
    ch.check_writes(output_channel);
    bool waits = listed.can_wait();
    if (waits)
        shown.bring_up_to_date();
    ch.open(listed, dictionary_channel, channel_mode::bytes);
    line_writer& out = ch.writer(output_channel);
    if (!waits && ch.reads_plain(dictionary_channel) && out.takes_pieces()) {
        // The output's writer has its thread before the crew has theirs:
        // where threads are few, the writer's sets where a failed write
        // shows, as in a run without a crew.
        if (crew.settings().threads > 0)
            out.start_writer();
        if (crew.ready(shown.texts_from_here() != nullptr) > 0) {
            gather_in_chunks(st, ch, shown, crew, dictionary_channel, output_channel);
            ch.close({dictionary_channel});
            return;
        }
    }
    cutter lines(st, out, shown);
    for (;;) {
        check_stop();
        if (waits)
            shown.bring_up_to_date();
        else
            shown.poll_frame();
        std::string_view block = ch.read_block(dictionary_channel);
        if (block.empty())
            break;
        lines.block(block.data(), block.size());
    }
    lines.finish();
    ch.close({dictionary_channel});
}

} // namespace lexmill
