// Code page 437 glyphs for a UTF-8 terminal: the painter
// (console/painter.h) and the stream on a terminal show every byte by them.
#pragma once

namespace lexmill::console {

extern const char* const cp437_utf8[256];

} // namespace lexmill::console
