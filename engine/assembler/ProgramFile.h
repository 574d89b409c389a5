// Compiled program files (.gxe): an assembled program stored so that it can
// be loaded and run without the compiler or the assembler. The byte layout
// is described in docs/gxe-format.md.
//
// The file is handled in two layers. ProgramImage is the file's content as
// plain records, written and read byte for byte by writeProgramImage and
// readProgramImage; the reader checks only the file's structure (lengths,
// counts, flag bytes). writeProgramFile and loadProgramFile connect the
// image to an assembler and to a runtime state; loading checks every
// index, offset and operand form against the program's own tables before
// anything can run, so a damaged file is a fatal error and never a crash.
// Kinds in an image are their outside numbers (outsideKind in
// runtime/Value.h): Null is 0x2000 in a file and in an image.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace GADRY_SCRIPT {

class Assembler;
class RuntimeState;

// Sizes of the fixed images in the file.
constexpr int FunctionImageBytes = 44;
constexpr int VarImageBytes = 96;
constexpr int DllImageBytes = 32;
// Argument type bytes that fit in the reserved part of a DllImage.
constexpr int DllArgumentBytes = 16;

// Codes of DLL argument types in the reserved bytes of a DllImage, one byte
// per argument in declaration order, the list ending at the first zero.
// They start at 1 so that a file whose reserved bytes are zero (no argument
// types stored) reads as "no argument slots".
enum DllArgumentCode : uint8_t {
    DllArgNone = 0,
    DllArgVoid = 1,
    DllArgInt = 2,
    DllArgPtr = 3,
    DllArgStr = 4,
    DllArgChar = 5,
    DllArgWchar = 6,
    DllArgDouble = 7,
    DllArgFloat = 8,
    DllArgInt64 = 9,
};

// The code for a DLL type name ("int", "ptr", ...); every other name, as in
// the type table of DLL calls, counts as "void".
uint8_t dllArgumentCodeForName(const std::string& typeName);
// The declared type word for an argument code ("void" for DllArgVoid); null
// for an unknown code.
const char* dllTypeNameForArgumentCode(uint8_t code);
// The type code of DLL calls (0 void, 1 int/ptr/str, 2 char, 3 wchar,
// 4 double, 5 float, 6 int64) for an argument code; -1 for an unknown code.
int dllTypeForArgumentCode(uint8_t code);

struct FunctionRecordImage {
    std::string name;
    int32_t entry = 0;
    int32_t end = 0;
    int32_t frameSize = 0;
    int32_t frameBase = 0;
    int32_t frameTop = 0;
    int32_t paramCount = 0;
    int32_t localCount = 0;
};

struct VariableRecordImage {
    std::string key;
    int32_t cells = 1;
    int32_t offset = 0;
    bool isLocal = false;
    int32_t initialKind = 0x2000;
    int32_t initialInt = 0;
    float initialFloat = 0.0f;
    int32_t initialString = 0;
    int32_t initialChunk = 0;
    int32_t initialOffset = 0;
    std::string function;
    std::string initialText;
};

struct DllRecordImage {
    std::string name;
    int32_t resultType = 0;
    bool isCdecl = false;
    // Argument codes (DllArgumentCode), at most DllArgumentBytes.
    std::vector<uint8_t> argumentCodes;
    bool returnsPointer = false;
    bool returnsString = false;
};

struct OperandImage {
    int32_t kind = 0x2000;
    int32_t intValue = 0;
    int32_t stringIndex = 0;
    int32_t chunkIndex = 0;
    int32_t offset = 0;
    float floatValue = 0.0f;
    std::string text;

    // Back to the default state, keeping the text's storage.
    void clear() {
        kind = 0x2000;
        intValue = 0;
        stringIndex = 0;
        chunkIndex = 0;
        offset = 0;
        floatValue = 0.0f;
        text.clear();
    }
};

