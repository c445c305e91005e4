// Test support: what the panel must show, written out here on its own (not
// taken from the program): its rows as code page 437 bytes, 80 each, and
// the whole stream a run writes when standard output is not a terminal.
//
//   lxtest::panel_rows::usage()          the six rows of the usage panel
//   lxtest::panel_rows::gathering()      the six rows of the gathering panel
//   lxtest::panel_rows::framed(inner78)  a framed row of the panel
//   lxtest::panel_rows::as_stream(rows)  the rows as CR LF lines
//
//   lxtest::expected_stream want;
//   want.panel();                       // the six rows, each + CR LF
//   want.file(1, 3, "a.txt");           // "Gathering from file 1 of 3: a.txt" + 27 blanks
//                                       // (a name shortened to stay left of column 80)
//   want.counts(2);                     // "Gathering line 1", "Gathering line 2"
//   want.end_file();                    // "Gathering line" + 31 blanks
//   want.finish();                      // the closing CR LF
//   EXPECT_TRUE(lxtest::same_bytes(r.out, want.bytes()));
//
// Every text of the stream is placed by the fit rule of an 80-byte line
// (lxtest::reference_stream, support/reference.h).
#pragma once

#include "support/reference.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lxtest {

namespace panel_rows {

std::string top();
std::string title();
std::string separator();
std::string bottom();
std::string framed(const std::string& inner78);
std::string empty();
std::string usage_1();
std::string usage_2();

std::vector<std::string> usage();
std::vector<std::string> gathering();

std::string as_stream(const std::vector<std::string>& rows);

} // namespace panel_rows

class expected_stream {
public:
    void text(std::string_view t) { stream.text(t); }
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

    const std::string& bytes() const { return stream.bytes(); }

private:
    reference_stream stream;
    std::size_t last_file = 0;   // the last file row's text without its blanks
};

} // namespace lxtest
