#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "FrontendSupport.h"
#include "compiler/CodeLine.h"
#include "compiler/Expressions.h"
#include "compiler/SyntaxNode.h"

using namespace fetest;

namespace {

struct OperandCase {
    Operand op;
    std::string text;
};

// Inside a string operand @ is the escape sign: a quote is written as @" and a plain @ as @@, so
// the text stays readable back between its outer quotes. Floats are written with six decimals, so
// 2.5 gives 2.500000. A default operand, and an Index operand with no other field set, give an
// empty text and no error.
TEST(CodeLine, OperandTexts) {
    Operand chunkVar;
    chunkOperand(chunkVar, "t", "g_Global_Op_Val3");
    Operand userData;
    userData.kind = OperandKind::UserData;
    userData.chunkIndex = 4;
    Operand odd;
    odd.kind = OperandKind::Index;
    const std::vector<OperandCase> cases = {
        {Operand::ofInt(-3), "-3"},
        {Operand::ofInt(0), "0"},
        {Operand::ofFloat(2.5f), "2.500000"},
        {Operand::ofFloat(-0.125f), "-0.125000"},
        {Operand::ofString("hello world"), "\"hello world\""},
        {Operand::ofString("say \"hi\" @ home"), "\"say @\"hi@\" @@ home\""},
        {Operand::ofChunk(2, 5), "DataChunk(2)[5]"},
        {userData, "DataChunk(UserData)[4]"},
        {Operand::ofVar("g_Global_Op_Val1"), "g_Global_Op_Val1"},
        {chunkVar, "DataChunk(t)[g_Global_Op_Val3]"},
        {Operand::ofArrayVar("a[2]"), "a[2]"},
        {Operand::ofLabel("Label7"), "Label7"},
        {Operand::ofName("addVar_Var"), "addVar_Var"},
        {Operand::ofRetVal(), "RetVal"},
        {odd, ""},
        {Operand(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(operandText(c.op), c.text) << c.text;
    // The kind is compared as a raw number, so renumbering the operand kinds fails here even when
    // all texts above still match.
    EXPECT_EQ(chunkVar.kind, 0x28u);
}

TEST(CodeLine, TextsOfTheFourClasses) {
    CompileContext ctx;
    emitInstruction(ctx, "Pause");
    emitInstruction(ctx, "Mov", {Operand::ofVar("x"), Operand::ofInt(1)});
    InstructionLine* empties = emitInstruction(ctx, "Push", {Operand(), Operand()});
    (void)empties;
    emitLabel(ctx, "Label3");
    VarLine* v = newVarLine(ctx);
    v->setVarName("a[10]");
    v->elementCount = 10;
    v->line = ctx.nextLine++;
    FunctionHeaderLine* f = newFunctionHeaderLine(ctx);
    f->setFunctionName("f");
    f->addParam("a");
    f->addParam("b");
    f->line = ctx.nextLine;
    ctx.nextLine += 4;
    emitInstruction(ctx, "Ret", {Operand::ofInt(0)});
    f->endLine = ctx.nextLine++;
    SourceBuffer store;
    writeCodeLines(ctx, store);
    EXPECT_EQ(listingOf(store),
              "    Pause ;\n"
              "    Mov x,1;\n"
              "    Push ,;\n"
              "Lab: Label3\n"
              "    Var a[10];\n"
              "Func f\n"
              "{\n"
              "    Param a;\n"
              "    Param b;\n"
              "    Ret 0;\n"
              "}\n");
}

// Both lines are forced to number 0, so their texts share one output line with a single line break
// at its end. The label stands first because it was added first, and the indent of Jmp is kept in
// the middle.
TEST(CodeLine, LinesSharingANumberAreJoinedInListOrder) {
    CompileContext ctx;
    emitLabel(ctx, "L")->line = 0;
    emitInstruction(ctx, "Jmp", {Operand::ofLabel("L")})->line = 0;
    SourceBuffer store;
    writeCodeLines(ctx, store);
    EXPECT_EQ(listingOf(store), "Lab: L    Jmp L;\n");
}

TEST(CodeLine, InsertModePutsNewLinesAheadAndMovesOlderOnesDown) {
    CompileContext ctx;
    emitInstruction(ctx, "A");
    emitInstruction(ctx, "B");
    ctx.insertMode = true;
    ctx.nextLine = 0;
    ctx.frontCount = 0;
    emitInstruction(ctx, "X");
    emitInstruction(ctx, "Y");
    EXPECT_EQ(ctx.frontCount, 2);
    EXPECT_EQ(ctx.insertedCount, 2);
    const auto& lines = ctx.codeLines.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]->kindName(), "Y");
    EXPECT_EQ(int(lines[0]->line), 1);
    EXPECT_EQ(lines[1]->kindName(), "X");
    EXPECT_EQ(int(lines[1]->line), 0);
    EXPECT_EQ(int(lines[2]->line), 2);
    EXPECT_EQ(int(lines[3]->line), 3);
    removeNewestLine(ctx); // Y
    --ctx.frontCount;
    EXPECT_EQ(int(lines[1]->line), 1);
    EXPECT_EQ(int(lines[2]->line), 2);
    ctx.insertMode = false;
    removeNewestLine(ctx); // B, the last one
    EXPECT_EQ(ctx.codeLines.lines().back()->kindName(), "A");
}

// The two numbers are compared with each other and not with fixed values: newLabelName takes no
// context, so labels made by earlier tests in the same process have already moved the counter.
TEST(CodeLine, LabelNamesKeepCounting) {
    std::string a = newLabelName();
    std::string b = newLabelName();
    ASSERT_EQ(a.rfind("Label", 0), 0u);
    EXPECT_EQ(std::stoi(b.substr(5)), std::stoi(a.substr(5)) + 1);
}

// The numbering kept lazily must equal the numbering that touches every
// line on every insertion (a function header's end line alike).
struct EagerModel {
    struct L {
        int id, line, endLine;
        bool header;
    };
    std::deque<L> lines;
    // Moves both numbers of each line from pos to the end of the list. A negative pos counts as 0,
    // and a pos at or past the end changes nothing.
    void shiftFrom(int pos, int d) {
        for (size_t i = static_cast<size_t>(std::max(pos, 0)); i < lines.size(); ++i) {
            lines[i].line += d;
            lines[i].endLine += d;
        }
    }
};

// The end line of the header at list position pos.
LineNumber& endLineAt(CompileContext& ctx, size_t pos) {
    return static_cast<FunctionHeaderLine*>(ctx.codeLines.lines()[pos].get())->endLine;
}

// One random step on the code lines and on the model alike: a new line (an
// instruction or a function header), an insert session started or ended, the
// newest line removed, the lines outside the session shifted by lowestShift
// to lowestShift + 3, a late numbering of an older header's end and, with
// setLines, of a line.
void randomNumberingStep(CompileContext& ctx, EagerModel& model, std::mt19937& rng, int lowestShift,
                         bool setLines) {
    int action = static_cast<int>(rng() % 10);
    if (action <= 4) {
        const bool header = action >= 3;
        CodeLine* l = header ? static_cast<CodeLine*>(newFunctionHeaderLine(ctx)) : newInstructionLine(ctx);
        if (ctx.insertMode) {
            model.shiftFrom(ctx.frontCount - 1, 1); // frontCount already grown
            model.lines.push_front({0, 0, 0, header});
        } else {
            model.lines.push_back({0, 0, 0, header});
        }
        l->line = ctx.nextLine;
        (ctx.insertMode ? model.lines.front() : model.lines.back()).line = ctx.nextLine;
        ++ctx.nextLine;
    } else if (action == 5) {
        ctx.insertMode = !ctx.insertMode;
        if (ctx.insertMode) {
            ctx.nextLine = 0;
            ctx.frontCount = 0;
        } else {
            ctx.nextLine = static_cast<int>(model.lines.size()) + 3;
            ctx.frontCount = static_cast<int>(rng() % (model.lines.size() + 1));
            ctx.insertMode = rng() % 2;
        }
    } else if (action == 6 && !model.lines.empty()) {
        if (ctx.insertMode && ctx.frontCount > 0) {
            removeNewestLine(ctx);
            model.lines.pop_front();
            model.shiftFrom(ctx.frontCount - 1, -1);
            --ctx.frontCount;
        } else if (!ctx.insertMode) {
            removeNewestLine(ctx);
            model.lines.pop_back();
        }
    } else if (action == 7) {
        int n = static_cast<int>(rng() % 4) + lowestShift;
        shiftOutsideLines(ctx, n);
        if (ctx.insertMode) model.shiftFrom(ctx.frontCount, n);
    } else if (action == 8 && !model.lines.empty()) {
        // The first header from a random position on.
        size_t pos = rng() % model.lines.size();
        while (pos < model.lines.size() && !model.lines[pos].header) ++pos;
        int value = static_cast<int>(rng() % 100);
        if (pos < model.lines.size()) {
            endLineAt(ctx, pos) = value;
            model.lines[pos].endLine = value;
        }
    } else if (action == 9 && setLines && !model.lines.empty()) {
        size_t pos = rng() % model.lines.size();
        int value = static_cast<int>(rng() % 100);
        ctx.codeLines.lines()[pos]->line = value;
        model.lines[pos].line = value;
    }
}

void expectModelNumbers(CompileContext& ctx, const EagerModel& model, int round, int step) {
    ASSERT_EQ(ctx.codeLines.size(), model.lines.size());
    for (size_t i = 0; i < model.lines.size(); ++i) {
        ASSERT_EQ(int(ctx.codeLines.lines()[i]->line), model.lines[i].line) << round << " " << step << " " << i;
        ASSERT_EQ(ctx.codeLines.lines()[i]->form() == CodeLineForm::FunctionHeader, model.lines[i].header);
        if (model.lines[i].header) {
            ASSERT_EQ(int(endLineAt(ctx, i)), model.lines[i].endLine) << round << " " << step << " " << i;
        }
    }
}

TEST(CodeLine, LazyNumberingMatchesEagerShifting) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        CompileContext ctx;
        EagerModel model;
        for (int step = 0; step < 400; ++step) {
            randomNumberingStep(ctx, model, rng, 0, false);
            ASSERT_EQ(ctx.codeLines.size(), model.lines.size());
        }
        // The numbers are first read here, after 400 steps, so shifts pile up without a read in
        // between that could settle them early. Only the list sizes are compared on the way.
        ASSERT_NO_FATAL_FAILURE(expectModelNumbers(ctx, model, round, 400));
    }
}

