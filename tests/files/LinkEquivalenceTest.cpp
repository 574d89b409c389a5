// A program loaded from its file holds the same tables, code and chunk
// records as the state that linking the same assembler gives.
#include "FileTestSupport.h"

#include "assembler/Assembler.h"
#include "assembler/Instruction.h"
#include "assembler/Link.h"
#include "assembler/ProgramFile.h"
#include "compiler/CompileContext.h"
#include "runtime/DllFunction.h"
#include "runtime/EngineRegistry.h"
#include "runtime/RuntimeState.h"

using namespace GADRY_SCRIPT;
using namespace filetest;

namespace {

// The script is chosen to fill each table: two DLL functions with different conventions and
// argument types, a class with an array for a chunk, a single and an array global, a parameter and
// a local, a loop for jumps, and a string. It is compiled, linked and loaded here but not run.
const char* const Script =
    "__importdll \"libm.so.6\";\n"
    "__importdllfunction double __cdecl pow(double, double);\n"
    "__importdllfunction ptr __stdcall strdup(str);\n"
    "class Pair {\n"
    "    var a;\n"
    "    var b[3];\n"
    "};\n"
    "var total;\n"
    "var list[4];\n"
    "func f(var n) {\n"
    "    var i = 0;\n"
    "    while (i < n) {\n"
    "        total += i;\n"
    "        i += 1;\n"
    "    }\n"
    "    return \"done\";\n"
    "}\n"
    "func Main() {\n"
    "    var p = new Pair();\n"
    "    p.a = pow(2, 3);\n"
    "    list[2] = f(3);\n"
    "    __print(list[2]);\n"
    "}\n";

// The fields an operand record of this kind carries (the copy rule).
Value carried(const Value& v) {
    // The number fields and the text are set before the copy because copyValue writes just those
    // that belong to the kind. Fields it leaves alone then compare as equal zeros and not as
    // leftovers.
    Value r;
    r.intValue = r.stringIndex = r.chunkIndex = r.offset = 0;
    r.floatValue = 0.0f;
    r.text = nullptr;
    copyValue(r, v);
    return r;
}

void expectSameOperand(const Value& x, const Value& y, const std::string& where) {
    // Both sides pass through the same copy rule, so a field that has no meaning for the operand's
    // kind cannot make the comparison fail.
    Value a = carried(x), b = carried(y);
    EXPECT_EQ(a.kind, b.kind) << where;
    EXPECT_EQ(a.intValue, b.intValue) << where;
    EXPECT_EQ(a.stringIndex, b.stringIndex) << where;
    EXPECT_EQ(a.chunkIndex, b.chunkIndex) << where;
    EXPECT_EQ(a.offset, b.offset) << where;
    EXPECT_EQ(a.floatValue, b.floatValue) << where;
    // A missing text counts as an empty one. The test for null is needed because a std::string
    // must not be built from a null pointer.
    EXPECT_EQ(std::string(a.text ? a.text : ""), std::string(b.text ? b.text : "")) << where;
}

// A program of 100 stack cells with an empty Main only.
ProgramImage mainOnlyImage() {
    ProgramImage p;
    p.stackSize = 100;
    p.functions = {{.name = "Main"}};
    return p;
}

} // namespace

