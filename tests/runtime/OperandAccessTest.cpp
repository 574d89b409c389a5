// Operand accessors: every operand of every program the test scripts and
// examples compile to reads, through the accessor prepare() built, what its
// records say. The records are decoded here on their own, field by field.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestCommon.h"
#include "assembler/Instruction.h"
#include "gadryScript.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {
namespace {

namespace fs = std::filesystem;

// Drops the error text. It is installed while the scripts load, since some of them are there to
// fail.
void GADRY_CDECL quiet(const char*) {}

// A variable place as the records give it, in 64 bits.
struct WidePlace {
    int64_t offset = 0;
    // index counts only when indexFromVar is false, indexOffset only when it is true; the other
    // one stays 0.
    int64_t index = 0;
    int64_t indexOffset = 0;
    bool indexFromVar = false;
};

// With a constant index the cell is known up front and is compared. With a variable index it
// depends on the value at run time, so just the two offsets are compared.
void expectPlace(const VarPlace& got, const WidePlace& want, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(got.local, want.offset < 0);
    EXPECT_EQ(got.indexFromVar, want.indexFromVar);
    if (want.indexFromVar) {
        EXPECT_EQ(got.offset, want.offset);
        EXPECT_EQ(got.indexOffset, want.indexOffset);
        return;
    }
    // A local array runs downwards from its negative offset, a global one upwards: offset -3 with
    // index 2 gives cell -5, offset 3 with index 2 gives 5. The sum is taken in 64 bits, so offset
    // 2147483647 with index 1 gives 2147483648, which fails the range test below instead of
    // wrapping, and OutOfReach is expected.
    const int64_t cell = want.offset < 0 ? want.offset - want.index : want.offset + want.index;
    if (cell >= INT32_MIN && cell <= INT32_MAX)
        EXPECT_EQ(got.cell, cell);
    else
        EXPECT_EQ(got.cell, VarPlace::OutOfReach);
}

// Checks the operand that starts at records[k]; returns the index past it.
size_t expectOperand(const Instruction& ins, const OperandAccess& a, size_t k, const std::string& where) {
    const auto r = ins.operands();
    const Value* rec = r.begin();
    // Moves at past what it reads: one record for a plain variable, two when an index record
    // follows.
    auto place = [&](size_t& at, bool indexed) {
        WidePlace p;
        p.offset = rec[at].offset;
        if (indexed) {
            const Value& i = rec[++at];
            p.indexFromVar = (i.kind & ValueKind::Var) != 0;
            if (p.indexFromVar)
                p.indexOffset = i.offset;
            else
                p.index = i.intValue;
        }
        ++at;
        return p;
    };
    const Value& first = rec[k];
    const uint32_t kind = first.kind;
    // Whole kinds are compared, not bits, so that a combined kind such as DataChunk | Int is not
    // taken for a plain literal.
    if (kind == ValueKind::Int || kind == ValueKind::Float || kind == ValueKind::String || kind == ValueKind::Label ||
        kind == ValueKind::UserData) {
        EXPECT_EQ(a.form, kind == ValueKind::Label ? OperandForm::Label : OperandForm::Literal) << where;
        EXPECT_EQ(a.literal.kind, kind) << where;
        if (kind == ValueKind::Float)
            EXPECT_EQ(a.literal.floatValue, first.floatValue) << where;
        else if (kind == ValueKind::String)
            EXPECT_EQ(a.literal.stringIndex, first.stringIndex) << where;
        else if (kind == ValueKind::UserData)
            EXPECT_EQ(a.literal.chunkIndex, first.chunkIndex) << where;
        else
            EXPECT_EQ(a.literal.intValue, first.intValue) << where;
        return k + 1;
    }
    if (kind == ValueKind::Name) {
        EXPECT_EQ(a.form, OperandForm::Name) << where;
        EXPECT_STREQ(a.literal.text, first.text != nullptr ? first.text : "") << where;
        return k + 1;
    }
    if (kind == ValueKind::RetVal) {
        EXPECT_EQ(a.form, OperandForm::RetVal) << where;
        return k + 1;
    }
    size_t at = k;
    // An Array | Var record opens both an indexed variable and a chunk element whose handle lies
    // in an array; the DataChunk bit of the next (index) record tells them apart.
    const bool chunkHandleInArray = kind == (ValueKind::Array | ValueKind::Var) && (rec[k + 1].kind & ValueKind::DataChunk);
    if (kind == ValueKind::Var || (kind == (ValueKind::Array | ValueKind::Var) && !chunkHandleInArray)) {
        EXPECT_EQ(a.form, OperandForm::Variable) << where;
        // This flag is wider than the one in the place: offset 3 gives true here, while
        // a.var.local is false, since 3 is not negative.
        EXPECT_EQ(a.local, first.offset < 7) << where;
        expectPlace(a.var, place(at, kind != ValueKind::Var), where + " variable");
        return at;
    }
    EXPECT_EQ(a.form, OperandForm::ChunkElement) << where;
    EXPECT_TRUE(a.local) << where;
    if (kind == (ValueKind::DataChunk | ValueKind::Int)) {
        EXPECT_EQ(a.handle, HandleForm::Number) << where;
        EXPECT_EQ(a.chunkNumber, first.intValue) << where;
        ++at;
    } else if (kind == (ValueKind::DataChunk | ValueKind::CurDataIndex)) {
        EXPECT_EQ(a.handle, HandleForm::CurDataIndex) << where;
        ++at;
    } else {
        EXPECT_EQ(a.handle, HandleForm::Variable) << where;
        expectPlace(a.var, place(at, chunkHandleInArray), where + " handle");
    }
    // Each handle form has left at on the element's record, which is a number, a variable, or the
    // first of the two records of an indexed variable.
    const Value& e = rec[at];
    if (e.kind == ValueKind::Int) {
        EXPECT_EQ(a.element, ElementForm::Number) << where;
        EXPECT_EQ(a.elementIndex, e.intValue) << where;
        return at + 1;
    }
    EXPECT_EQ(a.element, ElementForm::Variable) << where;
    expectPlace(a.elementVar, place(at, e.kind != ValueKind::Var), where + " element");
    return at;
}

TEST(OperandAccess, EveryOperandOfTheScriptProgramsReadsAsItsRecords) {
    const fs::path root = GADRY_SOURCE_DIR;
    std::vector<fs::path> scripts;
    for (const char* dir : {"tests/scripts", "examples", "bench/workloads"}) {
        if (!fs::exists(root / dir)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root / dir))
            if (e.path().extension() == ".gdr") scripts.push_back(e.path());
    }
    ASSERT_FALSE(scripts.empty());
    gadry_initScript();
    gadry_setErrorHandler(quiet);
    const fs::path was = fs::current_path();
    size_t programs = 0, operands = 0, chunkOperands = 0, indexed = 0;
    for (const fs::path& p : scripts) {
        fs::current_path(p.parent_path());
        RuntimeState* s = gadry_loadScriptFile(p.string().c_str());
        if (s == nullptr) continue;  // scripts that test compile errors
        ++programs;
        for (size_t ip = 0; ip < s->code.size(); ++ip) {
            const Instruction& ins = *s->code[ip];
            if (!ins.prepared()) continue;
            // k counts records and i counts operands. With an indexed variable followed by a
            // number, operand 0 takes records 0 and 1, operand 1 starts at k = 2, and k ends at 3,
            // the record count checked after the loop.
            size_t k = 0;
            for (size_t i = 0; i < ins.operandMasks().size(); ++i) {
                const std::string where = p.filename().string() + " @" + std::to_string(ip) + " " + ins.nameRef() +
                                          " operand " + std::to_string(i);
                const OperandAccess& a = ins.access(static_cast<int32_t>(i));
                const size_t next = expectOperand(ins, a, k, where);
                chunkOperands += a.form == OperandForm::ChunkElement;
                indexed += next - k > 1;
                k = next;
                ++operands;
            }
            EXPECT_EQ(k, static_cast<size_t>(ins.operandCount())) << p << " @" << ip;
        }
        gadry_destroyRuntimeState(s);
    }
    // The current directory belongs to the whole process, so it is put back for the tests that run
    // later.
    fs::current_path(was);
    gadry_setErrorHandler(nullptr);
    // The scripts reach every kind of operand (chunk elements and indexed
    // places among them).
    EXPECT_GT(programs, 30u);
    // The counts keep the test from passing on next to nothing, such as when few scripts load.
    EXPECT_GT(operands, 5000u);
    EXPECT_GT(chunkOperands, 100u);
    EXPECT_GT(indexed, 100u);
}

} // namespace
} // namespace GADRY_SCRIPT
