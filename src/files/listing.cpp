// The listing and the list file (files/listing.h): the directory read
// with the pattern, the atomic replace of 123list.txt and its delete.
#include "files/listing.h"

#include "base/failure.h"
#include "base/host_errors.h"
#include "base/posix_io.h"
#include "files/directory.h"
#include "files/pattern.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lexmill {

namespace {

bool is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

// What a failed call on the list file says of the current directory,
// where it is made, renamed and deleted: not writable (EACCES; EPERM when
// it is made, while on a rename or a delete EPERM is the sticky bit's,
// the name another user's), read-only (EROFS), or no room there (ENOSPC,
// EDQUOT, which cannot tell blocks from inodes). A file-size limit
// (EFBIG), a lack of handles or an I/O error is no matter of the
// directory: the host's reason alone says it.
enum class list_step { create, write, rename, remove };

cause in_current_dir(list_step step, int err)
{
    switch (err) {
    case EACCES:
        return step == list_step::write ? cause::none : cause::cwd_not_writable;
    case EPERM:
        return step == list_step::create ? cause::cwd_not_writable : cause::none;
    case EROFS:
        return step == list_step::write ? cause::none : cause::cwd_read_only;
    case ENOSPC:
    case EDQUOT:
        return step == list_step::remove ? cause::none : cause::cwd_no_room;
    default:
        return cause::none;
    }
}

// A failed host call on the list file: its number for op, the name
// "123list.txt", errno err and what it says of the current directory.
[[noreturn]] void list_failed(host_operation op, list_step step, int err)
{
    raise(error_number_for(op, err), err, list_file_name, in_current_dir(step, err));
}

// The listing into the temporary file: a regular file, whose writes never wait.
void write_listing(int fd, const std::string& bytes)
{
    written w = write_all(fd, bytes.data(), bytes.size(), false, waiter::run);
    if (w.err == stored_nothing)
        raise(disk_full, 0, list_file_name);
    if (w.err)
        list_failed(host_operation::transfer, list_step::write, w.err);
}

// Runs in one directory hold this lock while they put a listing under the
// list file's name and while they take theirs away, so that one run's look
// at what the name holds and its delete are never split by another run's
// rename. A file system without locks gets no lock (after a short wait
// for one that is held, too): the two steps are then only microseconds
// apart.
class name_lock {
public:
    name_lock() : fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        using namespace std::chrono_literals;
        for (int tries = 0; fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || tries == 2000) {
                ::close(fd);
                fd = -1;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    ~name_lock()
    {
        if (fd >= 0)
            ::close(fd);   // and the lock with it
    }
    name_lock(const name_lock&) = delete;
    name_lock& operator=(const name_lock&) = delete;

private:
    int fd;
};

} // namespace

std::vector<std::string> list_names(std::string_view filespec)
{
    // The list file lives in the current directory: a current directory
    // that cannot be read stops the run before anything is listed.
    current_dir();

    if (filespec.size() >= PATH_MAX)
        raise(bad_file_name, 0, filespec);
    for (std::size_t at = 0; at <= filespec.size();) {
        std::size_t slash = std::min(filespec.find('/', at), filespec.size());
        if (slash - at > component_max)
            raise(bad_file_name, 0, filespec);
        at = slash + 1;
    }

    std::string dir_part, pattern;
    if (auto slash = filespec.rfind('/'); slash != std::string_view::npos) {
        dir_part = std::string(filespec.substr(0, slash + 1));
        pattern = std::string(filespec.substr(slash + 1));
    } else {
        pattern = std::string(filespec);
    }
    if (!has_wild_cards(pattern) && !filespec.empty() && is_directory(std::string(filespec))) {
        dir_part = std::string(filespec);
        if (dir_part.back() != '/')
            dir_part += '/';
        pattern = "*";
    }

    std::string dir = dir_part.empty() ? "." : dir_part;
    directory d(dir);
    if (!d.is_open())
        raise(error_number_for(host_operation::list_dir, errno), errno, dir);
    if (pattern.empty())
        return {};

    std::vector<std::string> names;
    // Whether the stat of a regular file's entry has been seen to work: the
    // directory can then be searched, and an entry that the directory says
    // is a regular file is one without a stat of its own. Any other entry
    // (a symlink to follow, an entry of a kind the file system does not
    // tell) is looked at; one of another kind is none.
    bool searchable = false;
    bool read = d.each_name([&](std::string_view name, unsigned char type) {
        if (name.front() == '.' && pattern.front() != '.')
            return;
        if (!matches(pattern, name))
            return;
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
            return;
        std::string path = join_name(dir, name);
        if (type != DT_REG || !searchable || path.size() >= PATH_MAX) {   // too long: no stat finds it
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return;
            searchable = searchable || type == DT_REG;
        }
        names.emplace_back(name);
    });
    if (!read)
        raise(error_number_for(host_operation::transfer, errno), errno, dir);
    // The list file exists while the listing is made, so it lists itself.
    if (matches(pattern, list_file_name) && same_file(dir, ".")
        && std::find(names.begin(), names.end(), list_file_name) == names.end())
        names.emplace_back(list_file_name);

    std::sort(names.begin(), names.end());
    for (std::string& name : names) {
        name.insert(0, dir_part);
        // A line of the list file ends at CR or LF, and its read-back at
        // 0x1A: such a name cannot be listed, and leaving it out would
        // lose it without a word.
        if (name.find_first_of("\r\n\x1A") != std::string::npos)
            raise(bad_file_name, 0, name);
    }
    return names;
}

list_file::~list_file()
{
    if (fd >= 0)
        ::close(fd);
}

void list_file::write(const std::vector<std::string>& names)
{
    std::string bytes;
    for (const std::string& name : names) {
        bytes += name;
        bytes += "\r\n";
    }

    char temp[] = ".123list.txt.XXXXXX";
    int made = mkstemp(temp);
    if (made < 0)
        list_failed(host_operation::open_output, list_step::create, errno);
    try {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(made, 0666 & ~mask);
        write_listing(made, bytes);
        // The handle kept is read-only: with standard output closed it may
        // get number 1, where the console's writes must fail, not land.
        int held = ::open(temp, O_RDONLY | O_CLOEXEC);
        if (held < 0)
            raise(error_number_for(host_operation::open_input, errno), errno, list_file_name);
        if (::close(made) != 0) {
            int err = errno;
            made = held;
            list_failed(host_operation::transfer, list_step::write, err);
        }
        made = held;
        struct stat st;
        if (fstat(made, &st) != 0)
            raise(error_number_for(host_operation::transfer, errno), errno, list_file_name);
        name_lock lock;
        if (::rename(temp, std::string(list_file_name).c_str()) != 0)
            list_failed(host_operation::open_output, list_step::rename, errno);
        fd = made;
        id = {st.st_dev, st.st_ino};
    } catch (...) {
        ::close(made);
        ::unlink(temp);
        throw;
    }
}

void list_file::remove()
{
    if (fd < 0)
        return;
    name_lock lock;
    struct stat st;
    std::string name(list_file_name);
    if (lstat(name.c_str(), &st) != 0 || file_id{st.st_dev, st.st_ino} != id)
        return;
    if (::unlink(name.c_str()) != 0)
        list_failed(host_operation::remove, list_step::remove, errno);
}

} // namespace lexmill
