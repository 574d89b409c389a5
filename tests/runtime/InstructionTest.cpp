// Registry, operand forms and the data / arithmetic / jump instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "assembler/Instructions.h"
#include "runtime/HostFunction.h"
#include "runtime/Run.h"
#include "TestProgram.h"

namespace GADRY_SCRIPT {
namespace {

// A located Main with 16 globals and 8 locals: globals are cells 0..15,
// local -k is cell 24 - k.
class Machine : public ::testing::Test {
protected:
    // s stays null until SetUp has run, and afterwards points at the state that p.finish()
    // returned. The tests reach the stack, chunks and strings through s but declare further chunks
    // through p.
    TestProgram p{16, 200};
    RuntimeState* s = nullptr;

    // The 16 globals fill cells 0 to 15 and the 8 locals cells 16 to 23, so the frame pointer must
    // be 24. local() has that number built in. The assertion stops a test before its body if the
    // layout ever differs, instead of letting it check the wrong cells.
    void SetUp() override {
        p.beginFunction("Main", 0, 8);
        p.endFunction();
        s = &p.finish();
        locateMain(*s);
        ASSERT_EQ(s->framePointer, 24);
    }
    // Reads and writes the cell directly, with no check against the stack top and no reference
    // counting. A test that stores a chunk reference this way leaves the chunk's refCount as it
    // was.
    Value& g(int i) { return s->stack->cells[i]; }
    // Takes the local's number without its sign: local(3) is cell 21, the same cell an instruction
    // reaches through rec::var(-3).
    Value& local(int k) { return s->stack->cells[24 - k]; }

