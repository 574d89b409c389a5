// Consistency checks of program images: a valid image passes, and each
// damaged copy is a bad program file with exactly one message.
#include "FileTestSupport.h"

#include <functional>
#include <map>

#include "assembler/ProgramFile.h"

using namespace GADRY_SCRIPT;
using namespace filetest;

namespace {

// The masks of the mnemonics the sample uses (those of the instruction set).
bool sampleMasks(const std::string& mnemonic, std::vector<int32_t>& masks) {
    // One mask for each operand, in operand order, so the length of a list is also the operand
    // count: Je takes three, Pause none. The masks decide which edits below count as damage:
    // Push's 2175 includes the bit 0x10 that the image uses for user data, while those of Mov and
    // Ret leave it out.
    static const std::map<std::string, std::vector<int32_t>> table = {
        {"Mov", {2152, 2159}}, {"Push", {2175}}, {"Call", {512}}, {"CallDll", {512}}, {"CallHost", {512}},
        {"Ret", {2151}},       {"Jmp", {256}},   {"New", {1}},    {"Je", {2152, 2159, 256}},
        {"Pause", {}},
    };
    auto it = table.find(mnemonic);
    // False marks a mnemonic as unknown. The cases "Rett" and "Func" depend on it, so neither word
    // may be added to the table.
    if (it == table.end()) return false;
    masks = it->second;
    return true;
}

// Checks p with its instructions handed in one at a time, each copied into
// the same record; keyed, with what the check knows of each mnemonic asked
// for once per word, as a loader that resolves each word once passes it.
void checkOneByOne(ProgramImage p, bool keyed) {
    // A moved-from vector has no guaranteed contents, so p.code is cleared as well. The check then
    // finds no instructions in the image and can learn of them only through the calls below.
    std::vector<InstructionImage> code = std::move(p.code);
    p.code.clear();
    // The instruction count is passed on its own because p.code is empty by now, while function
    // ends and labels still have to be measured against it. p is a by-value parameter and outlives
    // the check built on it.
    ProgramImageCheck check(p, static_cast<int32_t>(code.size()), "x.gxe", sampleMasks);
    // Holds addresses of what the check returned, so those entries must stay in place while
    // further mnemonics are asked for.
    std::map<std::string, const ProgramImageCheck::KnownMnemonic*> words;
    InstructionImage record;
    for (const InstructionImage& ins : code) {
        // Overwrites the operands of the previous instruction, so a check that still relied on an
        // earlier record would now see the wrong contents.
        record = ins;
        if (keyed) {
            // A reference to the map's own slot: a new word starts as null, and the assignment
            // below is kept for the next instruction with the same word.
            const ProgramImageCheck::KnownMnemonic*& known = words[ins.mnemonic];
            if (known == nullptr) known = &check.mnemonic(ins.mnemonic);
            // Only the operands go in here; the mnemonic is represented by known alone. The other
            // branch hands in the whole record and leaves the lookup to the check.
            check.instruction(*known, record.operands);
        } else {
            check.instruction(record);
        }
    }
    // Has to follow the last instruction. A damaged image may raise its fatal error before this
    // point, which then leaves the function early.
    check.finish();
}

// The image that the tests below edit by position, so moving an entry here means renumbering those
// edits. Its values sit close to the limits: ten instructions split 0 to 6 and 7 to 9, and eight
// globals with g in the last cell, so that a change of one is often enough to break a rule.
ProgramImage validImage() {
    ProgramImage p;
    p.stackSize = 5000;
    p.globalCount = 8;
    // end is one past the last instruction, so fVar begins at 7 where Main ends. frameSize is
    // paramCount plus localCount: 0 + 1 for Main and 1 + 1 for fVar. Main's one local is at offset
    // -1, while fVar's two cells are at -2 and -3.
    p.functions = {
        {.name = "Main", .entry = 0, .end = 7, .frameSize = 1, .localCount = 1},
        {.name = "fVar", .entry = 7, .end = 10, .frameSize = 2, .paramCount = 1, .localCount = 1},
    };
    p.variables = {
        variableRecord("g", 7),
        variableRecord("xfVar", -2, "fVar"),
    };
    p.dllFunctions = {{.name = "doSomething", .resultType = 1, .argumentCodes = {DllArgInt, DllArgInt}}};
    p.dllNames = {"dlldemo.dll"};
    p.strings = {"hi"};
    p.chunks = {{.size = 56, .elementCount = 1, .declared = true, .name = "Null"}};
    // One operand may take several records: an array cell is followed by its index, and a chunk by
    // its element. Push number 3 has four records, yet they make up the single operand its mask
    // allows. The Je at 5 jumps to 7, Main's own end, which is a valid target.
    p.code = {
        ins("Mov", {op(0x20, 0, 7), op(0x4, 0)}),                   // 0 Mov g,"hi"
        ins("New", {op(0x1, 0)}),                                   // 1 New 0
        ins("Push", {op(0x1008), op(0x1, -1)}),                     // 2 Push DataChunk(CurDataIndex)[-1]
        ins("Push", {op(0x9, 0), op(0x60, 0, -1), op(0x80, 2)}),    // 3 Push DataChunk(0)[a[2]]
        ins("Call", {op(0x200, 0, 0, "fVar")}),                     // 4
        ins("Je", {op(0x20, 0, -1), op(0x800), op(0x100, 7)}),       // 5 Je a,RetVal,end
        ins("Ret", {op(0x1, 0)}),                                   // 6
        ins("Mov", {op(0x60, 0, -3), op(0xA0, 0, 7), op(0x10, 1)}), // 7 Mov x[g],DataChunk(UserData)[1]
        ins("CallDll", {op(0x200, 0, 0, "doSomething")}),           // 8
        ins("Ret", {op(0x20, 0, -2)}),                              // 9 Ret p
    };
    // This replaces the Mov listed above at position 7. The two records left are the array x and
    // its index variable g, together one Push operand; the case with an index variable beyond the
    // frame edits the second of them.
    p.code[7].mnemonic = "Push";  // Mov does not take user data: Push x[g] instead
    p.code[7].operands = {op(0x60, 0, -3), op(0xA0, 0, 7)};
    return p;
}

// The text is the same for every kind of damage, so the tests attach the name of the case to tell
// failures apart.
std::string badMessage() { return "error: bad program file 'x.gxe'"; }

} // namespace

