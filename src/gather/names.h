// File names: every name a channel opens or deletes is first completed to
// its qualified name, the absolute path with "." and ".." taken out.
//
// Host names are long and case-sensitive, have no drive and no 8.3 form;
// all punctuation is ordinary. Refused: an empty name (52); a byte below
// 0x20, ".." above the root, a last component that is blank-only or begins
// or ends with a blank, a name longer than the host allows (64); a wild
// card in the last component of a name to open (64). "KYBD:" .. "PIPE:"
// are devices without a driver (68); NUL and CON, as the whole name in any
// case, are the null device and the terminal.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace lexmill {

struct qualifiedname {
    enum kind { file, nodriver, nulldevice, terminal } what = file;
    std::string path;   // absolute; for the devices, their host path
};

enum class nameuse { open, remove };

qualifiedname qualify(std::string_view name, nameuse use);

// The name with a..z folded to A..Z, for the comparisons of names.
std::string foldcase(std::string_view name);

// Looks at the file that a name to open reaches (symlinks followed): false
// when there is none, or when the name is refused (its open will then say
// why).
bool statname(std::string_view name, struct stat& st);

} // namespace lexmill