    // Builds a new object for each call and takes it through the full sequence: append the
    // records, prepare, bind, execute. Nothing an instruction remembers can therefore carry over
    // from one exec to the next. A failed ASSERT_TRUE leaves only this helper; the calling test
    // goes on.
    void exec(const char* mnemonic, const Records& records) {
        auto ins = InstructionRegistry::instance().createInstruction(mnemonic);
        ASSERT_TRUE(ins);
        for (const Value& r : records) ins->appendOperand(r);
        ins->prepare();
        ins->bind(*s);
        ins->execute(*s);
    }
    // Runs the same sequence as exec and gives back the text of the fatal error, whichever of the
    // steps raised it. Changes made to the state before the error stay in place, which lets a test
    // look at cells afterwards.
    std::string fatal(const char* mnemonic, const Records& records) {
        return fatalOf([&] { exec(mnemonic, records); });
    }
    // Declares a chunk of cells of 56 bytes each and gives it memory at once. A chunk that is only
    // declared has none yet, which the Push and New tests rely on, so they call declareChunk
    // themselves. Tests hold on to the returned reference while declaring more chunks, so
    // declaring must not move the earlier ones.
    DataChunk& newChunk(int number, int cells) {
        DataChunk& c = p.declareChunk(number, cells, 56, "Null");
        allocateChunk(c);
        return c;
    }
};

TEST(Registry, FindIsExactAndOrdered) {
    InstructionRegistry& r = InstructionRegistry::instance();
    EXPECT_EQ(r.find("mov"), nullptr);
    ASSERT_NE(r.find("Mov"), nullptr);
    const char* order[] = {"Func", "Var", "Param", "Lab", "NewData", "__importdll", "__importdllfunction",
                           "SetStackSize", "Mov", "Add", "Sub", "Mul", "Div", "Mod", "Exp", "Neg", "Not",
                           "Inc", "Dec", "SetChar", "PushChar", "Jmp", "Je", "Jne", "Jg", "Jl", "Jge", "Jle",
                           "Push", "Pop", "Call", "CallHost", "CallDll", "Ret", "New", "Pause", "Exit"};
    // Asserted rather than expected because the loop below indexes entries() by the positions of
    // this table; a shorter registry would be read past its end.
    ASSERT_EQ(r.entries().size(), std::size(order));
    for (size_t i = 0; i < std::size(order); ++i) {
        EXPECT_EQ(r.entries()[i]->name(), order[i]);
        // The first eight words, Func to SetStackSize, are of kind 1 and have no clone. From Mov
        // at position 8 onwards the kind is 0. Other tests use this split to skip entries that
        // createInstruction can't be asked for.
        EXPECT_EQ(r.entries()[i]->commandKind(), i < 8 ? 1 : 0);
        if (i < 8) { EXPECT_EQ(r.entries()[i]->clone(), nullptr); }
    }
}

// find answers what a walk over the entries in order answers, for every
// registered word and for near misses of each (case, one character more or
// less, an embedded zero byte).
TEST(Registry, FindAgreesWithAWalkOverTheEntries) {
    InstructionRegistry& r = InstructionRegistry::instance();
    // The reference answer: a plain linear search that compares whole string views, length
    // included, so a zero byte inside a probe counts as a character.
    auto walk = [&](std::string_view name) -> AsmCommand* {
        for (AsmCommand* c : r.entries())
            if (c->nameRef() == name) return c;
        return nullptr;
    };
    // The explicit length 4 keeps the zero byte in the probe; built from the bare literal, the
    // string would end before it and the first of the two would be just "Mov".
    std::vector<std::string> probes = {"", "M", "_", std::string("Mov\0", 4), std::string("\0Mov", 4),
                                       "__importdllfunctions", "CallHostCallHost"};
    for (AsmCommand* c : r.entries()) {
        const std::string& n = c->nameRef();
        probes.push_back(n);
        probes.push_back(n + "x");
        // A shortened name may itself be registered: "Jge" without its last letter is "Jg". That
        // is why the loop below compares with walk instead of expecting null.
        probes.push_back(n.substr(0, n.size() - 1));
        probes.push_back(n.substr(1));
        std::string lower = n;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF. Names that start with an underscore come out unchanged and are simply
        // probed a second time.
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        probes.push_back(lower);
    }
    size_t found = 0;
    for (const std::string& p : probes) {
        // Compares pointers, so find must return the very entry the registry holds and not an
        // equal one.
        EXPECT_EQ(r.find(p), walk(p)) << "'" << p << "'";
        found += r.find(p) != nullptr;
    }
    // Every registered name is among the probes, which gives the lower bound. The count can be
    // higher, since shortened names such as "Jl" from "Jle" are found as well.
    EXPECT_GE(found, r.entries().size());
}

TEST(Registry, ClonesCarryMasksAndAreNotRegistered) {
    InstructionRegistry& r = InstructionRegistry::instance();
    auto add = r.find("Add")->clone();
    // clone() hands back the general command type, so the cast both reaches the operand members
    // and shows that the clone of an "Add" is an Instruction.
    auto* ins = dynamic_cast<Instruction*>(add.get());
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->name(), "Add");
    EXPECT_EQ(ins->operandMasks(), (std::vector<uint32_t>{2152, 2155}));
    EXPECT_EQ(ins->operandCount(), 0);
    // Counted after the clone was made: if constructing an object also registered it, "Add" would
    // appear twice.
    int named = 0;
    for (AsmCommand* c : r.entries()) named += c->name() == "Add";
    EXPECT_EQ(named, 1);
    struct Masks {
        const char* name;
        std::vector<uint32_t> masks;
    };
    // One mask per operand, in operand order, so the length of a list is also the number of
    // operands: three for SetChar and the conditional jumps, none for Pause and Exit. The numbers
    // are written out so that a changed mask shows up here.
    const Masks table[] = {{"Mov", {2152, 2159}}, {"Exp", {2152, 43}}, {"SetChar", {2152, 2153, 2157}},
                           {"PushChar", {2152, 2153}}, {"Jmp", {256}}, {"Jle", {2152, 2159, 256}},
                           {"Push", {2175}}, {"Pop", {2152}}, {"Call", {512}}, {"CallDll", {512}},
                           {"Ret", {2151}}, {"New", {1}}, {"Pause", {}}, {"Exit", {}}};
    for (const Masks& m : table) EXPECT_EQ(r.createInstruction(m.name)->operandMasks(), m.masks) << m.name;
}

// An instruction class built from a name and masks given at run time.
class SpelledInstruction final : public InstructionOf<SpelledInstruction> {
public:
    // The default name lets the test make objects with and without a name of their own from one
    // class, while the mask list is the same for both.
    explicit SpelledInstruction(const std::string& name = "Spelled")
        : InstructionOf<SpelledInstruction>(name, {OperandMask::Place, OperandMask::Int}) {}
    // Left empty because the test looks only at names and masks and never runs the instruction.
    void execute(RuntimeState&) override {}
};

// Every object of a mnemonic shares its name and mask list with the
// prototype; names and masks given at run time are kept as given.
TEST(Registry, NamesAndMasksAreSharedAndKeptAsGiven) {
    InstructionRegistry& r = InstructionRegistry::instance();
    for (AsmCommand* entry : r.entries()) {
        // Entries of kind 1 can't be cloned, and the static_cast to Instruction further down is
        // valid only for the entries that remain.
        if (entry->commandKind() != 0) continue;
        auto a = r.createInstruction(entry->name());
        auto b = r.createInstruction(entry->name());
        // Compares addresses, not texts: two equal copies of a name would fail. The same holds for
        // the mask lists in the next two checks.
        EXPECT_EQ(&a->nameRef(), &entry->nameRef());
        EXPECT_EQ(&a->operandMasks(), &b->operandMasks());
        EXPECT_EQ(&a->operandMasks(), &static_cast<Instruction*>(entry)->operandMasks());
    }
    // The name of the first object is put together at run time, so its characters lie in a
    // different buffer from the default argument's. That both objects still give the same nameRef
    // address shows that names are matched by text and not by pointer.
    SpelledInstruction one(std::string("Spel") + "led"), two, other("Other");
    EXPECT_EQ(one.nameRef(), "Spelled");
    EXPECT_EQ(&one.nameRef(), &two.nameRef());
    EXPECT_EQ(other.nameRef(), "Other");
    EXPECT_EQ(other.name(), "Other");
    EXPECT_EQ(one.operandMasks(), (std::vector<uint32_t>{OperandMask::Place, OperandMask::Int}));
    // Masks are shared by class and not by name: these two objects have different names but one
    // mask list.
    EXPECT_EQ(&one.operandMasks(), &other.operandMasks());
    auto copy = one.cloneInstruction();
    EXPECT_EQ(copy->nameRef(), "Spelled");
    EXPECT_EQ(&copy->operandMasks(), &one.operandMasks());
    // Equal texts from a literal and from a temporary string must give the same kept object.
    // "Mov", which merely begins with "Mo", must get another one, so the match has to cover the
    // full length.
    EXPECT_EQ(&keptName("Mo"), &keptName(std::string("M") + "o"));
    EXPECT_EQ(keptName("Mo"), "Mo");
    EXPECT_NE(&keptName("Mov"), &keptName("Mo"));
}

// Records past the ones held in the object (as many as the mnemonic has
// operands), and kept texts, live out of line; clearing drops them, and the
// object takes new ones as a fresh one. Every mnemonic, at every count
// around the ones its object holds.
TEST(Registry, RecordsPastTheInlineOnesAndTextsSurviveGrowthAndClearing) {
    InstructionRegistry& r = InstructionRegistry::instance();
    for (AsmCommand* entry : r.entries()) {
        if (entry->commandKind() != 0) continue;
        auto ins = r.createInstruction(entry->name());
        // The same object is used for all ten counts, so each round also tests the state that
        // clearOperands left behind. The values differ between rounds (3, 13, 23 for count 3 and
        // 4, 14, 24 for count 4), so a record left from an earlier round can't pass for a new one.
        for (int count = 0; count <= 9; ++count) {
            for (int i = 0; i < count; ++i) ins->appendOperand(Value::makeInt(i * 10 + count));
            // The pointer is read again after another record with text has been appended, so
            // storing more must not move a text that was already handed out. It is not used after
            // clearOperands, which drops the texts.
            const char* kept = ins->keepText("some text that is kept");
            ins->appendNameOperand("name");
            // The name record comes on top of the count plain ones. The assertion protects the
            // reads below, which go up to position count.
            ASSERT_EQ(ins->operandCount(), count + 1) << entry->name();
            for (int i = 0; i < count; ++i) EXPECT_EQ(ins->operand(i).intValue, i * 10 + count) << entry->name();
            EXPECT_STREQ(ins->operand(count).text, "name");
            EXPECT_STREQ(kept, "some text that is kept");
            ins->clearOperands();
            EXPECT_EQ(ins->operandCount(), 0);
        }
    }
}

// The accessors and records an object holds in itself, which its base part
// finds by their place in the object: they lie inside the object of the
// mnemonic's class, apart from each other and from the base part, and
// filling them leaves the fields of the class after them as they were.
TEST(Registry, HeldAccessorsAndRecordsLieInsideTheirObjectApart) {
    struct Held {
        const char* name;
        size_t size;
        int operands;
    };
    const Held table[] = {
        {"Mov", sizeof(MovInstruction), 2},         {"Add", sizeof(AddInstruction), 2},
        {"Exp", sizeof(ExpInstruction), 2},         {"Neg", sizeof(NegInstruction), 1},
        {"SetChar", sizeof(SetCharInstruction), 3}, {"PushChar", sizeof(PushCharInstruction), 2},
        {"Jmp", sizeof(JmpInstruction), 1},         {"Jle", sizeof(JleInstruction), 3},
        {"Push", sizeof(PushInstruction), 1},       {"Pop", sizeof(PopInstruction), 1},
        {"Call", sizeof(CallInstruction), 1},       {"CallHost", sizeof(CallHostInstruction), 1},
        {"CallDll", sizeof(CallDllInstruction), 1}, {"Ret", sizeof(RetInstruction), 1},
        {"New", sizeof(NewInstruction), 1},         {"Pause", sizeof(PauseInstruction), 0},
        {"Exit", sizeof(ExitInstruction), 0},
    };
    struct Span {
        const char* first;
        const char* last;
    };
    for (const Held& h : table) {
        auto ins = InstructionRegistry::instance().createInstruction(h.name);
        ASSERT_TRUE(ins) << h.name;
        ASSERT_EQ(static_cast<int>(ins->operandMasks().size()), h.operands) << h.name;
        // Pause and Exit take no operands but are tested with one place all the same, so even
        // their objects must hold one accessor and one record in themselves.
        const int places = std::max(h.operands, 1);
        for (int i = 0; i < places; ++i) ins->appendOperand(Value::makeInt(100 + i));
        const char* object = reinterpret_cast<const char*>(ins.get());
        std::vector<Span> spans;
        // The first span is the base part. Each place then adds one span for its accessor and one
        // for its record, so a Mov with two places gives five spans, each running from its first
        // byte up to but not including the byte after its last.
        spans.push_back({object, object + sizeof(Instruction)});
        for (int i = 0; i < places; ++i) {
            const char* a = reinterpret_cast<const char*>(&ins->access(i));
            const char* r = reinterpret_cast<const char*>(&ins->operand(i));
            spans.push_back({a, a + sizeof(OperandAccess)});
            spans.push_back({r, r + sizeof(Value)});
        }
        // Once sorted by their start, it is enough that each span ends before the next one begins;
        // no two spans can then overlap, whatever order the class lays them out in.
        std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.first < y.first; });
        for (size_t k = 0; k < spans.size(); ++k) {
            EXPECT_GE(spans[k].first, object) << h.name;
            EXPECT_LE(spans[k].last, object + h.size) << h.name;
            if (k > 0) {
                EXPECT_LE(spans[k - 1].last, spans[k].first) << h.name << " place " << k;
            }
        }
        // Read back only after all places were filled, so a record that ran into its neighbour
        // would show as a wrong value.
        for (int i = 0; i < places; ++i) EXPECT_EQ(ins->operand(i).intValue, 100 + i) << h.name;
        // target and bound, like the two fields of CallHost below, are declared by the derived
        // class. They must still have their starting values after the record was written, which
        // fails if a write runs past the record's place.
        if (auto* call = dynamic_cast<CallInstruction*>(ins.get())) {
            EXPECT_EQ(call->target, nullptr);
            EXPECT_FALSE(call->bound);
        }
        if (auto* host = dynamic_cast<CallHostInstruction*>(ins.get())) {
            EXPECT_EQ(host->boundTarget, nullptr);
            EXPECT_EQ(host->boundVersion, 0u);
        }
    }
}

