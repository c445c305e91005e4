// Wild-card patterns of file names: '*' matches any run of bytes (also an
// empty one, also dots), '?' exactly one byte, ASCII letters match either
// case, every other byte only itself. The listing (files/listing.h) and the
// wild-card delete (files/channels.h) match names with it.
#pragma once

#include <string_view>

namespace lexmill {

bool has_wild_cards(std::string_view pattern);
bool matches(std::string_view pattern, std::string_view name);

} // namespace lexmill