TEST(LinkEquivalence, LoadedStateEqualsTheLinkedOne) {
    ErrorCapture errors;
    gadry_initScript();
    std::string script = scratchPath("equal.gdr");
    std::string program = scratchPath("equal.gxe");
    writeText(script, Script);

    // One assembler feeds both ways to a state: link fills "linked" in memory, and
    // writeProgramFile followed by loadProgramFile gives "loaded". A difference found below
    // therefore lies between those two ways and not in the compiling.
    Assembler assembler;
    RuntimeState linked;
    guardedEntry([&] {
        compileFile(assembler, script.c_str());
        link(assembler, linked);
        writeProgramFile(program.c_str(), assembler);
    });
    ASSERT_EQ(errors.count(), 0u) << errors.last();
    // The null pointer is the result when loading reports an error, so a failure ends at the check
    // below and not in a dereference.
    RuntimeState* loaded = guardedEntry(static_cast<RuntimeState*>(nullptr),
                                        [&] { return loadProgramFile(program.c_str()); });
    ASSERT_NE(loaded, nullptr) << errors.last();
    // The loaded state is known to the registry and is given back by gadry_destroyRuntimeState at
    // the end, while "linked" is a plain local that goes with its scope.
    EXPECT_TRUE(EngineRegistry::instance().isRegistered(loaded));

    EXPECT_EQ(loaded->stackSize, linked.stackSize);
    EXPECT_EQ(loaded->stack->size, linked.stack->size);
    EXPECT_EQ(loaded->globalCount, linked.globalCount);

    // The helper passes the record of its first argument first, so g is the loaded function and f
    // the linked one.
    expectSameKeys(loaded->functions, linked.functions, [](const FunctionInfo& g, const FunctionInfo& f, auto& name) {
        EXPECT_EQ(g.entry, f.entry) << name;
        EXPECT_EQ(g.end, f.end) << name;
        EXPECT_EQ(g.frameSize, f.frameSize) << name;
        EXPECT_EQ(g.paramCount, f.paramCount) << name;
        EXPECT_EQ(g.localCount, f.localCount) << name;
    });
    expectSameKeys(loaded->variables, linked.variables, [](const VarInfo& w, const VarInfo& v, auto& key) {
        EXPECT_EQ(w.cells, v.cells) << key;
        EXPECT_EQ(w.offset, v.offset) << key;
        EXPECT_EQ(w.isLocal, v.isLocal) << key;
        EXPECT_EQ(w.function, v.function) << key;
        EXPECT_EQ(w.initial.kind, v.initial.kind) << key;
    });
    // A local i of the compiled copy fVar is keyed ifVar.
    ASSERT_EQ(loaded->variables.count("ifVar"), 1u);
    // The key is the local's name followed by that of its function, "i" + "fVar". The count was
    // checked first because at() throws for a missing key.
    EXPECT_TRUE(loaded->variables.at("ifVar")->isLocal);
    EXPECT_EQ(loaded->variables.at("ifVar")->function, "fVar");
    EXPECT_EQ(loaded->variables.at("list")->cells, 4);

    // The sizes must agree before the loop, which indexes both tables by the linked one's size.
    ASSERT_EQ(loaded->strings.size(), linked.strings.size());
    for (int32_t i = 0; i < linked.strings.size(); ++i) EXPECT_EQ(loaded->strings[i], linked.strings[i]);

    ASSERT_EQ(loaded->codeCount(), linked.codeCount());
    for (int32_t i = 0; i < linked.codeCount(); ++i) {
        // Here a is the linked instruction and b the loaded one; the message names the linked one,
        // which is the expected side.
        const Instruction& a = *linked.code[static_cast<size_t>(i)];
        const Instruction& b = *loaded->code[static_cast<size_t>(i)];
        std::string where = "instruction " + std::to_string(i) + " " + a.name();
        EXPECT_EQ(b.name(), a.name()) << where;
        // The operand loop runs to a's count and reads b at the same index, so unequal counts have
        // to stop the test first.
        ASSERT_EQ(b.operandCount(), a.operandCount()) << where;
        for (int32_t r = 0; r < a.operandCount(); ++r) expectSameOperand(a.operand(r), b.operand(r), where);
    }

    ASSERT_EQ(loaded->chunkCount(), linked.chunkCount());
    // "new Pair()" must have left a chunk record; without one the loop below would pass with
    // nothing compared.
    ASSERT_GE(linked.chunkCount(), 1);
    for (int32_t k = 0; k < linked.chunkCount(); ++k) {
        const DataChunk& a = *linked.chunks[k];
        const DataChunk& b = *loaded->chunks[k];
        EXPECT_EQ(b.size, a.size) << k;
        EXPECT_EQ(b.elementBytes, a.elementBytes) << k;
        EXPECT_EQ(b.elementCount, a.elementCount) << k;
        EXPECT_EQ(b.index, a.index) << k;
        EXPECT_EQ(b.name, a.name) << k;
        EXPECT_EQ(b.declared, a.declared) << k;
        EXPECT_EQ(b.callsFreeFunction, a.callsFreeFunction) << k;
        // Loading brings back the description of a chunk, its size, name and flags, but no memory
        // for it.
        EXPECT_FALSE(b.hasMemory()) << k;
    }

    // DLL functions keep their declared argument types; the names of the
    // libraries serve binding only.
    EXPECT_EQ(linked.dllNames, std::vector<std::string>{"libm.so.6"});
    EXPECT_TRUE(loaded->dllNames.empty());
    expectSameKeys(loaded->dllFunctions, linked.dllFunctions, [](const DllFunction& e, const DllFunction& d, auto& name) {
        EXPECT_EQ(e.resultType, d.resultType) << name;
        EXPECT_EQ(e.isCdecl, d.isCdecl) << name;
        EXPECT_EQ(e.returnsPointer, d.returnsPointer) << name;
        EXPECT_EQ(e.returnsString, d.returnsString) << name;
        // This leaves just the function being compared; the next key is still looked at.
        ASSERT_EQ(e.args.size(), d.args.size()) << name;
        for (std::size_t k = 0; k < d.args.size(); ++k) {
            EXPECT_EQ(e.args[k].type, d.args[k].type) << name;
            EXPECT_EQ(e.args[k].typeName, d.args[k].typeName) << name;
        }
        // The address is not a value from the file. It must have been found in a library while
        // loading, which is why the names need not be kept afterwards.
        EXPECT_NE(e.address, nullptr) << name;
    });
    // strdup is declared with __stdcall and pow with __cdecl, so both values of the flag pass
    // through the file.
    EXPECT_FALSE(loaded->dllFunctions.at("strdup")->isCdecl);
    // "str" shares its type number with "ptr" and "int", so the word itself has to survive by way
    // of the argument code.
    EXPECT_EQ(loaded->dllFunctions.at("strdup")->args[0].typeName, "str");

    gadry_destroyRuntimeState(loaded);
}

