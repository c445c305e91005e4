// The argscan target: the arguments, the options and the settings they
// make, the words after them, the command text and the two scans of a lone
// word, what the command line asks for, and the check of the names typed,
// against the rules written out here.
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

// The command text of a lone word: leading blanks skipped, cut at the
// first CR.
std::string reference_text(std::string_view word)
{
    std::size_t first = word.find_first_not_of(' ');
    std::string text(first == std::string_view::npos ? std::string_view{} : word.substr(first));
    if (std::size_t cr = text.find('\r'); cr != std::string::npos)
        text.resize(cr);
    return text;
}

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

bool only_blanks(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

// How many runs of bytes other than a blank the text holds.
int runs_of_non_blanks(std::string_view text)
{
    int runs = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != ' ' && (i == 0 || text[i - 1] == ' '))
            ++runs;
    return runs;
}

// What a command line asks for: the options are the first arguments that
// begin with '-'; "--" drops itself and ends them; "-q" and "--quiet" set
// quiet, "--lf" sets lf, and the reading goes on; "-h" (the usage panel),
// "--help" (the help text) and "--version" ask for what they name, and any
// other is refused, whatever follows. Then more than
// two words are too many; words of blanks only (or none) are left out; two
// words are the filespec and the output name as they are; one is the
// command text, scanned twice: nothing is the usage panel, a lone blank as
// the second result is no output name, and else a text of more than two
// runs of non-blanks is too many words in one.
std::string compare_command_line(const std::vector<std::string>& args, const char* const* argv)
{
    using lexmill::request;
    request want = request::run;
    std::string option;
    bool quiet = false, lf = false;
    std::size_t at = 0;
    for (; at < args.size() && !args[at].empty() && args[at][0] == '-'; ++at) {
        if (args[at] == "--") {
            ++at;
            break;
        }
        if (args[at] == "-q" || args[at] == "--quiet") {
            quiet = true;
            continue;
        }
        if (args[at] == "--lf") {
            lf = true;
            continue;
        }
        want = args[at] == "-h"          ? request::help
               : args[at] == "--help"    ? request::help_text
               : args[at] == "--version" ? request::version
                                         : request::unknown_option;
        if (want == request::unknown_option)
            option = args[at];
        break;
    }
    std::vector<std::string> words(args.begin() + long(std::min(at, args.size())), args.end());
    std::string filespec, output_file;
    if (want == request::run && words.size() > 2)
        want = request::too_many_words;
    if (want == request::run) {
        std::erase_if(words, [](const std::string& w) { return only_blanks(w); });
        if (words.size() == 2) {
            filespec = words[0];
            output_file = words[1];
        } else if (std::string command = words.empty() ? "" : reference_text(words[0]); command.empty()) {
            want = request::usage;
        } else {
            reference_scan ref;
            filespec = ref.next(command);
            output_file = ref.next(command);
            if (output_file == " ")
                want = request::missing_output;
            else if (runs_of_non_blanks(command) > 2)
                want = request::too_many_in_one;
        }
    }

    lexmill::run_state st;
    lexmill::command_line cl = lexmill::read_command_line(st, int(args.size() + 1), argv);
    if (cl.what != want || cl.option != option)
        return "readcommandline: request " + std::to_string(int(cl.what)) + " option " + show(cl.option)
            + ", the rule gives " + std::to_string(int(want)) + " " + show(option);
    if (cl.quiet != quiet || cl.lf != lf)
        return "readcommandline: quiet " + std::to_string(cl.quiet) + " lf " + std::to_string(cl.lf)
            + ", the rule gives " + std::to_string(quiet) + " " + std::to_string(lf);
    if (want != request::run)
        return "";
    if (st.filespec != filespec || st.output_file != output_file)
        return "readcommandline: " + show(st.filespec) + " " + show(st.output_file) + ", the rule gives "
            + show(filespec) + " " + show(output_file);
    if (only_blanks(st.filespec) || only_blanks(st.output_file))
        return "readcommandline runs without a filespec or an output name";

    // The names typed: a blank at an end of either is 64, the filespec
    // looked at first.
    std::string refused;
    for (const std::string& name : {filespec, output_file})
        if (refused.empty() && (name.front() == ' ' || name.back() == ' '))
            refused = name;
    try {
        lexmill::check_typed_names(st);
        if (!refused.empty())
            return "checktypednames passes " + show(refused);
    } catch (const failure& f) {
        if (refused.empty() || f.number != lexmill::bad_file_name || f.name != refused)
            return "checktypednames raises " + std::to_string(f.number) + " for " + show(f.name)
                + ", the rule gives " + (refused.empty() ? std::string("nothing") : "64 for " + show(refused));
    }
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

    try {
        // Each argument as a lone word: its command text and two scans.
        for (const std::string& word : args) {
            std::string command = lexmill::command_text(word);
            if (std::string want = reference_text(word); command != want)
                return "commandtext " + show(command) + ", the rule gives " + show(want);
            std::vector<std::string> got;
            if (std::string d = compare_scans(command, 2, got); !d.empty())
                return d;
            if (got[1].empty())
                return "the output file is empty";
            if (!command.empty() && got[0].front() == ' ')
                return "the filespec " + show(got[0]) + " begins with a blank";
        }
        if (std::string d = compare_command_line(args, argv.data()); !d.empty())
            return d;
        // Any bytes as a command text, three scans.
        std::vector<std::string> got;
        return compare_scans(input, 3, got);
    } catch (...) {
        return what_of(std::current_exception());
    }
}

} // namespace lexfuzz
