// Test support: the rows of the framed panel as code page 437 bytes, written
// out here on their own (not taken from the program), 80 bytes each.
//
//   lxtest::panel_rows::usage()     the six rows of the usage panel
//   lxtest::panel_rows::gathering() the six rows of the gathering panel
//   lxtest::panel_rows::as_stream(rows)  the rows as CR LF lines
#pragma once

#include <string>
#include <vector>

namespace lxtest::panel_rows {

inline std::string rule(char left, char right)
{
    return std::string(1, left) + std::string(78, '\xCD') + std::string(1, right);
}

inline std::string top() { return rule('\xC9', '\xBB'); }
inline std::string separator() { return rule('\xCC', '\xB9'); }
inline std::string bottom() { return rule('\xC8', '\xBC'); }
inline std::string framed(const std::string& inner78) { return "\xBA" + inner78 + "\xBA"; }
inline std::string empty() { return framed(std::string(78, ' ')); }
inline std::string title()
{
    return framed(" Lexmill v1.5 by Tarnu - Gathers multiple dictionaries into one wordlist file ");
}
inline std::string usage_1() { return framed(" Use: lexmill {filespec} {outputfile}" + std::string(41, ' ')); }
inline std::string usage_2()
{
    return framed(" {filespec} = input filename or wildcards {outputfile} = the file to write to ");
}

inline std::vector<std::string> usage() { return {top(), title(), separator(), usage_1(), usage_2(), bottom()}; }
inline std::vector<std::string> gathering() { return {top(), title(), separator(), empty(), empty(), bottom()}; }

inline std::string as_stream(const std::vector<std::string>& rows)
{
    std::string out;
    for (const std::string& r : rows)
        out += r + "\r\n";
    return out;
}

} // namespace lxtest::panel_rows
