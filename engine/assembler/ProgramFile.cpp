// The byte layout of compiled program files: writing and reading images.
#include "assembler/ProgramFile.h"

#include <cstring>
#include <memory>

#include "assembler/FileStream.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

// Turns a ProgramImage into bytes and back, and maps DLL argument types between names, one-byte
// codes and the type numbers of DLL calls. Writing and reading follow the same section order: the
// two sizes, functions, variables, DLL functions, DLL names, strings, code, chunks. Each write
// helper has a read counterpart that must take the same fields in the same order, since nothing in
// the file marks where a field starts. One ImageReader serves the whole read and ends the run at
// the first short or malformed item. Indexes and offsets pass through here without a range check.
uint8_t dllArgumentCodeForName(const std::string& typeName) {
    if (typeName == "int") return DllArgInt;
    if (typeName == "ptr") return DllArgPtr;
    if (typeName == "str") return DllArgStr;
    if (typeName == "char") return DllArgChar;
    if (typeName == "wchar") return DllArgWchar;
    if (typeName == "double") return DllArgDouble;
    if (typeName == "float") return DllArgFloat;
    if (typeName == "int64") return DllArgInt64;
    // An unlisted name such as "short" gets code 1, not 0: a zero byte would end the argument list
    // when the record is read back and lose the arguments after it.
    return DllArgVoid;
}

// Inverse of dllArgumentCodeForName for the listed names; a name that was stored as void comes
// back as "void", not as it was written. DllArgNone has no word and gives null, like an unknown
// code.
const char* dllTypeNameForArgumentCode(uint8_t code) {
    switch (code) {
    case DllArgVoid: return "void";
    case DllArgInt: return "int";
    case DllArgPtr: return "ptr";
    case DllArgStr: return "str";
    case DllArgChar: return "char";
    case DllArgWchar: return "wchar";
    case DllArgDouble: return "double";
    case DllArgFloat: return "float";
    case DllArgInt64: return "int64";
    default: return nullptr;
    }
}

// Several codes share a type number: int, ptr and str all give 1, so the code cannot be recovered
// from the result. readDll uses only the sign, to tell a known code from an unknown one.
int dllTypeForArgumentCode(uint8_t code) {
    switch (code) {
    case DllArgVoid: return 0;
    case DllArgInt:
    case DllArgPtr:
    case DllArgStr: return 1;
    case DllArgChar: return 2;
    case DllArgWchar: return 3;
    case DllArgDouble: return 4;
    case DllArgFloat: return 5;
    case DllArgInt64: return 6;
    default: return -1;
    }
}