// Every line's numbers, read after every step, equal the eager model's:
// the shifts answered without the tree (slots below or above every update)
// agree with the summed ones at every moment, not only at the end.
TEST(CodeLine, LazyNumberingMatchesEagerShiftingAtEveryStep) {
    std::mt19937 rng(98765);
    for (int round = 0; round < 20; ++round) {
        CompileContext ctx;
        EagerModel model;
        for (int step = 0; step < 300; ++step) {
            // Shifts run from -1 to 2 here, so lines also move up, and action 9 overwrites line
            // numbers as well as end numbers.
            randomNumberingStep(ctx, model, rng, -1, true);
            ASSERT_NO_FATAL_FAILURE(expectModelNumbers(ctx, model, round, step));
        }
    }
}

// Long runs: the numbering's tree grows many times over, at its low end (the
// front lines taking ever lower slots) and at its high end (a shift behind
// lines pushed at the back), and keeps every update it held.
TEST(CodeLine, LazyNumberingMatchesEagerShiftingAsTheTreeGrows) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 4; ++round) {
        CompileContext ctx;
        EagerModel model;
        for (int step = 0; step < 4000; ++step) {
            randomNumberingStep(ctx, model, rng, round % 2 ? -1 : 0, round >= 2);
            if (step % 500 == 499) {
                ASSERT_NO_FATAL_FAILURE(expectModelNumbers(ctx, model, round, step));
            }
        }
    }
}