TEST(LinkEquivalence, AnEmptyAssemblerWrites36Bytes) {
    Assembler assembler;
    std::string path = scratchPath("empty-assembler.gxe");
    writeProgramFile(path.c_str(), assembler);
    // An assembler that was given nothing writes the default stack size of 5000, no globals and
    // seven zero counts, the same bytes as the empty image in the format tests.
    EXPECT_EQ(readBytes(path), Bytes().i32(5000).i32(0).zeros(7 * 4).b);
}

TEST(LinkEquivalence, AZeroedArgumentListLoadsWithoutArgumentSlots) {
    ErrorCapture errors;
    ProgramImage p = mainOnlyImage();
    // The empty code list is stored as sixteen zero bytes. The reader must take the first zero as
    // the end and not make sixteen slots of it.
    p.dllFunctions = {{.name = "abs", .resultType = 1, .isCdecl = true, .argumentCodes = {}}};
    // The library has to be one that exports abs, since the function is bound while the file
    // loads.
    p.dllNames = {"libc.so.6"};
    std::string path = scratchPath("zeroed-args.gxe");
    writeProgramImage(path.c_str(), p);
    RuntimeState* state = gadry_loadgxeFile(path.c_str());
    ASSERT_NE(state, nullptr) << errors.last();
    EXPECT_TRUE(state->dllFunctions.at("abs")->args.empty());
    EXPECT_NE(state->dllFunctions.at("abs")->address, nullptr);
    gadry_destroyRuntimeState(state);
}

