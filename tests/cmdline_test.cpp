// The command text and the two argument scans.
#include "gather/cmdline.h"
#include "gather/state.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct scancase {
    const char* name;
    std::vector<std::string> args;   // argv[1..]
    std::string command;
    std::string filespec;
    std::string outputfile;
};

void PrintTo(const scancase& c, std::ostream* os)
{
    *os << c.name;
}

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
    for (const std::string& a : c.args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    std::string command = lexmill::commandtext(int(argv.size() - 1), argv.data());
    EXPECT_EQ(command, c.command) << show(command);

    lexmill::runstate st;
    std::string filespec = lexmill::scanargument(st, command);
    EXPECT_TRUE(st.linebuf.empty());
    std::string outputfile = lexmill::scanargument(st, command);
    EXPECT_TRUE(st.linebuf.empty());
    EXPECT_EQ(filespec, c.filespec) << show(filespec);
    EXPECT_EQ(outputfile, c.outputfile) << show(outputfile);
}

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
    EXPECT_EQ(st.scanpos, 4.0f);
    EXPECT_EQ(st.argchar, ' ');
    EXPECT_EQ(lexmill::scanargument(st, command), "two");
    EXPECT_EQ(st.scanpos, 8.0f);
    EXPECT_EQ(lexmill::scanargument(st, command), "three");
    EXPECT_EQ(lexmill::scanargument(st, command), " ");
}

} // namespace
