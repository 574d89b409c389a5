// Code lines taken by the assembler as they are give the program that
// assembling their text gives: the same tables, instructions with the same
// records, the same program file. Lines the direct intake does not take go
// through the text, with the text's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "TestCommon.h"
#include "assembler/Assembler.h"
#include "assembler/CodeLineIntake.h"
#include "assembler/Instruction.h"
#include "assembler/Link.h"
#include "assembler/ProgramFile.h"
#include "compiler/CodeHandOver.h"
#include "compiler/CodeLine.h"
#include "compiler/CompileContext.h"
#include "runtime/DataChunk.h"
#include "runtime/RuntimeState.h"

using namespace GADRY_SCRIPT;
using namespace testcommon;
namespace fs = std::filesystem;

namespace {

// The directory object is a function-local static, built at the first call, so the returned
// reference stays valid for the rest of the run. The tests here share this one directory; a file
// written under a name already used replaces the earlier one.
const fs::path& scratch() {
    static const ScratchDir dir(fs::path(GADRY_BINARY_DIR) / "tests-scratch", "intake");
    return dir.path();
}

// Writes the assembler's program file and reads its bytes back, so two programs can be compared as
// files. A fatal error while writing is caught as text and reported as a failure under the file's
// name, and the read still follows. A file that can't be opened gives an empty vector.
std::vector<uint8_t> programBytes(const Assembler& a, const std::string& name) {
    const std::string path = (scratch() / name).string();
    std::string error = fatalOf([&] { writeProgramFile(path.c_str(), a); });
    EXPECT_EQ(error, "") << name;
    // Binary mode keeps the bytes as written on platforms that translate line ends in text mode.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Turns a record into text so that equal records give equal strings and a failed comparison prints
// both. The string behind text goes in by content, since two assemblers hold it at different
// addresses, and a null pointer reads null where an empty string reads ''.
std::string recordText(const Value& v) {
    std::string out = std::to_string(v.kind) + "/" + std::to_string(v.intValue) + "/";
    uint32_t bits = 0;
    // The float is compared by its bits: 2.5 gives 1075838976 (0x40200000). That way a NaN equals
    // itself, and 0.0 and -0.0 count as different, which a comparison with == would get the other
    // way round.
    std::memcpy(&bits, &v.floatValue, sizeof bits);
    out += std::to_string(bits) + "/" + std::to_string(v.stringIndex) + "/" + std::to_string(v.chunkIndex) + "/" +
           std::to_string(v.offset) + "/" + (v.text ? std::string("'") + v.text + "'" : std::string("null"));
    return out;
}

// Everything assembling leaves in the assembler besides the text.
void expectSameProgram(const Assembler& t, const Assembler& d, const std::string& where) {
    // t is the program made from the text and serves as the expected side, d is the one under
    // test. Single fields use EXPECT, so several differences show in one run. Sizes and keys use
    // ASSERT, because the loops below rely on them; a failed ASSERT leaves only this function, not
    // the calling test.
    EXPECT_EQ(d.globalCount, t.globalCount) << where;
    EXPECT_EQ(d.stackSize, t.stackSize) << where;
    EXPECT_EQ(d.instructionCount, t.instructionCount) << where;
    EXPECT_EQ(d.inFunction, t.inFunction) << where;
    EXPECT_EQ(d.paramsAllowed, t.paramsAllowed) << where;
    EXPECT_EQ(d.nextLocal, t.nextLocal) << where;
    EXPECT_EQ(d.currentFunction, t.currentFunction) << where;

    // Both tables are walked in step, and only the iterator of t is tested against its end.
    // Without the equal sizes checked here, the iterator of d could run past its own end.
    ASSERT_EQ(d.functions.size(), t.functions.size()) << where;
    for (auto i = t.functions.begin(), j = d.functions.begin(); i != t.functions.end(); ++i, ++j) {
        // Comparing keys position by position makes the order of the table part of the comparison,
        // not only its contents.
        ASSERT_EQ(j->first, i->first) << where;
        const FunctionInfo &f = *i->second, &g = *j->second;
        // Gathering the numbers in a vector gives one failure message with both lists side by
        // side, from which the differing field can be read off by its place.
        EXPECT_EQ(std::vector<int32_t>({g.entry, g.end, g.frameSize, g.frameBase, g.frameTop, g.paramCount,
                                        g.localCount, g.id}),
                  std::vector<int32_t>({f.entry, f.end, f.frameSize, f.frameBase, f.frameTop, f.paramCount,
                                        f.localCount, f.id}))
            << where << " " << i->first;
        EXPECT_EQ(g.name, f.name) << where;
    }
    ASSERT_EQ(d.variables.size(), t.variables.size()) << where;
    for (auto i = t.variables.begin(), j = d.variables.begin(); i != t.variables.end(); ++i, ++j) {
        ASSERT_EQ(j->first, i->first) << where;
        const VarInfo &v = *i->second, &w = *j->second;
        EXPECT_EQ(std::vector<int32_t>({w.cells, w.offset, w.isLocal}),
                  std::vector<int32_t>({v.cells, v.offset, v.isLocal}))
            << where << " " << i->first;
        EXPECT_EQ(w.function, v.function) << where;
        EXPECT_EQ(recordText(w.initial), recordText(v.initial)) << where;
    }
    ASSERT_EQ(d.labels.size(), t.labels.size()) << where;
    for (auto i = t.labels.begin(), j = d.labels.begin(); i != t.labels.end(); ++i, ++j) {
        ASSERT_EQ(j->first, i->first) << where;
        EXPECT_EQ(j->second->target, i->second->target) << where << " " << i->first;
        EXPECT_EQ(j->second->function, i->second->function) << where;
    }
    ASSERT_EQ(d.newData.size(), t.newData.size()) << where;
    for (size_t k = 0; k < t.newData.size(); ++k) {
        // An entry may be null. Both sides must then be null at the same index; this has to stop
        // the walk on a mismatch, because the lines below dereference both pointers.
        ASSERT_EQ(d.newData[k] == nullptr, t.newData[k] == nullptr) << where << " chunk " << k;
        if (!t.newData[k]) continue;
        const DataChunk &a = *t.newData[k], &b = *d.newData[k];
        // The list uses 64-bit elements so that sizes, counts and flags fit in one vector. For the
        // memory of a chunk only its presence is compared, through hasMemory(), not its address.
        EXPECT_EQ(std::vector<int64_t>({b.size, b.elementBytes, b.index, b.elementCount, b.refCount, b.allocated,
                                        b.declared, b.callsFreeFunction, b.queued, b.reusable, b.hasMemory()}),
                  std::vector<int64_t>({a.size, a.elementBytes, a.index, a.elementCount, a.refCount, a.allocated,
                                        a.declared, a.callsFreeFunction, a.queued, a.reusable, a.hasMemory()}))
            << where << " chunk " << k;
        EXPECT_EQ(b.name, a.name) << where;
    }
    EXPECT_EQ(d.strings, t.strings) << where;
    EXPECT_EQ(d.dllNames, t.dllNames) << where;
    EXPECT_EQ(d.dllFunctions.size(), t.dllFunctions.size()) << where;

    ASSERT_EQ(d.code.size(), t.code.size()) << where;
    for (size_t i = 0; i < t.code.size(); ++i) {
        const Instruction &a = *t.code[i], &b = *d.code[i];
        // The position and mnemonic go into each message below, as the source line alone would not
        // tell which of many instructions differs.
        const std::string at = where + " instruction " + std::to_string(i) + " " + a.nameRef();
        ASSERT_EQ(b.nameRef(), a.nameRef()) << at;
        EXPECT_EQ(b.prepared(), a.prepared()) << at;
        // The operand loop runs to the count of a and reads the same indexes from b, so unequal
        // counts must end the comparison first.
        ASSERT_EQ(b.operandCount(), a.operandCount()) << at;
        for (int32_t r = 0; r < a.operandCount(); ++r) EXPECT_EQ(recordText(b.operand(r)), recordText(a.operand(r))) << at;
    }
}

// What linking an assembler gave: its message, or the program.
struct Linked {
    // Empty when linking succeeded. After a failure the state may not hold a whole program, so
    // callers look at this before they use state.
    std::string error;
    std::unique_ptr<RuntimeState> state = std::make_unique<RuntimeState>();
};

// Links into a fresh RuntimeState and turns a fatal error into the returned message. The assembler
// is passed by non-const reference and is compared or written to a file only after this call, so
// both sides of a comparison have been through linking.
Linked linkOf(Assembler& a) {
    Linked out;
    out.error = fatalOf([&] { link(a, *out.state); });
    return out;
}

// Compares the text's program with the direct intake's for code lines
// compiled into ctx; returns whether the lines were taken directly.
bool compareIntake(const CompileContext& ctx, const std::string& where) {
    auto text = std::make_unique<Assembler>();
    // The message is kept and not checked yet: lines that the direct intake refuses may fail here
    // as well, and that is no failure of the comparison. Only once the lines are taken directly
    // must the text have been written without a message.
    std::string writeError = fatalOf([&] {
        text->lines.growable = true;
        writeCodeLines(ctx, text->lines);
    });
    auto direct = std::make_unique<Assembler>();
    const bool taken = assembleCodeLines(*direct, ctx.codeLines);
    // A refusal ends the comparison without a test failure. The callers decide whether a refusal
    // was allowed for this script.
    if (!taken) return false;
    EXPECT_EQ(writeError, "") << where;
    Linked a = linkOf(*text), b = linkOf(*direct);
    EXPECT_EQ(b.error, a.error) << where;
    // When linking fails there is no finished program to compare, and the equal messages checked
    // above are the whole result. The lines still count as taken.
    if (!a.error.empty() || !b.error.empty()) return true;
    expectSameProgram(*text, *direct, where);
    EXPECT_EQ(programBytes(*direct, "direct.gxe"), programBytes(*text, "text.gxe")) << where;
    EXPECT_EQ(b.state->codeCount(), a.state->codeCount()) << where;
    return true;
}

// False when compiling ended in a fatal error; the other two fields then keep their false as well,
// and the tests pass over the script.
struct FileOutcome {
    bool compiled = false;
    bool taken = false;
    // Whether the assembler that compileFile was given links without a message. The tests use it
    // to tell which scripts the direct intake has to take.
    bool textLinks = false;
};

// Compiles one script and compares the two ways of assembling its code lines. The context is only
// pointed to, not owned here, and releaseCompileContexts is called on both ways out, so that
// nothing of one script is left when the next is compiled.
FileOutcome compareFile(const std::string& path) {
    FileOutcome out;
    Assembler unused;
    const CompileContext* ctx = nullptr;
    if (!fatalOf([&] { ctx = &compileFile(unused, path.c_str()); }).empty()) {
        releaseCompileContexts();
        return out;
    }
    out.compiled = true;
    // This reads the code lines through ctx and so has to come before the release below.
    out.taken = compareIntake(*ctx, path);
    out.textLinks = linkOf(unused).error.empty();
    releaseCompileContexts();
    return out;
}

// Collects the scripts of the source tree: four directories with all their subdirectories, and the
// bench workloads from their own directory only.
std::vector<std::string> scriptFiles() {
    std::vector<std::string> files;
    const fs::path root(GADRY_SOURCE_DIR);
    for (const char* dir : {"tests", "examples", "samples", "docs"})
        for (const auto& entry : fs::recursive_directory_iterator(root / dir))
            if (entry.path().extension() == ".gdr") files.push_back(entry.path().string());
    // The bench workloads at a small size.
    for (const auto& entry : fs::directory_iterator(root / "bench" / "workloads")) {
        if (entry.path().extension() != ".gdr") continue;
        std::string text = readFile(entry.path().string());
        // A workload marks its size with @N@, which would not compile as it stands: a bound
        // written as @N@ becomes 7. Each round searches from the start again; the loop ends
        // because the replacement contains no mark itself.
        for (size_t at; (at = text.find("@N@")) != std::string::npos;) text.replace(at, 3, "7");
        const std::string copy = (scratch() / entry.path().filename()).string();
        writeFile(copy, text);
        files.push_back(copy);
    }
    // Directory iteration has no specified order. Sorting makes the scripts run, and failures
    // appear, in the same order each time.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(CodeLineIntake, EveryScriptGivesTheSameProgram) {
    gadry_initScript();
    size_t taken = 0;
    for (const std::string& path : scriptFiles()) {
        const FileOutcome o = compareFile(path);
        if (!o.compiled) continue;
        // A plain search of the script's text, so the word inside a comment or string counts too.
        // That only exempts the script from the check below; its programs are still compared when
        // the lines are taken.
        const bool dll = readFile(path).find("__importdll") != std::string::npos;
        // Whatever assembles from the text without DLL declarations is
        // taken directly.
        if (o.textLinks && !dll) {
            EXPECT_TRUE(o.taken) << path;
        }
        taken += o.taken;
    }
    // Without a lower bound the test would also pass if the scripts were not found or the intake
    // refused them all, since nothing would then be compared.
    EXPECT_GT(taken, 60u);
}

// ---- random scripts -------------------------------------------------------------

class ScriptMaker {
public:
    // The seed fixes the sequence of random numbers. One maker is meant for one script: globals_
    // is added to and never cleared, so a second call of script() would go on with the names of
    // the first.
    explicit ScriptMaker(uint32_t seed) : rng_(seed) {}

    // Builds the script in the order of its declarations: up to three globals, the class Box, one
    // to five functions, then Main. What may be named at a point is kept in globals_, locals_ and
    // localArray_, which have to be set before statements are made for a body.
    std::string script() {
        std::string s;
        const int globals = pick(4);
        for (int i = 0; i < globals; ++i) {
            s += pick(3) == 0 ? "var ga" + std::to_string(i) + "[" + std::to_string(1 + pick(4)) + "];\n"
                              : "var g" + std::to_string(i) + ";\n";
            globals_.push_back(i);
        }
        s += "class Box {\n    var a;\n    var b[2];\n    func put(var x) {\n        a = a + x;\n        return a;\n"
             "    }\n};\n";
        const int functions = 1 + pick(5);
        for (int f = 0; f < functions; ++f) s += function(f);
        s += "func Main() {\n    var m;\n    var box = new Box(1, 2);\n";
        // From here statements belong to Main, so the names of the last function must go. Main
        // declares no arr, hence the flag is cleared; box is left out of the list so that
        // statements don't assign numbers to it.
        locals_ = {"m"};
        localArray_ = false;
        // The bound is drawn anew at every test of the condition. The first three rounds pass
        // whatever is drawn, and at i = 8 even the largest draw, 3 + 5, ends the loop, so Main
        // gets three to eight statements, with the higher numbers rarer.
        for (int i = 0; i < 3 + pick(6); ++i) s += statement(functions, 1);
        s += "    box.a = box.put(" + expression(functions, 0) + ");\n}\n";
        return s;
    }

private:
    std::mt19937 rng_;
    std::vector<int> globals_;
    std::vector<std::string> locals_;
    bool localArray_ = false;

    // Gives 0 to n - 1; n must be above 0, as the remainder by zero is undefined. The sequence of
    // mt19937 is fixed by the C++ standard while that of the library's distributions is not, so
    // the plain remainder draws the same numbers with any library.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    // Makes the function named f plus its number. Passing f on as the count of callable functions
    // lets it call only those defined before it: f2 may call f0 and f1, and f0 calls none.
    // Generated functions therefore never recurse.
    std::string function(int f) {
        std::string s = "func f" + std::to_string(f) + "(var p, var q) {\n    var l;\n    var arr[3];\n";
        locals_ = {"p", "q", "l"};
        localArray_ = true;
        for (int i = 0; i < 2 + pick(6); ++i) s += statement(f, 1);
        s += "    return " + expression(f, 0) + ";\n}\n";
        return s;
    }

    // Picks something that can be read or assigned. When there is no local array the choice falls
    // through to a global, and when there are no globals on to a local, so a result is always
    // found as long as locals_ is not empty.
    std::string place() {
        switch (pick(4)) {
        case 0:
            // The index is 0 to 2, within the three declared cells, or the variable l. The value l
            // would have does not matter, because these scripts are compiled and linked but not
            // run.
            if (localArray_) return pick(2) ? "arr[" + std::to_string(pick(3)) + "]" : "arr[l]";
            [[fallthrough]];
        case 1:
            if (!globals_.empty()) return "g" + std::to_string(globals_[static_cast<size_t>(pick(static_cast<int>(globals_.size())))]);
            [[fallthrough]];
        default: return locals_[static_cast<size_t>(pick(static_cast<int>(locals_.size())))];
        }
    }

    std::string literal() {
        // Commas, semicolons and brackets separate things in the assembler's text but are ordinary
        // characters inside a string. Both ways of assembling have to keep them there, and also
        // the string of one blank and the empty one.
        static const char* const texts[] = {"plain", "a,b;c", "{brace}", "at@sign", "[x]:(y)", " ", ""};
        switch (pick(4)) {
        case 0: return std::to_string(pick(1000));
        // The digits after the point are a number without leading zeros: draws of 12 and 7 give
        // 12.7, not 12.07.
        case 1: return std::to_string(pick(100)) + "." + std::to_string(pick(100));
        case 2: return std::string("\"") + texts[pick(7)] + "\"";
        default: return std::to_string(pick(10));
        }
    }

    // Builds an expression by recursion. From depth 3 on only a literal or a place is drawn, which
    // ends the recursion. The drawn call needs a function to call; with none callable, that draw
    // becomes an operator expression instead.
    std::string expression(int callable, int depth) {
        const int k = pick(depth > 2 ? 2 : 6);
        if (k == 0) return literal();
        if (k == 1) return place();
        if (k == 2 && callable > 0)
            return "f" + std::to_string(pick(callable)) + "(" + expression(callable, depth + 1) + ", " +
                   expression(callable, depth + 1) + ")";
        static const char* const ops[] = {"+", "-", "*", "<", "==", ">="};
        // Each operator expression gets its own parentheses, so the generated nesting holds
        // whatever precedence the operators have.
        return "(" + expression(callable, depth + 1) + " " + ops[pick(6)] + " " + expression(callable, depth + 1) +
               ")";
    }

    // Bodies start at depth 1, and the depth sets both the indent (four blanks each) and the
    // nesting limit: above 2 only assignments and prints are drawn. An if at depth 1 can hold a
    // loop at depth 2, whose body at depth 3 is simple.
    std::string statement(int callable, int depth) {
        const std::string indent(static_cast<size_t>(4 * depth), ' ');
        const int k = pick(depth > 2 ? 3 : 7);
        switch (k) {
        case 0: return indent + place() + " = " + expression(callable, 0) + ";\n";
        case 1: return indent + place() + " += " + expression(callable, 0) + ";\n";
        case 2: return indent + "__print(" + expression(callable, 0) + ");\n";
        case 3:
            return indent + "if (" + expression(callable, 0) + ") {\n" + statement(callable, depth + 1) + indent +
                   "} else {\n" + statement(callable, depth + 1) + indent + "}\n";
        case 4:
            return indent + "while (" + expression(callable, 0) + ") {\n" + statement(callable, depth + 1) + indent +
                   "    break;\n" + indent + "}\n";
        case 5: {
            const std::string v = locals_[static_cast<size_t>(pick(static_cast<int>(locals_.size())))];
            return indent + "for (" + v + " = 0; " + v + " < 3; " + v + " ++) {\n" + statement(callable, depth + 1) +
                   indent + "}\n";
        }
        default:
            // The statements of a case stand two levels deeper, so depth grows by 2. A switch at
            // depth 1 therefore holds only simple statements at depth 3.
            return indent + "switch (" + place() + ") {\n" + indent + "    case 1:\n" + statement(callable, depth + 2) +
                   indent + "        break;\n" + indent + "    default:\n" + statement(callable, depth + 2) + indent +
                   "}\n";
        }
    }
};

TEST(CodeLineIntake, RandomScriptsGiveTheSameProgram) {
    gadry_initScript();
    int compiled = 0, taken = 0;
    const std::string path = (scratch() / "random.gdr").string();
    // Each seed overwrites the same file. That works because compareFile has finished with a
    // script, contexts included, before the next one is written.
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        const std::string text = ScriptMaker(seed).script();
        writeFile(path, text);
        const FileOutcome o = compareFile(path);
        compiled += o.compiled;
        taken += o.taken;
        if (o.compiled && o.textLinks) {
            // No exception for DLL declarations is needed here, as the maker writes none. The
            // message carries the seed and the whole script, so a failing program can be read
            // without making it again.
            EXPECT_TRUE(o.taken) << "seed " << seed << "\n" << text;
        }
    }
    // A generated script need not compile and is then passed over. The two bounds demand that more
    // than 80 of the 150 were really compiled and taken.
    EXPECT_GT(compiled, 80);
    EXPECT_GT(taken, 80);
}

// ---- lines the intake leaves to the text ------------------------------------------

// A code line of a hand-made program: I instruction (mnemonic, operand
// text, or the operands one by one in params), L label, V variable, F
// function header (name, parameters, the line of its '}').
struct Made {
    char form;
    std::string a;
    // One string that may hold several operands separated by commas. It is added as a single
    // operand, whereas each entry of params becomes an operand of its own.
    std::string b;
    int32_t line;
    std::vector<std::string> params = {};
    int32_t endLine = 0;
};

// Creates the lines in the order of the list, while the field line says where each stands in the
// text. The two may differ: namesAlikeButOneByte adds the header of Main after its instructions. A
// form other than I, L or V makes a function header.
void makeLines(CompileContext& ctx, const std::vector<Made>& lines) {
    for (const Made& m : lines) {
        switch (m.form) {
        case 'I': {
            InstructionLine* l = newInstructionLine(ctx);
            l->setMnemonic(m.a);
            // An empty b adds no operand at all, which is how Pause is written. For the rest,
            // "x,3" arrives as one operand with the comma inside, and the list {"x", "3"} as two.
            if (!m.b.empty()) l->addOperand(Operand::ofName(m.b));
            for (const std::string& op : m.params) l->addOperand(Operand::ofName(op));
            l->line = m.line;
            break;
        }
        case 'L': {
            LabelLine* l = newLabelLine(ctx);
            l->setLabelName(m.a);
            l->line = m.line;
            break;
        }
        case 'V': {
            VarLine* l = newVarLine(ctx);
            l->setVarName(m.a);
            l->line = m.line;
            break;
        }
        default: {
            FunctionHeaderLine* l = newFunctionHeaderLine(ctx);
            l->setFunctionName(m.a);
            for (const std::string& p : m.params) l->addParam(p);
            l->line = m.line;
            l->endLine = m.endLine;
            break;
        }
        }
    }
}

// Main with one variable x, the given lines between its '{' and '}' from
// line 3 on ('}' on the line after the last).
std::vector<Made> inMain(std::vector<Made> body, int32_t end) {
    std::vector<Made> lines = {{'V', "g", "", 0}, {'F', "Main", "", 1, {}, end}, {'V', "x", "", 3}};
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

struct UnusualCase {
    const char* name;
    std::vector<Made> lines;
    // Whether the direct intake is expected to take these lines. False means that they go through
    // the text, which may still give a program or may end in a message.
    bool direct;
};

// More globals than the intake keeps names in its memo, each read in Main
// next to another one.
std::vector<Made> manyNames(int count) {
    // Built by appending: GCC 12 warns (-Wrestrict, wrongly) on "v" + std::to_string(i) here.
    auto name = [](int k) {
        std::string s = "v";
        s += std::to_string(k);
        return s;
    };
    std::vector<Made> lines;
    for (int i = 0; i < count; ++i) lines.push_back({'V', name(i), "", i});
    lines.push_back({'F', "Main", "", count, {}, 3 * count + 2});
    for (int i = 0; i < count; ++i) {
        // The second name is seven places on for each step, so names far apart are looked up in
        // turn. Neither 600 nor 6000 is a multiple of 7, so each name also comes up exactly once
        // as the second one.
        const std::string a = name(i), b = name(i * 7 % count);
        lines.push_back({'I', "Mov", "", count + 2 + 2 * i, {a, b}});
        lines.push_back({'I', "Push", a, count + 3 + 2 * i});
    }
    return lines;
}

// Globals of 1 to 20 bytes that differ from one another in one byte (at
// every position), each read in Main; many share a memo slot.
std::vector<Made> namesAlikeButOneByte() {
    std::vector<std::string> names;
    // For length 3 this gives rqq, qrq and qqr. Lengths 1 to 20 make 210 names, and the loop after
    // it adds the 20 names made of q alone, 230 in all, no two the same.
    for (size_t n = 1; n <= 20; ++n)
        for (size_t at = 0; at < n; ++at) {
            std::string name(n, 'q');
            name[at] = 'r';
            names.push_back(name);
        }
    for (size_t n = 1; n <= 20; ++n) names.push_back(std::string(n, 'q'));
    std::vector<Made> lines;
    int32_t line = 0;
    for (const std::string& name : names) lines.push_back({'V', name, "", line++});
    const int32_t main = line;
    line += 2;
    for (size_t i = 0; i < names.size(); ++i)
        lines.push_back({'I', "Mov", "", line++, {names[i], names[(i * 5 + 3) % names.size()]}});
    // At this point line has moved one past the last instruction, which is just where the '}'
    // belongs.
    lines.push_back({'F', "Main", "", main, {}, line});
    return lines;
}

// Functions named fn0, fn1 ... (names prefixes of later ones), each with a
// parameter and a local whose keys share their first eight bytes across all
// of them: both tables go in key order however long they are.
std::vector<Made> manyFunctions(int count) {
    std::vector<Made> lines;
    for (int i = 0; i < count; ++i) {
        std::string name = "fn";
        name += std::to_string(i);
        const int32_t at = 6 * i;
        lines.push_back({'F', name, "", at, {"p"}, at + 5});
        lines.push_back({'V', "abcdefgh", "", at + 3});
        lines.push_back({'I', "Mov", "", at + 4, {"abcdefgh", "p"}});
    }
    return lines;
}

// Main's instructions of every mnemonic it can take (some alike in their
// first and last bytes), each met again after the others.
std::vector<Made> everyMnemonic() {
    const std::vector<std::pair<const char*, const char*>> instructions = {
        {"Mov", "x,g"}, {"Add", "x,1"}, {"Sub", "x,1"}, {"Mul", "x,2"}, {"Div", "x,3"}, {"Mod", "x,7"},
        {"Exp", "x,1"}, {"Neg", "x"},   {"Not", "x"},   {"Inc", "x"},   {"Dec", "x"},   {"Push", "x"},
        {"Pop", "x"},   {"Jmp", "L1"},  {"Je", "x,g,L1"}, {"Jne", "x,g,L1"}, {"Jg", "x,g,L1"}, {"Jl", "x,g,L1"},
        {"Jge", "x,g,L1"}, {"Jle", "x,g,L1"}, {"CallHost", "print"}, {"Pause", ""},
    };
    std::vector<Made> body;
    int32_t line = 4;
    // In the second round each mnemonic comes up after all the others have been seen, so a lookup
    // that remembers earlier mnemonics has to tell them apart.
    for (int round = 0; round < 2; ++round)
        for (const auto& [mnemonic, operands] : instructions) body.push_back({'I', mnemonic, operands, line++});
    body.push_back({'L', "L1", "", line++});
    body.push_back({'I', "Push", "x", line++});
    return inMain(body, line);
}

// Each case is a small program with one property out of the ordinary. The flag at its end is
// checked against the intake's counters, so a change in what the intake accepts has to be followed
// here, even when the resulting program stays the same.
std::vector<UnusualCase> unusualCases() {
    // The NUL is appended as a character, because a string built from a literal would end before
    // it. The result is three bytes long: x, the comma and the NUL.
    std::string withNul("x,");
    withNul += '\0';
    std::string mnemonicWithNul("Pop");
    mnemonicWithNul += '\0';
    std::string nameWithNul("x");
    nameWithNul += '\0';
    return {
        // Names whose meaning changes along the text.
        {"a global, then a local of that name, then the global again",
         {{'V', "g", "", 0}, {'F', "f", "", 1, {"p"}, 7}, {'I', "Push", "g", 4}, {'V', "g", "", 5},
          {'I', "Mov", "", 6, {"g", "p"}}, {'F', "Main", "", 8, {}, 12}, {'I', "Push", "g", 10},
          {'V', "p", "", 11}},
         true},
        {"locals read, more declared, read again; the names again in the next function",
         {{'F', "f", "", 0, {"p"}, 8}, {'V', "q", "", 3}, {'I', "Push", "p", 4}, {'V', "s", "", 5},
          {'I', "Mov", "", 6, {"p", "s"}}, {'I', "Push", "q", 7}, {'V', "q", "", 9}, {'F', "Main", "", 10, {}, 14},
          {'V', "p", "", 12}, {'I', "Push", "p", 12}, {'I', "Mov", "", 13, {"q", "p"}}},
         true},
        {"a name called before its function and after it",
         {{'F', "Main", "", 0, {}, 4}, {'I', "Call", "h", 2}, {'I', "Call", "h", 3}, {'F', "h", "", 5, {}, 8},
          {'I', "Call", "h", 7}, {'I', "Call", "Main", 7}},
         true},
        // Words after the call instructions: a name whatever they denote
        // (CallHost, CallDll), a name unless a variable has it (Call).
        {"host and DLL calls of a variable's, a function's and an unknown name",
         inMain({{'I', "CallHost", "x", 4}, {'I', "CallDll", "Main", 5}, {'I', "CallHost", "nowhere", 6},
                 {'I', "CallDll", "g", 7}}, 8),
         true},
        {"a call of a variable's name", inMain({{'I', "Call", "x", 4}}, 5), false},
        {"an array's name with no element", inMain({{'V', "arr[3]", "", 4}, {'I', "Push", "arr", 5}}, 6), false},
        {"an array's elements", inMain({{'V', "arr[3]", "", 4}, {'I', "Push", "arr[1]", 5}, {'I', "Pop", "arr[g]", 6},
                                        {'I', "Mov", "", 7, {"arr[2]", "x"}}}, 8),
         true},
        {"a number where no number goes", inMain({{'I', "Call", "7", 4}}, 5), false},
        {"a label where no label goes", inMain({{'L', "L1", "", 4}, {'I', "Push", "L1", 5}}, 6), false},
        {"a call of an unknown name, a jump to a label", inMain({{'I', "Call", "nowhere", 4}, {'L', "L1", "", 5},
                                                                {'I', "Jmp", "L1", 6}}, 7), true},
        {"a variable, then a function of that name (an operand Push refuses)",
         {{'V', "h", "", 0}, {'F', "Main", "", 1, {}, 4}, {'I', "Push", "h", 3}, {'F', "h", "", 5, {}, 8},
          {'I', "Push", "h", 7}},
         false},
        {"the same with a name of 12 bytes",
         {{'V', "h_global_var", "", 0}, {'F', "Main", "", 1, {}, 4}, {'I', "Push", "h_global_var", 3},
          {'F', "h_global_var", "", 5, {}, 8}, {'I', "Push", "h_global_var", 7}},
         false},
        {"the same with a name of 16 bytes",
         {{'V', "h_global_var_16b", "", 0}, {'F', "Main", "", 1, {}, 4}, {'I', "Push", "h_global_var_16b", 3},
          {'F', "h_global_var_16b", "", 5, {}, 8}, {'I', "Push", "h_global_var_16b", 7}},
         false},
        {"a forward label, then a variable of that name",
         {{'F', "f", "", 0, {}, 4}, {'I', "Jmp", "k", 2}, {'L', "k", "", 3}, {'F', "Main", "", 5, {}, 9},
          {'V', "k", "", 7}, {'I', "Push", "k", 8}},
         true},
        {"operands one by one", inMain({{'I', "Mov", "", 4, {"x", "3"}}, {'I', "Mov", "", 5, {"x", "g"}},
                                        {'I', "Mov", "", 6, {"x", "2.5"}}, {'I', "Mov", "", 7, {"x", "\"a,b\""}}}, 8), true},
        {"keys alike in their first eight bytes",
         {{'V', "abcdefgh", "", 0}, {'V', "abcdefghi", "", 1}, {'V', "abcdefg", "", 2}, {'V', "abcdefgg", "", 3},
          {'V', "abcdefgha", "", 4}, {'V', "Abcdefghz", "", 5}, {'F', "Main", "", 6, {}, 11},
          {'V', "abcdefgh", "", 8}, {'V', "abcdefgM", "", 9}, {'I', "Mov", "", 10, {"abcdefgh", "abcdefghi"}}},
         true},
        {"more names than the memo holds", manyNames(600), true},
        // Table nodes over several blocks, a bucket array in a block of its own.
        {"more names than a block of table nodes holds", manyNames(6000), true},
        {"names alike but for one byte", namesAlikeButOneByte(), true},
        {"a few functions, their keys alike in their first bytes", manyFunctions(12), true},
        {"many functions, their keys alike in their first bytes", manyFunctions(700), true},

        // Operands the link checks: a label target at the program's end
        // (only the end of Main is a place to jump to), chunk numbers of New.
        {"a label after the last instruction, at the end of Main",
         {{'F', "f", "", 0, {}, 3}, {'I', "Push", "3", 2}, {'F', "Main", "", 4, {}, 8}, {'I', "Jmp", "L1", 6},
          {'L', "L1", "", 7}},
         true},
        {"a label after the last instruction, at the end of another function",
         {{'F', "Main", "", 0, {}, 3}, {'I', "Push", "3", 2}, {'F', "f", "", 4, {}, 8}, {'I', "Jmp", "L1", 6},
          {'L', "L1", "", 7}},
         true},
        {"New of a declared chunk", inMain({{'I', "NewData", "8,0,Null", 4}, {'I', "New", "0", 5}}, 6), true},
        {"New of a chunk never declared", inMain({{'I', "NewData", "8,0,Null", 4}, {'I', "New", "1", 5}}, 6), true},
        {"plain lines", inMain({{'I', "Mov", "x,3", 4}, {'L', "L1", "", 5}, {'I', "Jmp", "L1", 6}}, 7), true},
        {"forward label, chunk, string", inMain({{'I', "Jmp", "L2", 4}, {'I', "NewData[2]", "8,0,Null", 5},
                                                 {'I', "Push", "\"a,b;@@\"", 6}, {'L', "L2", "", 7},
                                                 {'I', "Push", "DataChunk(x)[0]", 8}}, 9), true},
        {"lines on one line", inMain({{'I', "Push", "x", 4}, {'I', "Pop", "x", 4}, {'L', "L1", "", 4}}, 5), true},
        {"a line left empty", inMain({{'I', "Push", "x", 5}}, 6), false},
        {"a line below 0", inMain({{'I', "Push", "x", -1}}, 4), false},
        {"two labels on one line", inMain({{'L', "L1", "", 4}, {'L', "L2", "", 4}}, 5), false},
        {"a label with a blank", inMain({{'L', "L1 x", "", 4}}, 5), false},
        {"a ';' inside the operands", inMain({{'I', "Push", "x;Pop x", 4}}, 5), false},
        {"a string the operands end in", inMain({{'I', "Push", "\"abc", 4}}, 5), false},
        {"a NUL in the operands", inMain({{'I', "Mov", withNul, 4}}, 5), false},
        {"a name met before, followed by a NUL", inMain({{'I', "Push", "x", 4}, {'I', "Push", nameWithNul, 5}}, 6), false},
        {"a variable spelled as a mnemonic", inMain({{'V', "Push", "", 4}}, 5), false},
        // Declarations whose text is not one name.
        {"a variable's name after a blank", inMain({{'V', " y", "", 4}, {'I', "Push", "y", 5}}, 6), true},
        {"a variable spelled as a number", inMain({{'V', "3", "", 4}}, 5), false},
        {"a variable spelled as the return value", inMain({{'V', "RetVal", "", 4}}, 5), false},
        {"a variable of two words", inMain({{'V', "y z", "", 4}}, 5), false},
        {"a variable read before it is declared, then read again",
         inMain({{'I', "Push", "g", 4}, {'V', "g", "", 5}, {'I', "Push", "g", 6}}, 7), true},
        {"an unknown operand", inMain({{'I', "Push", "nowhere", 4}}, 5), false},
        {"an operand of the wrong kind", inMain({{'I', "Pop", "3", 4}}, 5), false},
        {"too many operands", inMain({{'I', "Push", "x,x", 4}}, 5), false},
        {"too many operands one by one", inMain({{'I', "Mov", "", 4, {"g", "x", "g"}}}, 5), false},
        {"a mnemonic with more after it", inMain({{'I', "Push{", "x", 4}}, 5), false},
        {"a mnemonic nothing knows", inMain({{'I', "Shove", "x", 4}}, 5), false},
        {"every mnemonic, twice", everyMnemonic(), true},
        {"a mnemonic followed by a NUL", inMain({{'I', "Pop", "x", 4}, {'I', mnemonicWithNul, "x", 5}}, 6), false},
        {"a mnemonic of nine bytes and more", inMain({{'I', "Push", "x", 4}, {'I', "PushChars", "x", 5}}, 6), false},
        {"a DLL declaration", inMain({{'I', "__importdll", "\"libm.so.6\"", 4}}, 5), false},
        {"a label defined twice", inMain({{'L', "L1", "", 4}, {'L', "L1", "", 5}}, 6), false},
        {"a function defined twice", {{'F', "f", "", 0, {}, 2}, {'F', "f", "", 3, {}, 5}}, false},
        {"a parameter after a variable", {{'V', "v", "", 2}, {'F', "f", "", 0, {"p"}, 3}}, false},
        {"a function without its '}'", {{'F', "f", "", 0, {}, 1}, {'I', "Push", "3", 2}}, false},
        {"a '}' before any function", {{'F', "f", "", 2, {}, 0}, {'I', "Push", "3", 1}}, false},
        {"an instruction outside functions", {{'I', "Push", "3", 0}}, false},
    };
}

TEST(CodeLineIntake, UnusualLinesGoThroughTheText) {
    gadry_initScript();
    for (const UnusualCase& c : unusualCases()) {
        // A context of its own for each case, so that no code lines of an earlier case are taken
        // along.
        CompileContext ctx;
        makeLines(ctx, c.lines);
        // The text's program or message.
        Assembler text;
        std::string textError = fatalOf([&] {
            text.lines.growable = true;
            writeCodeLines(ctx, text.lines);
        });
        Linked fromText;
        // Linking is tried only when the text was written without a message. Afterwards textError
        // holds the first message of either step, or is empty when both went through.
        if (textError.empty()) {
            fromText = linkOf(text);
            textError = fromText.error;
        }
        // The hand-over's.
        const CodeLineIntakeCounts before = codeLineIntakeCounts();
        // The same code lines are used a second time, now through handOverCodeLines, which chooses
        // between the direct intake and the text by itself.
        Assembler handed;
        std::string handedError = fatalOf([&] { handOverCodeLines(ctx, handed); });
        const CodeLineIntakeCounts after = codeLineIntakeCounts();
        // The counters keep running from case to case, so only their difference tells about this
        // one. Exactly one of the two must have gone up by one, which also shows that a refused
        // attempt is not counted as direct.
        EXPECT_EQ(after.direct - before.direct, c.direct ? 1u : 0u) << c.name;
        EXPECT_EQ(after.throughText - before.throughText, c.direct ? 0u : 1u) << c.name;
        EXPECT_EQ(handed.takenFromCodeLines, c.direct) << c.name;
        Linked fromHanded;
        if (handedError.empty()) {
            fromHanded = linkOf(handed);
            // Formed from the same two steps as textError. A message then compares equal whether
            // it came up while handing over or while linking.
            handedError = fromHanded.error;
        }
        EXPECT_EQ(handedError, textError) << c.name;
        // For a case that falls back to the text, handed has also been through the attempt at
        // direct intake. Comparing the tables would therefore show anything that such an attempt
        // left in them.
        if (textError.empty() && handedError.empty()) expectSameProgram(text, handed, c.name);
    }
}

// The entry points with the direct intake and without it: the same output
// and the same messages.
TEST(CodeLineIntake, EntryPointsGiveWhatTheTextGives) {
    gadry_initScript();
    struct EntryCase {
        const char* script;
        // Whether both entry points are expected to take this script directly; if not, both are
        // expected to go through the text.
        bool direct;
    };
    const std::vector<EntryCase> cases = {
        {"func Main() {\n    var i;\n    for (i = 0; i < 3; i ++) {\n        __print(i);\n    }\n}\n", true},
        {"func Main() {\n    __print(\"a;b,c{d}@e\");\n    __print(2.5);\n}\n", true},
        {"func Main() {\n    var Push;\n    Push = 1;\n}\n", false},
        {"func Main() {\n    undefinedThing = 1;\n}\n", false},
        {"__importdll \"libm.so.6\";\n__importdllfunction double __cdecl pow(double, double);\n"
         "func Main() {\n    __print(pow(2, 3));\n}\n",
         false},
    };
    const std::string path = (scratch() / "entry.gdr").string();
    for (const EntryCase& c : cases) {
        writeFile(path, c.script);
        std::string outputs[2], errors[2];
        // Round 0 runs with the direct intake switched off and round 1 with it on. The order
        // matters, because round 1 looks at the messages of round 0 to decide whether to check the
        // counters.
        for (int direct = 0; direct < 2; ++direct) {
            setCodeLineIntake(direct == 1);
            const CodeLineIntakeCounts before = codeLineIntakeCounts();
            ErrorCapture capture;
            outputs[direct] = stdoutOf([&] {
                // The script is compiled twice in each round, once from the file and once from its
                // text. That is why the counters below are expected to go up by 2.
                gadry_doFile(path.c_str());
                RuntimeState* state = gadry_loadScriptCode(c.script);
                // Loading gives null for a script that fails; its messages are then the only
                // result to compare.
                if (state) {
                    gadry_execute(state);
                    gadry_destroyRuntimeState(state);
                }
            });
            for (const std::string& m : ErrorCapture::messages()) errors[direct] += m + "\n";
            const CodeLineIntakeCounts after = codeLineIntakeCounts();
            // A script that reports an error may stop before its code lines are handed over, so
            // the counters are checked only when the text run had no such message. The first
            // script must then add 2 to direct and 0 to throughText, the one with a variable named
            // Push the reverse.
            if (direct == 1 && errors[0].find("error(") == std::string::npos) {
                EXPECT_EQ(after.direct - before.direct, c.direct ? 2u : 0u) << c.script;
                EXPECT_EQ(after.throughText - before.throughText, c.direct ? 0u : 2u) << c.script;
            }
        }
        // The switch outlives the loop, so it is set back on before the next case and before other
        // tests.
        setCodeLineIntake(true);
        EXPECT_EQ(outputs[1], outputs[0]) << c.script;
        EXPECT_EQ(errors[1], errors[0]) << c.script;
    }
}

} // namespace

namespace {
std::tuple<uint32_t, int32_t, float, int32_t, const char*, int32_t, int32_t> recordFields(const Value& r) {
    // Unlike recordText, this compares text by its address and the float by its value. That suits
    // its use here, where an element is held against a default record.
    return {r.kind, r.intValue, r.floatValue, r.stringIndex, r.text, r.chunkIndex, r.offset};
}
} // namespace

namespace {
void checkBlockArrayCases() {
    using Array = BlockArray<Value>;
    constexpr size_t B = Array::PerBlock;
    constexpr size_t F = Array::FirstCount;
    // The cases are written in terms of B and F. If the first block were as large as the others,
    // the ones meant to make it grow would no longer do so, and with F at 1 the resize to F - 1
    // would do nothing.
    static_assert(F > 1 && F < B, "the first block starts smaller than the others");
    struct Case {
        // The fields give the steps of a case, run in this order: reserve, resize, push, release,
        // one more push, resize again. freedBefore must not exceed grownTo + pushed, as only
        // elements that exist can be released.
        size_t grownTo;  // resize first (0: none)
        size_t pushed;   // then push_back this many
        size_t freedBefore;
        size_t grownBy;       // at the end, resize by this many more
        size_t reserved = 0;  // reserve first (0: none)
    };
    // In the case 0, 3 * B + 5, 2 * B + 1, 7 the release frees two whole blocks, as 2 * B + 1
    // rounds down to 2 * B. Elements 2 * B to 3 * B + 4 must survive, the extra push lands at 3 *
    // B + 5, and the last resize brings the size to 3 * B + 13.
    const Case cases[] = {
        {0, 0, 0, 0},     {0, 1, 0, 3},     {0, B - 1, 0, 1},             {0, B, B, B + 2},
        {0, B + 1, B, 0}, {0, 3 * B + 5, 2 * B + 1, 7}, {5, 0, 0, 0},     {B, 1, B - 1, B - 2},
        {B - 1, 2, B, 0}, {2 * B + 3, B, 2 * B, 1},     {B + 7, 3 * B, 3 * B + 7, 0},
        // The first block's growth: from its default size, from a resize,
        // from a reserve below, at and above what is stored.
        {0, F, 0, 1},     {0, F + 1, 0, 2 * F},         {F + 3, 2 * F, 0, 1}, {F - 1, 2, 0, B},
        {0, B + 5 * F, B, 3, 1},    {0, 3 * F, 0, 0, 3 * F},    {0, B + 1, 0, 0, 2 * F + 1},
        {F - 1, 2, 0, B, 4 * F},    {3 * F, F, 0, 0, 1},        {0, 2, 0, 5 * F, 3 * B},
    };
    const Value fresh{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grown to " << c.grownTo << ", pushed " << c.pushed << ", reserved " << c.reserved);
        {
            // Memory the blocks are likely to be given, left full of ones.
            std::vector<std::unique_ptr<Value[]>> used;
            for (int i = 0; i < 4; ++i) {
                used.emplace_back(new Value[B]);
                // These arrays are freed at the end of the scope, before the array under test is
                // made, so the heap may well hand out the same memory. An element that is not
                // initialised would then show ones instead of the default record. The cast to void
                // pointer keeps the compiler from warning about memset on a class type.
                std::memset(static_cast<void*>(used.back().get()), 0xff, B * sizeof(Value));
            }
        }
        Array a;
        // Most cases pass 0 here, so reserve and the resize after it are also run with nothing to
        // do.
        a.reserve(c.reserved);
        a.resize(c.grownTo);
        for (size_t i = 0; i < c.grownTo; ++i) {
            // The element is read before it is marked. The mark is its own position, which lets
            // the later loops find an element that was lost, moved or overwritten.
            ASSERT_EQ(recordFields(a[i]), recordFields(fresh)) << "element " << i;
            a[i].offset = static_cast<int32_t>(i);
        }
        for (size_t i = 0; i < c.pushed; ++i) {
            Value v;
            v.offset = static_cast<int32_t>(c.grownTo + i);
            // The returned reference has to be the stored element, not a copy. It is compared at
            // once, since a later push can move the first block and leave the reference dangling.
            Value& r = a.push_back(v);
            EXPECT_EQ(&r, &a[c.grownTo + i]);
        }
        const size_t n = c.grownTo + c.pushed;
        ASSERT_EQ(a.size(), n);
        // back() needs at least one element, and the first case has none at this point.
        if (n > 0) {
            EXPECT_EQ(a.back().offset, static_cast<int32_t>(n - 1));
        }
        // Releasing frees blocks but leaves size and positions alone: the next push still goes to
        // index n. Elements in freed blocks must not be read any more.
        a.releaseBefore(c.freedBefore);
        // Only the blocks wholly before freedBefore are gone.
        const size_t kept = c.freedBefore / B * B;
        for (size_t i = kept; i < n; ++i) ASSERT_EQ(a[i].offset, static_cast<int32_t>(i)) << "element " << i;
        // Pushing on after the release.
        Value last;
        last.offset = static_cast<int32_t>(n);
        // When n is a multiple of B, this push has to open a new block. In the case that pushes B
        // elements and frees B, not a single block is left before it.
        a.push_back(last);
        EXPECT_EQ(a.size(), n + 1);
        // Looks at the new element and up to two before it, but not below kept, where the memory
        // is gone. The test n > 2 avoids n - 2 wrapping round to a huge unsigned value.
        for (size_t i = std::max(kept, n > 2 ? n - 2 : 0); i <= n; ++i) EXPECT_EQ(a[i].offset, static_cast<int32_t>(i));
        // Grown again, into the pushed elements' block and past it.
        a.resize(n + 1 + c.grownBy);
        // The element pushed last may share its block with the ones just added; growing must set
        // those to default records and leave this one as it was.
        EXPECT_EQ(a[n].offset, static_cast<int32_t>(n));
        for (size_t i = n + 1; i < n + 1 + c.grownBy; ++i)
            ASSERT_EQ(recordFields(a[i]), recordFields(fresh)) << "element " << i;
    }
}
} // namespace

// The intake's block array: elements pushed, grown to and read after the
// blocks before them were freed keep their values and positions, across
// block edges and across the growth of the first block (from its reserved
// or default size); elements grown to (first, or after pushes, into a block
// already in use) read as default records, whatever the block's memory held
// before. The same with blocks from the heap and, as in a large compile,
// from the block regions (a first block of a page or more there too, moved
// when it grows).
TEST(CodeLineIntake, BlockArrayKeepsItsElementsAcrossBlocks) {
    // The region settings belong to the whole process, so the value found here is put back at the
    // end. A failed ASSERT in checkBlockArrayCases returns only from that function, and the
    // restoring lines still run.
    const bool regionsBefore = platform::blockRegionsEnabled();
    for (bool regions : {false, true}) {
        SCOPED_TRACE(regions ? "blocks from regions" : "blocks from the heap");
        platform::setBlockRegions(regions);
        // One mebibyte is announced for the pass with regions, to stand for a large compile, and
        // nothing for the pass with the heap.
        platform::expectBlockBytes(regions ? std::size_t{1} << 20 : 0);
        // Asking for regions does not mean getting them. Where they stay off, the pass is left
        // out, since it would only repeat the one with the heap.
        if (regions && !platform::blockRegionsEnabled()) continue;  // none on this system
        {
            // A first block of a page or more comes from where the full ones do.
            BlockArray<Value> a;
            // Reserving half a full block makes the first block large before anything is stored.
            // The element pushed next gives an address to ask blockInRegion about.
            a.reserve(BlockArray<Value>::PerBlock / 2);
            a.push_back(Value{});
            EXPECT_EQ(platform::blockInRegion(&a[0]), regions);
        }
        checkBlockArrayCases();
    }
    platform::setBlockRegions(regionsBefore);
    platform::expectBlockBytes(0);
}
