// The listing: the names that match filespec, written one per line (CR LF)
// into the list file "123list.txt" in the current directory.
//
// filespec is a directory part (up to the last '/') and a pattern; a
// filespec without wild cards that names a directory lists that
// directory. Only regular files are listed (symlinks followed); names that
// begin with '.' only when the pattern does; names holding CR, LF or 0x1A
// are left out, since they cannot stand on one line. Each line is the
// directory part as written, then the name, in byte order. The list file's
// own name is listed when the pattern matches it in the current directory,
// as the list file exists while the listing is made. Nothing of filespec
// ever reaches a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lexmill {

inline constexpr std::string_view listfilename = "123list.txt";

// The lines of the listing, sorted. Raises 5 when the listing command
// would be longer than 124 bytes (a filespec of 104 bytes or more).
std::vector<std::string> listnames(std::string_view filespec);

// Replaces the list file with the listing of filespec, atomically: a
// hidden temporary file in the current directory, then a rename over the
// name, so a symlink planted under it is replaced, never written through.
void writelisting(std::string_view filespec);

} // namespace lexmill