// The control for the damage cases: if the untouched image failed, each of them could pass for the
// wrong reason.
TEST(ProgramCheck, AValidImagePasses) {
    ErrorCapture errors;
    guardedEntry([&] { checkProgramImage(validImage(), "x.gxe", sampleMasks); });
    EXPECT_EQ(errors.count(), 0u) << errors.last();
}

// Each edit is applied to a fresh image, which is then checked in three ways: as a whole, one
// instruction at a time by record, and one at a time by known mnemonic. All three must give the
// same single message.
TEST(ProgramCheck, DamagedImagesAreBadProgramFiles) {
    using Edit = std::function<void(ProgramImage&)>;
    // Many edits go just past a limit. With 8 globals, g at offset 8 is out, and so is g at 7 with
    // 2 cells, since it would cover 7 and 8. In fVar, whose frame is 2, offset -3 is the deepest
    // and -4 is refused. A new case should break one rule only, or it no longer shows which rule
    // caught it.
    const std::vector<std::pair<const char*, Edit>> cases = {
        {"stack size 0", [](ProgramImage& p) { p.stackSize = 0; }},
        {"stack too large", [](ProgramImage& p) { p.stackSize = MaxProgramStackCells + 1; }},
        {"globals beyond the stack", [](ProgramImage& p) { p.globalCount = 5001; }},
        {"function end beyond the code", [](ProgramImage& p) { p.functions[1].end = 11; }},
        {"function entry after its end", [](ProgramImage& p) { p.functions[0].entry = 8; }},
        {"negative entry", [](ProgramImage& p) { p.functions[0].entry = -1; }},
        {"frame size not params + locals", [](ProgramImage& p) { p.functions[1].frameSize = 5; }},
        {"more than 20 parameter cells", [](ProgramImage& p) {
             // 21 parameters and the one local make 22, so frameSize is raised with paramCount.
             // Otherwise the sum rule would already refuse the image and the limit of 20 would go
             // untested.
             p.functions[1].paramCount = 21;
             p.functions[1].frameSize = 22;
         }},
        {"overlapping functions", [](ProgramImage& p) { p.functions[0].end = 8; }},
        {"empty function other than Main", [](ProgramImage& p) { p.functions[1].entry = 10; }},
        {"global beyond the globals", [](ProgramImage& p) { p.variables[0].offset = 8; }},
        {"global array beyond the globals", [](ProgramImage& p) { p.variables[0].cells = 2; }},
        {"local flag on a global offset", [](ProgramImage& p) { p.variables[0].isLocal = true; }},
        {"negative cells", [](ProgramImage& p) { p.variables[1].cells = -1; }},
        {"local beyond the stack", [](ProgramImage& p) { p.variables[1].offset = -5001; }},
        {"unknown DLL result type", [](ProgramImage& p) { p.dllFunctions[0].resultType = 7; }},
        {"pointer and string result", [](ProgramImage& p) {
             p.dllFunctions[0].returnsPointer = true;
             p.dllFunctions[0].returnsString = true;
         }},
        {"chunk index not its position", [](ProgramImage& p) { p.chunks[0].index = 1; }},
        {"chunk size not its declaration", [](ProgramImage& p) { p.chunks[0].size = 1000; }},
        {"negative element count", [](ProgramImage& p) { p.chunks[0].elementCount = -1; }},
        {"allocated chunk", [](ProgramImage& p) { p.chunks[0].allocated = true; }},
        {"queued chunk", [](ProgramImage& p) { p.chunks[0].queued = true; }},
        {"too many instructions", [](ProgramImage& p) { p.code.resize(MaxProgramInstructions + 1, p.code[6]); }},
        {"too many chunks", [](ProgramImage& p) { p.chunks.resize(MaxProgramChunks + 1); }},
        {"unregistered mnemonic", [](ProgramImage& p) { p.code[6].mnemonic = "Rett"; }},
        {"directive as instruction", [](ProgramImage& p) { p.code[6].mnemonic = "Func"; }},
        {"more than 10 records", [](ProgramImage& p) { p.code[6].operands.resize(11, op(0x1)); }},
        {"missing operand", [](ProgramImage& p) { p.code[0].operands.pop_back(); }},
        {"extra record", [](ProgramImage& p) { p.code[6].operands.push_back(op(0x1)); }},
        {"operand on Pause", [](ProgramImage& p) { p.code[6] = ins("Pause", {op(0x1)}); }},
        {"literal as destination", [](ProgramImage& p) { p.code[0].operands[0] = op(0x1, 3); }},
        {"label where a name belongs", [](ProgramImage& p) { p.code[4].operands[0] = op(0x100, 4); }},
        {"unknown kind", [](ProgramImage& p) { p.code[6].operands[0] = op(0x400); }},
        {"Null kind", [](ProgramImage& p) { p.code[6].operands[0] = op(0x2000); }},
        {"string index beyond the table", [](ProgramImage& p) { p.code[0].operands[1] = op(0x4, 1); }},
        {"negative string index", [](ProgramImage& p) { p.code[0].operands[1] = op(0x4, -1); }},
        {"New of an undeclared chunk", [](ProgramImage& p) { p.code[1].operands[0] = op(0x1, 1); }},
        {"chunk number beyond the table", [](ProgramImage& p) { p.code[3].operands[0] = op(0x9, 1); }},
        {"chunk element without its index", [](ProgramImage& p) { p.code[2].operands.pop_back(); }},
        {"chunk element index of a wrong kind", [](ProgramImage& p) { p.code[2].operands[1] = op(0x4, 0); }},
        {"array index of a wrong kind", [](ProgramImage& p) { p.code[3].operands[2] = op(0x1, 2); }},
        {"label outside its function", [](ProgramImage& p) { p.code[5].operands[2] = op(0x100, 8); }},
        {"jump past the code outside Main", [](ProgramImage& p) { p.code[8] = ins("Jmp", {op(0x100, 10)}); }},
        {"negative label", [](ProgramImage& p) { p.code[5].operands[2] = op(0x100, -1); }},
        {"global offset beyond the globals", [](ProgramImage& p) { p.code[0].operands[0] = op(0x20, 0, 8); }},
        {"Main local beyond its frame", [](ProgramImage& p) { p.code[5].operands[0] = op(0x20, 0, -2); }},
        {"local beyond the frame", [](ProgramImage& p) { p.code[9].operands[0] = op(0x20, 0, -4); }},
        {"index variable beyond the frame", [](ProgramImage& p) { p.code[7].operands[1] = op(0xA0, 0, -9); }},
        {"local outside any function", [](ProgramImage& p) {
             // With fVar starting at 8 and Main ending at 7, instruction 7 belongs to neither. Its
             // Push still names offset -3, which now has no frame to lie in.
             p.functions[1].entry = 8;
             p.functions[0].end = 7;
         }},
        {"Call of an absent function", [](ProgramImage& p) { p.code[4].operands[0].text = "gVar"; }},
        {"CallDll of an absent function", [](ProgramImage& p) { p.code[8].operands[0].text = "other"; }},
        {"user data index mismatch", [](ProgramImage& p) {
             // The Ret at this position does not take user data, so it becomes a Push first. That
             // leaves the differing chunkIndex as the damage under test.
             p.code[6] = ins("Push", {op(0x10, 1)});
             p.code[6].operands[0].chunkIndex = 2;
         }},
    };
    for (const auto& [what, edit] : cases) {
        ProgramImage p = validImage();
        edit(p);
        ErrorCapture errors;
        guardedEntry([&] { checkProgramImage(p, "x.gxe", sampleMasks); });
        // An ASSERT ends the whole test, so the cases after the first wrong count are not run.
        ASSERT_EQ(errors.count(), 1u) << what;
        EXPECT_EQ(errors.last(), badMessage()) << what;
        for (bool keyed : {false, true}) {
            // Both captures share one static message list, and this constructor clears it, so
            // errors must not be read from here on. The destructor also removes the handler, which
            // is why each run makes its own capture.
            ErrorCapture oneByOne;
            guardedEntry([&] { checkOneByOne(p, keyed); });
            ASSERT_EQ(oneByOne.count(), 1u) << what << " (one by one, keyed " << keyed << ")";
            EXPECT_EQ(oneByOne.last(), badMessage()) << what << " (one by one, keyed " << keyed << ")";
        }
    }
}