// Settling the numbering at random moments (the numbers written into the
// lines, the recorded shifts forgotten) changes no number, then or after
// the steps that follow.
TEST(CodeLine, SettledNumberingMatchesEagerShifting) {
    std::mt19937 rng(2468);
    for (int round = 0; round < 20; ++round) {
        CompileContext ctx;
        EagerModel model;
        for (int step = 0; step < 600; ++step) {
            randomNumberingStep(ctx, model, rng, round % 2 ? -1 : 0, round >= 10);
            if (rng() % 25 == 0) {
                ctx.codeLines.settle();
                ASSERT_NO_FATAL_FAILURE(expectModelNumbers(ctx, model, round, step));
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectModelNumbers(ctx, model, round, 600));
    }
}

// An operand list kept inside the line and one that outgrows it are written
// as the operands' own texts joined by ",".
TEST(CodeLine, OperandListsOfEveryLengthAreWrittenAsJoinedTexts) {
    std::mt19937 rng(4242);
    const std::vector<Operand> pool = {
        Operand::ofInt(0),           Operand::ofInt(-2147483647), Operand::ofVar("g_Global_Op_Val2"),
        Operand::ofString("a\"b@c"), Operand::ofLabel("Label12345"), Operand::ofName("averyveryverylongfunctionname_Var_Str"),
        Operand::ofRetVal(),         Operand::ofChunk(3, 7),      Operand::ofFloat(1.5f),
        Operand::ofArrayVar("a[g_Global_Op_Val1]")};
    for (int round = 0; round < 200; ++round) {
        CompileContext ctx;
        InstructionLine* l = newInstructionLine(ctx);
        l->setMnemonic("Mov");
        l->line = 0;
        std::string expected;
        // Between 0 and 11 operands. With none, the blank after the mnemonic is still written,
        // giving "    Mov ;".
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            const Operand& op = pool[rng() % pool.size()];
            if (i > 0) expected += ',';
            expected += operandText(op);
            l->addOperand(op);
        }
        EXPECT_EQ(std::string(l->operandText()), expected);
        EXPECT_EQ(l->operandCount(), static_cast<size_t>(n));
        SourceBuffer store;
        store.growable = true;
        l->write(store);
        EXPECT_EQ(std::string(store.line(0)), "    Mov " + expected + ";");
    }
}

