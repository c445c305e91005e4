// Test support for end-to-end runs in stream mode (standard output a pipe):
// what the program's standard output must hold, built independently of the
// program's console, and byte comparisons that say where two texts part.
//
//   lxtest::expected_stream want;
//   want.panel();                       // the six rows, each + CR LF
//   want.file(1, 3, "a.txt");           // "Gathering from file 1 of 3: a.txt" + 27 blanks
//                                       // (a name shortened to stay left of column 80)
//   want.counts(2);                     // "Gathering line 1", "Gathering line 2"
//   want.end_file();                     // "Gathering line" + 31 blanks
//   want.finish();                      // the closing CR LF
//   EXPECT_TRUE(lxtest::same_bytes(r.out, want.bytes()));
//
// Every text is placed by the fit rule of an 80-byte line: a text longer
// than the rest of the line starts on a new one (CR LF first), unless the
// line is still empty.
#pragma once

#include "support/run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lxtest {

class expected_stream {
public:
    void text(std::string_view t);
    void line(std::string_view t);

    void panel();
    void file(long file_number, long total, std::string_view name);
    void counts(std::int64_t last, std::int64_t first = 1);
    void end_file();
    void finish();
    // The trap: "Exit with errorcode " and " N ".
    void failure(int number);

    // A whole dictionary: its file row, its counted lines, the cleared row.
    void dictionary(long file_number, long total, std::string_view name, std::int64_t lines);

    const std::string& bytes() const { return out; }

private:
    std::string out;
    int col = 1;
    std::size_t last_file = 0;   // the last file row's text without its blanks
};

// The panel's rows (code page 437 bytes, 80 each).
std::string top_row();
std::string title_row();
std::string separator_row();
std::string empty_panel_row();
std::string bottom_row();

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
