// Names as characters on a UTF-8 terminal (console/utf8_text.h).
#include "console/utf8_text.h"

#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <wchar.h>

namespace lexmill::console {

namespace {

// Only a is folded, so b must already be lower case. The folding covers A to Z by hand and so does
// not depend on any locale.
bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

// A UTF-8 locale installed on the host, for its width table; nullptr when
// there is none.
locale_t width_locale()
{
    // The search runs once, on the first call; the handle is then kept for the life of the
    // process, so callers must not free it.
    static const locale_t loc = [] {
        for (const char* name : {"", "C.UTF-8"}) {
            locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(nullptr));
            if (!l)
                continue;
            const char* set = nl_langinfo_l(CODESET, l);
            if (set && std::strcmp(set, "UTF-8") == 0)
                return l;
            freelocale(l);
        }
        return locale_t(nullptr);
    }();
    return loc;
}

} // namespace

bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang)
{
    const char* value = nullptr;
    for (const char* v : {lc_all, lc_ctype, lang})
        if (v && *v) {
            value = v;
            break;
        }
    if (!value)
        return false;
    // language_territory.codeset@modifier; a value of the codeset alone
    // counts too.
    std::string_view name(value);
    std::size_t dot = name.find('.');
    // "en_US.UTF-8@euro" leaves "UTF-8@euro" here and "UTF-8" after the next line; without an '@',
    // find gives npos and substr keeps the whole rest.
    std::string_view set = dot == std::string_view::npos ? name : name.substr(dot + 1);
    set = set.substr(0, set.find('@'));
    return same_letters(set, "utf-8") || same_letters(set, "utf8");
}

bool utf8_locale()
{
    return utf8_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

int cells_of(char32_t c)
{
    if (c < 0x20 || c == 0x7F)
        return -1;
    if (c < 0x7F)
        return 1;
    locale_t loc = width_locale();
    if (!loc)
        return -1;
    // uselocale switches this thread only, and the previous locale must be put back before
    // returning.
    locale_t was = uselocale(loc);
    int w = wcwidth(wchar_t(c));
    uselocale(was);
    return w;
}

std::optional<std::vector<text_char>> characters_of(std::string_view text)
{
    std::vector<text_char> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // 0 marks a byte that cannot start a character: a continuation byte, 0xC0 and 0xC1
        // (overlong forms only), or 0xF5 and above (beyond U+10FFFF).
        std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return std::nullopt;
        // The mask keeps the lead byte's payload bits. For E2 82 AC, n is 3 and the mask 0x0F: c
        // goes 0x2, 0x82, 0x20AC.
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (t & 0x3F);
        }
        // Indexed by n, the smallest code point that needs n bytes: E0 80 80 decodes to 0, below
        // 0x800, and is refused as overlong.
        static const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0x80 && c < 0xA0))
            return std::nullopt;
        int w = cells_of(c);
        // One zero-width or unknown character refuses the whole text, not just itself.
        if (w < 1 || w > 2)
            return std::nullopt;
        out.push_back({c, std::uint32_t(i), std::uint8_t(n), std::uint8_t(w)});
        i += n;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC gives E2 82 AC, the reverse of the decoding in characters_of.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace lexmill::console
