// File names: every name a channel opens or deletes first goes through the
// name rules. A name that passes is handed to the kernel as it is written,
// so a ".." is resolved by the kernel, after whatever symlink stands before
// it: no component is ever taken out as text. For the comparisons of names
// (the already-open check, the skip rule) a name also has its qualified
// name: the real path of its directory (symlinks resolved) and its last
// component as written; next to that, the file a name reaches is known by
// its device and inode.
//
// Host names are long and case-sensitive, have no drive and no 8.3 form;
// all punctuation is ordinary. Refused: an empty name (52); a byte below
// 0x20, a ".." that climbs above the root as the name is written, a last
// component that is blank-only or begins or ends with a blank, a component
// longer than 255 bytes, a name or qualified name longer than PATH_MAX
// allows (64; for a relative name in a current directory whose own path
// is that long, its cause says so); a wild card in the last component of
// a name to open (64).
//
// Devices exist only in the output name the user typed: "KYBD:" .. "PIPE:"
// are devices without a driver (68); NUL and CON, as the whole name in any
// case, are the null device and the terminal; "-" is standard output, the
// file the shell gave the run ("./-" is a file). Every other name, and
// every name read from the list file, is the file of that name.
#pragma once

#include "base/failure.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace lexmill {

// The longest component of a name: NAME_MAX of the usual file systems.
inline constexpr std::size_t component_max = 255;

struct file_id {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const file_id&) const = default;
};

struct qualified_name {
    enum kind { file, no_driver, null_device, terminal, standard_output } what = file;
    std::string path;        // what the kernel is given: the name as written, or a device's host path
    std::string qualified;   // absolute; empty when the name's directory cannot be resolved (or for "-")
};

// The output name that is standard output, and how its failures name it.
inline constexpr std::string_view standard_output_name = "-";
inline constexpr std::string_view standard_output_shown = "standard output";

enum class name_use {
    open,     // a file to open: the list file, a listed name
    output,   // the output name as typed: the devices too
};

qualified_name qualify(std::string_view name, name_use use);

// A name's directory as written ("." when it has none) and its last
// component, trailing slashes aside. A name of slashes only is "/" and "".
struct name_parts {
    std::string_view dir;
    std::string_view last;
};
name_parts split_name(std::string_view name);

// A name in a directory: dir, a '/' unless dir ends with one, and name.
std::string join_name(std::string_view dir, std::string_view name);

// The real path of the current directory; 68 when it cannot be read, 64
// when the C library cannot give a path that long (beyond PATH_MAX).
std::string current_dir();

// The name with a..z folded to A..Z, for the comparisons of names.
std::string fold_case(std::string_view name);
char fold_case(char c);

// A name resolved once, for all that is decided about it: the name rules
// applied, the qualified name made, and the file it reaches looked at, so
// that the skip rule, the wait check and the open of a listed name take
// the same answers, one look at the file apart from the open.
struct resolved_name {
    std::string name;                  // as written; "standard output" for "-"
    qualified_name::kind what = qualified_name::file;
    std::string path;                  // what the kernel is given
    std::string qualified;             // absolute; "" when the directory cannot be resolved
    std::optional<failure> refused;    // what the rules say of it; its open raises this
    bool reached = false;              // whether the name reaches a file (symlinks followed;
                                       //   standard output's file, when it is open)
    file_id id;                        // that file
    mode_t type = 0;                   // and its kind (st_mode)

    // Whether opening or reading the file can wait for another program (a
    // FIFO waits in its open for its other end, and in its reads for its
    // writer). A name the rules refuse is never looked at.
    bool can_wait() const { return reached && !S_ISREG(type) && !S_ISDIR(type); }
};

resolved_name resolve(std::string_view name, name_use use);

// The qualified name that the symlink of this qualified name holds (a
// relative target taken from the link's directory), or "" when it is no
// symlink, or its target has no qualified name. Following a name hop by
// hop tells which names it leads through, not only the file it reaches.
std::string link_target(const std::string& qualified);

} // namespace lexmill
