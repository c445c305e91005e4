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

// A listed name's file, opened for reading when the name is resolved
// (listed_names below), without waiting: with O_NONBLOCK, so that a FIFO's
// open does not wait for its writer there (channels::open waits for it).
// Its handle and what the one fstat of it said. The open of the name for
// byte access takes the handle; one that is not taken is closed with the
// name.
class held_file {
public:
    held_file() = default;
    held_file(int fd, const struct stat& st) : fd(fd), st(st) {}
    held_file(held_file&& other) noexcept;
    held_file& operator=(held_file&& other) noexcept;
    ~held_file();

    bool held() const { return fd >= 0; }
    int handle() const { return fd; }
    const struct stat& status() const { return st; }
    // The handle, the caller's from now on.
    int take();

private:
    int fd = -1;
    struct stat st {};
};

// A name resolved once, for all that is decided about it: the name rules
// applied, the qualified name made, and the file it reaches looked at, so
// that the skip rule, the wait check and the open of a listed name take
// the same answers, one look at the file apart from the open (a name of
// listed_names: the file opened already, its look the fstat of the open).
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
    // Whether the name may be a symlink, which the skip rule then follows
    // hop by hop: false when its open found its last component none.
    bool link = true;
    // The file opened (listed_names): taken by its open, which takes
    // nothing else of what was resolved.
    mutable held_file opened;

    // Whether opening or reading the file can wait for another program (a
    // FIFO waits in its open for its other end, and in its reads for its
    // writer). A name the rules refuse is never looked at.
    bool can_wait() const { return reached && !S_ISREG(type) && !S_ISDIR(type); }
};

resolved_name resolve(std::string_view name, name_use use);

// The names of a listing, resolved one after another (name_use::open),
// each opened at once for reading (held_file). They share the listing's
// directory part, so what is the same for all of them is looked up once:
// the real path of that directory, for their qualified names; a handle of
// the directory, which each name's last component is opened under; and
// the path of the current directory, when a ".." needs it. One fstat of
// the open file then gives what the skip rule, the wait check and the
// channel need (its device and inode, its kind), and an open that does
// not follow a symlink first tells whether the name is one. A name of
// another directory part is resolved under that one from then on.
//
// The directory part is thus resolved by the kernel once, at the first
// name resolved under it; the names after it are opened in that
// directory, also when it is renamed, or a symlink in its path is changed,
// while the run goes on. A name that cannot be opened so (gone, not
// readable, a directory part that is no directory), and one whose last
// component is dots, is resolved as resolve() does, name by name; so is
// every name once no handle is left for the directory's (the names are
// then opened by their whole path).
class listed_names {
public:
    listed_names() = default;
    ~listed_names();
    listed_names(const listed_names&) = delete;
    listed_names& operator=(const listed_names&) = delete;

    resolved_name resolve(std::string_view name);

private:
    // Looks up dir, the directory part of the names from now on; false
    // when it cannot be (the names are then resolved one by one).
    bool look_up(std::string_view dir);
    void forget_handle();

    std::string dir;        // the directory part as written, "" before the first
    std::string dir_real;   // its real path
    int dir_fd = -1;        // its handle; -1 for "." and without one (names opened whole)
    bool no_handle = false; // the directory's handle could not be had (no handle left)
    std::string cwd;        // the current directory's path, once a ".." asked for it
};

// The qualified name that the symlink of this qualified name holds (a
// relative target taken from the link's directory), or "" when it is no
// symlink, or its target has no qualified name. Following a name hop by
// hop tells which names it leads through, not only the file it reaches.
std::string link_target(const std::string& qualified);

} // namespace lexmill