namespace {

void writeBool(FileStream& out, bool b) { out.writeByte(b ? 1 : 0); }

void writeFunction(FileStream& out, const FunctionRecordImage& f) {
    out.writeString(f.name);
    out.writeInt32(0);  // reserved
    out.writeInt32(f.entry);
    out.writeInt32(f.end);
    out.writeInt32(f.frameSize);
    out.writeInt32(f.frameBase);
    out.writeInt32(f.frameTop);
    out.writeInt32(f.paramCount);
    out.writeInt32(f.localCount);
    out.writeZeros(12);  // reserved: the reference map
}

// The fixed part is 96 bytes (VarImageBytes): 12 up to the padding, 32 reserved, 16 of initial
// values, 28 reserved, then 8. The key stands before it and the two other strings after it, so a
// change in the fixed part must also be made in readVariable and the constant.
void writeVariable(FileStream& out, const VariableRecordImage& v) {
    out.writeString(v.key);
    out.writeInt32(v.cells);
    out.writeInt32(v.offset);
    writeBool(out, v.isLocal);
    out.writeZeros(3);        // padding
    out.writeZeros(28 + 4);   // reserved: the function name (follows as a string)
    out.writeInt32(v.initialKind);
    out.writeInt32(v.initialInt);
    out.writeFloat(v.initialFloat);
    out.writeInt32(v.initialString);
    out.writeZeros(28);       // reserved: the initial value's text (follows as a string)
    out.writeInt32(v.initialChunk);
    out.writeInt32(v.initialOffset);
    out.writeString(v.function);
    out.writeString(v.initialText);
}

void writeDll(FileStream& out, const DllRecordImage& d) {
    out.writeString(d.name);
    out.writeInt32(0);  // reserved: the bound address
    out.writeInt32(d.resultType);
    out.writeInt32(d.isCdecl ? 1 : 0);
    uint8_t codes[DllArgumentBytes] = {0};
    // Relies on writeProgramImage having limited the list to DllArgumentBytes; a longer one would
    // run past the array. Bytes not filled stay zero and end the list, so codes 2 and 4 are stored
    // as 2, 4 and fourteen zeros.
    for (std::size_t i = 0; i < d.argumentCodes.size(); ++i) codes[i] = d.argumentCodes[i];
    out.write(codes, sizeof codes);
    writeBool(out, d.returnsPointer);
    writeBool(out, d.returnsString);
    out.writeZeros(2);  // padding
}

// Writes every field whatever the kind, so an operand takes 24 bytes plus its text and the reader
// needs no case for each kind.
void writeOperand(FileStream& out, const OperandImage& o) {
    out.writeInt32(o.kind);
    out.writeInt32(o.intValue);
    out.writeInt32(o.stringIndex);
    out.writeInt32(o.chunkIndex);
    out.writeInt32(o.offset);
    out.writeFloat(o.floatValue);
    out.writeString(o.text);
}

void writeChunk(FileStream& out, const ChunkImage& c) {
    out.writeInt32(c.size);
    out.writeInt32(c.elementBytes);
    out.writeInt32(c.index);
    out.writeInt32(c.elementCount);
    writeBool(out, c.declared);
    writeBool(out, c.allocated);
    writeBool(out, c.callsFreeFunction);
    writeBool(out, c.queued);
    writeBool(out, c.reusable);
    out.writeString(c.name);
}

// Reads the bytes of a whole file and reports the first fault as a bad
// program file. Numbers are little-endian.
int32_t int32At(const unsigned char* at) {
    const uint32_t u = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                       (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
    return static_cast<int32_t>(u);
}

float realAt(const unsigned char* at) {
    const uint32_t u = static_cast<uint32_t>(int32At(at));
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

class ImageReader {
public:
    ImageReader(const unsigned char* bytes, std::size_t size, const char* path)
        : at_(bytes), end_(bytes + size), path_(path) {}

    [[noreturn]] void bad() { fatalError("error: bad program file '%s'", path_); }

    int32_t int32() { return int32At(fixed(4)); }
    float real() {
        const uint32_t u = static_cast<uint32_t>(int32());
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    bool flag() {
        const uint8_t b = byte();
        if (b > 1) bad();
        return b == 1;
    }
    uint8_t byte() {
        if (at_ == end_) bad();
        return *at_++;
    }
    // The next n bytes, checked against the end at once.
    const unsigned char* fixed(std::size_t n) {
        if (remaining() < static_cast<long long>(n)) bad();
        const unsigned char* at = at_;
        at_ += n;
        return at;
    }
    void skip(std::size_t n) {
        if (remaining() < static_cast<long long>(n)) bad();
        at_ += n;
    }
    // An int32 length and then that many bytes.
    void string(std::string& out) { text(int32(), out); }
    // The bytes of a text whose length n was read.
    void text(int32_t n, std::string& out) {
        if (n == 0) {  // most operand records carry no text
            out.clear();
            return;
        }
        textBytes(n, out);
    }
    // The bytes of a text whose length n was read, left where they are.
    std::string_view view(int32_t n) {
        if (n < 0 || n > remaining()) bad();
        const std::string_view v(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(n));
        at_ += n;
        return v;
    }
    // A record count: not negative, and the records (at least minBytes each)
    // must fit in what is left of the file.
    std::size_t count(long minBytes) {
        int32_t n = int32();
        if (n < 0 || static_cast<long long>(n) * minBytes > remaining()) bad();
        return static_cast<std::size_t>(n);
    }
    bool atEnd() const { return at_ == end_; }
    const unsigned char* position() const { return at_; }

    // The bytes of a text that is not empty: out of line, so that reading
    // an empty one stays small where it is inlined.
    [[gnu::noinline]] void textBytes(int32_t n, std::string& out) {
        if (n < 0 || n > remaining()) bad();
        out.assign(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(n));
        at_ += n;
    }

private:
    long long remaining() const { return end_ - at_; }

    const unsigned char* at_;
    const unsigned char* end_;
    const char* path_;
};

void readFunction(ImageReader& r, FunctionRecordImage& f) {
    r.string(f.name);
    r.skip(4);
    f.entry = r.int32();
    f.end = r.int32();
    f.frameSize = r.int32();
    f.frameBase = r.int32();
    f.frameTop = r.int32();
    f.paramCount = r.int32();
    f.localCount = r.int32();
    r.skip(12);
}

void readVariable(ImageReader& r, VariableRecordImage& v) {
    r.string(v.key);
    v.cells = r.int32();
    v.offset = r.int32();
    v.isLocal = r.flag();
    r.skip(3 + 28 + 4);
    v.initialKind = r.int32();
    v.initialInt = r.int32();
    v.initialFloat = r.real();
    v.initialString = r.int32();
    r.skip(28);
    v.initialChunk = r.int32();
    v.initialOffset = r.int32();
    r.string(v.function);
    r.string(v.initialText);
}

void readDll(ImageReader& r, DllRecordImage& d) {
    r.string(d.name);
    r.skip(4);
    d.resultType = r.int32();
    int32_t cdecl = r.int32();
    if (cdecl != 0 && cdecl != 1) r.bad();
    d.isCdecl = cdecl == 1;
    // Argument codes up to the first zero; only zeros may follow it.
    bool ended = false;
    for (int i = 0; i < DllArgumentBytes; ++i) {
        uint8_t code = r.byte();
        if (code == DllArgNone) {
            ended = true;
        } else {
            if (ended || dllTypeForArgumentCode(code) < 0) r.bad();
            d.argumentCodes.push_back(code);
        }
    }
    d.returnsPointer = r.flag();
    d.returnsString = r.flag();
    r.skip(2);
}

void readOperand(ImageReader& r, OperandImage& o) {
    // The numbers checked against the end of the file once.
    const unsigned char* at = r.fixed(28);
    o.kind = int32At(at);
    o.intValue = int32At(at + 4);
    o.stringIndex = int32At(at + 8);
    o.chunkIndex = int32At(at + 12);
    o.offset = int32At(at + 16);
    o.floatValue = realAt(at + 20);
    r.text(int32At(at + 24), o.text);
}

void readChunk(ImageReader& r, ChunkImage& c) {
    c.size = r.int32();
    c.elementBytes = r.int32();
    c.index = r.int32();
    c.elementCount = r.int32();
    c.declared = r.flag();
    c.allocated = r.flag();
    c.callsFreeFunction = r.flag();
    c.queued = r.flag();
    c.reusable = r.flag();
    r.string(c.name);
}

// Smallest size of each record, for checking counts against the file size.
constexpr long MinFunctionBytes = 4 + FunctionImageBytes;
// Each minimum counts the fixed bytes plus 4 for every string, the size of an empty one; here 4 +
// 96 + 4 + 4 = 108. A minimum set too high would make count() refuse valid files, so these must
// follow any change of layout.
constexpr long MinVariableBytes = 4 + VarImageBytes + 4 + 4;
constexpr long MinDllBytes = 4 + DllImageBytes;
constexpr long MinStringBytes = 4;
constexpr long MinInstructionBytes = 4 + 4;
constexpr long MinOperandBytes = 6 * 4 + 4;
constexpr long MinChunkBytes = 4 * 4 + 5 + 4;

} // namespace

void writeProgramImage(const char* path, const ProgramImage& image) {
    // Checked before the file is opened, so a record that cannot be stored ends the run without
    // touching an existing file at path.
    for (const DllRecordImage& d : image.dllFunctions)
        if (d.argumentCodes.size() > static_cast<std::size_t>(DllArgumentBytes))
            fatalError("error: dll function '%s' has more than %d arguments", d.name.c_str(), DllArgumentBytes);

    FileStream out;
    if (!out.open(path, true)) fatalError("exe file open for write fail!");

    out.writeInt32(image.stackSize);
    out.writeInt32(image.globalCount);

    out.writeInt32(static_cast<int32_t>(image.functions.size()));
    for (const FunctionRecordImage& f : image.functions) writeFunction(out, f);

    out.writeInt32(static_cast<int32_t>(image.variables.size()));
    for (const VariableRecordImage& v : image.variables) writeVariable(out, v);

    out.writeInt32(static_cast<int32_t>(image.dllFunctions.size()));
    for (const DllRecordImage& d : image.dllFunctions) writeDll(out, d);

    out.writeInt32(static_cast<int32_t>(image.dllNames.size()));
    for (const std::string& s : image.dllNames) out.writeString(s);

    out.writeInt32(static_cast<int32_t>(image.strings.size()));
    for (const std::string& s : image.strings) out.writeString(s);

    out.writeInt32(static_cast<int32_t>(image.code.size()));
    // Operand counts are nested inside the code section: each instruction carries its own count,
    // directly followed by its operand records.
    for (const InstructionImage& ins : image.code) {
        out.writeString(ins.mnemonic);
        out.writeInt32(static_cast<int32_t>(ins.operands.size()));
        for (const OperandImage& o : ins.operands) writeOperand(out, o);
    }

    out.writeInt32(static_cast<int32_t>(image.chunks.size()));
    for (const ChunkImage& c : image.chunks) writeChunk(out, c);

    out.close();
}

namespace {

void readOperands(ImageReader& r, OperandList& operands) {
    std::size_t k = r.count(MinOperandBytes);
    operands.clear();
    operands.reserve(k);
    for (std::size_t j = 0; j < k; ++j) readOperand(r, operands.emplace_back());
}


// The file's bytes read whole, in a buffer that is not cleared before the
// read, and the zero slack after them.
std::unique_ptr<unsigned char[]> readWholeFile(const char* path, std::size_t& size) {
    FileStream in;
    if (!in.open(path, false)) fatalError("source file read fail!");
    size = static_cast<std::size_t>(in.size());
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size + ProgramFileBytes::ReadSlack]);
    std::memset(bytes.get() + size, 0, ProgramFileBytes::ReadSlack);
    if (!in.readBytes(bytes.get(), size)) fatalError("error: bad program file '%s'", path);
    return bytes;
}

// The sections of a file in front of its instruction records; returns the
// number of instructions.
std::size_t readHead(ImageReader& r, ProgramImage& image) {
    image.stackSize = r.int32();
    image.globalCount = r.int32();

    std::size_t n = r.count(MinFunctionBytes);
    image.functions.reserve(n);
    for (std::size_t i = 0; i < n; ++i) readFunction(r, image.functions.emplace_back());

    n = r.count(MinVariableBytes);
    image.variables.reserve(n);
    for (std::size_t i = 0; i < n; ++i) readVariable(r, image.variables.emplace_back());

    n = r.count(MinDllBytes);
    image.dllFunctions.reserve(n);
    for (std::size_t i = 0; i < n; ++i) readDll(r, image.dllFunctions.emplace_back());

    n = r.count(MinStringBytes);
    image.dllNames.reserve(n);
    for (std::size_t i = 0; i < n; ++i) r.string(image.dllNames.emplace_back());

    n = r.count(MinStringBytes);
    image.strings.reserve(n);
    for (std::size_t i = 0; i < n; ++i) r.string(image.strings.emplace_back());

    return r.count(MinInstructionBytes);
}

// The sections after the instruction records, and the end of the file.
void readTail(ImageReader& r, ProgramImage& image) {
    std::size_t n = r.count(MinChunkBytes);
    image.chunks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) readChunk(r, image.chunks.emplace_back());

    if (!r.atEnd()) r.bad();
}

} // namespace

