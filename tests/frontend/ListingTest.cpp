// Whole listings of scripts that need the expression, call and assignment
// nodes as well as the declarations.
#include <gtest/gtest.h>

#include "FrontendSupport.h"

using namespace fetest;

namespace {

std::string listing(const std::string& name) { return readFile(dataPath("listings/" + name)); }

std::string compileScript(const std::string& name) {
    std::string dir = scratchDir("listing");
    std::string path = dir + "/" + name;
    writeFile(path, readFile(dataPath("fixtures/" + name)));
    SourceBuffer store;
    std::string message = fatalOf([&] { compileFile(store, path.c_str()); });
    if (!message.empty()) return "fatal: " + message + "\n";
    return listingOf(store);
}

struct ListingCase {
    const char* script;
    const char* expected;
};

class Listings : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listings, MatchTheExpectedText) {
    EXPECT_EQ(compileScript(GetParam().script), listing(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, Listings,
                         ::testing::Values(ListingCase{"call_example.gdr", "call_example.gsm"},
                                           ListingCase{"initialisers.gdr", "initialisers.gsm"},
                                           ListingCase{"nested_copies.gdr", "nested_copies.gsm"}));

} // namespace