// A record appended into a free place of the object (the quick path: no
// text) is the record appended past the places (the plain path), for every
// kind a record can have, with and without text.
TEST(Registry, AppendedRecordsAreTheSameInAndPastTheObject) {
    const uint32_t kinds[] = {ValueKind::Int,
                              ValueKind::Float,
                              ValueKind::String,
                              ValueKind::DataChunk,
                              ValueKind::UserData,
                              ValueKind::Var,
                              ValueKind::Array | ValueKind::Var,
                              ValueKind::Index,
                              ValueKind::Index | ValueKind::Var,
                              ValueKind::Label,
                              ValueKind::Name,
                              ValueKind::RetVal,
                              ValueKind::CurDataIndex | ValueKind::DataChunk,
                              ValueKind::DataChunk | ValueKind::Int,
                              ValueKind::DataChunk | ValueKind::Var,
                              ValueKind::Null};
    for (uint32_t kind : kinds) {
        // The cast gives both list elements the same type; without it the list of nullptr and a
        // string literal has no common type to loop over.
        for (const char* text : {static_cast<const char*>(nullptr), "t"}) {
            // The fields get values that differ from one another, so a field that one path drops
            // or mixes up with another shows in the comparison.
            Value r;
            r.kind = kind;
            r.intValue = 7;
            r.floatValue = 1.5f;
            r.stringIndex = 3;
            r.text = text;
            r.chunkIndex = 4;
            r.offset = 9;
            auto inside = InstructionRegistry::instance().createInstruction("Mov");
            const Value& a = inside->appendOperand(r);
            auto past = InstructionRegistry::instance().createInstruction("Mov");
            // Two records use up the two places a Mov holds in itself, so the third one has to go
            // past them. In the other object the same record is the first and lands in a free
            // place.
            for (int i = 0; i < 2; ++i) past->appendOperand(Value::makeInt(i));
            const Value& b = past->appendOperand(r);
            testcommon::expectSameRecord(b, a, std::to_string(kind));
            if (a.text != nullptr) {
                EXPECT_NE(a.text, text) << kind;  // kept by the object
            }
            // Appending, also by the quick path, must not leave an object counted as prepared; its
            // accessors have to be worked out from the records first.
            EXPECT_FALSE(inside->prepared());
        }
    }
}

// Instruction objects come from free lists by size: objects alive together
// never share storage, every one keeps what was written into it, and storage
// freed (also all of it at once) is taken again cleanly.
TEST(Registry, ObjectsAliveTogetherKeepTheirOwnStorage) {
    InstructionRegistry& r = InstructionRegistry::instance();
    std::vector<std::string> names;
    for (AsmCommand* entry : r.entries())
        if (entry->commandKind() == 0) names.push_back(entry->name());
    // The vector is destroyed at the end of each round and frees every object at once, so the
    // second and third rounds run largely on storage that was used before.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<Instruction>> live;
        for (int i = 0; i < 4000; ++i) {
            // Cycling through the names mixes objects of different classes, so different sizes are
            // taken and freed in turn.
            auto ins = r.createInstruction(names[static_cast<size_t>(i) % names.size()]);
            ins->appendOperand(Value::makeInt(i));
            live.push_back(std::move(ins));
            // Free every third object at once, so that later ones reuse it.
            if (i % 3 == 2) live.erase(live.begin() + static_cast<long>(live.size()) - 2);
        }
        std::vector<const void*> addresses;
        for (const auto& ins : live) addresses.push_back(ins.get());
        // Sorting brings equal addresses next to each other, so adjacent_find reports any storage
        // given to two living objects.
        std::sort(addresses.begin(), addresses.end());
        EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
        int checked = 0;
        // Walks the creation numbers and skips the erased ones. At i = 2 the vector holds objects
        // 0, 1 and 2 and the second last, 1, goes; at i = 5 it is 4. The freed numbers are thus
        // those with remainder 1, and erase keeps the order of the rest, so checked follows i: 0,
        // 2, 3 sit at positions 0, 1, 2.
        for (int i = 0; i < 4000; ++i) {
            if (i % 3 == 1) continue;  // the freed ones
            const Instruction& ins = *live[static_cast<size_t>(checked++)];
            EXPECT_EQ(ins.nameRef(), names[static_cast<size_t>(i) % names.size()]);
            ASSERT_EQ(ins.operandCount(), 1);
            EXPECT_EQ(ins.operand(0).intValue, i);
        }
        EXPECT_EQ(checked, static_cast<int>(live.size()));
    }
}

TEST(Registry, NineRecordsOfThreeChunkElementsPrepare) {
    auto ins = InstructionRegistry::instance().createInstruction("SetChar");
    // Each chunkArr here gives three records: two for the array that holds the handle and one for
    // the element index. The nine records thus form exactly the three operands SetChar has masks
    // for.
    const Records nine =
        rec::chunkArr(1, 2, rec::var(3)) + rec::chunkArr(4, 5, rec::var(6)) + rec::chunkArr(7, 8, rec::var(9));
    for (const Value& v : nine) ins->appendOperand(v);
    EXPECT_EQ(ins->operandCount(), 9);
    // The records read back in order, past the ones held in the object.
    ASSERT_EQ(ins->operands().size(), nine.size());
    size_t k = 0;
    for (const Value& v : ins->operands()) {
        EXPECT_EQ(v.kind, nine[k].kind) << k;
        EXPECT_EQ(v.intValue, nine[k].intValue) << k;
        EXPECT_EQ(v.offset, nine[k].offset) << k;
        // The walk over operands() must yield the stored records themselves and not copies, also
        // where it passes from the places in the object to those outside it.
        EXPECT_EQ(&v, &ins->operand(static_cast<int32_t>(k))) << k;
        ++k;
    }
    EXPECT_EQ(fatalOf([&] { ins->prepare(); }), "");
    EXPECT_EQ(ins->access(2).form, OperandForm::ChunkElement);
    // The handle is written as an array element, but with the constant index 8 on base 7. That
    // names one fixed cell, so it is expected to be treated like a plain variable.
    EXPECT_EQ(ins->access(2).handle, HandleForm::Variable);
    // More than ten records: an element index that is an array element.
    auto mov = InstructionRegistry::instance().createInstruction("Mov");
    // An array as element index takes two records instead of one, so each operand has four and the
    // three together twelve.
    for (const Value& v : rec::chunkArr(1, 2, rec::arr(3, 4)) + rec::chunkArr(4, 5, rec::arrVar(6, 7)) +
                              rec::chunkArr(1, 2, rec::arr(3, 4)))
        mov->appendOperand(v);
    EXPECT_EQ(mov->operandCount(), 12);
    EXPECT_NE(fatalOf([&] { mov->prepare(); }), "");  // three operands for two masks
}

TEST(Registry, RecordsThatFormNoOperandAreRefused) {
    const char* msg = "error: invalid operands of instruction 'Mov'";
    // Only prepare is run, without bind or execute, so the refusal has to come from the records
    // and masks alone. An empty result means that they were accepted.
    auto prepared = [](const Records& r) {
        auto ins = InstructionRegistry::instance().createInstruction("Mov");
        for (const Value& v : r) ins->appendOperand(v);
        return fatalOf([&] { ins->prepare(); });
    };
    EXPECT_EQ(prepared(rec::lit(1) + rec::lit(2)), msg);           // literal destination
    EXPECT_EQ(prepared(rec::var(1)), msg);                         // missing operand
    EXPECT_EQ(prepared(rec::var(1) + rec::lit(2) + rec::lit(3)), msg);
    EXPECT_EQ(prepared(rec::var(1) + rec::name("f")), msg);
    EXPECT_EQ(prepared(rec::var(1) + rec::chunk(0, {})), msg);     // chunk without element
    EXPECT_EQ(prepared({rec::make(ValueKind::Null)}), msg);
    // The counterpart to the refusals above: two plain variables must pass, so the lambda isn't
    // just reporting an error for everything.
    EXPECT_EQ(prepared(rec::var(1) + rec::var(2)), "");
}