// The instructions handed to the check one at a time through one record
// that is refilled for each, as a program file is loaded.
TEST(ProgramCheck, InstructionsHandedInThroughOneRecordAreCheckedAsTheImage) {
    // Covers both forms of handing in an instruction, with the record's contents replaced between
    // calls.
    for (bool keyed : {false, true}) {
        ErrorCapture errors;
        guardedEntry([&] { checkOneByOne(validImage(), keyed); });
        EXPECT_EQ(errors.count(), 0u) << errors.last() << " keyed " << keyed;
    }
}

// The check keeps what it knows of each mnemonic: with more mnemonics than
// its recent slots, each asked for once and handed in with its instructions
// in several orders, every instruction is still checked against the masks
// of its own mnemonic (a wrong answer would take or miss the one operand).
TEST(ProgramCheck, ManyMnemonicsEachFindTheirOwnMasks) {
    constexpr int Words = 150;
    // Even words take one operand and odd words none: W4 gets the mask 1, W5 an empty list.
    // Neighbouring words thus differ, and masks mixed up between them show as a wrong operand
    // count. Other mnemonics fall through to the sample table, as the valid image's own ten
    // instructions are still in front.
    auto masks = [](const std::string& mnemonic, std::vector<int32_t>& m) {
        if (mnemonic.rfind("W", 0) != 0) return sampleMasks(mnemonic, m);
        // The vector may arrive holding another word's masks, and push_back would only add to
        // them.
        m.clear();
        if (std::stoi(mnemonic.substr(1)) % 2 == 0) m.push_back(1);  // an Int
        return true;
    };
    ProgramImage p = validImage();
    const size_t first = p.code.size();
    for (int round = 0; round < 3; ++round)
        for (int w = 0; w < Words; ++w) {
            // The middle round runs backwards, from W149 down to W0. Words at the turns are
            // therefore asked for twice in a row, while others come back only after many different
            // ones.
            const int k = round == 1 ? Words - 1 - w : w;
            std::string word = "W";
            word += std::to_string(k);
            p.code.push_back(ins(word, k % 2 == 0 ? std::vector<OperandImage>{op(0x1, 4)}
                                                                        : std::vector<OperandImage>{}));
        }
    // Stretches fVar over the added words: 10 + 3 * 150 gives an end of 460.
    p.functions[1].end = static_cast<int32_t>(p.code.size());
    // Unlike checkOneByOne, this uses the local masks and passes operands straight from the image,
    // which keeps its code.
    auto run = [&](const ProgramImage& image) {
        ProgramImageCheck check(image, static_cast<int32_t>(image.code.size()), "x.gxe", masks);
        std::map<std::string, const ProgramImageCheck::KnownMnemonic*> known;
        for (const InstructionImage& in : image.code) {
            const ProgramImageCheck::KnownMnemonic*& k = known[in.mnemonic];
            if (k == nullptr) k = &check.mnemonic(in.mnemonic);
            check.instruction(*k, in.operands);
        }
        check.finish();
    };
    {
        ErrorCapture errors;
        guardedEntry([&] { run(p); });
        EXPECT_EQ(errors.count(), 0u) << errors.last();
    }
    // One position from each round: 17 is W7, 162 is W147 in the reversed round, and 459 is W149,
    // the last instruction.
    for (const size_t at : {first + 7, first + Words + 2, p.code.size() - 1}) {
        ProgramImage damaged = p;
        InstructionImage& in = damaged.code[at];
        // Makes the operand count wrong for the word while the mnemonic stays the same, so only
        // the word's own masks can reveal it.
        if (in.operands.empty()) in.operands.push_back(op(0x1, 4));
        else in.operands.clear();
        ErrorCapture errors;
        guardedEntry([&] { run(damaged); });
        ASSERT_EQ(errors.count(), 1u) << at;
        EXPECT_EQ(errors.last(), badMessage()) << at;
    }
}