// emitInstruction takes its operands as views of the ones passed (kept
// operands and temporaries alike) and writes the texts operandText gives.
TEST(CodeLine, EmittedOperandsAreWrittenAsTheirOwnTexts) {
    CompileContext ctx;
    const Operand kept = Operand::ofVar("g_Global_Op_Val2");
    Operand chunkVar;
    chunkOperand(chunkVar, "x", "g_Global_Op_Val3");
    InstructionLine* a = emitInstruction(ctx, "Jg", {kept, Operand::ofInt(-7), Operand::ofLabel("Label99")});
    InstructionLine* b = emitInstruction(ctx, "Push", {Operand::ofRetVal()});
    InstructionLine* c = emitInstruction(ctx, "Mov", {chunkVar, Operand::ofString("q\"@"), Operand::ofFloat(0.5f)});
    InstructionLine* d = emitInstruction(ctx, "Push", {Operand::ofChunk(2, 4)});
    // The texts are read only after all four calls, when the temporary operands are already
    // destroyed. A line that kept the views instead of the text would read dead memory here.
    EXPECT_EQ(std::string(a->operandText()), "g_Global_Op_Val2,-7,Label99");
    EXPECT_EQ(std::string(b->operandText()), "RetVal");
    EXPECT_EQ(std::string(c->operandText()),
              operandText(chunkVar) + "," + operandText(Operand::ofString("q\"@")) + "," + operandText(Operand::ofFloat(0.5f)));
    EXPECT_EQ(std::string(d->operandText()), operandText(Operand::ofChunk(2, 4)));
    EXPECT_EQ(a->firstOperandKind(), OperandKind::Var);
    EXPECT_EQ(c->operandCount(), 3u);
}

