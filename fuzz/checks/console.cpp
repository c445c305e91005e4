// The console target: a screen size, a terminal size (the same, narrower,
// lower or taller), a start cursor and a sequence of console operations,
// played on a terminal console (checked against a reference screen written
// out here and a terminal emulator, support/vt.h, that shows a view of the
// screen) and on a stream console (checked against the stream of texts of
// support/reference.h).
#include "common.h"

#include "base/failure.h"
#include "console/console.h"
#include "console/output.h"
#include "console/panel.h"
#include "console/screen.h"
#include "console/stream_console.h"
#include "console/terminal_console.h"
#include "support/reference.h"
#include "support/vt.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lexfuzz {

namespace {

using lexmill::failure;

// The step that play() adds to fake_now for a poll with advance set.
constexpr long long frame_interval = 40'000'000;
// Time stands still except for those polls, so a script plays the same way on each run. Both
// checks set it again before they build their console.
long long fake_now = 0;
long long fake_clock()
{
    return fake_now;
}

// The prefixes of the count texts: each must outlive the console, and the
// console tells them apart by where they are.
const std::string_view prefixes[] = {
    lexmill::console::panel::line_prefix,
    "",
    "#",
    "a prefix longer than the count writer keeps: ",
};

// One decoded operation; what decides which of the other fields count. The enumerator kinds is
// only the number of operations, used as the divisor in decode_script, and op_names must keep the
// same order as this list.
struct op {
    enum kind { put_text, put_line, move_to, clear_screen, cursor_row, present, put_number, put_count,
                put_count_at, put_count_run, poll, kinds } what = present;
    std::string text;
    // For move_to an empty value keeps that coordinate. put_count_at and put_count_run need both,
    // since play() and expect() dereference them unchecked.
    std::optional<int> row, col;
    bool snapshot = false;   // compare the whole model before and after (an invalid move_to)
    int number = 0;
    std::int64_t n = 0, last = 0;
    int prefix = 0;
    bool advance = false;
};

// Hands out the input from front to back. Past the end byte() gives 0 and bytes() gives a shorter
// string, so a script cut off inside an operation still decodes.
class reader {
public:
    explicit reader(std::string_view in) : in(in) {}
    bool done() const { return at >= in.size(); }
    unsigned byte() { return at < in.size() ? static_cast<unsigned char>(in[at++]) : 0; }
    std::string bytes(std::size_t n)
    {
        n = std::min(n, in.size() - std::min(at, in.size()));
        std::string s(in.substr(at, n));
        at += n;
        return s;
    }

private:
    std::string_view in;
    std::size_t at = 0;
};

struct script {
    int rows = 25, row = 1, col = 1;
    int term_rows = 25, term_cols = 80;   // the terminal's size; row: on it
    std::vector<op> ops;
};

// A row or column from one byte: anywhere on the screen or one off each
// edge, often at an edge, sometimes far off.
int place_of(unsigned b, int size)
{
    static const int far[] = {INT_MIN, -256, -255, -1, 0, 255, 256, 1000, INT_MAX};
    const int edges[] = {1, size, size - 1, 2, 0, size + 1, -1, size - 2};
    // With size 25 the remainder runs from 0 to 27, so the place runs from -1 to 26.
    if (b < 0x80)
        return int(b % unsigned(size + 3)) - 1;
    // 0x80 gives 1, 0x81 gives size and 0x85 gives size + 1, so the edges come up far more often
    // than by an even spread.
    if (b < 0xF0)
        return edges[b % 8];
    // The nine far values belong to 0xF0 to 0xF8; 0xF9 to 0xFF give size.
    return b - 0xF0 < sizeof far / sizeof far[0] ? far[b - 0xF0] : size;
}

// Gives either the count after the previous one, as a running counter would, or a count close to a
// power of ten, where the number of digits changes. For example, byte 7 picks two nines, 99, and a
// following 130 makes it 99 + 130 - 128 = 101.
std::int64_t count_of(reader& r, std::int64_t previous)
{
    unsigned b = r.byte();
    // The bound keeps previous + 1 far from overflow.
    if (b % 3 == 0 && previous < (std::int64_t(1) << 62))
        return previous + 1;
    std::int64_t base = 0;
    for (unsigned i = 0; i < (b / 3) % 19; ++i)
        base = base * 10 + 9;   // 0, 9, 99, ... up to 10^18 - 1
    return base + std::int64_t(r.byte()) - 128;
}

// Any input decodes to a script. The first two bytes set the sizes and the start row, the third
// the start column, and the rest are operations, each taking as many bytes as its kind needs.
script decode_script(std::string_view input)
{
    reader r(input);
    script s;
    unsigned b = r.byte(), rb = r.byte();
    // One byte carries two choices: the remainder gives 8 to 30 rows and the quotient the kind of
    // terminal. For example, 40 gives 8 + 17 = 25 rows and quotient 1, the narrower terminal.
    s.rows = 8 + int(b % 23);
    // The terminal: the screen's size, narrower, lower or taller.
    s.term_rows = s.rows;
    s.term_cols = lexmill::console::width;
    switch ((b / 23) % 4) {
    case 1: s.term_cols = 1 + int(rb % 80); break;
    case 2: s.term_rows = 1 + int(rb % unsigned(s.rows)); s.term_cols = 40 + int(rb % 60); break;
    case 3: s.term_rows = s.rows + 1 + int(rb % 40); s.term_cols = 80 + int(rb % 20); break;
    default: break;
    }
    // This row counts on the terminal, so with a taller one it can lie beyond s.rows.
    // check_terminal turns it into a screen row with the view offset, and check_stream cuts it to
    // s.rows.
    s.row = 1 + int(rb % unsigned(s.term_rows));
    // Column 81 is allowed: it is where the cursor stands after a full row, before the next
    // character wraps.
    s.col = 1 + int(r.byte() % 81);
    std::int64_t previous = 0;
    // The cap bounds the work of one input, since many operations take a single byte.
    while (!r.done() && s.ops.size() < 400) {
        op o;
        unsigned b = r.byte();
        o.what = op::kind(b % op::kinds);
        switch (o.what) {
        case op::put_text:
        case op::put_line:
            b = r.byte();   // mostly a few bytes, sometimes up to 99
            // Below 0xC0 the length is 0 to 5. From there on it is b % 100, so 0xC0 asks for 92
            // bytes, more than one row holds.
            o.text = r.bytes(b < 0xC0 ? b % 6 : b % 100);
            break;
        case op::move_to: {
            unsigned flags = r.byte();
            // Bit 0 gives a row, bit 1 a column, and bit 2 asks for the snapshot. With neither of
            // the first two, the move names no place at all.
            if (flags & 1)
                o.row = place_of(r.byte(), s.rows);
            if (flags & 2)
                o.col = place_of(r.byte(), lexmill::console::width);
            o.snapshot = flags & 4;
            break;
        }
        case op::put_number: {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v = v << 8 | r.byte();
            // All 32 bits are used, so negative numbers and INT_MIN turn up too.
            o.number = int(v);
            break;
        }
        case op::put_count:
            o.prefix = int(r.byte() % 4);
            o.n = previous = count_of(r, previous);
            break;
        case op::put_count_at:
        case op::put_count_run: {
            o.row = place_of(r.byte(), s.rows);
            o.col = place_of(r.byte(), lexmill::console::width);
            o.prefix = int(r.byte() % 4);
            o.n = previous = count_of(r, previous);
            if (o.what == op::put_count_run) {
                // The last count lies between n - 4 and n + 65, so some runs are empty because
                // they end before they start.
                o.last = o.n + std::int64_t(r.byte() % 70) - 4;
                // The next count can then go on from the end of this run; after an empty run it
                // goes on from n.
                previous = std::max(previous, o.last);
            }
            break;
        }
        case op::poll:
            o.advance = r.byte() & 1;
            break;
        default:
            break;
        }
        s.ops.push_back(std::move(o));
    }
    return s;
}

// A coordinate that is not given is valid. Column 81 is refused here although the cursor can come
// to stand there by writing.
bool valid(const op& o, int rows)
{
    return !(o.row && (*o.row < 1 || *o.row > rows))
        && !(o.col && (*o.col < 1 || *o.col > lexmill::console::width));
}

std::string count_text(const op& o, std::int64_t n)
{
    return std::string(prefixes[o.prefix]) + std::to_string(n);
}

std::string put_number_text(int n)
{
    // The number is widened before it is negated, because the negation of INT_MIN does not fit an
    // int. A blank takes the place of the sign for zero and above, so 5 gives " 5 ".
    std::int64_t v = n;
    return (v < 0 ? "-" : " ") + std::to_string(v < 0 ? -v : v) + " ";
}

// The console's rules for the screen, written out: placement with the wrap
// beyond column 80, the line break that scrolls rows 1..R-1 (row R stays),
// the fit rule, and which cells are known.
class reference_screen {
public:
    static constexpr int w = lexmill::console::width;

