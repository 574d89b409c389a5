// The examples of the user documents are run, so that the documents cannot
// drift from the engine.
//
// docs/language.md and README.md: every fenced block tagged "gdr" is a script. It is written
// to a fresh folder as example.gdr and run there with `gadry run`; the block
// tagged "output" that follows it holds the exact standard output, a block
// tagged "error" the exact standard error (the run must then exit with status
// 1), a block tagged "input" the standard input (else /dev/null). A block
// tagged "gdr NAME" is a file NAME written beside the next script (for
// #include) and is not run itself; with a path ("gdr examples/host/x.gdr")
// the block must equal that file of the source tree, a script that another
// test runs.
//
// docs/embedding.md: every block tagged "cpp" is an excerpt of the example
// host examples/host/main.cpp and must appear there word for word; every
// block tagged "text" must appear in its expected output, and every block
// tagged "gdr NAME" must equal the file examples/host/NAME.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestCommon.h"

#if !defined(_WIN32)
#  include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;

struct Block {
    std::string tag;   // the info string after the opening fence
    std::string text;  // the lines between the fences, each ending in "\n"
    int line = 0;      // line of the opening fence, counting from 1
};

using testcommon::readFile;
using testcommon::writeFile;

std::vector<Block> fencedBlocks(const std::string& document) {
    std::vector<Block> blocks;
    std::istringstream in(document);
    std::string line;
    int number = 0;
    bool inside = false;
    Block current;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            if (!inside) {
                current = Block{};
                current.tag = line.substr(3);
                current.line = number;
                inside = true;
            } else {
                blocks.push_back(current);
                inside = false;
            }
        } else if (inside) {
            current.text += line + "\n";
        }
    }
    EXPECT_FALSE(inside) << "a fence opened at line " << current.line << " is not closed";
    return blocks;
}

struct Example {
    int line = 0;
    std::string script;
    std::vector<std::pair<std::string, std::string>> files;  // name, text
    std::string input;
    std::string output;
    std::string error;
    bool hasOutput = false;
    bool hasError = false;
};

std::vector<Example> examplesOf(const std::vector<Block>& blocks) {
    std::vector<Example> examples;
    std::vector<std::pair<std::string, std::string>> files;
    for (const Block& b : blocks) {
        if (b.tag == "gdr") {
            Example e;
            e.line = b.line;
            e.script = b.text;
            e.files.swap(files);
            examples.push_back(e);
        } else if (b.tag.rfind("gdr ", 0) == 0 && b.tag.find('/') == std::string::npos) {
            files.emplace_back(b.tag.substr(4), b.text);
        } else if (b.tag == "output" || b.tag == "error" || b.tag == "input") {
            if (examples.empty()) {
                ADD_FAILURE() << "line " << b.line << ": a \"" << b.tag << "\" block before any example";
                continue;
            }
            Example& e = examples.back();
            if (b.tag == "output") {
                e.output = b.text;
                e.hasOutput = true;
            } else if (b.tag == "error") {
                e.error = b.text;
                e.hasError = true;
            } else {
                e.input = b.text;
            }
        }
    }
    EXPECT_TRUE(files.empty()) << "a \"gdr NAME\" block is not followed by an example";
    return examples;
}

std::string quoted(const fs::path& p) {
    std::string text = "'";
    text += p.string();
    text += "'";
    return text;
}

