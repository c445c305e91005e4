// Wild-card patterns of file names: '*' matches any run of bytes (also an
// empty one, also dots), '?' exactly one byte, ASCII letters match either
// case, every other byte only itself.
#pragma once

#include <string_view>

namespace lexmill {

bool has_wild_cards(std::string_view pattern);
bool matches(std::string_view pattern, std::string_view name);

} // namespace lexmill
