// The gather target: one dictionary gathered into an output file on a
// stream console, against the line rules of support/reference.h, with the
// stream's line counts followed as they are written; the records end in CR
// LF or, for every other input length (in threes), in LF alone (--lf).
#include "common.h"

#include "app/panel_progress.h"
#include "base/failure.h"
#include "console/output.h"
#include "console/panel.h"
#include "console/stream_console.h"
#include "files/channels.h"
#include "files/names.h"
#include "gather/gatherer.h"
#include "gather/run_state.h"
#include "support/file_bytes.h"
#include "support/reference.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace lexfuzz {

namespace {

using lexmill::failure;

// A console output that follows the "Gathering line N" texts as they are
// written, without keeping the stream: they must count 1, 2, 3, ...
class count_sink final : public lexmill::console::output {
public:
    void write(std::string_view bytes) override
    {
        pending += bytes;
        scan(false);
    }
    // The counts seen, or -1 when one was out of order; call once at the end.
    std::int64_t finish()
    {
        scan(true);
        return in_order ? next - 1 : -1;
    }

private:
    static constexpr std::string_view prefix = lexmill::console::panel::line_prefix;

    void scan(bool final)
    {
        std::size_t at = 0;
        for (;;) {
            std::size_t p = pending.find(prefix, at);
            if (p == std::string::npos) {
                at = std::max(at, pending.size() - std::min(pending.size(), prefix.size() - 1));
                break;
            }
            const char* digit = pending.data() + p + prefix.size();
            const char* end = pending.data() + pending.size();
            std::int64_t n = 0;
            while (digit < end && unsigned(*digit - '0') < 10 && n < INT64_MAX / 20)
                n = n * 10 + (*digit++ - '0');
            std::size_t e = std::size_t(digit - pending.data());
            if (e == pending.size() && !final) {
                at = p;   // the digits may go on in the next write
                break;
            }
            in_order = in_order && n == next;
            ++next;
            at = e;
        }
        pending.erase(0, at);
    }

    std::string pending;
    std::int64_t next = 1;
    bool in_order = true;
};

} // namespace

std::string check_gather(std::string_view input)
{
    using namespace lexmill::console;
    std::string dict = decode_dictionary(input.substr(0, max_len_of(check_gather)), 1152 * 1024);
    std::string dict_path = scratch::get().file("dict.txt");
    std::string out_path = scratch::get().file("out.txt");
    if (!lxtest::write_bytes(dict_path, dict))
        return "cannot write " + dict_path;
    ::unlink(out_path.c_str());
    bool lf = input.size() / 3 % 2 == 1;
    lxtest::gathering want = lxtest::reference_gather(dict, lf ? "\n" : "\r\n");

    std::string d;
    int number = 0;
    std::int64_t shown = 0;
    try {
        auto owned = std::make_unique<count_sink>();
        count_sink* out = owned.get();
        stream_console con(25, 24, 1, std::move(owned));
        lexmill::run_state st;
        panel pn(con, st.base_row);
        lexmill::panel_progress on_panel(con, pn);
        pn.draw_panel();
        lexmill::channels ch;
        st.output_file = out_path;
        st.list_name = dict_path;
        lexmill::open_output(st, ch, on_panel);
        if (lf)
            ch.writer(lexmill::output_channel).set_ending(lexmill::record_ending::lf);
        pn.show_file(1, 1, "dict.txt");
        try {
            // Cut in the main thread, in chunks of the run's size or of a
            // few hundred bytes, or in such chunks by three threads, so
            // that lines cross chunks in every way.
            static lexmill::chunked_gather alone({0, 0, 0});
            static lexmill::chunked_gather small_chunks({0, 193, 0});
            static lexmill::chunked_gather crew({3, 193, 5});
            lexmill::chunked_gather* cutters[] = {&alone, &crew, &small_chunks};
            lexmill::gather_dictionary(st, ch, on_panel, lexmill::resolve(st.list_name, lexmill::name_use::open),
                                       *cutters[input.size() % 3]);
        } catch (const failure& f) {
            number = f.number;
        }
        ch.close_all();
        con.finish();
        shown = out->finish();
        if (!number && st.line_count != want.counted)
            d = "linecount " + std::to_string(st.line_count) + ", the rules give "
                + std::to_string(want.counted);
    } catch (const failure& f) {
        d = "failure " + std::to_string(f.number) + " outside the gathering";
    } catch (...) {
        d = what_of(std::current_exception());
    }
    if (d.empty()) {
        std::optional<std::string> written = lxtest::read_bytes(out_path);
        int want_number = want.overlong ? lexmill::illegal_function : 0;
        if (number != want_number) {
            d = "dictionary " + show(dict) + ": failure " + std::to_string(number)
                + ", the rules give " + std::to_string(want_number);
        } else if (!written) {
            d = "no output file";
        } else if (*written != want.output) {
            std::size_t i = 0;
            while (i < written->size() && i < want.output.size() && (*written)[i] == want.output[i])
                ++i;
            d = "dictionary " + show(dict) + ": the output differs from byte " + std::to_string(i)
                + ": " + show(std::string_view(*written).substr(i)) + ", the rules give "
                + show(std::string_view(want.output).substr(i));
        } else if (shown != want.counted) {
            d = "dictionary " + show(dict) + ": the stream shows "
                + (shown < 0 ? std::string("line counts out of order")
                             : "line counts 1.." + std::to_string(shown))
                + ", not 1.." + std::to_string(want.counted);
        }
    }
    ::unlink(dict_path.c_str());
    ::unlink(out_path.c_str());
    return d;
}

} // namespace lexfuzz
