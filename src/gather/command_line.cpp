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
    command_line cl;
    auto says = [&cl](request what) {
        cl.what = what;
        return cl;
    };
    int at = 1;
    // The options. A setting goes on to the next word; "--" ends them, and
    // every other option ends the reading.
    while (at < argc && argv[at][0] == '-') {
        std::string_view word = argv[at++];
        if (word == "--")
            break;
        if (word == "-q" || word == "--quiet") {
            cl.quiet = true;
            continue;
        }
        if (word == "--lf") {
            cl.lf = true;
            continue;
        }
        if (word == "-h")
            return says(request::help);
        if (word == "--help")
            return says(request::help_text);
        if (word == "--version")
            return says(request::version);
        cl.option = word;
        return says(request::unknown_option);
    }
    if (argc - at > 2)
        return says(request::too_many_words);
    std::vector<std::string_view> words(argv + at, argv + argc);
    std::erase_if(words, names_nothing);

    if (words.size() == 2) {
        st.filespec = words[0];
        st.output_file = words[1];
        return says(request::run);
    }
    std::string command = words.empty() ? std::string() : command_text(words[0]);
    if (command.empty())
        return says(request::usage);
    st.filespec = scan_argument(st, command);
    st.output_file = scan_argument(st, command);
    if (st.output_file == " ")
        return says(request::missing_output);
    // scan_pos stands on the blank (or the end) after the second word.
    std::size_t after = std::min(std::size_t(whole_of(st.scan_pos)), command.size());
    std::string_view rest = std::string_view(command).substr(after);
    if (!names_nothing(rest))
        return says(request::too_many_in_one);
    return says(request::run);
}

void check_typed_names(const run_state& st)
{
    for (const std::string* name : {&st.filespec, &st.output_file})
        if (!name->empty() && (name->front() == ' ' || name->back() == ' '))
            raise(bad_file_name, 0, *name);
}

} // namespace lexmill