// The operand records of one instruction: up to Inline of them in the list
// itself (an instruction has a few), more in a heap block that then holds
// them all.
class OperandList {
public:
    static constexpr std::size_t Inline = 3;

    OperandList() = default;
    OperandList(std::initializer_list<OperandImage> records) { assign(records.begin(), records.end()); }
    OperandList& operator=(std::initializer_list<OperandImage> records) {
        assign(records.begin(), records.end());
        return *this;
    }
    template <class It>
    void assign(It first, It last) {
        clear();
        for (; first != last; ++first) push_back(*first);
    }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    OperandImage* begin() { return data(); }
    OperandImage* end() { return data() + count_; }
    const OperandImage* begin() const { return data(); }
    const OperandImage* end() const { return data() + count_; }
    OperandImage& operator[](std::size_t i) { return data()[i]; }
    const OperandImage& operator[](std::size_t i) const { return data()[i]; }
    OperandImage& back() { return data()[count_ - 1]; }

    void clear() {
        count_ = 0;
        spill_.clear();
        spilled_ = false;
    }
    void reserve(std::size_t n) {
        if (n > Inline) {
            spillOut();
            spill_.reserve(n);
        }
    }
    // Appends a record in the default state and returns it.
    OperandImage& emplace_back() {
        if (!spilled_ && count_ == Inline) spillOut();
        if (spilled_) {
            ++count_;
            return spill_.emplace_back();
        }
        OperandImage& o = inline_[count_++];
        o.clear();
        return o;
    }
    void push_back(const OperandImage& o) {
        OperandImage copy = o;  // o may be one of the records
        emplace_back() = std::move(copy);
    }
    void pop_back() {
        --count_;
        if (spilled_) spill_.pop_back();
    }
    void resize(std::size_t n, const OperandImage& fill) {
        while (count_ > n) pop_back();
        while (count_ < n) push_back(fill);
    }

private:
    OperandImage inline_[Inline];
    std::vector<OperandImage> spill_;
    std::size_t count_ = 0;
    bool spilled_ = false;

    OperandImage* data() { return spilled_ ? spill_.data() : inline_; }
    const OperandImage* data() const { return spilled_ ? spill_.data() : inline_; }
    void spillOut() {
        if (spilled_) return;
        spill_.assign(std::make_move_iterator(inline_), std::make_move_iterator(inline_ + count_));
        spilled_ = true;
    }
};

struct InstructionImage {
    std::string mnemonic;
    OperandList operands;
};

struct ChunkImage {
    int32_t size = 0;
    int32_t elementBytes = 0;
    int32_t index = 0;
    int32_t elementCount = 0;
    bool declared = false;
    bool allocated = false;
    bool callsFreeFunction = false;
    bool queued = false;
    bool reusable = false;
    std::string name;
};

struct ProgramImage {
    int32_t stackSize = 0;
    int32_t globalCount = 0;
    std::vector<FunctionRecordImage> functions;   // in name order
    std::vector<VariableRecordImage> variables;   // in key order
    std::vector<DllRecordImage> dllFunctions;     // in name order
    std::vector<std::string> dllNames;
    std::vector<std::string> strings;
    std::vector<InstructionImage> code;
    std::vector<ChunkImage> chunks;               // in declared-number order
};

// Writes the image; a file that cannot be created is the fatal error
// "exe file open for write fail!". More than DllArgumentBytes argument codes
// in a DLL record is a fatal error.
void writeProgramImage(const char* path, const ProgramImage& image);

// Reads a whole file. A file that cannot be opened is the fatal error
// "source file read fail!"; a file that ends early, holds a count or length
// beyond its end, a flag byte other than 0 or 1, or bytes after its last
// section is the fatal error "error: bad program file '%s'".
ProgramImage readProgramImage(const char* path);

