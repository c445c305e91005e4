// The listing: the names that match filespec, written one per line (CR LF)
// into the list file "123list.txt" in the current directory.
//
// filespec is a directory part (up to the last '/') and a pattern; a
// filespec without wild cards that names a directory lists that
// directory. Only regular files are listed (symlinks followed); names that
// begin with '.' only when the pattern does. Each line is the directory
// part as written, then the name, in byte order; a name holding CR, LF or
// 0x1A (in its directory part too) cannot stand on one line and stops the
// run with error 64 before anything is written. The list file's
// own name is listed when the pattern matches it in the current directory,
// as the list file exists while the listing is made. Nothing of filespec
// ever reaches a shell.
//
// Each run reads back the listing it wrote itself, through the handle it
// wrote it with, so runs in one directory never read each other's; the
// name "123list.txt" shows the listing of the run that came last.
#pragma once

#include "files/names.h"

#include <string>
#include <string_view>
#include <vector>

namespace lexmill {

inline constexpr std::string_view list_file_name = "123list.txt";

// The lines of the listing, sorted. Raises 68 when the current directory
// (where the list file lives) cannot be read; 64 for a filespec with a
// component over 255 bytes or longer than PATH_MAX allows, and for a
// listed name holding CR, LF or 0x1A (the first in byte order); 76 when the
// directory to list is missing or not a directory (75 when it cannot be
// read).
std::vector<std::string> list_names(std::string_view filespec);

// The list file of this run.
class list_file {
public:
    list_file() = default;
    ~list_file();
    list_file(const list_file&) = delete;
    list_file& operator=(const list_file&) = delete;

    // Writes the listing into a hidden temporary file in the current
    // directory and renames it over the name, so a symlink planted under
    // it is replaced, never written through. The file stays open.
    void write(const std::vector<std::string>& names);

    // The open handle of the listing (read it with pread: it has no
    // position of its own that a reader may rely on).
    int handle() const { return fd; }

    // Deletes "123list.txt" if the name still holds this run's listing;
    // leaves it, without a failure, when it is gone or holds another's.
    void remove();

private:
    int fd = -1;
    file_id id;
};

} // namespace lexmill
