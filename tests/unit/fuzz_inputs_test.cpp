// The inputs kept from fuzzing, replayed through the fuzz targets' own
// checks (fuzz/checks/): every file under tests/fuzz-regressions/<target>/
// (inputs that once found a fault) and the seeds under fuzz/corpus/<target>/.
#include "checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace lexfuzz {

// A target prints as its name in a test's parameter.
void PrintTo(const target& t, std::ostream* os)
{
    *os << t.name;
}

} // namespace lexfuzz

namespace {

namespace fs = std::filesystem;

const fs::path source = LEXMILL_SOURCE_DIR;

std::vector<fs::path> inputs_of(const fs::path& dir)
{
    std::vector<fs::path> out;
    if (fs::is_directory(dir))
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string bytes_of(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class fuzz_inputs : public ::testing::TestWithParam<lexfuzz::target> {};

TEST_P(fuzz_inputs, pass_the_check)
{
    const lexfuzz::target& t = GetParam();
    std::vector<fs::path> seeds = inputs_of(source / "fuzz/corpus" / t.name);
    EXPECT_FALSE(seeds.empty()) << "no seeds for " << t.name;
    std::vector<fs::path> all = inputs_of(source / "tests/fuzz-regressions" / t.name);
    all.insert(all.end(), seeds.begin(), seeds.end());
    for (const fs::path& p : all)
        EXPECT_EQ(t.check(bytes_of(p)), "") << p;
}

INSTANTIATE_TEST_SUITE_P(targets, fuzz_inputs, ::testing::ValuesIn(lexfuzz::targets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(fuzz_inputs, every_regression_folder_is_a_target)
{
    std::set<std::string> names;
    for (const lexfuzz::target& t : lexfuzz::targets)
        names.insert(t.name);
    fs::path dir = source / "tests/fuzz-regressions";
    if (!fs::is_directory(dir))
        return;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        EXPECT_TRUE(names.count(e.path().filename().string())) << e.path();
}

} // namespace