    // The screen starts with every cell unknown, since nothing has been written or cleared yet.
    reference_screen(int rows, int row, int col)
        : rows(rows), row(row), col(col), cells(std::size_t(rows) * w, ' '),
          known(std::size_t(rows) * w, 0)
    {
        // With 25 rows and a start on row 25, the cursor goes to row 24 and rows 1 to 24 scroll,
        // which makes row 24 known blanks. The column stays as it was.
        if (row == rows) {   // the terminal back end starts above the last row
            this->row = rows - 1;
            scroll();
        }
    }

    void text(std::string_view t)
    {
        // The fit rule: a text that does not fit in the rest of the row starts on a new one,
        // unless it already starts in column 1. At column 79 two cells are left, so two bytes are
        // written there and three bytes go to the next row.
        if (!t.empty() && int(t.size()) > w - (col - 1) && col > 1)
            line_break();
        for (char c : t) {
            // The wrap comes before a character, not after one, so a row filled to its end leaves
            // the cursor in column 81. This also splits texts longer than a row.
            if (col > w)
                line_break();
            std::size_t i = std::size_t(row - 1) * w + std::size_t(col - 1);
            cells[i] = static_cast<unsigned char>(c);
            known[i] = 1;
            ++col;
        }
    }
    void line_break()
    {
        // A cursor that was placed on the last row goes up to the row above it, so the break acts
        // there as it does on row R-1.
        if (row >= rows - 1) {
            row = rows - 1;
            scroll();
        } else {
            ++row;
        }
        col = 1;
    }
    void clear()
    {
        std::fill(cells.begin(), cells.end(), ' ');
        // Clearing makes every cell known, those of the last row included, which scrolling leaves
        // alone.
        std::fill(known.begin(), known.end(), 1);
        row = col = 1;
    }

