// Temporary directories (support/tempdir.h).
#include "support/tempdir.h"

#include "support/file_bytes.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace lxtest {

namespace fs = std::filesystem;

temp_dir::temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lexmill-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    root = pattern;
}

temp_dir::~temp_dir()
{
    // Each filesystem call takes an error code, because a destructor must not throw.
    std::error_code ec;
    // Give back write and search permission everywhere, so that removal works
    // even after a test took it away.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are passed over, since the change would reach their target, possibly outside
        // this directory. Permission is given before the iterator steps on, which is when it
        // enters the directory.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

fs::path temp_dir::write(const fs::path& rel, std::string_view bytes) const
{
    // An absolute rel replaces root altogether.
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    if (!write_bytes(p, bytes))
        throw std::runtime_error("cannot write " + p.string());
    return p;
}

std::string temp_dir::read(const fs::path& rel) const
{
    return read_file(root / rel);
}

std::string read_file(const fs::path& p)
{
    std::optional<std::string> bytes = read_bytes(p);
    if (!bytes)
        throw std::runtime_error("cannot read " + p.string());
    return *bytes;
}

file_set files_below(const fs::path& dir)
{
    file_set found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            found[fs::relative(e.path(), dir).string()] = read_file(e.path());
    return found;
}

file_set with_changes(file_set base, const file_set& changes)
{
    // With base {a: 1, b: 2} and changes {a: "(gone)", c: 3} the result is {b: 2, c: 3}. Taking
    // out a name that base lacks does nothing.
    for (const auto& [name, bytes] : changes) {
        if (bytes == "(gone)")
            base.erase(name);
        else
            base[name] = bytes;
    }
    return base;
}

} // namespace lxtest