TEST_F(Machine, VariableAndArrayAddressing) {
    g(9) = Value::makeInt(2);
    // Array indices count down from a local base and up from a global one. Local -5 is cell 19,
    // and index 2 leads to cell 17, which is local -7; in the next step base 10 with index 2 leads
    // to cell 12.
    exec("Mov", rec::arr(-5, 2) + rec::lit(70));
    EXPECT_EQ(s->stack->cells[24 - 7].intValue, 70);
    exec("Mov", rec::arr(10, 2) + rec::lit(12));
    EXPECT_EQ(g(12).intValue, 12);
    exec("Mov", rec::arrVar(10, 9) + rec::lit(13));  // index from g9 = 2
    EXPECT_EQ(g(12).intValue, 13);
    exec("Mov", rec::arrVar(-5, 9) + rec::lit(71));
    EXPECT_EQ(local(7).intValue, 71);
    // The same array form on the source side: cell 12 still holds the 13 written through the
    // variable index above.
    exec("Mov", rec::var(8) + rec::arr(10, 2));
    EXPECT_EQ(g(8).intValue, 13);
    // Cells beyond the stack top or below 0.
    EXPECT_EQ(fatal("Mov", rec::var(24) + rec::lit(1)), "error: runtime stack out of range!");
    // Local -1 is cell 23, and going down by 30 gives cell -7, so this is the case below the
    // stack, while the one before it lies above the top.
    EXPECT_EQ(fatal("Mov", rec::arr(-1, 30) + rec::lit(1)), "error: runtime stack out of range!");
}

// A constant index whose cell lies beyond 32 bits is out of range, also
// where the cell cut to 32 bits would land on the stack (local offset
// INT32_MIN with index INT32_MAX - 4 ends 5 cells above the frame).
TEST_F(Machine, PlacesBeyond32BitsAreOutOfRange) {
    const int32_t minInt = std::numeric_limits<int32_t>::min();
    const int32_t maxInt = std::numeric_limits<int32_t>::max();
    // The chunk has to exist for the case that uses such an array as an element index; otherwise a
    // missing chunk would raise a different error first.
    newChunk(0, 4);
    const char* msg = "error: runtime stack out of range!";
    // The arithmetic of the first case: the cell is 24 - 2147483648 - 2147483643 = -4294967267,
    // and adding 2 to the power of 32 gives 29. The cases put such places in destinations,
    // sources, chunk handles, element indices and compared operands. Others leave the range at the
    // upper end, such as base and index both INT32_MAX.
    const struct {
        const char* mnemonic;
        Records records;
    } cases[] = {
        {"Mov", rec::arr(minInt, maxInt - 4) + rec::lit(1)},
        {"Mov", rec::var(8) + rec::arr(minInt, maxInt - 4)},
        {"Push", rec::arr(minInt, maxInt - 4)},
        {"Pop", rec::arr(minInt, maxInt - 4)},
        {"Inc", rec::arr(-1, maxInt)},
        {"Mov", rec::arr(maxInt, maxInt) + rec::lit(1)},
        {"Mov", rec::arr(maxInt, 1) + rec::lit(1)},
        {"Mov", rec::arr(5, minInt) + rec::lit(1)},
        {"Mov", rec::chunkArr(minInt, maxInt - 4, rec::lit(0)) + rec::lit(1)},
        {"Mov", rec::chunk(0, rec::arr(minInt, maxInt - 4)) + rec::lit(1)},
        {"Je", rec::arr(minInt, maxInt - 4) + rec::lit(0) + rec::label(0)},
    };
    for (const auto& c : cases) {
        // With the top at 40, cell 29 is an ordinary valid cell, so a place cut to 32 bits would
        // be accepted and not caught by the normal range check. The zeros make a write to it
        // visible.
        s->stack->top = 40;
        for (int i = 0; i < 40; ++i) s->stack->cells[i] = Value::makeInt(0);
        EXPECT_EQ(fatal(c.mnemonic, c.records), msg) << c.mnemonic << " " << c.records[1].intValue;
        EXPECT_EQ(s->stack->cells[29].intValue, 0);
    }
    // The last cells inside 32 bits are reached as before.
    s->stack->top = 40;
    // The base is cell 4, and index -25 moves up to cell 29. The same cell the cases above must
    // not reach is reached here by an index that really leads to it, so negative indices on locals
    // stay allowed.
    exec("Mov", rec::arr(-20, -25) + rec::lit(4));  // local -20 - (-25) = 5 cells above the frame
    EXPECT_EQ(s->stack->cells[29].intValue, 4);
}

// A CallHost keeps the record its name found until its records change:
// cleared and filled with another name, or prepared again, it looks up the
// name it now has.
int hostCalls[2];
// Each callback has its own counter, so the test can tell which function a CallHost ran and not
// just that it ran one.
void GADRY_CDECL firstHost(RuntimeState*) { ++hostCalls[0]; }
void GADRY_CDECL secondHost(RuntimeState*) { ++hostCalls[1]; }

TEST_F(Machine, CallHostLooksUpTheNameItHasNow) {
    for (const char* name : {"first", "second"}) {
        auto f = std::make_shared<HostFunction>();
        f->callback = name[0] == 'f' ? firstHost : secondHost;
        s->hostFunctions.emplace(name, f);
    }
    // Called after the table was filled, to tell the state that its host functions are no longer
    // the ones it had.
    s->hostFunctionsChanged();
    // The counters are globals and outlive the test object, so a repeated run in the same process
    // has to start them again from zero.
    hostCalls[0] = hostCalls[1] = 0;
    auto ins = InstructionRegistry::instance().createInstruction("CallHost");
    ins->appendNameOperand("first");
    ins->prepare();
    ins->execute(*s);
    // The second run uses the object as the first one left it, with no prepare in between, so it
    // covers the record kept from the first lookup.
    ins->execute(*s);
    ins->clearOperands();
    ins->appendNameOperand("second");
    ins->prepare();
    ins->execute(*s);
    EXPECT_EQ(hostCalls[0], 2);
    EXPECT_EQ(hostCalls[1], 1);
    // The record renamed in place, then prepared again.
    ins->operand(0).text = ins->keepText("first");
    ins->prepare();
    ins->execute(*s);
    EXPECT_EQ(hostCalls[0], 3);
    EXPECT_EQ(hostCalls[1], 1);
}

TEST_F(Machine, ChunkElementForms) {
    DataChunk& c = newChunk(0, 4);
    DataChunk& d = newChunk(1, 4);
    g(8) = Value::makeChunkRef(1);
    g(9) = Value::makeInt(3);
    exec("Mov", rec::chunk(0, rec::lit(2)) + rec::lit(5));
    EXPECT_EQ(c.cells[2].intValue, 5);
    // Both the handle and the element come from variables: g8 refers to chunk 1 and g9 holds 3, so
    // the value lands in element 3 of chunk 1.
    exec("Mov", rec::chunkVar(8, rec::var(9)) + rec::lit(6));
    EXPECT_EQ(d.cells[3].intValue, 6);
    g(10) = Value::makeChunkRef(0);
    exec("Mov", rec::chunkArr(10, 0, rec::lit(1)) + rec::lit(7));
    EXPECT_EQ(c.cells[1].intValue, 7);
    // chunkCur names no chunk itself; it goes to the one curDataIndex points at, here chunk 1.
    s->curDataIndex = 1;
    exec("Mov", rec::chunkCur(rec::lit(0)) + rec::lit(8));
    EXPECT_EQ(d.cells[0].intValue, 8);
    exec("Mov", rec::chunkCur(rec::arrVar(8, 9)) + rec::lit(9));  // element index from g[8 + g9] = g11
    EXPECT_EQ(d.cells[0].intValue, 9);
    // Three ways to miss: chunk 2 was never declared, element 4 lies just past the elements 0 to
    // 3, and -1 is no chunk number.
    EXPECT_EQ(fatal("Mov", rec::chunk(2, rec::lit(0)) + rec::lit(1)), "runtime error: data chunk index out of range");
    EXPECT_EQ(fatal("Mov", rec::chunk(0, rec::lit(4)) + rec::lit(1)), "runtime error: data chunk index out of range");
    EXPECT_EQ(fatal("Mov", rec::chunk(-1, rec::lit(0)) + rec::lit(1)), "runtime error: data chunk index out of range");
}