    // "" when the model shows the same.
    std::string compare(const lexmill::console::screen& model) const
    {
        if (model.row() != row || model.col() != col)
            return "cursor " + std::to_string(model.row()) + "," + std::to_string(model.col())
                + ", the rules give " + std::to_string(row) + "," + std::to_string(col);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= w; ++c) {
                std::size_t i = std::size_t(r - 1) * w + std::size_t(c - 1);
                // Bytes are compared only where the cell is known; two unknown cells count as
                // equal whatever they hold.
                if (model.known(r, c) != bool(known[i])
                    || (known[i] && model.cell(r, c) != cells[i]))
                    return "cell " + std::to_string(r) + "," + std::to_string(c) + ": model "
                        + (model.known(r, c) ? show(model.row_text(r).substr(std::size_t(c - 1), 1))
                                             : std::string("unknown"))
                        + ", the rules give "
                        + (known[i] ? show({reinterpret_cast<const char*>(&cells[i]), 1}) : std::string("unknown"));
            }
        return "";
    }

    int rows, row, col;

private:
    void scroll()
    {
        // The region ends before the last row, so that row keeps its cells and their known flags.
        std::size_t region = std::size_t(rows - 1) * w;
        // Copying forward onto an overlapping range is correct here because the destination starts
        // before the source.
        std::copy(cells.begin() + w, cells.begin() + std::ptrdiff_t(region), cells.begin());
        std::copy(known.begin() + w, known.begin() + std::ptrdiff_t(region), known.begin());
        std::fill(cells.begin() + std::ptrdiff_t(region - w), cells.begin() + std::ptrdiff_t(region), ' ');
        std::fill(known.begin() + std::ptrdiff_t(region - w), known.begin() + std::ptrdiff_t(region), 1);
    }

    std::vector<std::uint8_t> cells;
    std::vector<std::uint8_t> known;
};

