// The command line (gather/command_line.h): the options, the words after
// them, the scan of a lone word and the check of the names typed.
#include "gather/command_line.h"

#include "base/failure.h"

#include <algorithm>
#include <vector>

namespace lexmill {

namespace {

// Whether a word names nothing: empty, or only blanks.
bool names_nothing(std::string_view word)
{
    return word.find_first_not_of(' ') == std::string_view::npos;
}

} // namespace

std::string command_text(std::string_view word)
{
    std::size_t start = word.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    std::string_view text = word.substr(start);
    return std::string(text.substr(0, text.find('\r')));
}

std::string scan_argument(run_state& st, std::string_view command)
{
    for (;;) {
        st.scan_pos += 1;
        long p = whole_of(st.scan_pos);
        st.arg_char = p >= 1 && std::size_t(p) <= command.size() ? command[std::size_t(p - 1)] : ' ';
        if (!st.line_buffer.empty() && st.arg_char == ' ') {
            std::string arg;
            arg.swap(st.line_buffer);
            return arg;
        }
        st.line_buffer += st.arg_char;
    }
}

command_line read_command_line(run_state& st, int argc, const char* const* argv)
{
    int at = 1;
    // The options. Each one known today ends the reading but "--"; an
    // option that only sets something goes on to the next word.
    while (at < argc && argv[at][0] == '-') {
        std::string_view word = argv[at++];
        if (word == "--")
            break;
        if (word == "-h" || word == "--help")
            return {request::help, {}};
        if (word == "--version")
            return {request::version, {}};
        return {request::unknown_option, std::string(word)};
    }
    if (argc - at > 2)
        return {request::too_many_words, {}};
    std::vector<std::string_view> words(argv + at, argv + argc);
    std::erase_if(words, names_nothing);

    if (words.size() == 2) {
        st.filespec = words[0];
        st.output_file = words[1];
        return {request::run, {}};
    }
    std::string command = words.empty() ? std::string() : command_text(words[0]);
    if (command.empty())
        return {request::usage, {}};
    st.filespec = scan_argument(st, command);
    st.output_file = scan_argument(st, command);
    if (st.output_file == " ")
        return {request::missing_output, {}};
    // scan_pos stands on the blank (or the end) after the second word.
    std::size_t after = std::min(std::size_t(whole_of(st.scan_pos)), command.size());
    std::string_view rest = std::string_view(command).substr(after);
    if (!names_nothing(rest))
        return {request::too_many_in_one, {}};
    return {request::run, {}};
}

void check_typed_names(const run_state& st)
{
    for (const std::string* name : {&st.filespec, &st.output_file})
        if (!name->empty() && (name->front() == ' ' || name->back() == ' '))
            raise(bad_file_name, 0, *name);
}

} // namespace lexmill