// kind is the kind the destination must have afterwards. i is checked only when that is Int and f
// only when it is Float; for other kinds the kind alone is compared.
struct ArithCase {
    const char* op;
    Value d;
    Value src;
    uint32_t kind;
    int32_t i;
    float f;
};

// The kind of the destination decides how the operation is done. An Int destination cuts a float
// source to a whole number first, so 7 + 2.9 is 9, and a Float destination keeps the fraction. A
// Null or String destination takes over the source unchanged, so Sub of 5 from Null gives 5 and
// not -5.
TEST_F(Machine, ArithmeticByKinds) {
    const int32_t minInt = std::numeric_limits<int32_t>::min();
    const int32_t maxInt = std::numeric_limits<int32_t>::max();
    const Value nul;
    const Value str = Value::makeString(0);
    // The edge values matter most here. INT32_MAX + 1 must wrap, and INT32_MIN divided by -1 must
    // give INT32_MIN with remainder 0, though the plain C++ operations are undefined. Null divided
    // by 0 is no error, because it only takes over the source. Mod with a String source leaves the
    // 7 alone, and Mod on a Float gives Null. Exp ignores the old destination and gives e to the
    // power of the source.
    const ArithCase cases[] = {
        {"Add", Value::makeInt(7), Value::makeFloat(2.9f), ValueKind::Int, 9, 0},
        {"Add", Value::makeFloat(7.0f), Value::makeInt(2), ValueKind::Float, 0, 9.0f},
        {"Add", Value::makeFloat(1.5f), Value::makeFloat(0.25f), ValueKind::Float, 0, 1.75f},
        {"Add", Value::makeInt(maxInt), Value::makeInt(1), ValueKind::Int, minInt, 0},
        {"Add", nul, Value::makeFloat(1.5f), ValueKind::Float, 0, 1.5f},
        {"Sub", nul, Value::makeInt(5), ValueKind::Int, 5, 0},
        {"Sub", Value::makeInt(5), Value::makeInt(7), ValueKind::Int, -2, 0},
        {"Sub", str, Value::makeInt(4), ValueKind::Int, 4, 0},
        {"Mul", Value::makeInt(3), Value::makeInt(-4), ValueKind::Int, -12, 0},
        {"Mul", Value::makeFloat(0.5f), Value::makeInt(3), ValueKind::Float, 0, 1.5f},
        {"Div", Value::makeInt(-7), Value::makeInt(2), ValueKind::Int, -3, 0},
        {"Div", Value::makeInt(7), Value::makeFloat(-2.5f), ValueKind::Int, -3, 0},
        {"Div", Value::makeInt(minInt), Value::makeInt(-1), ValueKind::Int, minInt, 0},
        {"Div", Value::makeFloat(3.0f), Value::makeInt(2), ValueKind::Float, 0, 1.5f},
        {"Div", nul, Value::makeInt(0), ValueKind::Int, 0, 0},
        {"Mod", Value::makeInt(-7), Value::makeInt(2), ValueKind::Int, -1, 0},
        {"Mod", Value::makeInt(7), Value::makeFloat(3.9f), ValueKind::Int, 1, 0},
        {"Mod", Value::makeInt(minInt), Value::makeInt(-1), ValueKind::Int, 0, 0},
        {"Mod", Value::makeInt(7), str, ValueKind::Int, 7, 0},
        {"Mod", Value::makeFloat(7.0f), Value::makeInt(2), ValueKind::Null, 0, 0},
        {"Exp", Value::makeInt(4), Value::makeInt(0), ValueKind::Float, 0, 1.0f},
        {"Exp", nul, Value::makeFloat(1.0f), ValueKind::Float, 0, std::exp(1.0f)},
    };
    for (const ArithCase& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(&c - cases));
        g(8) = c.d;
        g(9) = c.src;
        // A literal source, and for all but Exp the same through a variable.
        const Records src = c.src.kind == ValueKind::Null || c.src.kind == ValueKind::String
                                ? Records{}
                                : Records{c.src};
        if (!src.empty()) {
            exec(c.op, rec::var(8) + src);
            EXPECT_EQ(g(8).kind, c.kind);
            if (c.kind == ValueKind::Int) { EXPECT_EQ(g(8).intValue, c.i); }
            if (c.kind == ValueKind::Float) { EXPECT_FLOAT_EQ(g(8).floatValue, c.f); }
            // The first run has overwritten the destination, so it is set back before the variable
            // form; otherwise 7 + 2 would be checked as 9 + 2.
            g(8) = c.d;
        }
        // Exp is run with literal sources only; its second mask is not the one Add and the others
        // use.
        if (std::string(c.op) != "Exp") {
            exec(c.op, rec::var(8) + rec::var(9));
            EXPECT_EQ(g(8).kind, c.kind);
            if (c.kind == ValueKind::Int) { EXPECT_EQ(g(8).intValue, c.i); }
            if (c.kind == ValueKind::Float) { EXPECT_FLOAT_EQ(g(8).floatValue, c.f); }
        }
    }
}

TEST_F(Machine, FloatDivisionByZeroIsInfinite) {
    g(8) = Value::makeFloat(1.0f);
    // The destination is a Float, so the literal 0 becomes 0.0f and the division follows the
    // floating point rules. The same literal on an Int destination is the fatal error tested next.
    exec("Div", rec::var(8) + rec::lit(0));
    EXPECT_TRUE(std::isinf(g(8).floatValue));
}

TEST_F(Machine, IntegerDivisionByZeroIsFatal) {
    const char* msg = "runtime error: divide by zero";
    g(8) = Value::makeInt(5);
    EXPECT_EQ(fatal("Div", rec::var(8) + rec::lit(0)), msg);
    // For an Int destination the source is cut before the check for zero, so 0.5 counts as a
    // division by 0, and so does -0.9 for Mod.
    EXPECT_EQ(fatal("Div", rec::var(8) + rec::litf(0.5f)), msg);
    EXPECT_EQ(fatal("Mod", rec::var(8) + rec::lit(0)), msg);
    EXPECT_EQ(fatal("Mod", rec::var(8) + rec::litf(-0.9f)), msg);
}

TEST_F(Machine, UnaryInstructions) {
    struct Case {
        const char* op;
        Value d;
        uint32_t kind;
        int32_t i;
        float f;
    };
    const Value nul;
    // Not fills both number fields of an Int or Float cell, which is why its rows give i and f
    // together: Not of 0 must leave 1 and 1.0. On Null or String it gives Int 0. Dec on Null gives
    // 1, just like Inc, in line with Sub taking over its source there. Neg leaves a String a
    // String.
    const Case cases[] = {
        {"Neg", Value::makeInt(5), ValueKind::Int, -5, 0},
        {"Neg", Value::makeFloat(2.5f), ValueKind::Float, 0, -2.5f},
        {"Neg", Value::makeString(0), ValueKind::String, 0, 0},
        {"Not", Value::makeInt(0), ValueKind::Int, 1, 1.0f},
        {"Not", Value::makeFloat(0.0f), ValueKind::Float, 1, 1.0f},
        {"Not", Value::makeInt(7), ValueKind::Int, 0, 0.0f},
        {"Not", Value::makeFloat(-2.0f), ValueKind::Float, 0, 0.0f},
        {"Not", nul, ValueKind::Int, 0, 0},
        {"Not", Value::makeString(0), ValueKind::Int, 0, 0},
        {"Inc", Value::makeInt(1), ValueKind::Int, 2, 0},
        {"Inc", Value::makeFloat(1.5f), ValueKind::Float, 0, 2.5f},
        {"Inc", nul, ValueKind::Int, 1, 0},
        {"Dec", Value::makeInt(1), ValueKind::Int, 0, 0},
        {"Dec", Value::makeFloat(1.5f), ValueKind::Float, 0, 0.5f},
        {"Dec", nul, ValueKind::Int, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(&c - cases));
        local(3) = c.d;
        exec(c.op, rec::var(-3));
        EXPECT_EQ(local(3).kind, c.kind);
        if (c.kind == ValueKind::Int) { EXPECT_EQ(local(3).intValue, c.i); }
        if (c.kind == ValueKind::Float) { EXPECT_FLOAT_EQ(local(3).floatValue, c.f); }
        // For a Null or String cell only the kind and the integer are fixed, and both were checked
        // above; the float field isn't part of the expectation.
        if (std::string(c.op) == "Not" && c.d.kind != ValueKind::Int && c.d.kind != ValueKind::Float) continue;
        if (std::string(c.op) == "Not") {
            EXPECT_EQ(local(3).intValue, c.i);
            EXPECT_FLOAT_EQ(local(3).floatValue, c.f);
        }
    }
}

