/*
 * Checks how the assembler turns the operands of an instruction into records, how names and labels
 * resolve, and which message a malformed operand gives. The tables of cases go through one(),
 * which places a single line inside a fixed program and hands back the assembler so that its last
 * instruction can be inspected. Jump tests use whole programs, because a target depends on the
 * instructions between the jump and its label. The final test walks random texts with the lexer
 * and, at operand positions, compares LabelScanIndex with a plain token scan started from the same
 * place.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "assembler/AsmLexer.h"
#include "assembler/Assembler.h"
#include "assembler/Instruction.h"
#include "assembler/LabelScan.h"
#include "assembler/OperandParser.h"
#include "runtime/RuntimeState.h"
#include "TestSupport.h"

using namespace GADRY_SCRIPT;
using namespace GADRY_SCRIPT::AsmTokenCode;

namespace {

using asmtest::assembled;
using asmtest::assembleError;

// The kinds of an instruction's records.
std::vector<uint32_t> kinds(const Instruction& ins) {
    // The list keeps record order, and an instruction without operands gives an empty list, as the
    // Pause and Exit rows expect.
    std::vector<uint32_t> out;
    for (int i = 0; i < ins.operandCount(); ++i) out.push_back(ins.operand(i).kind);
    return out;
}

// Declarations used by the operand cases: globals t (0), x (1), i (2), h (3),
// a[4] (4..7), b (8), c (9); a function f; in Main the locals y (-1) and
// z[2] (-2, -3).
const char* Prelude =
    "Var t;\nVar x;\nVar i;\nVar h;\nVar a[4];\nVar b;\nVar c;\n"
    "Func f {\nRet 0;\n}\n"
    "Func Main {\nVar y;\nVar z[2];\n";

// Assembles Prelude + line + "}" and returns the instruction of that line.
struct Assembled {
    // Keep this object alive while using the reference from last(), since the instruction is
    // reached through the assembler owned here.
    std::unique_ptr<Assembler> a;
    // back() needs a non-empty list, which the Ret 0 of the Prelude's f provides. A line that
    // emits no instruction would therefore yield that Ret instead of failing.
    const Instruction& last() const { return *a->code.back(); }
};
Assembled one(const std::string& line) {
    return {assembled(std::string(Prelude) + line + "\n}")};
}

} // namespace

TEST(Operands, RecordsOfEveryForm) {
    struct Case {
        const char* line;
        std::vector<uint32_t> kinds;
    };
    // One operand may need several records: a[2] gives 96 for the array and 128 for its constant
    // index, while a[i] gives 96 and 160. The index in the parentheses of DataChunk has 8 added to
    // the kind of its last record: 1 becomes 9, 32 becomes 40, 128 becomes 136 and 160 becomes
    // 168. The UserData form is the exception, with a single record for the whole operand.
    const Case cases[] = {
        {"Mov x,5;", {32, 1}},
        {"Mov x,2.5;", {32, 2}},
        {"Mov x,\"s\";", {32, 4}},
        {"Mov x,RetVal;", {32, 2048}},
        {"Mov RetVal,x;", {2048, 32}},
        {"Mov y,x;", {32, 32}},
        {"Mov a[2],x;", {96, 128, 32}},
        {"Mov a [2],x;", {96, 128, 32}},
        {"Mov a[i],x;", {96, 160, 32}},
        {"Mov z[1],x;", {96, 128, 32}},
        {"Mov DataChunk(3)[1],x;", {9, 1, 32}},
        {"Mov DataChunk(h)[i],x;", {40, 32, 32}},
        {"Mov DataChunk(a[1])[a[i]],x;", {96, 136, 96, 160, 32}},
        {"Mov DataChunk(a[i])[2],x;", {96, 168, 1, 32}},
        {"Mov DataChunk(CurDataIndex)[2],5;", {4104, 1, 1}},
        {"Push DataChunk(UserData)[3];", {16}},
        {"Push DataChunk(CurDataIndex)[-1];", {4104, 1}},
        {"SetChar DataChunk(a[i])[b],DataChunk(a[i])[c],DataChunk(a[i])[h];", {96, 168, 32, 96, 168, 32, 96, 168, 32}},
        // More than 10 records: the list grows.
        {"SetChar DataChunk(a[i])[a[i]],DataChunk(a[i])[a[1]],DataChunk(a[2])[a[i]];",
         {96, 168, 96, 160, 96, 168, 96, 128, 96, 136, 96, 160}},
        {"CallHost __print;", {512}},
        {"CallHost x;", {512}},  // any identifier names a host function
        {"CallDll f;", {512}},
        {"Call f;", {512}},
        {"Call later;", {512}},  // a function defined further on
        {"Ret 0;", {1}},
        {"Ret x;", {32}},
        {"New 0;", {1}},
        {"Exp x,2;", {32, 1}},
        {"Exp x,DataChunk(0)[1];", {32, 9, 1}},
        {"Exp x,y;", {32, 32}},  // a variable source too, so that ^= assembles
        {"Pause;", {}},
        {"Exit ;", {}},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh assembler, so no label, string or variable carries over from the
        // row before.
        Assembled r = one(c.line);
        EXPECT_EQ(kinds(r.last()), c.kinds) << c.line;
        EXPECT_TRUE(r.last().prepared()) << c.line;
    }
}

TEST(Operands, RecordFields) {
    // Five records are expected: a and i for the chunk, z and 1 for the cell inside it, and the
    // constant -7. Offsets belong to the array or variable itself, so the element number 1 stays
    // in a record of its own and is not folded into the offset of z.
    Assembled r = one("Mov DataChunk(a[i])[z[1]],-7;");
    const Instruction& ins = r.last();
    ASSERT_EQ(ins.operandCount(), 5);
    EXPECT_EQ(ins.operand(0).offset, 4);   // a
    EXPECT_EQ(ins.operand(1).offset, 2);   // i, by its plain name
    EXPECT_EQ(ins.operand(2).offset, -2);  // z, a local of Main
    EXPECT_EQ(ins.operand(3).intValue, 1);
    EXPECT_EQ(ins.operand(4).intValue, -7);

    // Assigning to r drops the first assembler, so ins must not be used below this point; the
    // later checks ask r.last() again.
    r = one("Mov DataChunk(3)[h],1.5;");
    EXPECT_EQ(r.last().operand(0).intValue, 3);
    EXPECT_EQ(r.last().operand(1).offset, 3);
    EXPECT_FLOAT_EQ(r.last().operand(2).floatValue, 1.5f);

    r = one("Push DataChunk(UserData)[3];");
    // This form has one record only, and the 3 must be readable through both intValue and
    // chunkIndex.
    EXPECT_EQ(r.last().operand(0).intValue, 3);
    EXPECT_EQ(r.last().operand(0).chunkIndex, 3);

    r = one("CallHost __print;");
    EXPECT_STREQ(r.last().operand(0).text, "__print");

    // A point without digits still makes a float. Since -0.0f compares equal to 0.0f, the check
    // holds whatever the sign of the zero.
    for (const char* text : {"Mov x,.;", "Mov x,-.;"}) EXPECT_EQ(one(text).last().operand(1).floatValue, 0.0f);
    EXPECT_EQ(one("Mov x,-;").last().operand(1).intValue, 0);
    // 4294967297 is 4294967296 + 1, so only the 1 remains.
    EXPECT_EQ(one("Mov x,4294967297;").last().operand(1).intValue, 1);  // wraps at 32 bits
}

// An operand names the variable that exists when it is read: a local
// declared after a use of the global of that name takes over from there on,
// and each function sees its own locals.
TEST(Operands, LaterDeclarationsAndOtherFunctionsChangeWhatANameIs) {
    // In g, x is the global at 0 until Var x is read, and the local at -2 afterwards, while y
    // stays the global at 1. In Main, x is the global again and y becomes the local at -1. A first
    // local thus sits at -2 in g but at -1 in Main.
    auto a = assembled(
        "Var x;\nVar y;\nFunc g {\nPush x;\nPush y;\nVar x;\nPush x;\nPush y;\nPush x;\n}\n"
        "Func Main {\nPush x;\nVar y;\nPush y;\nPush x;\n}");
    std::vector<int> offsets;
    for (Instruction* ins : a->code) offsets.push_back(ins->operand(0).offset);
    EXPECT_EQ(offsets, (std::vector<int>{0, 1, -2, 1, -2, 0, -1, 0}));
}

TEST(Operands, EqualStringsShareOneEntry) {
    auto a = assembled("Func Main {\nVar x;\nMov x,\"a\";\nPush \"a\";\nPush \"b\";\nPush \"\";\nPush \"b\";\n}");
    EXPECT_EQ(a->strings, (std::vector<std::string>{"a", "b", ""}));
    std::vector<int> indexes;
    // The string is the last operand in both shapes used here: the second one of Mov and the only
    // one of Push.
    for (Instruction* ins : a->code) indexes.push_back(ins->operand(ins->operandCount() - 1).stringIndex);
    EXPECT_EQ(indexes, (std::vector<int>{0, 0, 1, 2, 1}));
    // Interning a known string returns its existing index, while a new one gets the next free
    // index, 3 after the three entries above.
    EXPECT_EQ(internString(*a, "b"), 1);
    EXPECT_EQ(internString(*a, "c"), 3);
}

TEST(Operands, ForwardAndBackwardLabels) {
    // Instruction indexes are Mov 0, Jmp 1, Inc 2 to 4, Jle 5, Je 6 and Exit 7. A Lab line emits
    // nothing, so L is 5, the index of the instruction that follows it.
    auto a = assembled(
        "Func Main {\nVar x;\nMov x,1;\nJmp L;\nInc x;\nInc x;\nInc x;\nLab: L\nJle x,9,L;\nJe x,9,Back;\n"
        "Lab: Back\nExit;\n}");
    ASSERT_EQ(a->code.size(), 8u);
    EXPECT_EQ(a->code[1]->operand(0).intValue, 1 + 4);  // three instructions further on
    // The key is the label name followed by the function name, which lets two functions use the
    // same label.
    EXPECT_EQ(a->labels.at("LMain")->target, 5);
    EXPECT_EQ(a->code[5]->operand(2).intValue, 5);      // from the labels table
    // Back follows the Je directly, so nothing is counted in between and the target is 6 + 1 + 0.
    EXPECT_EQ(a->code[6]->operand(2).intValue, 7);
}

TEST(Operands, ForwardScanCrossesFunctionsAndFindsTheFirstLabelOfThatName) {
    // The scan from the Jmp at 0 passes the Ret of f and the two Push of g before it meets a label
    // L, which gives 0 + 1 + 3 = 4. The L in Main comes later and is not reached.
    auto a = assembled(
        "Func f {\nJmp L;\nRet 0;\n}\n"
        "Func g {\nPush 1;\nPush 2;\nLab: L\nRet 0;\n}\n"
        "Func Main {\nVar x;\nInc x;\nLab: L\nExit;\n}");
    // f has no L of its own: the scan finds g's, two instructions on.
    EXPECT_EQ(a->code[0]->operand(0).intValue, 0 + 1 + 3);
    EXPECT_EQ(a->labels.at("Lg")->target, 4);
}

TEST(Operands, ForwardScanStopsAtAnIllFormedLabButNotAtAnEmptyLine) {
    // After the first Lab the scan takes 5 where a colon belongs and then the second Lab where the
    // name belongs. It gives up there, so the well-formed label behind it is not found.
    EXPECT_EQ(assembleError("Func Main {\nJmp L;\nLab 5\nLab: L\n}"), "error(Line: 2): unkown identifier 'L'");
    // The scan goes on past an empty line (which ends the program itself).
    auto a = assembled("Func Main {\nJmp L;\n\nExit;\nLab: L\n}");
    // Only the Jmp is assembled, as the empty line ends the program, yet the scan still counted
    // the Exit behind it. The target 2 therefore lies beyond the one instruction in the list.
    EXPECT_EQ(a->code.size(), 1u);
    EXPECT_EQ(a->code[0]->operand(0).intValue, 0 + 1 + 1);
    // A scan that runs into a string the text ends in stops as the lexer does.
    EXPECT_EQ(assembleError("Func Main {\nJmp L;\n}\n\nPush \"abc"), "expect \"");
    // Here L is found before the scan gets to the open string, and the program ends at the empty
    // line, so the string raises no error.
    EXPECT_EQ(asmtest::fatalOf([] { assembled("Func Main {\nJmp L;\nLab: L\n}\n\nPush \"abc"); }), "");
}

TEST(Operands, Errors) {
    struct Case {
        const char* line;     // placed after Prelude, on line 14
        const char* message;  // the five messages of the operand list print the line index (13)
    };
    // The second row reports 14 although its message prints the index: the parser has to read Exit
    // on the following line to notice that the semicolon is missing. Spelling in the messages is
    // compared literally.
    const Case cases[] = {
        {"Mov x 1;", "error(Line: 13): syntax error,expert ','"},
        {"Mov x,1\nExit;", "error(Line: 14): syntax error,missing ';'"},
        {"Mov x,1,2;", "error(Line: 13): too many operators,'Mov' instr only souport 2 operators"},
        {"Add x,1,2;", "error(Line: 13): too many operators,'Add' instr only souport 2 operators"},
        {"Pause,;", "error(Line: 13): too many operators,'Pause' instr only souport 0 operators"},
        {"Exit 1;", "error(Line: 13): syntax error,missing ';'"},
        {"Mov x,f;", "error(Line: 13): unsouport operator"},
        {"Mov 1,x;", "error(Line: 13): unsouport operator"},
        {"Ret DataChunk(0)[0];", "error(Line: 13): unsouport operator"},
        {"Mov x,;", "error(Line: 13): unsouport operator"},
        {"Jmp x;", "error(Line: 13): unsouport operator"},
        {"New x;", "error(Line: 13): unsouport operator"},
        {"Mov q,1;", "error(Line: 14): unkown identifier 'q'"},
        {"Jmp Nowhere;", "error(Line: 14): unkown identifier 'Nowhere'"},
        {"Mov a,1;", "error(Line: 14): expert '['"},
        {"Mov a[;", "error(Line: 14): lack of index"},
        {"Mov a[1.5],1;", "error(Line: 14): lack of index"},
        {"Mov a[x,1;", "error(Line: 14): expert ']'"},
        {"Mov a[q],1;", "error(Line: 14): 'q' is not a valid var name"},
        {"Mov a[y],1;", "error(Line: 14): 'y' is not a valid var name"},  // index variables go by plain name
        {"Mov DataChunk[1],1;", "error(Line: 14): expect '('"},
        {"Mov DataChunk(,1;", "error(Line: 14): illegal index val"},
        {"Mov DataChunk(1,1;", "error(Line: 14): expect ')'"},
        {"Mov DataChunk(1)(1],1;", "error(Line: 14): expect '['"},
        {"Mov DataChunk(1)[,1;", "error(Line: 14): illegal index val"},
        {"Mov DataChunk(1)[1,1;", "error(Line: 14): expect ']'"},
        {"Mov DataChunk(q)[1],1;", "error(Line: 14): 'q' is not a valid var name"},
        {"Mov DataChunk(1)[q],1;", "error(Line: 14): 'q' is not a valid var name"},
        {"Push DataChunk(UserData)[x];", "error(Line: 14): illegal index val"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asmtest::fatalOf([&] { one(c.line); }), c.message) << c.line;
    }
    // The Mov is on the second line and the message says 1, so this one counts lines from 0 as
    // well.
    EXPECT_EQ(assembleError("Var x;\nMov x,1;"), "error(Line: 1): instr can't use outside of function");
    EXPECT_EQ(assembleError("Pause;\nExit;"), "");  // no operands: accepted outside functions
}

// The forward label search done the slow way, token by token from the
// current position, as a reference for the index.
namespace {
// Returns the number of instruction words between the current token and the first label called
// name, or -1 if the scan ends without one. The caller goes on lexing from the same assembler, so
// the position and the current token must be as before when this returns.
int32_t scanAhead(Assembler& a, const std::string& name) {
    // Putting the lexer state back in a destructor covers both return statements.
    struct Restore {
        Assembler& a;
        int32_t column, lineIndex;
        std::string text;
        int64_t number;
        ~Restore() {
            a.column = column;
            a.lineIndex = lineIndex;
            a.tokenText = text;
            a.tokenNumber = number;
        }
    } restore{a, a.column, a.lineIndex, a.tokenText, a.tokenNumber};
    int32_t count = 0;
    bool wellFormed = true;
    for (;;) {
        int token = nextToken(a);
        if (token == InstrWord) {
            ++count;
        } else if (token == DirectiveWord && a.tokenText == "Lab") {
            // Whatever follows Lab is consumed as the colon and the name, so an instruction word
            // standing in either place is not counted.
            if (nextToken(a) != Colon) wellFormed = false;
            int t = nextToken(a);
            if (t != Ident) wellFormed = false;
            // The name is compared before the form is judged: Lab 5 L1 still counts as a match for
            // L1, and only a Lab with another name ends the scan for being malformed.
            // LabelScanIndex has to agree with this order.
            if (a.tokenText == name) return count;
            if (t == EndOfInput || !wellFormed) break;
        } else if (token == DirectiveWord) {
            if (!wellFormed) break;
        } else if (token == EndOfInput || !wellFormed) {
            break;
        }
    }
    return -1;
}
} // namespace

TEST(Operands, LabelIndexAgreesWithTheTokenScan) {
    // Entries listed twice come up twice as often. The whole labels and the starts of instructions
    // make matches and operand positions frequent enough for the counts checked at the end.
    const char* words[] = {"Mov", "Inc", "Lab", "Lab", ":", ":", "L1", "L2", "L3", "x", ";", ",", "Var",
                           "Func", "{", "}", "5", "\"s\"", "\"q;@\"\"", "Lab: L1", "Lab: L2", "\n", "\n\n",
                           "Mov L1,", "Jmp L2", "Je x,L3"};
    // A fixed seed and plain remainders, instead of a library distribution, give the same texts on
    // each run and platform.
    std::mt19937 random(12345);
    int compared = 0, found = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        int length = 5 + static_cast<int>(random() % 60);
        for (int k = 0; k < length; ++k) {
            text += words[random() % (sizeof words / sizeof *words)];
            text += ' ';
        }
        // An open string at the end of every seventh text makes searches run into the lexer's
        // fatal error.
        if (round % 7 == 0) text += "\"open";
        Assembler a;
        asmtest::setText(a, text);
        // Built once from the lines, before any token is read; the queries below differ only in
        // name and token number.
        LabelScanIndex index(a.lines);
        // Labels are searched for from an identifier that an operand list
        // read: after the mnemonic or a comma.
        int previous = EndOfInput, current = EndOfInput;
        for (int step = 0; step < 200; ++step) {
            const bool operandPlace = current == Ident && (previous == Comma || previous == InstrWord);
            for (const char* name : {"L1", "L2", "L3"}) {
                if (!operandPlace) break;
                ++compared;
                std::string slow = asmtest::fatalOf([&] {
                    int32_t expected = scanAhead(a, name);
                    if (expected >= 0) ++found;
                    EXPECT_EQ(index.countAhead(name, a.tokenNumber), expected) << text << " @" << a.tokenNumber;
                });
                // A scan that died has no count to compare, so the index must stop with the same
                // message for the same query.
                if (!slow.empty()) {
                    EXPECT_EQ(slow, "expect \"");
                    EXPECT_EQ(asmtest::fatalOf([&] { index.countAhead(name, a.tokenNumber); }), "expect \"")
                        << text << " @" << a.tokenNumber;
                }
            }
            int code = EndOfInput;
            std::string end = asmtest::fatalOf([&] { code = nextToken(a); });
            if (!end.empty() || code == EndOfInput) break;
            previous = current;
            current = code;
        }
    }
    // These floors keep the test from passing on texts that hardly ever reach a comparison or a
    // label.
    EXPECT_GT(compared, 1000);
    EXPECT_GT(found, 300);
}
