// The command line (gather/command_line.h): the options, the command
// text and the argument scan.
#include "gather/command_line.h"

#include <cstring>

namespace lexmill {

std::string command_text(int argc, const char* const* argv)
{
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    std::size_t start = tail.find_first_not_of(' ');
    if (start == std::string::npos)
        return {};
    std::string text = tail.substr(start);
    if (auto cr = text.find('\r'); cr != std::string::npos)
        text.resize(cr);
    return text;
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
    auto is = [](const char* arg, const char* word) { return std::strcmp(arg, word) == 0; };
    if (argc >= 2) {
        const char* first = argv[1];
        if (is(first, "-h") || is(first, "--help"))
            return {request::help, {}};
        if (is(first, "--version"))
            return {request::version, {}};
        if (is(first, "--")) {
            --argc;   // the words after it, as if it were the program's name
            ++argv;
        } else if (first[0] == '-') {
            return {request::unknown_option, first};
        }
    }
    if (argc > 3)
        return {request::too_many_words, {}};

    std::string command = command_text(argc, argv);
    if (command.empty())
        return {request::usage, {}};
    st.filespec = scan_argument(st, command);
    st.output_file = scan_argument(st, command);
    if (st.output_file == " ")
        return {request::missing_output, {}};
    return {request::run, {}};
}

} // namespace lexmill