TEST_F(Machine, StringAddAndSub) {
    struct Case {
        const char* op;
        const char* a;
        const char* b;
        const char* result;
    };
    // Sub takes out every occurrence from left to right: "banana" loses "an" twice and leaves
    // "ba", and "aaa" loses one "aa" and leaves "a". A text that doesn't occur changes nothing.
    const Case cases[] = {{"Sub", "banana", "an", "ba"}, {"Sub", "aaa", "aa", "a"}, {"Sub", "text", "", "text"},
                          {"Sub", "abc", "x", "abc"},    {"Add", "ab", "cd", "abcd"}, {"Add", "", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + c.op + c.b);
        g(8) = Value::makeString(s->strings.intern(c.a));
        // Read after the first text was stored, so a result index at or above it can't be the
        // entry of the left operand. The operation must therefore not change or reuse that entry,
        // also when the resulting text is the same.
        const int32_t before = s->strings.size();
        g(9) = Value::makeString(s->strings.intern(c.b));
        exec(c.op, rec::var(8) + rec::var(9));
        EXPECT_EQ(g(8).kind, ValueKind::String);
        EXPECT_EQ(s->strings[g(8).stringIndex], c.result);
        EXPECT_GE(g(8).stringIndex, before);  // always a new entry
    }
    g(8) = Value::makeString(s->strings.intern("abcd"));
    const int32_t n = s->strings.size();
    g(9) = Value::makeString(s->strings.intern(""));
    exec("Add", rec::var(8) + rec::var(9));
    // The exact index n requires that interning the second text added no entry, because that text
    // is already in the table, and that the result was appended directly behind the existing ones.
    EXPECT_EQ(g(8).stringIndex, n);
    EXPECT_EQ(s->strings[n], "abcd");
}

// SetChar changes the string entry itself, so every value that holds the same index sees the
// change. The checks therefore read strings[lit] and not g8.
TEST_F(Machine, SetCharAndPushChar) {
    const int32_t lit = s->strings.intern("hello");
    g(8) = Value::makeString(lit);
    g(9) = Value::makeInt(1);
    g(10) = Value::makeString(s->strings.intern("a"));
    exec("SetChar", rec::var(8) + rec::var(9) + rec::var(10));
    EXPECT_EQ(s->strings[lit], "hallo");
    // Only the first character of the source text is used: the "o" at index 4 becomes "!" and the
    // "?" is dropped.
    exec("SetChar", rec::var(8) + rec::lit(4) + rec::lits(s->strings.intern("!?")));
    EXPECT_EQ(s->strings[lit], "hall!");
    const int32_t top = s->stack->top;
    exec("PushChar", rec::var(8) + rec::lit(1));
    EXPECT_EQ(s->stack->top, top + 1);
    EXPECT_EQ(s->strings[s->stack->at(-1).stringIndex], "a");
    // Index 5 equals the length of "hall!" and is still accepted by PushChar, which reads one
    // position further than SetChar may write.
    exec("PushChar", rec::var(8) + rec::lit(5));
    EXPECT_EQ(s->strings[s->stack->at(-1).stringIndex], "");
    // After this only the two characters before index 2 remain, and the refusals below count on
    // that length of 2.
    exec("SetChar", rec::var(8) + rec::lit(2) + rec::lits(s->strings.intern("")));
    EXPECT_EQ(s->strings[lit], "ha");

    const char* msg = "runtime error: string index out of range";
    // The limits differ by one between the two instructions: with length 2, SetChar already
    // refuses index 2, while for PushChar the first refused index is 3. A target that is no string
    // and an integer as the character give the same message.
    EXPECT_EQ(fatal("SetChar", rec::var(8) + rec::lit(2) + rec::var(10)), msg);
    EXPECT_EQ(fatal("SetChar", rec::var(8) + rec::lit(-1) + rec::var(10)), msg);
    EXPECT_EQ(fatal("SetChar", rec::var(9) + rec::lit(0) + rec::var(10)), msg);  // no string
    EXPECT_EQ(fatal("SetChar", rec::var(8) + rec::lit(0) + rec::lit(65)), msg);
    EXPECT_EQ(fatal("PushChar", rec::var(8) + rec::lit(3)), msg);
    EXPECT_EQ(fatal("PushChar", rec::var(9) + rec::lit(0)), msg);
}