// A line emitted with its operands at once is the line made operand by
// operand: the same text, count, first kind and operand ends, for lists of
// every length up to past the few taken in one pass, of kinds written as
// they are, as numbers and as made texts, and empty texts among them.
TEST(CodeLine, LinesEmittedAtOnceMatchLinesBuiltOperandByOperand) {
    std::mt19937 rng(9090);
    const std::vector<Operand> pool = {Operand::ofInt(0), Operand::ofInt(-2147483647 - 1), Operand::ofInt(1009),
                                       Operand::ofVar("g_Global_Op_Val2"), Operand::ofVar(""),
                                       Operand::ofArrayVar("a[g_Global_Op_Val1]"), Operand::ofLabel("Label7"),
                                       Operand::ofName("averyveryverylongfunctionname_Var_Str"),
                                       Operand::ofString("q\"@"), Operand::ofRetVal(), Operand::ofChunk(2, 4),
                                       Operand::ofFloat(0.5f), Operand()};
    const std::vector<std::string> mnemonics = {"", "Mov", "Push", "averyveryverylongmnemonic"};
    for (int round = 0; round < 400; ++round) {
        CompileContext ctx;
        ctx.insertMode = round % 2 == 1;
        const std::string& m = mnemonics[rng() % mnemonics.size()];
        const Operand* ops[5];
        for (const Operand*& op : ops) op = &pool[rng() % pool.size()];
        const size_t count = rng() % 6;
        InstructionLine* fast = count == 0   ? emitInstruction(ctx, m)
                                : count == 1 ? emitInstruction(ctx, m, {*ops[0]})
                                : count == 2 ? emitInstruction(ctx, m, {*ops[0], *ops[1]})
                                : count == 3 ? emitInstruction(ctx, m, {*ops[0], *ops[1], *ops[2]})
                                : count == 4 ? emitInstruction(ctx, m, {*ops[0], *ops[1], *ops[2], *ops[3]})
                                             : emitInstruction(ctx, m, {*ops[0], *ops[1], *ops[2], *ops[3], *ops[4]});
        InstructionLine* plain = newInstructionLine(ctx);
        plain->setMnemonic(m);
        for (size_t k = 0; k < count; ++k) plain->addOperand(*ops[k]);
        ASSERT_EQ(fast->mnemonic(), plain->mnemonic()) << round;
        ASSERT_EQ(fast->operandText(), plain->operandText()) << round;
        ASSERT_EQ(fast->operandCount(), plain->operandCount()) << round;
        ASSERT_EQ(fast->firstOperandKind(), plain->firstOperandKind()) << round;
        for (size_t k = 0; k < count; ++k) ASSERT_EQ(fast->operandEnd(k), plain->operandEnd(k)) << round << " " << k;
        // Operands added afterwards go after the ones emitted.
        const Operand& extra = pool[rng() % pool.size()];
        fast->addOperand(extra);
        plain->addOperand(extra);
        ASSERT_EQ(fast->operandText(), plain->operandText()) << round;
        ASSERT_EQ(fast->operandCount(), plain->operandCount()) << round;
    }
}

// An emitted line keeps its own copy of the mnemonic, whatever buffer it was
// passed in, and writes it ahead of the operands.
TEST(CodeLine, EmittedLinesKeepTheirMnemonic) {
    CompileContext ctx;
    std::vector<InstructionLine*> lines;
    const std::vector<std::string> mnemonics = {"Mov", "Push", "Jle", "CallHost", "averyveryverylongmnemonic", ""};
    for (const std::string& m : mnemonics) {
        std::string buffer = m;
        lines.push_back(emitInstruction(ctx, buffer, {OperandRef::integer(1)}));
        buffer.assign(buffer.size() + 20, 'x');
    }
    for (size_t i = 0; i < mnemonics.size(); ++i) {
        EXPECT_EQ(lines[i]->kindName(), mnemonics[i]);
        SourceBuffer store;
        store.growable = true;
        lines[i]->write(store);
        EXPECT_EQ(std::string(store.line(lines[i]->line)), "    " + mnemonics[i] + " 1;");
    }
}

// An operand made straight from a text or a number gives the line the same
// kind and text as the Operand it stands for.
TEST(CodeLine, OperandsFromTextsMatchTheOperandsTheyStandFor) {
    struct Pair {
        Operand made;
        OperandRef direct;
    };
    const std::string longName = "averyveryverylongfunctionname_Var_Str";
    const std::vector<Pair> pairs = {
        {Operand::ofVar("b"), OperandRef::var("b")},
        {Operand::ofVar("g_Global_Op_Val2"), OperandRef::var("g_Global_Op_Val2")},
        {Operand::ofVar(""), OperandRef::var("")},
        {Operand::ofArrayVar("a[g_Global_Op_Val1]"), OperandRef::arrayVar("a[g_Global_Op_Val1]")},
        {Operand::ofName(longName), OperandRef::name(longName)},
        {Operand::ofLabel("Label12"), OperandRef::label("Label12")},
        {Operand::ofInt(0), OperandRef::integer(0)},
        {Operand::ofInt(-2147483647 - 1), OperandRef::integer(-2147483647 - 1)},
        {Operand::ofInt(1009), OperandRef::integer(1009)},
    };
    Operand chunkVar;
    chunkOperand(chunkVar, "t", "g_Global_Op_Val3");
    for (const Pair& p : pairs) {
        CompileContext ctx;
        InstructionLine* a = emitInstruction(ctx, "Mov", {p.made, chunkVar});
        InstructionLine* b = emitInstruction(ctx, "Mov", {p.direct, chunkVar});
        EXPECT_EQ(std::string(b->operandText()), std::string(a->operandText())) << operandText(p.made);
        EXPECT_EQ(b->firstOperandKind(), a->firstOperandKind()) << operandText(p.made);
        EXPECT_EQ(p.direct.kind, p.made.kind);
        EXPECT_EQ(p.direct.intValue, p.made.intValue);
    }
    CompileContext ctx;
    InstructionLine* a = emitInstruction(ctx, "Mov", {chunkVar, Operand::ofInt(2)});
    InstructionLine* b =
        emitInstruction(ctx, "Mov", {OperandRef::withText(chunkVar.kind, chunkVar.text), OperandRef::integer(2)});
    EXPECT_EQ(std::string(b->operandText()), std::string(a->operandText()));
    EXPECT_EQ(b->firstOperandKind(), a->firstOperandKind());
}

