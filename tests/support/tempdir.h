// Test support: a fresh temporary directory.
//
//   lxtest::temp_dir tmp;                 // mkdtemp under $TMPDIR (or /tmp)
//   tmp.write("a.txt", "one\r\ntwo");    // creates parent folders as needed
//   std::string s = tmp.read("a.txt");   // throws when the file is missing
//   std::filesystem::path p = tmp / "a.txt";
//
// The directory and everything in it is removed when the object goes away
// (permissions are restored first, so a test may chmod what it made).
// lxtest::temp_dir_test is a GoogleTest fixture with a member `tmp`, fresh for
// every test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace lxtest {

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return root / rel; }

    // Writes bytes to a file below the directory and returns its path.
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view bytes) const;
    // The bytes of a file below the directory (or of an absolute path).
    std::string read(const std::filesystem::path& rel) const;

private:
    std::filesystem::path root;
};

// The bytes of any file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& p);

// The regular files below a directory, each by its relative name with its
// bytes (directories and symlinks aside).
using file_set = std::map<std::string, std::string>;
file_set files_below(const std::filesystem::path& dir);
// base with changes made: each name set to its bytes, or taken out where
// the bytes are "(gone)".
file_set with_changes(file_set base, const file_set& changes);

class temp_dir_test : public ::testing::Test {
protected:
    temp_dir tmp;
};

} // namespace lxtest
