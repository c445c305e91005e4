#include "gather/command_line.h"

#include <cmath>
#include <cstring>

namespace lexmill {

std::string commandtext(int argc, const char* const* argv)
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

std::string scanargument(runstate& st, std::string_view command)
{
    for (;;) {
        st.scanpos += 1;
        long p = std::lrint(st.scanpos);
        st.argchar = p >= 1 && std::size_t(p) <= command.size() ? command[std::size_t(p - 1)] : ' ';
        if (!st.linebuf.empty() && st.argchar == ' ') {
            std::string arg;
            arg.swap(st.linebuf);
            return arg;
        }
        st.linebuf += st.argchar;
    }
}

commandline readcommandline(runstate& st, int argc, const char* const* argv)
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
            return {request::unknownoption, first};
        }
    }
    if (argc > 3)
        return {request::toomanywords, {}};

    std::string command = commandtext(argc, argv);
    if (command.empty())
        return {request::usage, {}};
    st.filespec = scanargument(st, command);
    st.outputfile = scanargument(st, command);
    if (st.outputfile == " ")
        return {request::missingoutput, {}};
    return {request::run, {}};
}

} // namespace lexmill