// Lines keep their mnemonics and operand texts in the list's memory: a text
// grows in place while it is the newest one and is moved when it is not or
// its block is full. Random sessions (operands added to the newest and to
// older lines, mnemonics set again, newest lines removed, texts longer than
// a block) keep every line's text equal to the text built apart.
TEST(CodeLine, TextsKeptInTheListsMemoryMatchTextsBuiltApart) {
    std::mt19937 rng(777);
    const std::vector<Operand> pool = {Operand::ofInt(-5), Operand::ofVar("g_Global_Op_Val2"), Operand::ofLabel("Label1"),
                                       Operand::ofString(std::string(5000, 'q')), Operand::ofString("a@b"),
                                       Operand::ofName("averyveryverylongfunctionname_Var_Str"), Operand::ofRetVal(),
                                       // Names of every short length, no two bytes alike.
                                       Operand::ofVar("a"), Operand::ofVar("bc"), Operand::ofVar("def"),
                                       Operand::ofVar("ghij"), Operand::ofVar("klmno"), Operand::ofVar("pqrstu"),
                                       Operand::ofVar("vwxyzAB"), Operand::ofVar("CDEFGHIJ"), Operand::ofVar("KLMNOPQRS"),
                                       Operand::ofVar("TUVWXYZ0123456"), Operand::ofVar("789_abcdefghijklm"),
                                       Operand::ofInt(2147483647), Operand::ofInt(-2147483647 - 1)};
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    for (int round = 0; round < 30; ++round) {
        CompileContext ctx;
        struct Model {
            InstructionLine* line;
            std::string mnemonic, text;
            size_t count;
        };
        std::vector<Model> model;
        for (int step = 0; step < 600; ++step) {
            const int action = static_cast<int>(rng() % 8);
            if (action <= 2 || model.empty()) {
                std::string m = "M";
                m += std::to_string(rng() % 1000);
                // Emitted with none to three operands at once.
                const Operand& a = pool[rng() % pool.size()];
                const Operand& b = pool[rng() % pool.size()];
                const Operand& c = pool[rng() % pool.size()];
                const size_t count = rng() % 4;
                InstructionLine* l = count == 0   ? emitInstruction(ctx, m)
                                     : count == 1 ? emitInstruction(ctx, m, {a})
                                     : count == 2 ? emitInstruction(ctx, m, {a, b})
                                                  : emitInstruction(ctx, m, {a, b, c});
                std::string text;
                for (size_t k = 0; k < count; ++k) {
                    if (k) text += ',';
                    text += operandText(k == 0 ? a : k == 1 ? b : c);
                }
                model.push_back({l, m, text, count});
            } else if (action <= 5) {
                // The newest line mostly, an older one at times.
                Model& e = action == 5 ? model[rng() % model.size()] : model.back();
                const Operand& op = pool[rng() % pool.size()];
                e.line->addOperand(op);
                if (e.count++) e.text += ',';
                e.text += operandText(op);
            } else if (action == 6) {
                Model& e = model[rng() % model.size()];
                e.mnemonic = letters.substr(0, rng() % 40);
                e.line->setMnemonic(std::string(e.mnemonic));
            } else {
                removeNewestLine(ctx);
                model.pop_back();
                --ctx.nextLine;
            }
        }
        ASSERT_EQ(ctx.codeLines.size(), model.size());
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(ctx.codeLines.lines()[i].get(), model[i].line);
            ASSERT_EQ(model[i].line->kindName(), model[i].mnemonic) << round << " " << i;
            ASSERT_EQ(std::string(model[i].line->operandText()), model[i].text) << round << " " << i;
            ASSERT_EQ(model[i].line->operandCount(), model[i].count);
        }
    }
}

