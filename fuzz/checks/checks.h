// The checks behind the fuzz targets, shared by the libFuzzer entry points
// (fuzz/fuzzer.cpp) and the replay of the kept inputs in the test suite
// (tests/unit/fuzz_inputs_test.cpp), one file per target in fuzz/checks/.
//
// Each check runs one input through a part of the program, compares what it
// did with a small reference of the rule written here, and returns "" when
// every invariant held, else a description of the first one that did not.
// An input longer than the target's max_len is cut to max_len first, so a
// check does the same work whoever calls it. A sanitizer report or a hang is
// left to whoever runs the check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lexfuzz {

// argscan: the input, split at NUL bytes, is the arguments; each one's
// command_text and two scans against a reference of the scan rule, what
// the command line asks for (its options, two words taken whole, one word
// scanned, too many words, no output name) and the check of the names typed.
std::string check_argscan(std::string_view input);

// qualify: byte 0 picks open, output or remove, the rest is the name,
// qualified inside a small tree of directories and symlinks.
std::string check_qualify(std::string_view input);

// listread: the input is a list file read line by line through a line-text
// input channel.
std::string check_listread(std::string_view input);

// gather: the input (byte 0 picks raw bytes or runs of bytes, see
// decode_dictionary) is one dictionary gathered into an output file.
std::string check_gather(std::string_view input);

// console: the input is a screen size, a start cursor and a sequence of
// console operations, played on a terminal-mode console (checked against a
// reference screen and a terminal emulator) and a stream-mode console
// (checked against a reference of the stream).
std::string check_console(std::string_view input);

struct target {
    const char* name;   // as in fuzz/corpus/<name>/ and tests/fuzz-regressions/<name>/
    std::string (*check)(std::string_view);
    std::size_t max_len;
};

inline constexpr target targets[] = {
    {"argscan", check_argscan, 4096},
    {"qualify", check_qualify, 4200},
    {"listread", check_listread, 2048},
    {"gather", check_gather, 2048},
    {"console", check_console, 2048},
};

// The file a listread or gather input stands for. Byte 0 even: the rest as
// it is. Byte 0 odd: the rest is pairs (b, k): k+1 copies of b; for k in
// 0xF0..0xFE, (k - 0xEF) * 8192 copies; for k = 0xFF, as many copies as the
// next two bytes say (little-endian); for k in 0xE0..0xEF, everything so
// far once more; up to most / 2^(7 - bits 1..3 of byte 0) bytes in all, so
// that most inputs stay small. This reaches lines of more than 32,767
// bytes, the edges of the read buffers (16 KiB for line-text input, 128 KiB
// for byte access) and an output of more than its 1 MiB buffer with short
// inputs.
std::string decode_dictionary(std::string_view input, std::size_t most);

} // namespace lexfuzz