// A program file read for loading: its bytes, and where its code section
// starts. readProgramTables fills the image's tables in front of the code;
// the instructions are then decoded one at a time with ProgramCodeReader,
// so that the file's code is never held as records, and its finish() reads
// the chunks that follow them.
struct ProgramFileBytes {
    // At least ReadSlack zero bytes follow the size read ones, so that a
    // word may be loaded whole from anywhere within the file's bytes.
    static constexpr std::size_t ReadSlack = 8;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    std::size_t codeAt = 0;     // the first instruction record
    int32_t codeCount = 0;
};

// Reads a whole file and the sections in front of its code, with the
// structure checks of readProgramImage; image.code stays empty.
ProgramImage readProgramTables(const char* path, ProgramFileBytes& file);

// The instruction records of a file read by readProgramTables, in order.
class ProgramCodeReader {
public:
    ProgramCodeReader(const ProgramFileBytes& file, const char* path)
        : at_(file.bytes.get() + file.codeAt), end_(file.bytes.get() + file.size), path_(path) {}
    // The next instruction: its mnemonic is returned (a view into the
    // file's bytes), its operand records are read into operands, reusing
    // their storage.
    std::string_view next(OperandList& operands);
    // After the last instruction: the chunks into image, and the end of
    // the file.
    void finish(ProgramImage& image);

private:
    const unsigned char* at_;
    const unsigned char* end_;
    const char* path_;
};

// Limits a program file must keep to (the sizes of the runtime's tables).
constexpr int32_t MaxProgramStackCells = 1 << 20;
constexpr int32_t MaxProgramInstructions = 40000;
constexpr int32_t MaxProgramChunks = 10000;
constexpr int32_t MaxOperandRecords = 10;
constexpr int32_t MaxParameterCells = 20;

// The operand masks of a registered instruction mnemonic; false when the
// word is not a registered instruction.
using OperandMaskLookup = std::function<bool(const std::string& mnemonic, std::vector<int32_t>& masks)>;

// Checks an image read from path against itself: sizes, function ranges and
// frames, variable offsets, and every instruction's operand records (their
// forms, the kinds its masks allow, labels, string indexes, chunk numbers,
// offsets, called names). The first fault is the fatal error
// "error: bad program file '%s'".
void checkProgramImage(const ProgramImage& image, const char* path, const OperandMaskLookup& masksOf);

// The same checks with the instructions handed in one at a time: the
// constructor checks the tables of image (whose code and chunks may still
// be empty) for a program of codeCount instructions, each instruction()
// call checks the next instruction in code order, and finish() checks the
// chunks (filled in by then) and the chunk numbers the instructions used.
// Together they make the checks of checkProgramImage.
class ProgramImageCheck {
public:
    ProgramImageCheck(const ProgramImage& image, int32_t codeCount, const char* path, const OperandMaskLookup& masksOf);
    ~ProgramImageCheck();
    ProgramImageCheck(const ProgramImageCheck&) = delete;
    ProgramImageCheck& operator=(const ProgramImageCheck&) = delete;
    void instruction(const InstructionImage& ins);
    // For a caller that resolves each mnemonic once: what the check knows
    // of a mnemonic (its operand masks), kept as long as the check lives. A
    // word that is not a registered instruction has one too: an instruction
    // of it is a bad file.
    struct KnownMnemonic;
    const KnownMnemonic& mnemonic(std::string_view mnemonic);
    // The next instruction, of the mnemonic known.
    void instruction(const KnownMnemonic& known, const OperandList& operands);
    void finish();

private:
    class Checker;
    std::unique_ptr<Checker> checker_;
};

// The image of a linked assembler (its tables complete, its instruction
// objects alive).
ProgramImage imageOfAssembler(const Assembler& assembler);

// writeProgramImage(path, imageOfAssembler(assembler)).
void writeProgramFile(const char* path, const Assembler& assembler);

// Builds a complete runtime state from a file, binds its DLL functions and
// registers the state with the engine. Any inconsistency of the file with
// itself is the fatal error "error: bad program file '%s'"; nothing is
// registered then.
RuntimeState* loadProgramFile(const char* path);

} // namespace GADRY_SCRIPT