// Plays one operation on a console; the failure number it raised, or 0.
int play(lexmill::console::console& con, const op& o, int& row_got)
{
    // A failure becomes a number that can be held against the one from expect(). Any other
    // exception goes on up to check_console.
    try {
        switch (o.what) {
        case op::put_text: con.put_text(o.text); break;
        case op::put_line: con.put_line(o.text); break;
        case op::move_to: con.move_to(o.row, o.col); break;
        case op::clear_screen: con.clear_screen(); break;
        case op::cursor_row: row_got = con.cursor_row(); break;
        case op::present: con.present(); break;
        case op::put_number: con.put_number(o.number); break;
        case op::put_count: con.put_count(prefixes[o.prefix], o.n); break;
        case op::put_count_at: con.put_count_at(*o.row, *o.col, prefixes[o.prefix], o.n); break;
        case op::put_count_run:
            con.put_count_run(*o.row, *o.col, prefixes[o.prefix], o.n, o.last);
            break;
        case op::poll:
            // The clock moves before the poll, so this poll already sees the later time.
            if (o.advance)
                fake_now += frame_interval;
            con.poll();
            break;
        case op::kinds: break;
        }
    } catch (const failure& f) {
        return f.number;
    }
    return 0;
}

const char* const op_names[] = {"puttext", "putline", "moveto", "clearscreen", "cursorrow", "present",
                               "putnumber", "putcount", "putcountat", "putcountrun", "poll"};

std::string where(std::size_t i, const op& o)
{
    return "op " + std::to_string(i) + " (" + op_names[o.what] + "): ";
}

// What the rules expect of one operation on either back end: the failure
// number, and the row cursor_row gives. text() and line_break() are the back
// end's; set_cursor and cursor read and set the screen cursor.
template <class Ref>
int expect(Ref& ref, const op& o, int rows, int& row_want)
{
    // Works out the result on the reference alone, without looking at the console. A refused
    // operation returns before ref is touched, so the reference stays as it was.
    switch (o.what) {
    case op::put_text: ref.text(o.text); break;
    case op::put_line: ref.text(o.text); ref.line_break(); break;
    case op::move_to:
    case op::put_count_at:
    case op::put_count_run:
        // An empty run does nothing, and this is tested before the place is, so an empty run at an
        // invalid place is no failure.
        if (o.what == op::put_count_run && o.n > o.last)
            break;
        if (!valid(o, rows))
            return lexmill::illegal_function;
        // A missing coordinate is filled from the present cursor, which may be column 81 and is
        // then kept.
        ref.set_cursor(o.row.value_or(ref.cursor_row()), o.col.value_or(ref.cursor_col()));
        if (o.what == op::put_count_at)
            ref.text(count_text(o, o.n));
        if (o.what == op::put_count_run)
            for (std::int64_t n = o.n; n <= o.last; ++n) {
                // Each count starts again from the given place, because the text before it has
                // moved the cursor and may have broken the line or scrolled.
                ref.set_cursor(*o.row, *o.col);
                ref.text(count_text(o, n));
            }
        break;
    case op::clear_screen: ref.clear(); break;
    case op::cursor_row: {
        int r = ref.cursor_row();
        // In column 81 the answer is the row where the next character would go, though the cursor
        // itself does not move. With 25 rows, row 10 gives 11, and rows 24 and 25 both give 24.
        row_want = ref.cursor_col() > lexmill::console::width ? (r >= rows - 1 ? rows - 1 : r + 1) : r;
        break;
    }
    case op::put_number: ref.text(put_number_text(o.number)); break;
    case op::put_count: ref.text(count_text(o, o.n)); break;
    default: break;
    }
    return 0;
}

struct terminal_ref : reference_screen {
    using reference_screen::reference_screen;
    void set_cursor(int r, int c) { row = r; col = c; }
    int cursor_row() const { return row; }
    int cursor_col() const { return col; }
};

// The stream back end's rules: the stream of texts, and a cursor moved
// only by move_to and clear_screen.
struct stream_ref {
    lxtest::reference_stream stream;
    int row, cur_col;