int exitStatus(int status) {
#if defined(_WIN32)
    return status;
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

void runExample(const std::string& document, const Example& e, const fs::path& folder) {
    SCOPED_TRACE("example at " + document + ":" + std::to_string(e.line));
    ASSERT_TRUE(e.hasOutput) << "the example has no \"output\" block";
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeFile(folder / "example.gdr", e.script);
    for (const auto& [name, text] : e.files) writeFile(folder / name, text);
    writeFile(folder / "input.txt", e.input);
    fs::path gadry = fs::path(GADRY_BINARY_DIR) / "bin" / "gadry";
    std::string command = "cd " + quoted(folder) + " && " + quoted(gadry) +
                          " run example.gdr < input.txt > stdout.txt 2> stderr.txt";
    int status = exitStatus(std::system(command.c_str()));
    EXPECT_EQ(readFile(folder / "stdout.txt"), e.output) << "standard output\n" << e.script;
    EXPECT_EQ(readFile(folder / "stderr.txt"), e.error) << "standard error\n" << e.script;
    EXPECT_EQ(status, e.hasError ? 1 : 0) << "exit status\n" << e.script;
}

// Runs the examples of a document given by its path in the source tree.
void runDocument(const std::string& name, size_t minimum) {
    std::string document = readFile(fs::path(GADRY_SOURCE_DIR) / name);
    ASSERT_FALSE(document.empty()) << name;
    std::vector<Example> examples = examplesOf(fencedBlocks(document));
    ASSERT_GE(examples.size(), minimum) << name;
    for (const Block& b : fencedBlocks(document)) {
        if (b.tag.rfind("gdr ", 0) == 0 && b.tag.find('/') != std::string::npos) {
            EXPECT_EQ(readFile(fs::path(GADRY_SOURCE_DIR) / b.tag.substr(4)), b.text)
                << name << ":" << b.line << ": differs from " << b.tag.substr(4);
        }
    }
    fs::path work = fs::path(GADRY_BINARY_DIR) / "tests" / "docs" / fs::path(name).stem();
    for (size_t i = 0; i < examples.size(); ++i) runExample(name, examples[i], work / std::to_string(i + 1));
}

TEST(LanguageDocument, EveryExampleRunsWithItsOutput) { runDocument("docs/language.md", 40); }

TEST(Readme, TheTourRunsWithItsOutput) { runDocument("README.md", 1); }

TEST(EmbeddingDocument, ExcerptsMatchTheExampleHost) {
    std::string document = readFile(fs::path(GADRY_SOURCE_DIR) / "docs" / "embedding.md");
    ASSERT_FALSE(document.empty());
    fs::path host = fs::path(GADRY_SOURCE_DIR) / "examples" / "host";
    std::string source = readFile(host / "main.cpp");
    ASSERT_FALSE(source.empty());
    std::string output = readFile(host / "example_host.out");
    int excerpts = 0;
    for (const Block& b : fencedBlocks(document)) {
        if (b.tag == "text") {
            EXPECT_NE(output.find(b.text), std::string::npos)
                << "docs/embedding.md:" << b.line << ": not in examples/host/example_host.out\n" << b.text;
        }
        if (b.tag == "cpp") {
            ++excerpts;
            EXPECT_NE(source.find(b.text), std::string::npos)
                << "docs/embedding.md:" << b.line << ": this excerpt is not in examples/host/main.cpp\n" << b.text;
        } else if (b.tag.rfind("gdr ", 0) == 0) {
            EXPECT_EQ(readFile(host / b.tag.substr(4)), b.text)
                << "docs/embedding.md:" << b.line << ": differs from examples/host/" << b.tag.substr(4);
        }
    }
    EXPECT_GE(excerpts, 10);
}

TEST(Documents, TheRunnerAndTheReadmePointToThem) {
    fs::path folder = fs::path(GADRY_BINARY_DIR) / "tests" / "docs";
    fs::create_directories(folder);
    fs::path gadry = fs::path(GADRY_BINARY_DIR) / "bin" / "gadry";
    std::string command = quoted(gadry) + " --help > " + quoted(folder / "help.txt") + " < /dev/null";
    ASSERT_EQ(exitStatus(std::system(command.c_str())), 0);
    std::string help = readFile(folder / "help.txt");
    std::string readme = readFile(fs::path(GADRY_SOURCE_DIR) / "README.md");
    for (const char* doc : {"docs/language.md", "docs/embedding.md"}) {
        EXPECT_NE(help.find(doc), std::string::npos) << "gadry --help does not name " << doc;
        EXPECT_NE(readme.find(std::string("(") + doc + ")"), std::string::npos) << "README.md does not link " << doc;
    }
}

// The anchor a heading gets: lower case, blanks become hyphens, other
// punctuation is dropped.
std::string anchorOf(const std::string& heading) {
    std::string anchor;
    for (char c : heading) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) anchor += static_cast<char>(std::tolower(u));
        else if (c == ' ' || c == '-') anchor += '-';
        else if (c == '_') anchor += '_';
    }
    return anchor;
}

std::vector<std::string> anchorsOf(const std::string& document) {
    std::vector<std::string> anchors;
    std::istringstream in(document);
    std::string line;
    bool fenced = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (fenced || line.empty() || line[0] != '#') continue;
        size_t start = line.find_first_not_of('#');
        if (start == std::string::npos || line[start] != ' ') continue;
        anchors.push_back(anchorOf(line.substr(start + 1)));
    }
    return anchors;
}

TEST(Documents, LinksBetweenThemLeadToHeadings) {
    const char* const names[] = {"README.md", "docs/language.md", "docs/embedding.md"};
    for (const char* name : names) {
        fs::path path = fs::path(GADRY_SOURCE_DIR) / name;
        std::string document = readFile(path);
        size_t at = 0;
        int links = 0;
        while ((at = document.find("](", at)) != std::string::npos) {
            size_t end = document.find(')', at);
            if (end == std::string::npos) break;
            std::string target = document.substr(at + 2, end - at - 2);
            at = end;
            if (target.rfind("http", 0) == 0) continue;
            std::string file = target.substr(0, target.find('#'));
            std::string anchor = target.find('#') == std::string::npos ? "" : target.substr(target.find('#') + 1);
            fs::path linked = file.empty() ? path : path.parent_path() / file;
            ++links;
            ASSERT_TRUE(fs::exists(linked)) << name << ": link to a missing file " << target;
            if (anchor.empty()) continue;
            std::vector<std::string> anchors = anchorsOf(readFile(linked));
            EXPECT_NE(std::find(anchors.begin(), anchors.end(), anchor), anchors.end())
                << name << ": no heading for the link " << target;
        }
        EXPECT_GT(links, 0) << name;
    }
}

} // namespace