ProgramImage readProgramImage(const char* path) {
    ProgramFileBytes file;
    ProgramImage image = readProgramTables(path, file);
    ProgramCodeReader code(file, path);
    image.code.reserve(static_cast<std::size_t>(file.codeCount));
    for (int32_t i = 0; i < file.codeCount; ++i) {
        InstructionImage& ins = image.code.emplace_back();
        ins.mnemonic = code.next(ins.operands);
    }
    code.finish(image);
    return image;
}

ProgramImage readProgramTables(const char* path, ProgramFileBytes& file) {
    file.bytes = readWholeFile(path, file.size);
    ImageReader r(file.bytes.get(), file.size, path);
    ProgramImage image;
    file.codeCount = static_cast<int32_t>(readHead(r, image));
    file.codeAt = static_cast<std::size_t>(r.position() - file.bytes.get());
    return image;
}

std::string_view ProgramCodeReader::next(OperandList& operands) {
    ImageReader r(at_, static_cast<std::size_t>(end_ - at_), path_);
    const std::string_view mnemonic = r.view(r.int32());
    readOperands(r, operands);
    at_ = r.position();
    return mnemonic;
}

void ProgramCodeReader::finish(ProgramImage& image) {
    ImageReader r(at_, static_cast<std::size_t>(end_ - at_), path_);
    readTail(r, image);
    at_ = r.position();
}

} // namespace GADRY_SCRIPT