    // The number of rows is not needed here; expect() gets it as an argument of its own.
    stream_ref(int, int row, int col) : row(row), cur_col(col) {}
    void text(std::string_view t) { stream.text(t); }
    void line_break() { stream.line_break(); }
    const std::string& bytes() const { return stream.bytes(); }
    void set_cursor(int r, int c) { row = r; cur_col = c; }
    int cursor_row() const { return row; }
    int cursor_col() const { return cur_col; }
    void clear() { row = cur_col = 1; }
};

// What a refused move_to must leave as it was: the cursor, the bytes of each row and one known
// flag per cell, compared member by member.
struct model_state {
    int row, col;
    std::string cells, known;
    bool operator==(const model_state&) const = default;
};

model_state state_of(lexmill::console::console& con)
{
    const lexmill::console::screen& m = con.view();
    model_state s{m.row(), m.col(), {}, {}};
    for (int r = 1; r <= m.rows(); ++r) {
        s.cells += m.row_text(r);
        for (int c = 1; c <= lexmill::console::width; ++c)
            s.known += m.known(r, c) ? '1' : '0';
    }
    return s;
}

// The view's rule: the terminal's row t shows the screen's row t + offset;
// a lower terminal shows the screen's last rows, a taller one the screen
// from the cursor's row, as far down as the terminal goes.
int view_offset(const script& s)
{
    // With 25 screen rows on 20 terminal rows the offset is 5, so terminal row 1 shows screen row
    // 6.
    if (s.term_rows < s.rows)
        return s.rows - s.term_rows;
    // With 25 screen rows on 40 terminal rows, a start on row 10 gives -9, so screen row 1 appears
    // on terminal row 10. A start on row 30 would give -29 and is held at -15, which puts the last
    // screen row on terminal row 40.
    if (s.term_rows > s.rows)
        return std::clamp(1 - s.row, s.rows - s.term_rows, 0);
    return 0;
}

std::string check_terminal(const script& s)
{
    using namespace lexmill::console;
    auto owned = std::make_unique<string_output>();
    // The console takes ownership of the output, so this pointer is good only while con lives.
    string_output* out = owned.get();
    // The start value leaves ample room above it: 400 operations add at most 16,000,000,000.
    fake_now = 1LL << 62;
    terminal_console con(s.rows, s.row, s.col, std::move(owned), nullptr, true, s.term_rows, s.term_cols);
    con.set_clock(fake_clock);
    const int offset = view_offset(s);
    if (con.view_offset() != offset)
        return "view offset " + std::to_string(con.view_offset()) + ", the rules give " + std::to_string(offset);
    // The start row is turned from a terminal row into a screen row. On a terminal of 20 rows
    // showing a screen of 25, row 20 becomes 25, the last row, and the reference scrolls at once.
    terminal_ref ref(s.rows, std::clamp(s.row + offset, 1, s.rows), s.col);
    lxtest::vt term(s.term_rows, s.term_cols);
    // How much of the output the emulator has been given. The output only grows, and feeding a
    // part of it twice would play its control sequences again.
    std::size_t fed = 0;
    bool cleared = false;

    // Feeds the new output, then checks from the outside in: the emulator understood it, the
    // cursor is in range, the terminal shows the model, and the model follows the rules. The first
    // difference found is the one reported.
    auto compare = [&](const std::string& at) -> std::string {
        term.feed(std::string_view(out->text).substr(fed));
        fed = out->text.size();
        if (!term.errors().empty())
            return at + "the terminal did not understand: " + term.errors().front();
        const screen& model = con.view();
        if (model.row() < 1 || model.row() > s.rows || model.col() < 1 || model.col() > width + 1)
            return at + "cursor off the screen: " + std::to_string(model.row()) + ","
                + std::to_string(model.col());
        if (std::string d = lxtest::compare_view(term, model, offset); !d.empty())
            return at + "terminal and model differ: " + d;
        if (std::string d = ref.compare(model); !d.empty())
            return at + "model and rules differ: " + d;
        return "";
    };

    for (std::size_t i = 0; i < s.ops.size(); ++i) {
        const op& o = s.ops[i];
        std::optional<model_state> before;
        // The snapshot has to be taken before play() runs the operation.
        if (o.snapshot)
            before = state_of(con);
        int row_got = 0, row_want = 0;
        int want = expect(ref, o, s.rows, row_want);
        int got = play(con, o, row_got);
        cleared = cleared || o.what == op::clear_screen;
        if (got != want)
            return where(i, o) + "failure " + std::to_string(got) + ", the rules give "
                + std::to_string(want);
        // Only a refused move is held to this; an accepted one may move the cursor.
        if (before && state_of(con) != *before && want)
            return where(i, o) + "a refused moveto changed the model";
        if (o.what == op::cursor_row && row_got != row_want)
            return where(i, o) + "cursorrow " + std::to_string(row_got) + ", the rules give "
                + std::to_string(row_want);
        // Terminal and model are compared only after a present and at the end, so output that lags
        // between two presents is no error.
        if (o.what == op::present)
            if (std::string d = compare(where(i, o)); !d.empty())
                return d;
    }
    // This brings out what the operations after the last present in the script have changed.
    con.present();
    if (std::string d = compare("at the end: "); !d.empty())
        return d;
    con.finish();
    term.feed(std::string_view(out->text).substr(fed));
    if (!term.errors().empty())
        return "after finish: the terminal did not understand: " + term.errors().front();
    // (A screen cleared for a report, on a terminal smaller than the
    // screen, is written as text lines at the end instead.)
    bool as_lines = cleared && (s.term_rows < s.rows || s.term_cols < width);
    if (std::string d = lxtest::compare_view(term, con.view(), offset); !d.empty() && !as_lines)
        return "after finish: terminal and model differ: " + d;
    // This is asked even when the screen was written as text lines: the cursor must be visible and
    // the scrolling region must span the whole terminal.
    if (!term.cursor_visible() || term.region_top() != 1 || term.region_bottom() != s.term_rows)
        return "after finish: the terminal was not given back (cursor, scrolling region)";
    return "";
}