// Label, variable and header lines keep their names, and a header its
// parameter names, in the list's memory too: names passed in buffers that
// change right after, parameters added while other lines are made (past
// the first lists' room), all read back and written as passed.
TEST(CodeLine, NamesOfEveryLineClassAreKeptInTheListsMemory) {
    std::mt19937 rng(31337);
    for (int round = 0; round < 20; ++round) {
        CompileContext ctx;
        struct Model {
            CodeLine* line;
            std::string name;
            std::vector<std::string> params;
        };
        std::vector<Model> model;
        std::vector<size_t> headers;
        for (int step = 0; step < 400; ++step) {
            std::string buffer = "n";
            buffer += std::to_string(rng() % 100000);
            buffer.append(rng() % 30, 'x');
            const std::string name = buffer;
            const int action = static_cast<int>(rng() % 5);
            CodeLine* made = nullptr;
            if (action == 0) {
                LabelLine* l = newLabelLine(ctx);
                l->setLabelName(buffer);
                made = l;
            } else if (action == 1) {
                VarLine* l = newVarLine(ctx);
                l->setVarName(buffer);
                made = l;
            } else if (action == 2) {
                FunctionHeaderLine* l = newFunctionHeaderLine(ctx);
                l->setFunctionName(buffer);
                headers.push_back(model.size());
                made = l;
            } else if (action == 3 && !headers.empty()) {
                Model& h = model[headers[rng() % headers.size()]];
                static_cast<FunctionHeaderLine*>(h.line)->addParam(buffer);
                h.params.push_back(name);
            } else {
                emitInstruction(ctx, "Mov", {OperandRef::var(buffer), OperandRef::integer(step)});
            }
            buffer.assign(buffer.size(), '?');
            if (made) model.push_back({made, name, {}});
        }
        for (const Model& m : model) {
            SourceBuffer store;
            store.growable = true;
            switch (m.line->form()) {
            case CodeLineForm::Label:
                ASSERT_EQ(static_cast<LabelLine*>(m.line)->labelName(), m.name);
                break;
            case CodeLineForm::Var: {
                ASSERT_EQ(static_cast<VarLine*>(m.line)->varName(), m.name);
                m.line->line = 0;
                m.line->write(store);
                ASSERT_EQ(std::string(store.line(0)), "    Var " + m.name + ";");
                break;
            }
            default: {
                auto* h = static_cast<FunctionHeaderLine*>(m.line);
                ASSERT_EQ(h->functionName(), m.name);
                ASSERT_EQ(h->paramCount(), m.params.size());
                h->line = 0;
                h->endLine = static_cast<int32_t>(m.params.size()) + 2;
                h->write(store);
                ASSERT_EQ(std::string(store.line(0)), "Func " + m.name);
                for (size_t i = 0; i < m.params.size(); ++i) {
                    ASSERT_EQ(h->paramName(i), m.params[i]);
                    ASSERT_EQ(std::string(store.line(static_cast<int32_t>(i) + 2)), "    Param " + m.params[i] + ";");
                }
                break;
            }
            }
        }
    }
}

// The newest line's mark matches the newest line only while it is the same
// line of the same list: not after another line came, after the line was
// removed and a new one took its place, or after the list was cleared (its
// memory may come back at the same address); an empty mark matches nothing.
TEST(CodeLine, MarksMatchOnlyTheSameLineOfTheSameList) {
    struct Case {
        const char* name;
        std::function<void(CompileContext&)> after;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"nothing", [](CompileContext&) {}, true},
        {"a line labelled", [](CompileContext& ctx) { emitLabel(ctx, "L"); }, false},
        {"removed and made again",
         [](CompileContext& ctx) {
             removeNewestLine(ctx);
             emitInstruction(ctx, "Push", {OperandRef::integer(1)});
         },
         false},
        {"cleared and made again",
         [](CompileContext& ctx) {
             ctx.codeLines.clear();
             emitInstruction(ctx, "Mov", {OperandRef::var("a"), OperandRef::integer(0)});
             emitInstruction(ctx, "Push", {OperandRef::integer(1)});
         },
         false},
        {"insert mode", [](CompileContext& ctx) { ctx.insertMode = true; }, false},
    };
    for (const Case& c : cases) {
        CompileContext ctx;
        emitInstruction(ctx, "Mov", {OperandRef::var("a"), OperandRef::integer(0)});
        emitInstruction(ctx, "Push", {OperandRef::integer(1)});
        const CodeLineMark mark = newestLine(ctx);
        c.after(ctx);
        EXPECT_EQ(mark.matches(newestLine(ctx)), c.matches) << c.name;
        EXPECT_FALSE(CodeLineMark{}.matches(newestLine(ctx))) << c.name;
        EXPECT_FALSE(newestLine(ctx).matches(CodeLineMark{})) << c.name;
    }
    CompileContext empty;
    EXPECT_FALSE(newestLine(empty).matches(newestLine(empty)));
}

} // namespace