TEST(GlobalAccess, OffsetsBeyondTheStackAndBadIndexesAreSafe) {
    ErrorCapture errors;
    RuntimeState state;
    // b lies past the stack of 5000 cells.
    guardedEntry([&] { linkText("Var a[5000];\nVar b;\nVar c;\nFunc Main\n{\nRet 0;\n}\n", state); });
    // Linking accepts more global cells than the stack has. The error comes when such a cell is
    // accessed.
    ASSERT_EQ(errors.count(), 0u) << errors.last();
    gadry_getGlobalIdentValAsInt(&state, "b");
    EXPECT_EQ(errors.last(), "error: index out of range!");
    gadry_setGlobalIdentVal(&state, "c", 1);
    EXPECT_EQ(errors.last(), "error: index out of range!");
    // One error for each access, the read and the write, and no more.
    EXPECT_EQ(errors.count(), 2u);

    // A cell whose string or chunk index designates nothing reads as null.
    state.stack->cells[3].stringIndex = 999;
    state.stack->cells[3].chunkIndex = 999;
    EXPECT_EQ(gadry_getGlobalIdentValAsString(&state, "a"), nullptr);
    EXPECT_EQ(gadry_getGlobalIdentValAsUserData(&state, "a"), nullptr);
    // The indexes above were too high; these are below the first entry. Both ends of the range
    // need their own check.
    state.stack->cells[0].stringIndex = -1;
    state.stack->cells[0].chunkIndex = -1;
    EXPECT_EQ(gadry_getGlobalIdentValAsString(&state, "a"), nullptr);
    EXPECT_EQ(gadry_getGlobalIdentValAsUserData(&state, "a"), nullptr);
    // The count is still the two of the range errors, so a null result here comes without a
    // message.
    EXPECT_EQ(errors.count(), 2u);
}

TEST(LinkEquivalence, ALibraryThatCannotBeLoadedIsReportedAndNothingIsRegistered) {
    ErrorCapture errors;
    ProgramImage p = mainOnlyImage();
    p.dllNames = {"no-such-library-here.so"};
    std::string path = scratchPath("missing-lib.gxe");
    writeProgramImage(path.c_str(), p);
    // The number of states is taken before the load and compared after it, so the test does not
    // depend on what other tests left in the registry.
    std::size_t states = EngineRegistry::instance().states.size();
    EXPECT_EQ(gadry_loadgxeFile(path.c_str()), nullptr);
    EXPECT_EQ(errors.last(), "error: load dll 'no-such-library-here.so' fail!");
    EXPECT_EQ(EngineRegistry::instance().states.size(), states);
}

// Mnemonics whose lookups share a slot of the loader's memo, alternating:
// every loaded object is of the mnemonic its record names.
TEST(LinkEquivalence, AlternatingMnemonicsLoadAsTheirOwnInstructions) {
    ErrorCapture errors;
    const OperandImage g = op(0x20, 0, 0);
    // The order matters: a mnemonic comes back after another one, as in Je, Call, Je or Pop,
    // CallHost, Pop, so that a remembered lookup is replaced and then needed again.
    const std::vector<std::pair<std::string, std::vector<OperandImage>>> code = {
        {"Je", {g, op(0x1, 1), op(0x100, 0)}}, {"Call", {op(0x200, 0, 0, "f")}}, {"Je", {g, g, op(0x100, 0)}},
        {"Jne", {g, op(0x1, 1), op(0x100, 0)}}, {"Jl", {g, op(0x1, 1), op(0x100, 0)}},
        {"Jge", {g, op(0x1, 1), op(0x100, 0)}}, {"Jle", {g, op(0x1, 1), op(0x100, 0)}},
        {"Jne", {g, g, op(0x100, 0)}}, {"Pop", {g}}, {"CallHost", {op(0x200, 0, 0, "h")}}, {"Pop", {g}},
        {"Inc", {g}}, {"Jg", {g, op(0x1, 1), op(0x100, 0)}}, {"Inc", {g}}, {"Neg", {g}},
        {"Mov", {g, op(0x1, 1)}}, {"Add", {g, op(0x1, 1)}}, {"Mov", {g, g}},
    };
    ProgramImage p = mainOnlyImage();
    p.globalCount = 1;
    p.variables = {variableRecord("g", 0)};
    for (const auto& [mnemonic, operands] : code) p.code.push_back(ins(mnemonic, operands));
    // Taken before the Ret is added, so it is both the end of Main and the entry of f. With the 18
    // instructions above, Main covers 0 to 17 and f the single Ret at 18.
    const int32_t mainEnd = static_cast<int32_t>(p.code.size());
    p.code.push_back(ins("Ret", {op(0x1, 0)}));
    // The end is one past the last instruction. f is there because the Call above names it.
    p.functions = {{.name = "Main", .entry = 0, .end = mainEnd}, {.name = "f", .entry = mainEnd, .end = mainEnd + 1}};
    std::string path = scratchPath("alternating.gxe");
    writeProgramImage(path.c_str(), p);
    RuntimeState* state = gadry_loadgxeFile(path.c_str());
    ASSERT_NE(state, nullptr) << errors.last();
    ASSERT_EQ(state->codeCount(), static_cast<int32_t>(p.code.size()));
    for (size_t k = 0; k < p.code.size(); ++k) {
        // The name comes from the loaded object, so an instruction made from another mnemonic's
        // remembered lookup would show here.
        EXPECT_EQ(state->code[k]->nameRef(), p.code[k].mnemonic) << k;
        EXPECT_EQ(state->code[k]->operandCount(), static_cast<int32_t>(p.code[k].operands.size())) << k;
    }
    gadry_destroyRuntimeState(state);
}