// The image lists no host functions and no user data, so neither the name nor the number 3 can be
// matched against it. The check has to accept both.
TEST(ProgramCheck, CallHostNamesAndUserDataAreLeftToTheRun) {
    ProgramImage p = validImage();
    // Done before the insertion below, while the Ret is still at 6; afterwards this CallHost
    // stands at 7.
    p.code[6] = ins("CallHost", {op(0x200, 0, 0, "anyHostFunction")});
    p.code.insert(p.code.begin() + 6, ins("Push", {op(0x10, 3)}));
    // Keep the function ranges and labels in step with the inserted instruction.
    p.functions[0].end = 8;
    p.functions[1].entry = 8;
    p.functions[1].end = 11;
    // The Je aimed at Main's end, which has moved from 7 to 8. The Call finds fVar by name and
    // needs no change.
    p.code[5].operands[2] = op(0x100, 8);
    ErrorCapture errors;
    guardedEntry([&] { checkProgramImage(p, "x.gxe", sampleMasks); });
    EXPECT_EQ(errors.count(), 0u) << errors.last();
}

// A local is taken in the frame of the function whose code holds the
// instruction: every instruction of a layout (functions listed in any order,
// code between and after them) pushes a local one cell deeper than its
// function's frame allows or just deep enough, and only the ones inside a
// function with room pass.
TEST(ProgramCheck, LocalsAreCheckedAgainstTheFunctionHoldingTheInstruction) {
    struct Range {
        const char* name;
        int32_t entry, end, frame;
    };
    struct Layout {
        const char* what;
        int32_t codeCount;
        std::vector<Range> functions;
    };
    // The gaps leave 0, 3, 5, 7 and 8 outside every function. In the last layout Main covers
    // nothing, as its entry equals its end, and 3 is the uncovered tail.
    const std::vector<Layout> layouts = {
        {"back to back", 6, {{"Main", 0, 2, 1}, {"fa", 2, 3, 3}, {"fb", 3, 6, 2}}},
        {"listed out of order", 6, {{"fb", 3, 6, 2}, {"Main", 0, 2, 1}, {"fa", 2, 3, 3}}},
        {"gaps and a tail", 9, {{"fa", 1, 3, 2}, {"Main", 4, 5, 2}, {"fb", 6, 7, 1}}},
        {"empty Main among them", 4, {{"fa", 0, 2, 1}, {"Main", 2, 2, 0}, {"fb", 2, 3, 4}}},
    };
    for (const Layout& l : layouts) {
        for (int32_t k = 0; k < l.codeCount; ++k) {
            const Range* holder = nullptr;
            // The ranges of a layout do not overlap, so at most one matches and the order of the
            // list has no effect. With no match holder stays null.
            for (const Range& r : l.functions)
                if (k >= r.entry && k < r.end) holder = &r;
            // Main's locals start at -1; another function's at -2 (its
            // return information is at -1).
            const int32_t room = holder == nullptr ? 0 : holder->frame + (std::string(holder->name) == "Main" ? 0 : 1);
            // The deepest offset that fits and the one below it. For fa with a frame of 3, room is
            // 4, so -4 passes and -5 is refused; for Main with a frame of 1, -1 passes and -2 is
            // refused.
            for (int32_t depth : {room, room + 1}) {
                // Happens where no function holds k. Offset 0 would name a global, not a local, so
                // only depth 1 is tried there.
                if (depth == 0) continue;
                ProgramImage p;
                p.stackSize = 100;
                p.globalCount = 1;
                // No parameters are set, so localCount equals the frame and the frame size rule is
                // met.
                for (const Range& r : l.functions)
                    p.functions.push_back({.name = r.name, .entry = r.entry, .end = r.end, .frameSize = r.frame,
                                           .localCount = r.frame});
                // The other instructions push global 0, valid anywhere because globalCount is 1,
                // so an error can come only from instruction k.
                for (int32_t i = 0; i < l.codeCount; ++i)
                    p.code.push_back(i == k ? ins("Push", {op(0x20, 0, -depth)}) : ins("Push", {op(0x20, 0, 0)}));
                ErrorCapture errors;
                guardedEntry([&] { checkProgramImage(p, "x.gxe", sampleMasks); });
                const bool fits = holder != nullptr && depth <= room;
                // An EXPECT lets the remaining positions and depths run after a mismatch.
                EXPECT_EQ(errors.count(), fits ? 0u : 1u) << l.what << " #" << k << " depth " << depth;
            }
        }
    }
}
