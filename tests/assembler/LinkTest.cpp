/*
 * Assembles small program texts, links them into a RuntimeState and compares the state's tables,
 * code, strings and chunk records with what the text declares. A helper loads the text into a new
 * Assembler and then calls link, which both assembles and fills the state; a second helper returns
 * the fatal message of a text that is refused. Most checks read the assembler and the state side
 * by side, to tell records that are shared from records that are copied. The last test runs the
 * same text through link and through linkAndHandOver and compares the two states field by field.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "assembler/Assembler.h"
#include "assembler/Instruction.h"
#include "assembler/Link.h"
#include "runtime/DataChunk.h"
#include "runtime/DllFunction.h"
#include "runtime/RuntimeState.h"
#include "TestSupport.h"

using namespace GADRY_SCRIPT;

namespace {

// Both objects live on the heap, so their addresses hold when a Linked is returned, and a test can
// destroy the assembler alone to see what the state keeps alive.
struct Linked {
    std::unique_ptr<Assembler> a = std::make_unique<Assembler>();
    std::unique_ptr<RuntimeState> state = std::make_unique<RuntimeState>();
};

Linked linked(const std::string& text) {
    Linked r;
    asmtest::setText(*r.a, text);
    link(*r.a, *r.state);
    return r;
}

// Gives the text of the fatal error that linking raises; the cases below expect an empty string
// for a program that links.
std::string linkError(const std::string& text) {
    return asmtest::fatalOf([&] { linked(text); });
}

} // namespace

TEST(Link, SmallProgram) {
    // Var makes no instruction, so Mov is instruction 0 and Exit is 1. The entry is then 0, and
    // the end is 2, one past the last instruction.
    Linked r = linked("Func Main {\nVar a;\nMov a,1;\nExit;\n}");
    RuntimeState& s = *r.state;
    EXPECT_EQ(s.codeCount(), 2);
    ASSERT_EQ(s.functions.size(), 1u);
    EXPECT_EQ(s.functions.at("Main")->entry, 0);
    EXPECT_EQ(s.functions.at("Main")->end, 2);
    EXPECT_EQ(s.globalCount, 0);
    EXPECT_EQ(s.stackSize, 5000);
    ASSERT_NE(s.stack, nullptr);
    EXPECT_EQ(s.stack->size, 5000);
    EXPECT_EQ(s.stack->top, 0);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(s.stack->cells[i].kind, ValueKind::Null) << i;
    EXPECT_EQ(s.chunkCount(), 0);
    EXPECT_EQ(s.variables.size(), 1u);
}

TEST(Link, TablesAreSharedAndInstructionsMove) {
    Linked r = linked(
        "__importdll \"libm.so.6\";\n__importdllfunction double __cdecl cos(double);\n"
        "Var g;\nVar h[3];\n"
        "Func Main {\nVar a;\nPush \"x\";\nPush \"y\";\nPush \"x\";\nMov h[1],\"z\";\nExit;\n}");
    Assembler& a = *r.a;
    RuntimeState& s = *r.state;
    // Globals are counted in cells: one for g and three for h give 4. The local a adds nothing.
    EXPECT_EQ(s.globalCount, 4);
    EXPECT_EQ(s.functions.at("Main").get(), a.functions.at("Main").get());
    EXPECT_EQ(s.variables.at("aMain").get(), a.variables.at("aMain").get());
    EXPECT_EQ(s.dllFunctions.at("cos").get(), a.dllFunctions.at("cos").get());
    EXPECT_EQ(s.dllNames, std::vector<std::string>{"libm.so.6"});
    // Four literals are used, but the second "x" shares the first one's entry, so the table holds
    // x, y, z in order of first use.
    ASSERT_EQ(s.strings.size(), 3);
    EXPECT_EQ(s.strings[0], "x");
    EXPECT_EQ(s.strings[1], "y");
    EXPECT_EQ(s.strings[2], "z");
    ASSERT_EQ(s.codeCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.code[static_cast<size_t>(i)].get(), a.code[static_cast<size_t>(i)]);
    EXPECT_TRUE(a.codeHandedOver);
    // The records stay alive with the state when the assembler goes.
    FunctionInfo* main = a.functions.at("Main").get();
    // The local reference a dangles from here on, so the lines below read only the state and the
    // pointer saved before.
    r.a.reset();
    EXPECT_EQ(s.functions.at("Main").get(), main);
    EXPECT_EQ(s.code[0]->nameRef(), "Push");
}

TEST(Link, ChunkRecordsAreFreshCopiesOfThePrototypes) {
    Linked r = linked("NewData[2] 56,0,Null;\nNewData 100,1,freeIt;\nFunc Main {\nExit;\n}");
    RuntimeState& s = *r.state;
    ASSERT_EQ(s.chunkCount(), 2);
    for (int k = 0; k < 2; ++k) {
        DataChunk& c = s.chunks.get(k);
        EXPECT_NE(&c, r.a->newData[static_cast<size_t>(k)].get());
        EXPECT_EQ(c.data, nullptr);
        EXPECT_EQ(c.cells, nullptr);
        EXPECT_EQ(c.refCount, 0);
        EXPECT_TRUE(c.declared);
        EXPECT_FALSE(c.allocated);
        EXPECT_EQ(c.index, k);
    }
    // The size is the element size times the count in brackets, here 56 * 2 = 112; without
    // brackets it is the plain size, 100.
    EXPECT_EQ(s.chunks.get(0).size, 112u);
    EXPECT_EQ(s.chunks.get(0).elementCount, 2);
    EXPECT_EQ(s.chunks.get(1).size, 100u);
    EXPECT_EQ(s.chunks.get(1).name, "freeIt");
    EXPECT_TRUE(s.chunks.get(1).callsFreeFunction);
    // Changing the state's record leaves the prototype alone.
    s.chunks.get(0).refCount = 5;
    s.chunks.get(0).allocated = true;
    EXPECT_EQ(r.a->newData[0]->refCount, 0);
    EXPECT_FALSE(r.a->newData[0]->allocated);
    // The flag was set by hand and the record has no memory behind it (data is null), so it is put
    // back before the state is destroyed.
    s.chunks.get(0).allocated = false;
}

TEST(Link, CheckedBeforeTheStateIsFilled) {
    struct Case {
        const char* text;
        const char* message;
    };
    // An empty message means the text must link. Chunks are numbered from 0 in the order of their
    // NewData lines, so a single NewData makes New 1 an error. In the last case labels are counted
    // through the whole text: Jmp is 0, the two Exits are 1 and 2, so L is 3, while assembling
    // stops at the empty line with one instruction.
    const Case cases[] = {
        {"NewData 0,0,Null;\nNewData 0,2,Null;\nNewData 0,4,Null;\nFunc Main {\nExit;\n}",
         "error: data chunk 1 not declared"},
        {"NewData 0,0,Null;\nFunc Main {\nNew 1;\n}", "error: data chunk 1 not declared"},
        {"Func Main {\nNew 0;\n}", "error: data chunk 0 not declared"},
        {"Func Main {\nNew -1;\n}", "error: data chunk -1 not declared"},
        // An integer no chunk has is one only for New.
        {"Func Main {\nPush 7;\nMov RetVal,-1;\nExit;\n}", ""},
        // Assembling stopped at the empty line, inside Main.
        {"Func Main {\nExit;\n\nExit;\n}", "error: function 'Main' has no '}'"},
        // The label lies in text that is never assembled.
        {"Func Main {\nJmp L;\n}\n\nFunc g {\nExit;\nExit;\nLab: L\n}",
         "error: jump target 3 of instruction 0 is outside the program"},
    };
    for (const Case& c : cases) EXPECT_EQ(linkError(c.text), c.message) << c.text;
    // A jump to the end of Main is where the run ends: accepted.
    EXPECT_EQ(linkError("Func Main {\nJmp End;\nExit;\nLab: End\n}"), "");
}

TEST(Link, AtMost40000Instructions) {
    // Builds a Main of count Pause instructions, broken into lines of 667 (667 * 6 = 4002
    // characters, the first length over 4000). The count must not be a multiple of 667, zero
    // included: the last line would then be empty, and assembling stops at an empty line inside
    // Main.
    auto text = [](int count) {
        std::string t = "Func Main {\n";
        std::string line;
        for (int k = 0; k < count; ++k) {
            line += "Pause;";
            if (line.size() > 4000) {
                t += line + "\n";
                line.clear();
            }
        }
        return t + line + "\n}";
    };
    // The limit itself is still accepted; one instruction more is refused.
    EXPECT_EQ(linkError(text(40000)), "");
    EXPECT_EQ(linkError(text(40001)), "error: program has more than 40000 instructions");
}

TEST(Link, ALinkedAssemblerIsNotLinkedAgain) {
    Linked r = linked("Func Main {\nExit;\n}");
    RuntimeState other;
    // The second state is new and empty, so the refusal can only come from the assembler having
    // been linked before.
    EXPECT_EQ(asmtest::fatalOf([&] { link(*r.a, other); }), "error: program already linked");
}

// linkAndHandOver leaves the state as link does (the same records in the
// tables, the same code and strings); only the assembler is left without
// its tables.
TEST(Link, HandingTheTablesOverFillsTheStateAsCopyingDoes) {
    // The text puts something in each table compared below: a library function, a global and an
    // array, a chunk, a function with a parameter and a local, and string literals.
    const std::string text =
        "__importdll \"libm.so.6\";\n__importdllfunction double __cdecl cos(double);\n"
        "Var g;\nVar h[3];\nNewData 56,0,Null;\n"
        "Func f {\nParam p;\nVar q;\nRet p;\n}\n"
        "Func Main {\nVar a;\nPush 2;\nCall f;\nMov a,RetVal;\nPush \"x\";\nMov h[1],\"z\";\nExit;\n}";
    Linked copied = linked(text);
    Linked handed;
    asmtest::setText(*handed.a, text);
    linkAndHandOver(*handed.a, *handed.state);
    // Each state holds the records the assembling made, under the same keys.
    RuntimeState& c = *copied.state;
    RuntimeState& h = *handed.state;
    // Equal sizes, together with at() finding each key of one table in the other, prove that both
    // hold the same keys; at() throws on a missing one.
    ASSERT_EQ(h.functions.size(), c.functions.size());
    for (const auto& [key, info] : c.functions) {
        // The two states come from separate assemblings, so records are compared by their fields
        // and not by address.
        const FunctionInfo& other = *h.functions.at(key);
        EXPECT_EQ(other.entry, info->entry) << key;
        EXPECT_EQ(other.end, info->end) << key;
        EXPECT_EQ(other.frameSize, info->frameSize) << key;
        EXPECT_EQ(other.paramCount, info->paramCount) << key;
        EXPECT_EQ(other.localCount, info->localCount) << key;
        EXPECT_EQ(other.name, info->name) << key;
        EXPECT_EQ(other.id, info->id) << key;
    }
    ASSERT_EQ(h.variables.size(), c.variables.size());
    for (const auto& [key, var] : c.variables) {
        const VarInfo& other = *h.variables.at(key);
        EXPECT_EQ(other.cells, var->cells) << key;
        EXPECT_EQ(other.offset, var->offset) << key;
        EXPECT_EQ(other.isLocal, var->isLocal) << key;
        EXPECT_EQ(other.function, var->function) << key;
    }
    ASSERT_EQ(h.dllFunctions.size(), 1u);
    EXPECT_EQ(h.dllFunctions.at("cos")->resultType, c.dllFunctions.at("cos")->resultType);
    EXPECT_EQ(h.dllNames, c.dllNames);
    EXPECT_EQ(h.globalCount, c.globalCount);
    EXPECT_EQ(h.stackSize, c.stackSize);
    EXPECT_EQ(h.chunkCount(), c.chunkCount());
    ASSERT_EQ(h.strings.size(), c.strings.size());
    for (int i = 0; i < c.strings.size(); ++i) EXPECT_EQ(h.strings[i], c.strings[i]);
    // This must stop the test on a mismatch, since the loop indexes both code lists by the first
    // one's count.
    ASSERT_EQ(h.codeCount(), c.codeCount());
    for (int i = 0; i < c.codeCount(); ++i) {
        const Instruction& x = *c.code[static_cast<size_t>(i)];
        const Instruction& y = *h.code[static_cast<size_t>(i)];
        EXPECT_EQ(y.nameRef(), x.nameRef());
        ASSERT_EQ(y.operandCount(), x.operandCount());
        for (int k = 0; k < x.operandCount(); ++k) {
            EXPECT_EQ(y.operand(k).kind, x.operand(k).kind);
            EXPECT_EQ(y.operand(k).intValue, x.operand(k).intValue);
            EXPECT_EQ(y.operand(k).offset, x.operand(k).offset);
        }
    }
    EXPECT_TRUE(h.codeBound);
    // The assembler keeps its code pointers but none of the tables.
    EXPECT_TRUE(handed.a->codeHandedOver);
    EXPECT_TRUE(handed.a->functions.empty());
    EXPECT_TRUE(handed.a->variables.empty());
    EXPECT_TRUE(handed.a->dllFunctions.empty());
    handed.a.reset();
    // The record of f outlives the assembler, because the state now holds it; its one parameter is
    // p.
    EXPECT_EQ(h.functions.at("f")->paramCount, 1);
}