// A word the loader has not seen, after an instruction whose mnemonic it
// resembles (the same slot of the memo, or the same first bytes): the file
// is refused, as any file with an unregistered word.
TEST(LinkEquivalence, AWordResemblingALoadedMnemonicIsRefused) {
    const OperandImage g = op(0x20, 0, 0);
    // The words try one difference each: a changed byte, a changed case, a longer word, a shorter
    // one and a zero byte inside the text. The zero needs the explicit length 4, since a plain
    // literal would end at "Mov".
    const struct {
        std::string before;  // registered, loaded first
        std::vector<OperandImage> operands;
        std::string word;  // then this one, with the same operands
    } cases[] = {
        {"Mov", {g, op(0x1, 1)}, "Mxv"},
        {"Mov", {g, op(0x1, 1)}, "MoV"},
        {"Mov", {g, op(0x1, 1)}, "Mo6"},  // 'v' less 64
        {"Mov", {g, op(0x1, 1)}, "Movv"},
        {"Mov", {g, op(0x1, 1)}, "Mo"},
        {"Mov", {g, op(0x1, 1)}, std::string("Mov\0", 4)},
        {"Jle", {g, op(0x1, 1), op(0x100, 0)}, "Jxe"},
        {"CallHost", {op(0x200, 0, 0, "h")}, "CallHosx"},
        {"CallHost", {op(0x200, 0, 0, "h")}, "CallHos4"},  // 't' less 64
        {"CallHost", {op(0x200, 0, 0, "h")}, "CallHostX"},
        {"CallHost", {op(0x200, 0, 0, "h")}, "CallHostCallHost"},
    };
    for (const auto& c : cases) {
        ErrorCapture errors;
        ProgramImage p = mainOnlyImage();
        p.globalCount = 1;
        p.variables = {variableRecord("g", 0)};
        p.code.push_back(ins(c.before, c.operands));
        // The operands are those of the registered instruction before it, so the word is the one
        // thing wrong with the file.
        p.code.push_back(ins(c.word, c.operands));
        p.code.push_back(ins("Ret", {op(0x1, 0)}));
        p.functions = {{.name = "Main", .entry = 0, .end = 3}};
        std::string path = scratchPath("resembling.gxe");
        writeProgramImage(path.c_str(), p);
        std::size_t states = EngineRegistry::instance().states.size();
        EXPECT_EQ(gadry_loadgxeFile(path.c_str()), nullptr) << c.word;
        EXPECT_EQ(errors.last(), "error: bad program file '" + path + "'") << c.word;
        // The instruction in front was already read when the word is refused, yet no half-loaded
        // state may stay in the registry.
        EXPECT_EQ(EngineRegistry::instance().states.size(), states) << c.word;

        // The same file with the word put right loads.
        p.code[1].mnemonic = c.before;
        // The same image with one word changed has to load. This shows that the refusal above was
        // due to the word and not to some other part of the file.
        writeProgramImage(path.c_str(), p);
        RuntimeState* state = gadry_loadgxeFile(path.c_str());
        ASSERT_NE(state, nullptr) << c.word << ": " << errors.last();
        EXPECT_EQ(state->code[1]->nameRef(), c.before);
        gadry_destroyRuntimeState(state);
    }
}
