// The argscan target: the arguments, the command text, the two argument
// scans and what the command line asks for, against the scan rule written
// out here.
#include "common.h"

#include "base/failure.h"
#include "gather/command_line.h"
#include "gather/run_state.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lexfuzz {

namespace {

using lexmill::failure;

// The scan rule: scan_pos + 1; the byte at that 1-based position, or a blank
// past the end; stop when line_buffer is non-empty and the byte is a blank,
// else append it.
struct reference_scan {
    long pos = 0;
    char last = ' ';
    std::string next(std::string_view command)
    {
        std::string arg;
        for (;;) {
            ++pos;
            last = std::size_t(pos) <= command.size() ? command[std::size_t(pos - 1)] : ' ';
            if (!arg.empty() && last == ' ')
                return arg;
            arg += last;
        }
    }
};

// Runs `scans` scans of command and compares each with the reference.
std::string compare_scans(std::string_view command, int scans, std::vector<std::string>& got)
{
    lexmill::run_state st;
    reference_scan ref;
    for (int i = 0; i < scans; ++i) {
        std::string arg = lexmill::scan_argument(st, command);
        std::string want = ref.next(command);
        got.push_back(arg);
        if (arg != want)
            return "scan " + std::to_string(i + 1) + " of " + show(command) + ": " + show(arg)
                + ", the rule gives " + show(want);
        if (!st.line_buffer.empty())
            return "scan " + std::to_string(i + 1) + " left linebuf " + show(st.line_buffer);
        if (st.scan_pos != float(ref.pos) || st.arg_char != ref.last)
            return "scan " + std::to_string(i + 1) + ": scanpos " + std::to_string(st.scan_pos)
                + " argchar " + show({&st.arg_char, 1}) + ", the rule gives "
                + std::to_string(ref.pos) + " " + show({&ref.last, 1});
    }
    return "";
}

// What a command line asks for: only a first word "-h", "--help" or
// "--version" is an option, "--" drops itself, any other first word that
// begins with '-' is refused; then more than two words are too many, no
// command text is the usage panel, and a lone blank as the second scan's
// result is no output name.
std::string compare_command_line(const std::vector<std::string>& args, const char* const* argv)
{
    using lexmill::request;
    request want = request::run;
    std::string option;
    std::vector<std::string> words = args;
    if (!args.empty()) {
        if (args[0] == "-h" || args[0] == "--help")
            want = request::help;
        else if (args[0] == "--version")
            want = request::version;
        else if (args[0] == "--")
            words.erase(words.begin());
        else if (!args[0].empty() && args[0][0] == '-')
            want = request::unknown_option, option = args[0];
    }
    std::string filespec, output_file;
    if (want == request::run && words.size() > 2)
        want = request::too_many_words;
    if (want == request::run) {
        std::string joined;
        for (std::size_t i = 0; i < words.size(); ++i)
            joined += (i ? " " : "") + words[i];
        std::string command = joined.substr(std::min(joined.find_first_not_of(' '), joined.size()));
        command.resize(std::min(command.find('\r'), command.size()));
        reference_scan ref;
        if (command.empty()) {
            want = request::usage;
        } else {
            filespec = ref.next(command);
            output_file = ref.next(command);
            if (output_file == " ")
                want = request::missing_output;
        }
    }

    lexmill::run_state st;
    lexmill::command_line cl = lexmill::read_command_line(st, int(args.size() + 1), argv);
    if (cl.what != want || cl.option != option)
        return "readcommandline: request " + std::to_string(int(cl.what)) + " option " + show(cl.option)
            + ", the rule gives " + std::to_string(int(want)) + " " + show(option);
    if (want == request::run && (st.filespec != filespec || st.output_file != output_file))
        return "readcommandline: " + show(st.filespec) + " " + show(st.output_file) + ", the rule gives "
            + show(filespec) + " " + show(output_file);
    if (want == request::run && (st.output_file.empty() || st.output_file == " "))
        return "readcommandline runs without an output name";
    return "";
}

} // namespace

std::string check_argscan(std::string_view input)
{
    input = input.substr(0, max_len_of(check_argscan));
    std::vector<std::string> args;
    if (!input.empty()) {
        std::size_t at = 0;
        for (;;) {
            std::size_t nul = input.find('\0', at);
            args.emplace_back(input.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
            if (nul == std::string_view::npos)
                break;
            at = nul + 1;
        }
    }
    std::vector<const char*> argv = {"lexmill"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    // The arguments joined by single blanks, leading blanks skipped, cut at
    // the first CR.
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i)
        joined += (i ? " " : "") + args[i];
    std::size_t first = joined.find_first_not_of(' ');
    std::string want = first == std::string::npos ? "" : joined.substr(first);
    if (std::size_t cr = want.find('\r'); cr != std::string::npos)
        want.resize(cr);

    try {
        std::string command = lexmill::command_text(int(args.size() + 1), argv.data());
        if (command != want)
            return "commandtext " + show(command) + ", the rule gives " + show(want);
        std::vector<std::string> got;
        if (std::string d = compare_scans(command, 2, got); !d.empty())
            return d;
        if (got[1].empty())
            return "the output file is empty";
        if (!command.empty() && got[0].front() == ' ')
            return "the filespec " + show(got[0]) + " begins with a blank";
        if (std::string d = compare_command_line(args, argv.data()); !d.empty())
            return d;
        // Any bytes as a command text, three scans.
        got.clear();
        return compare_scans(input, 3, got);
    } catch (...) {
        return what_of(std::current_exception());
    }
}

} // namespace lexfuzz
