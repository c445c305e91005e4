// The terminal emulator and the code page 437 decoding (support/vt.h).
#include "support/vt.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <locale.h>
#include <map>
#include <wchar.h>

namespace lxtest {

namespace {

// Code page 437, byte -> code point. 0x00 is shown as a blank.
constexpr char32_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Inverts cp437 once, on the first call, and hands out the same map ever after. Where two bytes
// share a code point, the higher byte wins, because the loop runs upwards.
const std::map<char32_t, std::uint8_t>& reverse()
{
    static const std::map<char32_t, std::uint8_t> table = [] {
        std::map<char32_t, std::uint8_t> t;
        for (int b = 0; b < 256; ++b)
            t[cp437[b]] = std::uint8_t(b);   // the blank ends up as 0x20, not 0x00
        return t;
    }();
    return table;
}

// The length of a UTF-8 sequence from its first byte; 0 if it cannot start one.
std::size_t utf8_length(unsigned char c)
{
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out: they could only start a two-byte form of a code point below
    // 0x80, which UTF-8 forbids.
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    // Lead bytes above 0xF4 would encode values past U+10FFFF.
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// Decodes one complete sequence; false when it is malformed.
bool decode(std::string_view s, char32_t& cp)
{
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The first byte is read before the size is checked, so s must not be empty; both callers pass
    // at least one byte.
    std::size_t n = utf8_length(b(0));
    if (n == 0 || s.size() != n)
        return false;
    if (n == 1) {
        cp = b(0);
        return true;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. For E2 96 88 the value grows 0x2, 0x96, 0x2588.
    cp = b(0) & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // The smallest code point that needs n bytes. It rejects overlong forms: E0 80 80 passes the
    // loop with the value 0, which is below 0x800. The last test also refuses surrogates.
    static const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    return cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// Appends the shortest UTF-8 form of cp. Nothing is validated here, so a surrogate or a value past
// U+10FFFF has to be kept out by the caller.
void encode(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Makes bytes readable in an error message: ESC becomes \x1B. A backslash in the input is not
// doubled, so the result is for reading, not for decoding back.
std::string printable(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

} // namespace

std::optional<std::uint8_t> cp437_of(char32_t cp)
{
    auto it = reverse().find(cp);
    if (it == reverse().end())
        return std::nullopt;
    return it->second;
}

char32_t unicode_of(std::uint8_t b)
{
    return cp437[b];
}

std::string to_cp437(std::string_view utf8, bool* ok)
{
    if (ok)
        *ok = true;
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t n = utf8_length(static_cast<unsigned char>(utf8[i]));
        char32_t cp = 0;
        std::optional<std::uint8_t> b;
        // The length test comes before the decoding, so a sequence cut off by the end of the text
        // takes the '?' path below.
        if (n > 0 && i + n <= utf8.size() && decode(utf8.substr(i, n), cp))
            b = cp437_of(cp);
        if (!b) {
            out += '?';
            if (ok)
                *ok = false;
            // Steps over the whole announced sequence, or a single byte when it cannot start one,
            // so the loop always advances. With E2 96 as the last two bytes, n is 3 but i moves by
            // 2, giving one '?'.
            i += n == 0 ? 1 : std::min(n, utf8.size() - i);
            continue;
        }
        out += char(*b);
        i += n;
    }
    return out;
}

// The way back through to_cp437 is exact except for byte 0x00, which becomes a blank here and
// would return as 0x20.
std::string to_utf8(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes)
        encode(out, cp437[c]);
    return out;
}

int wcwidth_utf8(char32_t cp)
{
    // Created on the first call and kept for the life of the process. A failed creation is
    // remembered too, so each later call returns -1 as well.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (!loc)
        return -1;
    // wcwidth answers by the current locale. uselocale switches the calling thread alone, and the
    // old locale is put back before returning so that other code in the test is unaffected.
    locale_t was = uselocale(loc);
    int w = wcwidth(wchar_t(cp));
    uselocale(was);
    return w;
}

// The scrolling region starts as the whole screen; bottom has no default in the class and must be
// set here.
vt::vt(int rows, int cols)
    : n_rows(rows), n_cols(cols), cells(std::size_t(rows) * std::size_t(cols), untouched), bottom(rows)
{
}

std::string vt::row_text(int row, char shown) const
{
    std::string out;
    for (int c = 1; c <= n_cols; ++c) {
        int v = cell(row, c);
        // A cell holds untouched (-1), wide_tail (-2), a byte 0 to 0xFF, or character_cell, which
        // is 0x100 and up. Each gives exactly one char, so column c is at index c - 1 of the
        // result.
        out += v == untouched ? shown : v == wide_tail || v > 0xFF ? '?' : char(v);
    }
    return out;
}

std::string vt::row_utf8(int row) const
{
    std::string out;
    for (int c = 1; c <= n_cols; ++c) {
        int v = cell(row, c);
        if (v == wide_tail)
            continue;
        // Subtracting 0x100 undoes character_cell. Since a wide glyph's second cell is skipped and
        // glyphs differ in byte length, positions in this string do not match columns.
        encode(out, v == untouched ? U' ' : v > 0xFF ? char32_t(v - 0x100) : cp437[v]);
    }
    // For a row of blanks find_last_not_of returns npos, and adding 1 wraps it to 0, so the result
    // is empty.
    return out.substr(0, out.find_last_not_of(' ') + 1);
}

// Replaces the whole row without moving the cursor; bytes beyond the last column are ignored.
void vt::set_row(int row, std::string_view bytes)
{
    for (int c = 1; c <= n_cols; ++c)
        cells[index(row, c)] = std::size_t(c - 1) < bytes.size() ? static_cast<unsigned char>(bytes[std::size_t(c - 1)]) : ' ';
}

// Moves the region's rows up by one, dropping the top one; rows outside the region stay. With
// region 1..24 and 80 columns, cells 80..1919 move to 0..1839, and 1840..1919 become blanks, not
// untouched.
void vt::scroll_up()
{
    auto first = cells.begin() + std::ptrdiff_t(index(top, 1));
    auto last = cells.begin() + std::ptrdiff_t(index(bottom, 1)) + n_cols;
    std::move(first + n_cols, last, first);
    std::fill(last - n_cols, last, ' ');
}

// Scrolls only on the region's bottom row. Below the region the cursor moves down without
// scrolling, and on the screen's last row there it stays. The column is left alone, so glyph()
// sets it to 1 itself when it wraps.
void vt::linefeed()
{
    pending = false;
    if (cur_row == bottom)
        scroll_up();
    else if (cur_row < n_rows)
        ++cur_row;
}

void vt::put_cell(int row, int col, int value)
{
    // Either half of a wide glyph written over blanks the other.
    int& at = cells[index(row, col)];
    // Both tests look at the old contents, so they must run before the cell is overwritten.
    if (at == wide_tail && col > 1)
        cells[index(row, col - 1)] = ' ';
    else if (col < n_cols && cells[index(row, col + 1)] == wide_tail)
        cells[index(row, col + 1)] = ' ';
    at = value;
}

void vt::glyph(int value, int n)
{
    // The wrap put off by the glyph in the last column happens now. linefeed() also clears
    // pending.
    if (pending) {
        cur_col = 1;
        linefeed();
    }
    if (n == 2 && cur_col == n_cols) {
        put_cell(cur_row, cur_col, ' ');
        cur_col = 1;
        linefeed();
    }
    // The first half must be written before the tail. Over an old wide glyph, this call blanks the
    // old tail; in the other order the new tail would be taken for an old one's and blanked.
    put_cell(cur_row, cur_col, value);
    if (n == 2)
        put_cell(cur_row, cur_col + 1, wide_tail);
    // On 80 columns, a narrow glyph at 80 or a wide one at 79 ends at 80: the cursor stays at 80
    // with the wrap pending. A wide glyph at 78 ends at 79 and the cursor simply moves to 80.
    int last = cur_col + n - 1;
    if (last == n_cols) {
        cur_col = n_cols;
        pending = true;
    } else {
        cur_col = last + 1;
    }
}

void vt::control(std::string_view seq)
{
    // seq is ESC [ params final
    std::string_view body = seq.substr(2, seq.size() - 3);
    char final = seq.back();
    // Splits the parameters at semicolons, with -1 for a missing number: "5;" gives 5 and -1, and
    // an empty text gives a single -1. Any other character makes it fail.
    auto numbers = [&](std::string_view s, std::vector<int>& into) {
        into.clear();
        int v = -1;
        for (char c : s) {
            if (c == ';') {
                into.push_back(v);
                v = -1;
            } else if (c >= '0' && c <= '9') {
                v = (v < 0 ? 0 : v * 10) + (c - '0');
            } else {
                return false;
            }
        }
        into.push_back(v);
        return true;
    };
    std::vector<int> p;
    if (!body.empty() && body[0] == '?') {
        if (body == "?25" && final == 'l') { visible = false; return; }
        if (body == "?25" && final == 'h') { visible = true; return; }
    } else if (numbers(body, p)) {
        // A missing or zero parameter counts as 1, so ESC [ H goes home and ESC [ 12 H goes to row
        // 12, column 1.
        auto arg = [&](std::size_t i) { return i < p.size() && p[i] > 0 ? p[i] : 1; };
        if (final == 'H' && p.size() <= 2) {
            cur_row = std::clamp(arg(0), 1, n_rows);
            cur_col = std::clamp(arg(1), 1, n_cols);
            pending = false;
            return;
        }
        if (final == 'J' && body == "2") {
            std::fill(cells.begin(), cells.end(), ' ');
            return;
        }
        if (final == 'J' && body.empty()) {
            // The erase runs to the end of the screen, past the bottom of the scrolling region.
            std::fill(cells.begin() + std::ptrdiff_t(index(cur_row, cur_col)), cells.end(), ' ');
            return;
        }
        if (final == 'K' && body.empty()) {
            std::fill(cells.begin() + std::ptrdiff_t(index(cur_row, cur_col)),
                      cells.begin() + std::ptrdiff_t(index(cur_row, n_cols)) + 1, ' ');
            return;
        }
        if (final == 'r' && body.empty()) {
            top = 1;
            bottom = n_rows;
            cur_row = cur_col = 1;
            pending = false;
            return;
        }
        // A region needs at least two rows inside the screen. A missing bound is -1 here and fails
        // the test, so such a sequence is reported below and the old region stays.
        if (final == 'r' && p.size() == 2 && p[0] >= 1 && p[1] > p[0] && p[1] <= n_rows) {
            top = p[0];
            bottom = p[1];
            cur_row = cur_col = 1;
            pending = false;
            return;
        }
    }
    // Reached by whatever did not return above, including private sequences other than ?25 and
    // known finals with unsupported parameters.
    problems.push_back("unknown sequence ESC " + printable(seq.substr(1)));
}

// Takes one byte at a time and keeps an unfinished sequence in partial, so a sequence may be split
// between calls. The first byte of partial tells an escape sequence from a UTF-8 glyph.
void vt::feed(std::string_view bytes)
{
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!partial.empty() && partial[0] == '\x1b') {
            partial += ch;
            if (partial.size() == 2) {
                if (c == '7' || c == '8') {
                    // Save, restore the cursor (its pending wrap with it).
                    if (c == '7')
                        saved = {cur_row, cur_col, pending};
                    else
                        std::tie(cur_row, cur_col, pending) = saved;
                    partial.clear();
                } else if (c != '[') {
                    problems.push_back("ESC not followed by [: " + printable(partial));
                    partial.clear();
                }
            } else if (c >= 0x40 && c <= 0x7E) {
                // The sequence has at least three bytes here, as control() requires. It gets a
                // view into partial, so partial is cleared only afterwards.
                control(partial);
                partial.clear();
            } else if (!((c >= '0' && c <= '9') || c == ';' || c == '?') || partial.size() > 16) {
                // The length cap ends a sequence that never reaches its final byte.
                problems.push_back("malformed sequence: " + printable(partial));
                partial.clear();
            }
            continue;
        }
        if (!partial.empty()) {
            partial += ch;
            std::size_t need = utf8_length(static_cast<unsigned char>(partial[0]));
            // The byte that breaks a glyph is dropped with it and not read again: C3 followed by
            // 'A' gives one error and no glyph.
            if ((c & 0xC0) != 0x80) {
                problems.push_back("broken UTF-8: " + printable(partial));
                partial.clear();
                continue;
            }
            if (partial.size() < need)
                continue;
            char32_t cp = 0;
            // All bytes are there and well placed, but the value can still be overlong or a
            // surrogate.
            if (!decode(partial, cp)) {
                problems.push_back("malformed UTF-8: " + printable(partial));
            } else if (auto b = cp437_of(cp)) {
                // A glyph with a code page 437 byte takes one cell; the C library's width is asked
                // only for the others.
                glyph(*b);
            } else if (int w = wcwidth_utf8(cp); w == 1 || w == 2) {
                glyph(character_cell(cp), w);
            } else {
                problems.push_back("a glyph of no width or not printable: " + printable(partial));
            }
            partial.clear();
            continue;
        }
        if (c == 0x1b) {
            partial = ch;
        } else if (c == '\n') {
            linefeed();
        } else if (c == '\r') {
            cur_col = 1;
            // Dropping the pending wrap makes the next glyph overwrite this row from column 1
            // instead of going to the next.
            pending = false;
        } else if (c >= 0x20 && c < 0x7F) {
            // For 0x20 to 0x7E the code page byte and the ASCII code are the same, so no lookup is
            // needed.
            glyph(c);
        } else if (utf8_length(c) > 1) {
            partial = ch;
        } else {
            // Gets the other control bytes, 0x7F and bytes that cannot start a UTF-8 sequence.
            problems.push_back("unexpected byte " + printable(std::string_view(&ch, 1)));
        }
    }
}

namespace {

// What a cell of the model shows, as the vt holds it.
int shown_cell(const lexmill::console::screen& model, int r, int c)
{
    char32_t ch = model.character(r, c);
    if (ch == lexmill::console::screen::wide_tail)
        return vt::wide_tail;
    if (ch) {
        // feed() stores a glyph by its code page byte whenever it has one, so the model's
        // character must be reduced the same way or equal glyphs would differ.
        auto b = cp437_of(ch);
        return b ? *b : vt::character_cell(ch);
    }
    return model.cell(r, c) == 0 ? 0x20 : model.cell(r, c);
}

std::string compare(const vt& term, const lexmill::console::screen& model, int offset)
{
    std::string out;
    int shown = 0;
    const int cols = std::min(term.cols(), lexmill::console::width);
    for (int t = 1; t <= term.rows(); ++t) {
        int r = t + offset;
        if (r < 1 || r > model.rows())
            continue;
        for (int c = 1; c <= cols; ++c) {
            // Cells whose contents the model does not know may show anything on the terminal.
            if (!model.known(r, c))
                continue;
            int want = shown_cell(model, r, c);
            // The test of c against the console's width comes first, so the model is not asked for
            // a column beyond its last.
            if (c == cols && c < lexmill::console::width && model.character(r, c + 1) == lexmill::console::screen::wide_tail)
                want = ' ';   // no room for both halves
            int got = term.cell(t, c);
            if (got == want)
                continue;
            // Every difference is counted but only the first eight are spelled out: eleven give
            // eight lines and "3 more cells differ".
            if (shown++ < 8) {
                char buf[128];
                if (got == vt::untouched)
                    std::snprintf(buf, sizeof buf, "cell %d,%d: terminal untouched, model 0x%02X\n", r, c, want);
                else
                    std::snprintf(buf, sizeof buf, "cell %d,%d: terminal 0x%02X, model 0x%02X\n", r, c, got, want);
                out += buf;
            }
        }
    }
    if (shown > 8)
        out += std::to_string(shown - 8) + " more cells differ\n";
    // With offset 5, the model's row 12 is the terminal's row 7. A cursor outside the view is not
    // compared; the message gives each side's own coordinates.
    int want_row = model.row() - offset, want_col = std::min(model.col(), cols);
    if (want_row >= 1 && want_row <= term.rows() && (term.row() != want_row || term.col() != want_col)) {
        out += "cursor: terminal " + std::to_string(term.row()) + "," + std::to_string(term.col())
            + ", model " + std::to_string(model.row()) + "," + std::to_string(model.col()) + "\n";
    }
    return out;
}

} // namespace

std::string compare_screen(const vt& term, const lexmill::console::screen& model)
{
    // Checked first because compare() passes over terminal rows the model lacks, and would not
    // notice a different height.
    if (term.rows() != model.rows())
        return "rows differ: terminal " + std::to_string(term.rows()) + ", model " + std::to_string(model.rows());
    return compare(term, model, 0);
}

std::string compare_view(const vt& term, const lexmill::console::screen& model, int offset)
{
    return compare(term, model, offset);
}

} // namespace lxtest
