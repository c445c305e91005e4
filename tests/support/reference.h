// Test support: the rules of the program written out once more, from the
// rules alone and not from the program's code, for the fault tests, the
// end-to-end tests and the fuzz checks (fuzz/checks/) to compare with.
//
//   lxtest::gathering g = lxtest::reference_gather(bytes);
//   g.output                 // what the output must hold: each line + CR LF
//                            // (reference_gather(bytes, "\n"): + LF, as with --lf)
//   g.counted                // the lines the panel must count
//   g.overlong               // a line over 32,767 bytes stops the run there
//   g.ends                   // where the output stands after each counted line
//
//   lxtest::list_lines l = lxtest::reference_lines(bytes);   // a list file read line by line
//
//   lxtest::reference_stream s;  // the texts of the stream, each placed by the fit rule
//   s.text("Gathering line 1");
//   s.line_break();
//   s.bytes();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lxtest {

// The longest line the program takes.
inline constexpr std::size_t longest_line = 32767;

// The line rules of the gathering: every CR and every LF ends a line; an
// empty line gives nothing; a line whose first byte is '#' is counted, not
// written; any other is counted and written with CR LF. The last line,
// without a line end, is taken unless it is the single byte 0x1A. A line
// longer than the longest stops the gathering: what came before it stays.
// With another ending (LF alone, as --lf writes), each line is written
// with that instead.
struct gathering {
    std::string output;
    std::int64_t counted = 0;
    bool overlong = false;
    std::vector<std::size_t> ends;   // ends[i]: output.size() once line i + 1 is counted
};
gathering reference_gather(std::string_view dictionary, std::string_view ending = "\r\n");

// The line rules of line-text input (the list file): the end test looks
// at the next byte, and the data is at its end when there is none or it
// is Ctrl-Z (a NUL is a byte like any other there). A line ends at CR, and
// the byte after the CR is taken with it only when it is LF; an LF stays
// in the line, and so does a CR right after an LF; a NUL is dropped from
// the line; Ctrl-Z or the physical end ends the line and the data for
// good; a line longer than the longest raises 5.
struct list_lines {
    std::vector<std::string> lines;
    bool overlong = false;   // the line after the last one raises 5
};
list_lines reference_lines(std::string_view data);

// The stream of texts that the program writes when its standard output
// is not a terminal: each text as it is, a line break as CR LF, and a text
// that does not fit in the rest of its 80-byte line on a new one (CR LF
// first), unless the line is still empty.
class reference_stream {
public:
    void text(std::string_view t);
    void line_break();
    const std::string& bytes() const { return out; }
    int column() const { return col; }

private:
    std::string out;
    int col = 1;
};

} // namespace lxtest
