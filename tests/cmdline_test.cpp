// The options, the command text and the two argument scans.
#include "gather/command_line.h"
#include "gather/run_state.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Feeds tables of argument lists to the joining of the words, the scan for one word and the
// reading of a whole command line, and compares the results byte for byte. Each case becomes a
// null-terminated argv with a program name in front. The first suite joins the words with
// commandtext and then calls scanargument twice on one runstate, because the second scan has to
// start where the first one stopped. The second suite gives readcommandline a fresh runstate and
// checks both the value it returns and the names it leaves in that state.
struct scancase {
    const char* name;
    std::vector<std::string> args;   // argv[1..]
    std::string command;
    std::string filespec;
    std::string outputfile;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of a dump of its raw bytes.
void PrintTo(const scancase& c, std::ostream* os)
{
    *os << c.name;
}

// Quotes the text so that a lone blank and an empty string can be told apart in a failure message,
// and spells out tab and CR, which would otherwise disturb the output.
std::string show(const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
        out += c == '\t' ? std::string("\\t") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return out + "\"";
}

class argumentscan : public ::testing::TestWithParam<scancase> {};

TEST_P(argumentscan, givesbothwords)
{
    const scancase& c = GetParam();
    std::vector<const char*> argv = {"lexmill"};
    // argv borrows the bytes of c.args, so the parameter has to outlive the call; the test
    // framework keeps it for the whole test.
    for (const std::string& a : c.args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    // The count leaves out the closing null, as in main. Leading blanks and empty leading words
    // are dropped, the other words are joined by one blank, and the text ends before the first CR:
    // {"a", "", "c"} gives "a  c" with two blanks, {"a b\rc d"} gives "a b".
    std::string command = lexmill::commandtext(int(argv.size() - 1), argv.data());
    EXPECT_EQ(command, c.command) << show(command);

    lexmill::runstate st;
    std::string filespec = lexmill::scanargument(st, command);
    // The scan collects its word in the shared state and must leave that buffer empty, or the next
    // scan would begin with leftovers.
    EXPECT_TRUE(st.linebuf.empty());
    std::string outputfile = lexmill::scanargument(st, command);
    EXPECT_TRUE(st.linebuf.empty());
    EXPECT_EQ(filespec, c.filespec) << show(filespec);
    EXPECT_EQ(outputfile, c.outputfile) << show(outputfile);
}

// A scan takes its first byte even when it is a blank and stops at the next blank. In "a  b" the
// first scan stops at position 2, so the second begins with the other blank and yields " b". In "a
// b" it meets a third blank at once and yields a lone blank, never reaching b. A scan with nothing
// left also gives a lone blank. Tabs count as ordinary bytes.
const scancase scancases[] = {
    {"twowords", {"*.txt", "all.txt"}, "*.txt all.txt", "*.txt", "all.txt"},
    {"casekept", {"Words/*.DIC", "All.Txt"}, "Words/*.DIC All.Txt", "Words/*.DIC", "All.Txt"},
    {"oneword", {"a.txt"}, "a.txt", "a.txt", " "},
    {"nothing", {}, "", " ", " "},
    {"blanksonly", {"   "}, "", " ", " "},
    {"emptyargument", {""}, "", " ", " "},
    {"twoblanks", {"a  b"}, "a  b", "a", " b"},
    {"threeblanks", {"a   b"}, "a   b", "a", " "},
    {"fiveblanks", {"a     b"}, "a     b", "a", " "},
    {"thirdignored", {"a", "b", "c"}, "a b c", "a", "b"},
    {"thirdignoredinone", {"a b c"}, "a b c", "a", "b"},
    {"leadingblanks", {"  a", "b"}, "a b", "a", "b"},
    {"leadingemptyargument", {"", "b"}, "b", "b", " "},
    {"trailingblank", {"a", "b "}, "a b ", "a", "b"},
    {"trailingblanks", {"a   "}, "a   ", "a", " "},
    {"emptysecond", {"a", ""}, "a ", "a", " "},
    {"emptysecondthenthird", {"a", "", "c"}, "a  c", "a", " c"},
    {"tabalone", {"\t"}, "\t", "\t", " "},
    {"tabinword", {"a\tb"}, "a\tb", "a\tb", " "},
    {"tabsecond", {"a", "\tb"}, "a \tb", "a", "\tb"},
    {"tabnotskipped", {"\t a"}, "\t a", "\t", "a"},
    {"cutatcr", {"a b\rc d"}, "a b", "a", "b"},
    {"cutatcrinfirst", {"a\rb", "c"}, "a", "a", " "},
    {"cutatcrbeforewords", {"\ra b"}, "", " ", " "},
    {"crafterleadingblanks", {"  \ra"}, "", " ", " "},
    {"highbytes", {"\xC9\xCD", "\x80"}, "\xC9\xCD \x80", "\xC9\xCD", "\x80"},
};

INSTANTIATE_TEST_SUITE_P(table, argumentscan, ::testing::ValuesIn(scancases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scan state carries over: a third scan goes on after the second word.
TEST(argumentscan, continuesfromscanpos)
{
    lexmill::runstate st;
    std::string command = "one two three";
    EXPECT_EQ(lexmill::scanargument(st, command), "one");
    // Positions count from 1: the first scan stops on the blank at position 4 and the second on
    // the blank at position 8.
    EXPECT_EQ(st.scanpos, 4.0f);
    EXPECT_EQ(st.argchar, ' ');
    EXPECT_EQ(lexmill::scanargument(st, command), "two");
    EXPECT_EQ(st.scanpos, 8.0f);
    EXPECT_EQ(lexmill::scanargument(st, command), "three");
    EXPECT_EQ(lexmill::scanargument(st, command), " ");
}

} // namespace

namespace {

using lexmill::request;

struct linecase {
    const char* name;
    std::vector<std::string> args;   // argv[1..]
    request what;
    // For requests other than run and missingoutput both names stay empty; option is filled for
    // unknownoption alone.
    std::string filespec, outputfile, option;
};

void PrintTo(const linecase& c, std::ostream* os)
{
    *os << c.name;
}

class commandline : public ::testing::TestWithParam<linecase> {};

TEST_P(commandline, says)
{
    const linecase& c = GetParam();
    std::vector<const char*> argv = {"lexmill"};
    for (const std::string& a : c.args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    lexmill::runstate st;
    lexmill::commandline cl = lexmill::readcommandline(st, int(argv.size() - 1), argv.data());
    // The enumerators are compared as ints so that a mismatch prints as numbers.
    EXPECT_EQ(int(cl.what), int(c.what));
    EXPECT_EQ(cl.option, c.option);
    EXPECT_EQ(st.filespec, c.filespec) << show(st.filespec);
    EXPECT_EQ(st.outputfile, c.outputfile) << show(st.outputfile);
}

// The order of the checks shows in the rows: an option is recognised in the first argument as a
// whole, so "-h x" is unknown, while an empty argument in front of "-v" makes it an ordinary word.
const linecase linecases[] = {
    {"nothing", {}, request::usage, "", "", ""},
    {"blanks", {"  "}, request::usage, "", "", ""},
    {"twowords", {"*.txt", "all.txt"}, request::run, "*.txt", "all.txt", ""},
    {"onewordwithablank", {"*.txt all.txt"}, request::run, "*.txt", "all.txt", ""},
    // Two blanks give an output that begins with one: a name the open refuses.
    {"twoblanks", {"*.txt  all.txt"}, request::run, "*.txt", " all.txt", ""},
    // No output name: the scan gives a lone blank.
    {"oneword", {"words.txt"}, request::missingoutput, "words.txt", " ", ""},
    {"emptysecond", {"words.txt", ""}, request::missingoutput, "words.txt", " ", ""},
    {"blanksecond", {"words.txt", " "}, request::missingoutput, "words.txt", " ", ""},
    {"threeblanks", {"words.txt   all.txt"}, request::missingoutput, "words.txt", " ", ""},
    {"crbeforethesecond", {"words.txt\rall.txt"}, request::missingoutput, "words.txt", " ", ""},
    {"optionasemptyfirst", {"", "-v"}, request::missingoutput, "-v", " ", ""},
    {"threewords", {"a", "b", "c"}, request::toomanywords, "", "", ""},
    // Only the first word is an option; whatever follows it does not count.
    {"h", {"-h"}, request::help, "", "", ""},
    {"help", {"--help", "words.txt"}, request::help, "", "", ""},
    {"helpwithmore", {"-h", "x", "y", "z"}, request::help, "", "", ""},
    {"version", {"--version", "x"}, request::version, "", "", ""},
    {"helpsecond", {"words.txt", "--help"}, request::run, "words.txt", "--help", ""},
    {"unknown", {"-v"}, request::unknownoption, "", "", "-v"},
    {"unknownlong", {"--verbose", "a", "b"}, request::unknownoption, "", "", "--verbose"},
    {"unknownpattern", {"-*.txt", "all.txt"}, request::unknownoption, "", "", "-*.txt"},
    {"dashalone", {"-", "all.txt"}, request::unknownoption, "", "", "-"},
    {"helpandablank", {"-h x"}, request::unknownoption, "", "", "-h x"},
    // "--" ends the options: the words after it are the command line.
    {"endofoptions", {"--", "-*.txt", "all.txt"}, request::run, "-*.txt", "all.txt", ""},
    {"endofoptionsthenhelp", {"--", "--help", "all.txt"}, request::run, "--help", "all.txt", ""},
    {"endofoptionsonly", {"--"}, request::usage, "", "", ""},
    {"endofoptionsoneword", {"--", "-x"}, request::missingoutput, "-x", " ", ""},
    {"endofoptionsthreewords", {"--", "a", "b", "c"}, request::toomanywords, "", "", ""},
    {"endofoptionstwice", {"--", "--", "all.txt"}, request::run, "--", "all.txt", ""},
};

INSTANTIATE_TEST_SUITE_P(table, commandline, ::testing::ValuesIn(linecases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
