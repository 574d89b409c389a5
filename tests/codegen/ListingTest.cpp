// Golden listings: every listings/NAME.gdr compiles to exactly NAME.gsm
// (label numbers counted from the script's first label).
#include <filesystem>
#include <string>
#include <vector>

#include "CodegenSupport.h"

namespace gadry_test {
namespace {

// Finds the scripts in the listings folder and turns each into one test that compiles it and
// compares the text with its golden file. Names are sorted because directory order is unspecified.
// They also become test names, so a file stem may hold only letters, digits and underscores.
std::vector<std::string> listingScripts() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(GADRY_TEST_DATA_DIR) + "/listings"))
        if (entry.path().extension() == ".gdr") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Listing : public ::testing::TestWithParam<std::string> {};

TEST_P(Listing, MatchesGoldenText) {
    const std::string base = std::string(GADRY_TEST_DATA_DIR) + "/listings/" + GetParam();
    const std::string expected = readFile(base + ".gsm");
    // readFile returns "" for a file it can't open, so a missing golden file stops here with its
    // path.
    ASSERT_FALSE(expected.empty()) << "missing " << base << ".gsm";
    EXPECT_EQ(compileToText(base + ".gdr"), expected);
}

INSTANTIATE_TEST_SUITE_P(Codegen, Listing, ::testing::ValuesIn(listingScripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace gadry_test