namespace {

// A node that counts its runs.
class CountingNode : public GADRY_SCRIPT::SyntaxNode {
public:
    // The base class registers the node under this name, and it can be found until it is
    // destroyed.
    explicit CountingNode(const char* name) : SyntaxNode(name) {}
    void generate(CompileContext&) override { ++runs; }
    int runs = 0;
};

} // namespace

// Nodes are found by the text of the name, whatever buffer holds it, and
// by the nodes registered at the time of the call.
TEST(SyntaxNodes, FoundByTheNameTheyHaveNow) {
    CompileContext ctx;
    CountingNode a("test_node_a");
    CountingNode b("test_node_b");
    char name[] = "test_node_a";
    runNode(ctx, name);
    // Index 10 is the last letter, so the same buffer now spells test_node_b. A lookup that
    // remembered the buffer's address instead of comparing the text would run a again, and the
    // counts would be 3 and 0 instead of 1 and 2.
    name[10] = 'b';
    runNode(ctx, name);
    runNode(ctx, name);
    EXPECT_EQ(a.runs, 1);
    EXPECT_EQ(b.runs, 2);
    {
        // A later node of the same name does not hide the first one ...
        CountingNode later("test_node_b");
        runNode(ctx, name);
        EXPECT_EQ(b.runs, 3);
        EXPECT_EQ(later.runs, 0);
    }
    {
        // ... until the first one is gone.
        auto first = std::make_unique<CountingNode>("test_node_d");
        auto second = std::make_unique<CountingNode>("test_node_d");
        runNode(ctx, "test_node_d");
        first.reset();
        runNode(ctx, "test_node_d");
        // The first call went to first and only the second one reached this node, hence one run
        // and not two.
        EXPECT_EQ(second->runs, 1);
    }
    // No node has this name, so the lookup ends in a fatal error that quotes the name searched
    // for.
    name[10] = 'x';
    EXPECT_EQ(fatalOf([&] { runNode(ctx, name); }), "error: syntax node 'test_node_x' not found");
}

// A named node reference answers as the lookup by name does, also after
// nodes of its name come and go.
TEST(SyntaxNodes, NamedReferenceFollowsTheNodeList) {
    CompileContext ctx;
    static NodeRef ref("test_node_r");
    EXPECT_EQ(fatalOf([&] { runNode(ctx, ref); }), "error: syntax node 'test_node_r' not found");
    auto first = std::make_unique<CountingNode>("test_node_r");
    runNode(ctx, ref);
    runNode(ctx, ref);
    auto second = std::make_unique<CountingNode>("test_node_r");
    runNode(ctx, ref);
    EXPECT_EQ(first->runs, 3);
    first.reset();
    runNode(ctx, ref);
    EXPECT_EQ(second->runs, 1);
    EXPECT_EQ(ref.node(), NodeRegistry::find("test_node_r"));
    second.reset();
    EXPECT_EQ(fatalOf([&] { runNode(ctx, ref); }), "error: syntax node 'test_node_r' not found");
    // The parsers' own references name registered nodes.
    for (const NodeRef* r : {&Nodes::Assign, &Nodes::Block, &Nodes::CallStatement, &Nodes::ClassMember,
                             &Nodes::ClassVal, &Nodes::Expression, &Nodes::FuncCall, &Nodes::Identifier,
                             &Nodes::Statement, &Nodes::Func, &Nodes::New, &Nodes::Var}) {
        ASSERT_NE(r->node(), nullptr) << r->name();
        EXPECT_EQ(r->node()->name(), r->name());
    }
}
