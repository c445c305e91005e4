// Test support for end-to-end runs in stream mode (standard output a
// pipe), and byte comparisons that say where two texts part; what the
// stream must hold is built by lxtest::expected_stream
// (support/expected_panel.h).
//
//   auto r = lxtest::lexmill_in(tmp.path(), {"*.txt", "all.txt"});
//   EXPECT_TRUE(lxtest::same_bytes(r.out, want.bytes()));
#pragma once

#include "support/expected_panel.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lxtest {

// Lines, each followed by CR LF.
std::string crlf(const std::vector<std::string>& lines);

// Equal bytes; otherwise the sizes and the first difference, escaped.
::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected);

// Printable form of bytes: \r \n \xHH.
std::string escaped(std::string_view bytes);

// lexmill with these arguments in dir, standard output a pipe.
run_result lexmill_in(const std::filesystem::path& dir, const std::vector<std::string>& args);

// The names in a directory (not recursive), sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);

} // namespace lxtest