std::string check_stream(const script& s)
{
    using namespace lexmill::console;
    auto owned = std::make_unique<string_output>();
    string_output* out = owned.get();
    fake_now = 1LL << 62;
    const int row = std::min(s.row, s.rows);   // the stream's screen is the model's
    stream_console con(s.rows, row, s.col, std::move(owned));
    con.set_clock(fake_clock);
    stream_ref ref(s.rows, row, s.col);
    for (std::size_t i = 0; i < s.ops.size(); ++i) {
        const op& o = s.ops[i];
        int row_got = 0, row_want = 0;
        int want = expect(ref, o, s.rows, row_want);
        int got = play(con, o, row_got);
        if (got != want)
            return "stream " + where(i, o) + "failure " + std::to_string(got)
                + ", the rules give " + std::to_string(want);
        if (o.what == op::cursor_row && row_got != row_want)
            return "stream " + where(i, o) + "cursorrow " + std::to_string(row_got)
                + ", the rules give " + std::to_string(row_want);
        // The whole output since the start is compared, not only what is new, so a wrong byte is
        // still found at any later present.
        if (o.what == op::present && out->text != ref.bytes())
            return "stream " + where(i, o) + "wrote " + show(out->text) + ", the rules give "
                + show(ref.bytes());
    }
    con.finish();
    if (out->text != ref.bytes())
        return "stream at the end: wrote " + show(out->text) + ", the rules give " + show(ref.bytes());
    return "";
}

} // namespace

std::string check_console(std::string_view input)
{
    // Both consoles play the same script, the terminal first. An empty input decodes too, to 8
    // rows, a start at 1,1 and no operations.
    script s = decode_script(input.substr(0, max_len_of(check_console)));
    try {
        if (std::string d = check_terminal(s); !d.empty())
            return "rows " + std::to_string(s.rows) + ", terminal " + std::to_string(s.term_cols) + "x"
                + std::to_string(s.term_rows) + ", start " + std::to_string(s.row) + "," + std::to_string(s.col)
                + ": " + d;
        if (std::string d = check_stream(s); !d.empty())
            return "rows " + std::to_string(s.rows) + ", start " + std::to_string(s.row) + ","
                + std::to_string(s.col) + ": " + d;
    } catch (const failure& f) {
        // play() has already turned the failures of the operations into numbers, so one that
        // arrives here came from other calls, such as building or finishing a console.
        return "failure " + std::to_string(f.number) + " escaped";
    } catch (...) {
        return what_of(std::current_exception());
    }
    return "";
}

} // namespace lexfuzz
