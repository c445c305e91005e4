// Test support: a whole file's bytes, written or read in one call, for the
// temporary directories of the tests (support/tempdir.h) and the fuzz
// checks (fuzz/checks/).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lxtest {

// Creates or replaces the file with exactly these bytes; false when that
// cannot be done.
bool write_bytes(const std::filesystem::path& p, std::string_view bytes);

// The bytes of a file, or nothing when it cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& p);

// Opens p for reading (a FIFO: waits for its writer) and appends what it
// reads to into, until the writer closes it.
void read_until_closed(const std::filesystem::path& p, std::string& into);

} // namespace lxtest
