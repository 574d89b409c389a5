// Helpers of the code generation tests: compile a script file into a line
// store and read the text back, and catch fatal errors through the handler.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "TestCommon.h"
#include "compiler/CompileContext.h"

namespace gadry_test {

using namespace GADRY_SCRIPT;

using testcommon::readFile;
using testcommon::writeFile;

// The store's text, one "\n" after every line. Label numbers are made
// relative to the smallest one in the text, as if the process-wide label
// counter stood at 0 when the script was compiled.
inline std::string storeText(const SourceBuffer& store) {
    std::string text = testcommon::listingOf(store);
    long lowest = -1;
    for (size_t at = text.find("Label"); at != std::string::npos; at = text.find("Label", at + 5)) {
        size_t digits = at + 5;
        if (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
            long n = std::strtol(text.c_str() + digits, nullptr, 10);
            if (lowest < 0 || n < lowest) lowest = n;
        }
    }
    if (lowest <= 0) return text;
    std::string out;
    size_t pos = 0;
    for (size_t at = text.find("Label"); at != std::string::npos; at = text.find("Label", pos)) {
        size_t digits = at + 5;
        out.append(text, pos, digits - pos);
        pos = digits;
        if (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
            char* end = nullptr;
            long n = std::strtol(text.c_str() + digits, &end, 10);
            out += std::to_string(n - lowest);
            pos = static_cast<size_t>(end - text.c_str());
        }
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Compiles the script file at path; returns its assembly text.
inline std::string compileToText(const std::string& path) {
    SourceBuffer store;
    compileFile(store, path.c_str());
    return storeText(store);
}

// Compiles the script text (written to a file) with the error handler set;
// returns the fatal message, or "" when it compiled.
inline std::string compileError(const std::string& source) {
    static int counter = 0;
    // Tests run in parallel processes: the file name carries the test's name.
    std::string test = "case";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        test = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : test)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    std::string path = std::string(GADRY_BINARY_DIR) + "/codegen_" + test + "_" + std::to_string(counter++) + ".gdr";
    writeFile(path, source);
    std::string message = testcommon::fatalOf([&] {
        SourceBuffer store;
        compileFile(store, path.c_str());
    });
    std::remove(path.c_str());
    return message;
}

} // namespace gadry_test