TEST_F(Machine, ConditionalJumps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Value nul;
    // Stores the text in the string table and returns a value that refers to it, so the cases
    // compare real string values.
    auto S = [&](const char* t) { return Value::makeString(s->strings.intern(t)); };
    struct Case {
        const char* op;
        Value a;
        Value b;
        bool jumps;
    };
    // Where the kinds can't be compared (a number with Null, a string with a number, two chunk
    // references), no jump is taken, not even by Jne. Int and Float compare by value, so 3 equals
    // 3.0. With NaN only Jne jumps. The byte 0xE9 is 233 and thus above "z" at 122; as a signed
    // char it would be below.
    const Case cases[] = {
        {"Je", Value::makeInt(3), Value::makeFloat(3.0f), true},
        {"Je", Value::makeInt(0), nul, false},
        {"Jne", Value::makeInt(0), nul, false},
        {"Jne", Value::makeInt(1), Value::makeInt(2), true},
        {"Jl", S("abc"), S("abd"), true},
        {"Jg", S("abc"), S("ab"), true},
        {"Jle", S("ab"), S("ab"), true},
        {"Jg", S("\xe9"), S("z"), true},  // bytes compare unsigned
        {"Je", S("1"), Value::makeInt(1), false},
        {"Jne", S("1"), Value::makeInt(1), false},
        {"Jg", Value::makeInt(-1), Value::makeInt(-2), true},
        {"Jge", Value::makeFloat(2.5f), Value::makeInt(2), true},
        {"Jl", Value::makeFloat(2.5f), Value::makeInt(2), false},
        {"Je", Value::makeFloat(nan), Value::makeFloat(nan), false},
        {"Jne", Value::makeFloat(nan), Value::makeInt(1), true},
        {"Jge", Value::makeFloat(nan), Value::makeInt(1), false},
        {"Je", Value::makeChunkRef(0), Value::makeChunkRef(0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(&c - cases));
        g(8) = c.a;
        g(9) = c.b;
        // 40 is a marker that no jump in the table produces: a taken jump to label 17 sets ip to
        // 16, one below the label, and a jump not taken must leave the 40 alone.
        s->ip = 40;
        exec(c.op, rec::var(8) + rec::var(9) + rec::label(17));
        EXPECT_EQ(s->ip, c.jumps ? 16 : 40);
    }
    s->ip = 3;
    exec("Jmp", rec::label(9));
    EXPECT_EQ(s->ip, 8);
    s->retVal = Value::makeInt(4);
    // The return value can be one side of the comparison, so a result can be tested without being
    // moved to a variable first.
    exec("Je", rec::retval() + rec::lit(4) + rec::label(2));
    EXPECT_EQ(s->ip, 1);
}

TEST_F(Machine, MovCountsChunkReferences) {
    DataChunk& c = newChunk(0, 2);
    FunctionInfo& main = *s->mainFunction;
    // Written directly and so not counted; the refCount of 1 after the first Mov comes from g9
    // alone.
    g(8) = Value::makeChunkRef(0);
    exec("Mov", rec::var(9) + rec::var(8));  // global destination: Main's map
    EXPECT_EQ(g(9).kind, ValueKind::DataChunk);
    EXPECT_EQ(g(9).chunkIndex, 0);
    EXPECT_EQ(c.refCount, 1);
    EXPECT_EQ(main.refMap.count(&c), 1);
    exec("Mov", rec::var(9) + rec::var(8));  // the same chunk again: not recorded twice
    EXPECT_EQ(c.refCount, 1);
    EXPECT_EQ(main.refMap.count(&c), 1);
    exec("Mov", rec::var(9) + rec::lit(1));  // overwriting releases
    // Giving up the last reference puts the chunk into the free queue but doesn't take its memory
    // at once, so the test can go on using its cells.
    EXPECT_EQ(c.refCount, 0);
    EXPECT_EQ(s->freeQueue.size(), 1u);

    // An element of a chunk is copied as a value and still counts.
    c.cells[1] = Value::makeInt(42);
    // currentFunction is a plain pointer, so f has to stay alive while it is set, and the last
    // line of the test points it back to Main.
    auto f = std::make_shared<FunctionInfo>();
    s->currentFunction = f.get();
    exec("Mov", rec::var(-2) + rec::chunk(0, rec::lit(1)));  // local: the running function's map
    EXPECT_EQ(local(2).kind, ValueKind::Int);
    EXPECT_EQ(local(2).intValue, 42);
    EXPECT_EQ(c.refCount, 1);
    EXPECT_EQ(f->refMap.count(&c), 1);
    exec("Mov", rec::var(3) + rec::chunk(0, rec::lit(-1)));  // a temporary is local too
    EXPECT_EQ(g(3).kind, ValueKind::DataChunk);
    EXPECT_EQ(g(3).intValue, -1);
    // Two Movs from chunk 0 into different cells are recorded twice in this function's map. Main's
    // map still has its one record from the start, although overwriting g9 released that
    // reference.
    EXPECT_EQ(f->refMap.count(&c), 2);
    EXPECT_EQ(main.refMap.count(&c), 1);
    s->currentFunction = &main;
}

TEST_F(Machine, MovOfAnObjectIntoAnElementHoldingOneCopiesContents) {
    DataChunk& holder = newChunk(0, 2);
    DataChunk& oldObj = newChunk(1, 2);
    DataChunk& src = newChunk(2, 2);
    holder.cells[0] = Value::makeChunkRef(1);
    // Set by hand because the reference in holder was written directly; with the true count of 1,
    // its release by the Mov can be seen as 0.
    oldObj.refCount = 1;
    src.cells[0] = Value::makeInt(5);
    src.cells[1] = Value::makeInt(6);
    g(8) = Value::makeChunkRef(2);
    exec("Mov", rec::chunk(0, rec::lit(0)) + rec::var(8));
    // Contents of src go into the destination cell and the cells after it,
    // then the destination references src.
    EXPECT_EQ(holder.cells[1].intValue, 6);
    EXPECT_EQ(holder.cells[0].kind, ValueKind::DataChunk);
    EXPECT_EQ(holder.cells[0].chunkIndex, 2);
    EXPECT_EQ(oldObj.refCount, 0);
    EXPECT_EQ(src.refCount, 1);
}

TEST_F(Machine, ContentsCopyOfRawMemoryAndFromAnElement) {
    DataChunk& holder = newChunk(0, 2);
    DataChunk& oldRaw = p.declareChunk(1, 1, 40, "Null");
    DataChunk& srcRaw = p.declareChunk(2, 1, 24, "Null");
    allocateChunk(oldRaw);
    allocateChunk(srcRaw);
    // Different letters on the two sides make every byte of the result show where it came from.
    std::memset(oldRaw.data, 'o', 40);
    std::memset(srcRaw.data, 's', 24);
    holder.cells[1] = Value::makeChunkRef(1);
    g(8) = Value::makeChunkRef(2);
    exec("Mov", rec::chunk(0, rec::lit(1)) + rec::var(8));
    // The smaller size (24 bytes) goes over the start of the old memory.
    const char* bytes = static_cast<const char*>(oldRaw.data);
    // Looks two bytes past the 24 copied ones, so the check covers both the copy and the place
    // where it has to stop.
    EXPECT_EQ(std::string(bytes, 26), std::string(24, 's') + "oo");
    EXPECT_EQ(holder.cells[1].chunkIndex, 2);

    // From an element of a chunk: the copy starts at that element and the
    // destination keeps its reference.
    DataChunk& a = newChunk(3, 3);
    DataChunk& b = newChunk(4, 3);
    a.cells[0] = Value::makeInt(1);
    a.cells[1] = Value::makeInt(2);
    a.cells[2] = Value::makeInt(3);
    b.cells[0] = Value::makeChunkRef(3);
    // The copy starts at element 1 of a chunk of three, so only two cells are left to take: 2 and
    // 3 go to the first two cells and the third stays Null. The source is still counted once,
    // although the destination cell ends up as a plain Int.
    exec("Mov", rec::chunk(4, rec::lit(0)) + rec::chunk(3, rec::lit(1)));
    EXPECT_EQ(b.cells[0].intValue, 2);
    EXPECT_EQ(b.cells[1].intValue, 3);
    EXPECT_EQ(b.cells[2].kind, ValueKind::Null);  // clamped at the end of the source
    EXPECT_EQ(a.refCount, 1);
}

TEST_F(Machine, PushAndPopForms) {
    // Declared but not allocated on purpose: pushing the whole chunk has to give it memory by
    // itself.
    DataChunk& c = p.declareChunk(0, 2, 56, "Null");
    const int32_t top = s->stack->top;
    exec("Push", rec::lit(1));
    exec("Push", rec::litf(2.5f));
    exec("Push", rec::userData(3));
    s->retVal = Value::makeInt(9);
    exec("Push", rec::retval());
    exec("Push", rec::chunk(0, rec::lit(-1)));  // whole chunk: memory made sure of
    EXPECT_TRUE(c.hasMemory());
    EXPECT_EQ(s->stack->top, top + 5);
    EXPECT_EQ(s->stack->at(-1).kind, ValueKind::DataChunk);
    EXPECT_EQ(s->stack->at(-3).kind, ValueKind::UserData);
    EXPECT_EQ(s->stack->at(-3).chunkIndex, 3);
    EXPECT_EQ(c.refCount, 0);  // Push does not count

    // The values come back in reverse order. Pop, unlike Push, counts: storing the chunk in g8
    // raises its count to 1 and records it in Main's map, and the next Pop into g8 releases it
    // again.
    exec("Pop", rec::var(8));
    EXPECT_EQ(g(8).kind, ValueKind::DataChunk);
    EXPECT_EQ(c.refCount, 1);
    EXPECT_EQ(s->mainFunction->refMap.count(&c), 1);
    exec("Pop", rec::var(8));
    EXPECT_EQ(g(8).intValue, 9);
    EXPECT_EQ(c.refCount, 0);
    exec("Pop", rec::var(8));
    exec("Pop", rec::var(8));
    EXPECT_FLOAT_EQ(g(8).floatValue, 2.5f);
    exec("Pop", rec::var(-1));
    EXPECT_EQ(local(1).intValue, 1);
    // Five pushes and five pops must leave the top where it began.
    EXPECT_EQ(s->stack->top, top);
}

TEST_F(Machine, NewAllocatesTheDeclaredChunkThenCopies) {
    DataChunk& p0 = p.declareChunk(0, 2, 56, "Null");
    // The declared chunk has no memory yet, so the first New fills in chunk 0 itself: 2 cells of
    // 56 bytes make the 112. The second New finds it taken and adds chunk 1 of the same layout,
    // which brings the total to 224.
    exec("New", rec::lit(0));
    EXPECT_TRUE(p0.hasMemory());
    EXPECT_TRUE(p0.allocated);
    EXPECT_EQ(s->curDataIndex, 0);
    EXPECT_EQ(s->usedMemory, 112u);
    exec("New", rec::lit(0));
    ASSERT_EQ(s->chunkCount(), 2);
    EXPECT_EQ(s->curDataIndex, 1);
    DataChunk& q = *s->chunks[1];
    EXPECT_EQ(q.index, 1);
    EXPECT_EQ(q.size, 112u);
    EXPECT_TRUE(q.declared);
    EXPECT_EQ(q.cellCount(), 2u);
    EXPECT_EQ(s->usedMemory, 224u);
    // There are only chunks 0 and 1 by now, so 5 is outside the table.
    EXPECT_EQ(fatal("New", rec::lit(5)), "runtime error: data chunk index out of range");
}

// The value kinds of the copy-rule tests, and a cell of one of them whose
// every field holds a recognisable value (chunk 0 for a chunk reference).
const uint32_t kCopyKinds[] = {ValueKind::Int,  ValueKind::Float,    ValueKind::String,
                               ValueKind::Null, ValueKind::UserData, ValueKind::DataChunk};

Value filledWith(uint32_t kind) {
    Value v;
    v.kind = kind;
    v.intValue = 7;
    v.floatValue = 1.5f;
    v.stringIndex = 3;
    v.text = "t";
    v.chunkIndex = 0;
    v.offset = 9;
    return v;
}

// Mov between variables: the plain copy for cells without chunk references
// leaves the bytes of the copy rule; with a chunk reference on either side
// the counted form runs (reference counts, release of the old reference).
TEST_F(Machine, MovBetweenVariablesFollowsTheCopyRule) {
    DataChunk& c = newChunk(0, 2);
    for (uint32_t dk : kCopyKinds) {
        for (uint32_t sk : kCopyKinds) {
            SCOPED_TRACE(std::to_string(dk) + " <- " + std::to_string(sk));
            for (bool localDestination : {false, true}) {
                Value& d = localDestination ? local(2) : g(8);
                d = filledWith(dk);
                g(9) = filledWith(sk);
                // The source gets 11 and 12 where the destination has 7 and 3, so it can be seen
                // for each of these fields whether it was copied or left alone.
                g(9).intValue = 11;
                g(9).stringIndex = 12;
                // High enough that one release gives 4 and never 0, so no round sends the chunk to
                // the free queue and the next one starts from the same state.
                c.refCount = 5;
                // The expected cell is worked out before the instruction runs, from a copy of the
                // destination as it was. memcmp then compares the complete cell, including the
                // fields the copy rule doesn't touch.
                Value want = d;
                copyValue(want, g(9));
                exec("Mov", (localDestination ? rec::var(-2) : rec::var(8)) + rec::var(9));
                EXPECT_EQ(std::memcmp(&d, &want, sizeof(Value)), 0);
                // The old reference is taken off and the new one added: a chunk over an Int gives
                // 6, an Int over a chunk 4, and a chunk over a chunk stays at 5.
                const int counted = 5 - (dk == ValueKind::DataChunk) + (sk == ValueKind::DataChunk);
                EXPECT_EQ(c.refCount, counted);
            }
        }
    }
    // The source outside the stack: the error, the destination unchanged.
    g(8) = Value::makeInt(4);
    s->stack->top = 30;
    EXPECT_EQ(fatal("Mov", rec::var(8) + rec::var(40)), "error: runtime stack out of range!");
    EXPECT_EQ(g(8).intValue, 4);
}

// Pop into a variable: the plain copy for cells without chunk references
// leaves the bytes of the copy rule; with a chunk reference on either side
// the counted form runs.
TEST_F(Machine, PopIntoVariablesFollowsTheCopyRule) {
    DataChunk& c = newChunk(0, 2);
    for (uint32_t dk : kCopyKinds) {
        for (uint32_t sk : kCopyKinds) {
            SCOPED_TRACE(std::to_string(dk) + " <- " + std::to_string(sk));
            for (bool localDestination : {false, true}) {
                Value& d = localDestination ? local(2) : g(8);
                d = filledWith(dk);
                const int32_t top = s->stack->top;
                Value pushed = filledWith(sk);
                pushed.intValue = 11;
                pushed.stringIndex = 12;
                // The value is put on the stack by hand, without Push, so that its fields can
                // differ from the destination's and the cell at the top holds exactly these bytes.
                s->stack->cells[top] = pushed;
                ++s->stack->top;
                c.refCount = 5;
                Value want = d;
                copyValue(want, pushed);
                exec("Pop", localDestination ? rec::var(-2) : rec::var(8));
                EXPECT_EQ(std::memcmp(&d, &want, sizeof(Value)), 0);
                EXPECT_EQ(s->stack->top, top);
                const int counted = 5 - (dk == ValueKind::DataChunk) + (sk == ValueKind::DataChunk);
                EXPECT_EQ(c.refCount, counted);
            }
        }
    }
    // The empty stack: no variable lies below top.
    const int32_t top = s->stack->top;
    // With the top at 0 even variable 0 is out of reach, and the failed Pop must not move the top
    // below 0.
    s->stack->top = 0;
    EXPECT_EQ(fatal("Pop", rec::var(0)), "error: runtime stack out of range!");
    EXPECT_EQ(s->stack->top, 0);
    s->stack->top = top;
    // The destination outside the stack: the error, the stack unchanged.
    s->stack->top = 30;
    s->stack->cells[29] = Value::makeInt(4);
    EXPECT_EQ(fatal("Pop", rec::var(40)), "error: runtime stack out of range!");
    // A Pop that can't store its value must not use it up, so the top stays at 30.
    EXPECT_EQ(s->stack->top, 30);
}

// Push of a variable or a literal copies by the copy rule onto the cell at
// the top (the other bytes of that cell stay); a full stack is the error.
TEST_F(Machine, PushOfVariablesAndLiteralsFollowsTheCopyRule) {
    for (uint32_t k : kCopyKinds) {
        SCOPED_TRACE(std::to_string(k));
        Value v;
        v.kind = k;
        v.intValue = 11;
        v.floatValue = 2.5f;
        v.stringIndex = 12;
        v.chunkIndex = 0;
        v.offset = 3;
        g(9) = v;
        const int32_t top = s->stack->top;
        // What an earlier use left in the cell. The expected result starts from these bytes,
        // because the copy rule overwrites only some of the fields.
        Value stale = Value::makeFloat(7.5f);
        stale.intValue = 5;
        stale.stringIndex = 6;
        s->stack->cells[top] = stale;
        Value want = stale;
        copyValue(want, v);
        exec("Push", rec::var(9));
        ASSERT_EQ(s->stack->top, top + 1);
        EXPECT_EQ(std::memcmp(&s->stack->cells[top], &want, sizeof(Value)), 0);
        // Takes the pushed value off by hand, so each kind is tested at the same cell.
        --s->stack->top;
    }
    const int32_t top = s->stack->top;
    s->stack->cells[top] = Value::makeFloat(7.5f);
    exec("Push", rec::lit(4));
    EXPECT_EQ(s->stack->cells[top].kind, ValueKind::Int);
    EXPECT_EQ(s->stack->cells[top].intValue, 4);
    // The literal sets kind and integer only, so the 7.5 left in the cell is still there.
    EXPECT_FLOAT_EQ(s->stack->cells[top].floatValue, 7.5f);
    s->stack->top = s->stack->size;
    // The variable and the literal are tested separately on the full stack, since each has to
    // check for room before it writes.
    EXPECT_EQ(fatal("Push", rec::var(9)), "error: runtime stack out of range!");
    EXPECT_EQ(fatal("Push", rec::lit(1)), "error: runtime stack out of range!");
    s->stack->top = top;
}

} // namespace
} // namespace GADRY_SCRIPT
