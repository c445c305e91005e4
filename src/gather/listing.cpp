/*
 * Finds the names that match a filespec and can store them as the list file. listnames splits the
 * filespec, scans one directory, tests each entry by its name before asking stat, sorts what is
 * left and puts the directory part back in front. writelisting joins that result in memory and
 * swaps it in by a rename, so a failure before the rename leaves the old list file in place. A
 * directory that cannot be opened raises nothing and adds no names.
 */
#include "gather/listing.h"

#include "gather/errors.h"
#include "gather/hosterrors.h"
#include "gather/pattern.h"
#include "gather/signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lexmill {

namespace {

bool isdirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Device and inode together identify a file, so "./" or a link to the current directory still
// counts as ".".
bool samefile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

void writeall(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        // A zero return sets no errno, so it is raised as a full disk with 0 instead of a stale
        // errno.
        if (done <= 0)
            raise(done == 0 ? int(diskfull) : errnumfor(hostop::transfer, errno), done == 0 ? 0 : errno,
                  listfilename);
        p += done;
        n -= std::size_t(done);
    }
}

} // namespace

std::vector<std::string> listnames(std::string_view filespec)
{
    // "dir " + filespec + " /b > 123list.txt" must fit in 124 bytes.
    if (filespec.size() + 21 > 124)
        raise(illegalfunction);

    std::string dirpart, pattern;
    if (auto slash = filespec.rfind('/'); slash != std::string_view::npos) {
        dirpart = std::string(filespec.substr(0, slash + 1));
        pattern = std::string(filespec.substr(slash + 1));
    } else {
        pattern = std::string(filespec);
    }
    if (!haswildcards(pattern) && !filespec.empty() && isdirectory(std::string(filespec))) {
        dirpart = std::string(filespec);
        if (dirpart.back() != '/')
            dirpart += '/';
        pattern = "*";
    }
    // An empty filespec stops here, as does one ending in '/' that names no directory;
    // pattern.front() below needs at least one byte.
    if (pattern.empty())
        return {};

    std::string dir = dirpart.empty() ? "." : dirpart;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        std::size_t seen = 0;
        while (dirent* e = readdir(d)) {
            if (++seen % 4096 == 0)
                checkstop();
            std::string_view name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (name.front() == '.' && pattern.front() != '.')
                continue;
            if (name.find_first_of("\r\n\x1A") != std::string_view::npos)
                continue;
            if (!matches(pattern, name))
                continue;
            // Done last, since it costs a system call; a name that has gone since readdir fails it
            // and is passed over.
            struct stat st;
            std::string path = dir + (dir.back() == '/' ? "" : "/") + std::string(name);
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            names.emplace_back(name);
        }
        closedir(d);
    }
    // The list file exists while the listing is made, so it lists itself.
    if (matches(pattern, listfilename) && samefile(dir, ".")
        && std::find(names.begin(), names.end(), listfilename) == names.end())
        names.emplace_back(listfilename);

    // Sorting before the prefix goes on is enough: one prefix shared by all names leaves their
    // order unchanged.
    std::sort(names.begin(), names.end());
    for (std::string& name : names)
        name.insert(0, dirpart);
    return names;
}

void writelisting(std::string_view filespec)
{
    std::vector<std::string> names = listnames(filespec);
    std::string bytes;
    for (const std::string& name : names) {
        bytes += name;
        bytes += "\r\n";
    }

    char temp[] = ".123list.txt.XXXXXX";
    int fd = mkstemp(temp);
    if (fd < 0)
        raise(errnumfor(hostop::openoutput, errno), errno, listfilename);
    try {
        // The mask can be read only by setting it, hence two calls. mkstemp makes the file 0600; a
        // mask of 022 gives 0666 & ~022 = 0644.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        writeall(fd, bytes);
        if (::close(fd) != 0) {
            // Tells the handler below that close has been tried, so the same number is not closed
            // twice.
            fd = -1;
            raise(errnumfor(hostop::transfer, errno), errno, listfilename);
        }
        fd = -1;
        if (::rename(temp, std::string(listfilename).c_str()) != 0)
            raise(errnumfor(hostop::openoutput, errno), errno, listfilename);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp);
        throw;
    }
}

} // namespace lexmill
