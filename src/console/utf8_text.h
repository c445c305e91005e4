// Names as the user sees them on a terminal whose locale is UTF-8: whether
// the locale is one, and a name's characters, each with the cells it takes
// (one, or two for a wide one). The panel (console/panel.h) shortens a
// name by its cells, the screen model (console/screen.h) places it by
// them, and the painter (console/painter.h) writes each character as its
// UTF-8 bytes. Everywhere else a byte is one cell, shown as its code page
// 437 glyph (console/cp437.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexmill::console {

// Whether the locale of the environment is UTF-8: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty names the UTF-8 (or utf8)
// codeset, in any letter case ("en_US.UTF-8", "C.utf8", "UTF-8").
bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang);
// The same for this process's environment.
bool utf8_locale();

struct text_char {
    char32_t code;
    std::uint32_t at;      // the offset of its first byte in the text
    std::uint8_t bytes;    // 1 to 4
    std::uint8_t cells;    // 1, or 2 for a wide character
};

// The characters of a text that can be shown as characters: well-formed
// UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF), no
// control character (C0, DEL, C1), and each character one or two cells
// wide. A zero-width character (a combining mark, a joiner, a variation
// selector) or one whose width the host does not know makes the whole
// text one that is shown by the glyphs of its bytes: nullopt.
std::optional<std::vector<text_char>> characters_of(std::string_view text);

// How many cells a character takes on a UTF-8 terminal: 1 or 2; 0 for a
// zero-width one; -1 for one that is not printable or not known. The
// widths are the C library's, in the environment's locale when that is
// UTF-8 and installed, else in C.UTF-8, looked up in this thread alone
// (the process's own locale is never changed); with neither, every
// character from U+0080 on is -1.
int cells_of(char32_t c);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

} // namespace lexmill::console
