// Byte layout of compiled program files and listings, independent of the
// compiler: images are written and read directly.
#include "FileTestSupport.h"

#include <random>

#include <cmath>
#include <set>

#include "assembler/FileStream.h"
#include "assembler/Listing.h"
#include "assembler/ProgramFile.h"
#include "compiler/SourceBuffer.h"

using namespace GADRY_SCRIPT;
using namespace filetest;

namespace {

// A program image that uses every section and every field.
ProgramImage sampleImage() {
    // The image is written and read as plain data in these tests and is not linked or run, so its
    // offsets and names need to be consistent with the file format only.
    ProgramImage p;
    p.stackSize = 5000;
    p.globalCount = 8;
    p.functions = {
        {.name = "Main", .entry = 0, .end = 2, .frameSize = 1, .localCount = 1},
        {.name = "fVar", .entry = 2, .end = 3, .frameSize = 1, .paramCount = 1},
    };
    p.variables = {
        variableRecord("g", 7),
        variableRecord("ifVar", -2, "fVar"),
    };
    // The initial values go on the second variable and leave "g" with its defaults. The test of
    // the fixed images keeps just the first variable and expects empty text and a zero float
    // there.
    p.variables[1].initialText = "t";
    p.variables[1].initialFloat = 1.5f;
    // Three of the sixteen argument slots are used, which leaves room for a test to damage a slot
    // behind the end of the list.
    p.dllFunctions = {{.name = "doSomething",
                       .resultType = 1,
                       .isCdecl = true,
                       .argumentCodes = {DllArgInt, DllArgStr, DllArgDouble},
                       .returnsString = true}};
    p.dllNames = {"dlldemo.dll"};
    // The 300 characters make the length prefix need more than its lowest byte: 300 is 0x12C,
    // stored as 2C 01 00 00.
    p.strings = {"hello", std::string(300, 'x')};
    // -2.25 has an exact binary form, so the comparison after a round trip can demand equality
    // instead of a tolerance.
    p.code = {
        ins("Mov", {op(0x20, 0, 7), floatOp(-2.25f)}),
        ins("Call", {op(0x200, 0, 0, "fVar")}),
        ins("Ret", {op(0x1)}),
    };
    p.chunks = {{.size = 112,
                 .elementBytes = 112,
                 .elementCount = 1,
                 .declared = true,
                 .callsFreeFunction = true,
                 .name = "_Box"}};
    return p;
}

// Each section is compared by its own call of expectEachPair, so a wrong count in one section ends
// that section's comparison and the later ones still report. The index streamed after each check
// names the record that differs.
void expectSameImage(const ProgramImage& a, const ProgramImage& b) {
    EXPECT_EQ(a.stackSize, b.stackSize);
    EXPECT_EQ(a.globalCount, b.globalCount);
    expectEachPair(a.functions, b.functions, [](const FunctionRecordImage& x, const FunctionRecordImage& y, std::size_t k) {
        EXPECT_EQ(x.name, y.name) << k;
        EXPECT_EQ(x.entry, y.entry) << k;
        EXPECT_EQ(x.end, y.end) << k;
        EXPECT_EQ(x.frameSize, y.frameSize) << k;
        EXPECT_EQ(x.paramCount, y.paramCount) << k;
        EXPECT_EQ(x.localCount, y.localCount) << k;
    });
    expectEachPair(a.variables, b.variables, [](const VariableRecordImage& x, const VariableRecordImage& y, std::size_t k) {
        EXPECT_EQ(x.key, y.key) << k;
        EXPECT_EQ(x.cells, y.cells) << k;
        EXPECT_EQ(x.offset, y.offset) << k;
        EXPECT_EQ(x.isLocal, y.isLocal) << k;
        EXPECT_EQ(x.function, y.function) << k;
        EXPECT_EQ(x.initialText, y.initialText) << k;
        EXPECT_EQ(x.initialKind, y.initialKind) << k;
        EXPECT_EQ(x.initialFloat, y.initialFloat) << k;
    });
    expectEachPair(a.dllFunctions, b.dllFunctions, [](const DllRecordImage& x, const DllRecordImage& y, std::size_t k) {
        EXPECT_EQ(x.name, y.name) << k;
        EXPECT_EQ(x.resultType, y.resultType) << k;
        EXPECT_EQ(x.isCdecl, y.isCdecl) << k;
        EXPECT_EQ(x.argumentCodes, y.argumentCodes) << k;
        EXPECT_EQ(x.returnsPointer, y.returnsPointer) << k;
        EXPECT_EQ(x.returnsString, y.returnsString) << k;
    });
    EXPECT_EQ(a.dllNames, b.dllNames);
    EXPECT_EQ(a.strings, b.strings);
    expectEachPair(a.code, b.code, [](const InstructionImage& x, const InstructionImage& y, std::size_t k) {
        EXPECT_EQ(x.mnemonic, y.mnemonic) << k;
        // The outer index k is captured so that a failure reads as instruction/operand: "1/0" is
        // the first operand of the second instruction.
        expectEachPair(x.operands, y.operands, [k](const OperandImage& u, const OperandImage& v, std::size_t j) {
            EXPECT_EQ(u.kind, v.kind) << k << "/" << j;
            EXPECT_EQ(u.intValue, v.intValue) << k << "/" << j;
            EXPECT_EQ(u.offset, v.offset) << k << "/" << j;
            EXPECT_EQ(u.floatValue, v.floatValue) << k << "/" << j;
            EXPECT_EQ(u.text, v.text) << k << "/" << j;
        });
    });
    expectEachPair(a.chunks, b.chunks, [](const ChunkImage& x, const ChunkImage& y, std::size_t k) {
        EXPECT_EQ(x.size, y.size) << k;
        EXPECT_EQ(x.name, y.name) << k;
        EXPECT_EQ(x.callsFreeFunction, y.callsFreeFunction) << k;
        EXPECT_EQ(x.declared, y.declared) << k;
    });
}

} // namespace

TEST(FileStream, NumbersAreLittleEndianAndStringsCarryTheirLength) {
    std::string path = scratchPath("stream.bin");
    {
        // The stream lives in its own block because nothing closes it by hand. It has to be
        // destroyed before readBytes opens the file, or bytes it still gathers could be missing.
        FileStream out;
        ASSERT_TRUE(out.open(path.c_str(), true));
        out.writeInt32(0x01020304);
        out.writeInt32(-2);
        out.writeFloat(1.0f);
        out.writeString("ab");
        // Formatted text goes out bare, with neither a length nor a closing zero, so this call
        // adds the three bytes "7|x".
        out.writeFormatted("%d|%s", 7, "x");
    }
    // The builder gives its integers low byte first, so 0x01020304 becomes 04 03 02 01. The next
    // two rows are spelled out by hand: -2 is 0xFFFFFFFE and 1.0f is 0x3F800000 in IEEE form, each
    // reversed.
    EXPECT_EQ(readBytes(path), Bytes()
                                   .i32(0x01020304)
                                   .u8(0xFE).u8(0xFF).u8(0xFF).u8(0xFF)
                                   .u8(0).u8(0).u8(0x80).u8(0x3F)
                                   .str("ab")
                                   .raw("7|x")
                                   .b);
    FileStream in;
    ASSERT_TRUE(in.open(path.c_str(), false));
    // The 6 is the string "ab" with its four-byte length, and the 3 is the formatted text, 21
    // bytes together.
    EXPECT_EQ(in.size(), 4 + 4 + 4 + 6 + 3);
    int32_t a, b;
    float f;
    std::string s;
    ASSERT_TRUE(in.readInt32(a));
    ASSERT_TRUE(in.readInt32(b));
    ASSERT_TRUE(in.readFloat(f));
    ASSERT_TRUE(in.readString(s));
    EXPECT_EQ(a, 0x01020304);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(s, "ab");
    // The four reads took 18 of the 21 bytes. The three left are fewer than a length prefix needs,
    // so the next string cannot even begin.
    EXPECT_EQ(in.remaining(), 3);
    // A length beyond the end fails without reading.
    EXPECT_FALSE(in.readString(s));
}

// Writes of every size around the stream's gathering of bytes (64 KiB),
// small ones filling it up to and past the brim and large ones going
// straight through, reach the file whole and in order, also when the
// stream is opened again for another file.
TEST(FileStream, WritesOfAnySizeReachTheFileInOrder) {
    // This has to equal the stream's own gathering size. With another value the cases below would
    // still pass but no longer meet the brim.
    const std::size_t K = 64 * 1024;
    // The third case fills the gathering to one byte short, then exactly, then one past. In {4, K
    // - 3, 4} the second piece overshoots by one while four bytes wait. In the case with 2 * K + 5
    // three waiting bytes must reach the file ahead of the large block. The last case has an empty
    // write between others.
    const std::vector<std::vector<std::size_t>> cases = {
        {},
        {1},
        {K - 1, 1, 1},
        {K},
        {K + 1, 3},
        {4, K - 4, 4},
        {4, K - 3, 4},
        {3, 2 * K + 5, 7, K - 10, 10, 1},
        {1000, 1000, 1000, 70000, 0, 5, 200000},
    };
    std::string path = scratchPath("stream-sizes.bin");
    std::string other = scratchPath("stream-sizes-2.bin");
    // The seed runs on from case to case, so equal sizes in different cases still carry different
    // bytes.
    uint32_t seed = 7;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        std::vector<uint8_t> expected;
        {
            FileStream out;
            ASSERT_TRUE(out.open(other.c_str(), true));
            out.writeInt32(static_cast<int32_t>(c));
            // Opening the same object again has to finish the first file, whose four bytes are
            // still far below the gathering size, and then start the new one with nothing left
            // over.
            ASSERT_TRUE(out.open(path.c_str(), true));  // the first file is complete
            for (std::size_t n : cases[c]) {
                std::vector<uint8_t> piece(n);
                // The product wraps modulo 2^32, which is defined for unsigned values. The top
                // byte is taken because the low bits of such a generator repeat after short
                // periods.
                for (uint8_t& b : piece) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
                out.write(piece.data(), piece.size());
                expected.insert(expected.end(), piece.begin(), piece.end());
            }
            // A single byte behind the blocks shows that both ways of writing keep one order. It
            // also gives the case without pieces a file of one byte.
            out.writeByte(0x5A);
            expected.push_back(0x5A);
        }
        // Exactly the four bytes of c are expected here, so a byte of the second file that strayed
        // into the first would show.
        EXPECT_EQ(readBytes(other), Bytes().i32(static_cast<int32_t>(c)).b) << "case " << c;
        EXPECT_EQ(readBytes(path), expected) << "case " << c;
    }
}

TEST(FileStream, OpenFailsForAMissingFileOrFolder) {
    // One stream object serves both attempts, so a failed open must leave it fit for another.
    FileStream s;
    EXPECT_FALSE(s.open(scratchPath("no-such-file.bin").c_str(), false));
    // Opening for writing creates a file but not the folder it should lie in.
    EXPECT_FALSE(s.open(scratchPath("no-such-dir/x.bin").c_str(), true));
}

TEST(ProgramFileFormat, EmptyProgramIs36Bytes) {
    ProgramImage p;
    p.stackSize = 5000;
    p.globalCount = 0;
    std::string path = scratchPath("empty.gxe");
    writeProgramImage(path.c_str(), p);
    // Two header numbers are followed by the seven zero counts of functions, variables, DLL
    // functions, DLL names, strings, code and chunks: 8 + 28 = 36 bytes.
    EXPECT_EQ(readBytes(path), Bytes().i32(5000).i32(0).zeros(7 * 4).b);
}

TEST(ProgramFileFormat, NameOperandRecordIs29Bytes) {
    ProgramImage p;
    p.stackSize = 5000;
    p.code = {ins("Call", {op(0x200, 0, 0, "f")})};
    std::string path = scratchPath("name-record.gxe");
    writeProgramImage(path.c_str(), p);
    Bytes expected;
    expected.i32(5000).i32(0).zeros(5 * 4);  // header, five empty sections
    expected.i32(1).str("Call").i32(1);       // one instruction with one record
    // The record is its kind, five more numbers that are zero for this operand, and the name with
    // its length: 24 + 4 + 1 = 29 bytes.
    expected.i32(0x200).i32(0).i32(0).i32(0).i32(0).i32(0).str("f");
    expected.i32(0);                          // no chunks
    EXPECT_EQ(readBytes(path), expected.b);
    // What is taken off is the header (8), the five empty counts (20), the instruction count (4),
    // "Call" with its length (8), the operand count (4) and the chunk count (4). That is 48 of 77
    // bytes and leaves 29.
    EXPECT_EQ(expected.b.size() - (8 + 20 + 4 + 8 + 4 + 4), 29u);
}

TEST(ProgramFileFormat, FixedImagesHaveTheirSizesAndZeroedReservedBytes) {
    ProgramImage p = sampleImage();
    // The sections of variable length are emptied and the others cut to their first record, so
    // that the expected bytes can be written out in full.
    p.code.clear();
    p.strings.clear();
    p.dllNames.clear();
    p.chunks.clear();
    p.variables.resize(1);
    p.functions.resize(1);
    std::string path = scratchPath("images.gxe");
    writeProgramImage(path.c_str(), p);
    Bytes e;
    e.i32(5000).i32(8);
    // After the name come 44 bytes: four reserved, then seven numbers that start with entry 0, end
    // 2 and frame size 1 and finish with the local count 1, then twelve reserved.
    e.i32(1).str("Main").zeros(4).i32(0).i32(2).i32(1).i32(0).i32(0).i32(0).i32(1).zeros(12);
    // The flag byte for a local lies 8 bytes into the image, behind the cell count 1 and the
    // offset 7, and three zero bytes pad it to a number's width. The damage test relies on the
    // same position.
    e.i32(1).str("g").i32(1).i32(7).u8(0).zeros(3).zeros(32).i32(0x2000).i32(0).i32(0).i32(0).zeros(28).i32(0).i32(0);
    // The variable's function and its initial text follow the image as strings. Both are empty for
    // "g" but still take four bytes each.
    e.str("").str("");
    e.i32(1).str("doSomething").zeros(4).i32(1).i32(1);
    // The argument list has a fixed width of sixteen bytes: three codes and thirteen zeros. The
    // flags for a pointer and a string result follow, then two bytes of padding.
    e.u8(DllArgInt).u8(DllArgStr).u8(DllArgDouble).zeros(13).u8(0).u8(1).zeros(2);
    // Four zero counts close the file, for the DLL names, strings, code and chunks cleared above.
    e.zeros(4 * 4);
    EXPECT_EQ(readBytes(path), e.b);
}

TEST(ProgramFileFormat, ImagesRoundTripThroughAFile) {
    ProgramImage p = sampleImage();
    std::string path = scratchPath("sample.gxe");
    writeProgramImage(path.c_str(), p);
    ProgramImage q = readProgramImage(path.c_str());
    expectSameImage(p, q);
    // The image comparison has checked the strings already; this states the long one's size on its
    // own, so a cut at 255 or a wrapped length is easy to recognise.
    EXPECT_EQ(q.strings[1].size(), 300u);
}

TEST(ProgramFileFormat, MoreThanSixteenDllArgumentsIsRefusedAtWriting) {
    ErrorCapture errors;
    ProgramImage p = sampleImage();
    // Seventeen is the first count that does not fit the sixteen-byte list of a DLL record.
    p.dllFunctions[0].argumentCodes.assign(17, DllArgInt);
    std::string path = scratchPath("too-many-args.gxe");
    // A file left by an earlier run would make the last check fail, so it is removed first.
    // Removing a path that does not exist is no error.
    std::filesystem::remove(path);
    // guardedEntry ends the failed call and hands control back here, with the message kept by the
    // capture.
    guardedEntry([&] { writeProgramImage(path.c_str(), p); });
    EXPECT_EQ(errors.last(), "error: dll function 'doSomething' has more than 16 arguments");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ProgramFileFormat, OpenFailuresHaveTheirMessages) {
    ErrorCapture errors;
    // The path string is a temporary, but it lives until the whole call is over, so the pointer
    // stays valid while the writer uses it.
    guardedEntry([&] { writeProgramImage(scratchPath("missing-dir/p.gxe").c_str(), ProgramImage()); });
    EXPECT_EQ(errors.last(), "exe file open for write fail!");
    guardedEntry([&] { readProgramImage(scratchPath("missing.gxe").c_str()); });
    EXPECT_EQ(errors.last(), "source file read fail!");
    guardedEntry([&] { writeListingLines(scratchPath("missing-dir/p.gsm").c_str(), {}); });
    EXPECT_EQ(errors.last(), "error: open file fail!");
}

// Every cut of a valid file, and a set of damaged fields, is a bad program
// file with the path in the message and nothing else reported.
TEST(ProgramFileFormat, TruncatedFilesAreBadAtEveryLength) {
    ProgramImage p = sampleImage();
    std::string good = scratchPath("good.gxe");
    writeProgramImage(good.c_str(), p);
    std::vector<uint8_t> bytes = readBytes(good);
    std::string path = scratchPath("cut.gxe");
    // The cuts run from the empty file to one byte short of the whole. The long string in the
    // sample makes many of them fall inside a text, others inside counts and fixed images.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        writeBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
        // A capture made anew for each cut starts counting at zero, which is what lets the check
        // below demand exactly one message.
        ErrorCapture errors;
        guardedEntry([&] { readProgramImage(path.c_str()); });
        // This stops at the first cut that reports nothing or too much, since the message check
        // below needs an entry to look at.
        ASSERT_EQ(errors.count(), 1u) << "cut at " << n;
        EXPECT_EQ(errors.last(), "error: bad program file '" + path + "'") << "cut at " << n;
    }
}

TEST(ProgramFileFormat, DamagedFieldsAreBad) {
    ProgramImage p = sampleImage();
    std::string good = scratchPath("good2.gxe");
    writeProgramImage(good.c_str(), p);
    const std::vector<uint8_t> bytes = readBytes(good);

    // Offsets into the sample file.
    const std::size_t functionsCount = 8;
    const std::size_t firstFunctionName = functionsCount + 4;
    std::size_t variablesCount = firstFunctionName;
    // Each function takes a length, its name and its fixed image. With the 44 bytes spelled out in
    // the test of the fixed images, the two four-letter names put the variable count at 12 + 2 *
    // 52 = 116.
    for (const auto& f : p.functions) variablesCount += 4 + f.name.size() + FunctionImageBytes;
    // From the variable count it is 4 bytes over the count, 4 over the key's length, 1 over "g",
    // and 8 into the image to the flag.
    const std::size_t firstVarIsLocal = variablesCount + 4 + 4 + p.variables[0].key.size() + 8;
    std::size_t dllCount = variablesCount + 4;
    // A variable record has three strings, the key ahead of the image and the function and initial
    // text behind it, each with a four-byte length. Leaving one out would shift the DLL offsets
    // below.
    for (const auto& v : p.variables)
        dllCount += 4 + v.key.size() + VarImageBytes + 4 + v.function.size() + 4 + v.initialText.size();
    // Skips the count, the length of the name and "doSomething" itself. The convention is then 8
    // bytes into the image and the argument codes start at 12.
    const std::size_t dllImage = dllCount + 4 + 4 + p.dllFunctions[0].name.size();

    struct Case {
        const char* what;
        std::size_t at;
        std::vector<uint8_t> with;
    };
    // The bytes are little-endian: FF FF 00 00 is a count of 65535, F0 FF FF FF a length of -16,
    // and 00 00 10 00 a length of 1048576. The last case sets slot 5 while slots 3 and 4 are zero;
    // a zero ends the list, so a code behind it makes the record bad.
    const std::vector<Case> cases = {
        {"negative function count", functionsCount, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"function count beyond the file", functionsCount, {0xFF, 0xFF, 0x00, 0x00}},
        {"negative name length", firstFunctionName, {0xF0, 0xFF, 0xFF, 0xFF}},
        {"name length beyond the file", firstFunctionName, {0x00, 0x00, 0x10, 0x00}},
        {"flag byte other than 0 or 1", firstVarIsLocal, {2}},
        {"variable count beyond the file", variablesCount, {0x00, 0x10, 0x00, 0x00}},
        {"convention other than 0 or 1", dllImage + 8, {7}},
        {"unknown argument code", dllImage + 12, {42}},
        {"argument code after the end of the list", dllImage + 12 + 5, {2}},
    };
    std::string path = scratchPath("damaged.gxe");
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = bytes;
        // The bytes are replaced in place and the file keeps its length, so a refusal comes from
        // the field itself and not from a wrong size.
        std::copy(c.with.begin(), c.with.end(), damaged.begin() + static_cast<long>(c.at));
        writeBytes(path, damaged);
        ErrorCapture errors;
        guardedEntry([&] { readProgramImage(path.c_str()); });
        ASSERT_EQ(errors.count(), 1u) << c.what;
        EXPECT_EQ(errors.last(), "error: bad program file '" + path + "'") << c.what;
    }

    // Bytes after the last section.
    std::vector<uint8_t> longer = bytes;
    // One extra zero is enough: the reader has to end exactly at the end of the file.
    longer.push_back(0);
    writeBytes(path, longer);
    ErrorCapture errors;
    guardedEntry([&] { readProgramImage(path.c_str()); });
    EXPECT_EQ(errors.last(), "error: bad program file '" + path + "'");
}

TEST(Listing, TwoLinesAre16Bytes) {
    std::string path = scratchPath("two.gsm");
    writeListingLines(path.c_str(), {"Func Main", "{"});
    // Each line is its text, a zero byte, a carriage return and a line feed: 9 + 3 for "Func Main"
    // and 1 + 3 for the brace.
    EXPECT_EQ(readBytes(path), Bytes().raw("Func Main").u8(0).u8(13).u8(10).raw("{").u8(0).u8(13).u8(10).b);
    EXPECT_EQ(readBytes(path).size(), 16u);
}

TEST(Listing, EmptyLinesKeepTheirRecordAndNoLinesGiveAnEmptyFile) {
    std::string path = scratchPath("gaps.gsm");
    writeListingLines(path.c_str(), {"", "Exit;"});
    EXPECT_EQ(readBytes(path), Bytes().u8(0).u8(13).u8(10).raw("Exit;").u8(0).u8(13).u8(10).b);
    // The same path is written again, so the empty result also shows that the earlier content is
    // dropped.
    writeListingLines(path.c_str(), {});
    EXPECT_TRUE(readBytes(path).empty());
}

TEST(Listing, LineStoreLinesNeverWrittenAreEmptyRecords) {
    SourceBuffer lines;
    lines.appendToLine(0, "Func Main");
    lines.appendToLine(2, "}");
    std::string path = scratchPath("store.gsm");
    writeListing(path.c_str(), lines);
    EXPECT_EQ(readBytes(path),
              Bytes().raw("Func Main").u8(0).u8(13).u8(10).u8(0).u8(13).u8(10).raw("}").u8(0).u8(13).u8(10).b);
}

TEST(ProgramFileFormat, DllArgumentCodesTellEveryTypeWordApart) {
    const char* words[] = {"void", "int", "ptr", "str", "char", "wchar", "double", "float", "int64"};
    // "int", "ptr" and "str" share type 1, so the type alone cannot give the word back. The
    // argument code has to keep them apart.
    const int types[] = {0, 1, 1, 1, 2, 3, 4, 5, 6};
    std::set<int> codes;
    for (int k = 0; k < 9; ++k) {
        uint8_t code = dllArgumentCodeForName(words[k]);
        // Zero marks the end of an argument list in the file, so a word with code 0 would cut the
        // list short.
        EXPECT_NE(code, 0) << words[k];
        codes.insert(code);
        EXPECT_STREQ(dllTypeNameForArgumentCode(code), words[k]);
        EXPECT_EQ(dllTypeForArgumentCode(code), types[k]) << words[k];
    }
    EXPECT_EQ(codes.size(), 9u);
    // Unknown words count as "void"; unknown codes have no name.
    EXPECT_EQ(dllArgumentCodeForName("long"), dllArgumentCodeForName("void"));
    EXPECT_EQ(dllTypeNameForArgumentCode(0), nullptr);
    EXPECT_EQ(dllTypeNameForArgumentCode(10), nullptr);
}

// An instruction's operand list (a few records in place, more on the heap)
// holds what a vector given the same operations holds, through random runs
// of appends, removals, resizes, reserves, assignments, copies and moves.
TEST(ProgramImageRecords, OperandListsHoldWhatAVectorHolds) {
    // The fixed seed makes the run repeatable, as this generator gives the same numbers on every
    // platform. The round and step in a message are enough to find a failure again.
    std::mt19937 rng(7);
    // For n = 9 the record has kind 0x200, numbers 9 and -9, and 22 times the letter 'j' as its
    // text.
    auto record = [&](int32_t n) {
        // Some records carry a text too long to sit in the string itself.
        return op(0x1 << (n % 12), n, -n, n % 3 == 0 ? std::string(20 + n % 7, static_cast<char>('a' + n % 26)) : "");
    };
    auto same = [](const OperandList& got, const std::vector<OperandImage>& want, int round, int step) {
        ASSERT_EQ(got.size(), want.size()) << round << "/" << step;
        ASSERT_EQ(got.empty(), want.empty()) << round << "/" << step;
        std::size_t k = 0;
        for (const OperandImage& o : got) {
            // The index moves on before the checks, so the number behind "#" in a message counts
            // from one.
            const OperandImage& w = want[k++];
            ASSERT_EQ(o.kind, w.kind) << round << "/" << step << " #" << k;
            ASSERT_EQ(o.intValue, w.intValue) << round << "/" << step << " #" << k;
            ASSERT_EQ(o.offset, w.offset) << round << "/" << step << " #" << k;
            ASSERT_EQ(o.text, w.text) << round << "/" << step << " #" << k;
        }
    };
    // Each round starts with an empty list, so the way from the places inside the object to the
    // heap is taken again and again under different orders of operations.
    for (int round = 0; round < 200; ++round) {
        OperandList list;
        std::vector<OperandImage> model;
        for (int step = 0; step < 40; ++step) {
            const int32_t n = static_cast<int32_t>(rng() % 1000);
            switch (rng() % 9) {
            case 0: {  // a fresh record is in the default state, whatever its place held before
                OperandImage& fresh = list.emplace_back();
                // This is the one place where the string index, the chunk index and the float are
                // compared. The place may have held a record that was removed, and none of its
                // values may remain.
                const OperandImage blank;
                ASSERT_EQ(fresh.kind, blank.kind) << round << "/" << step;
                ASSERT_EQ(fresh.intValue, blank.intValue) << round << "/" << step;
                ASSERT_EQ(fresh.stringIndex, blank.stringIndex) << round << "/" << step;
                ASSERT_EQ(fresh.chunkIndex, blank.chunkIndex) << round << "/" << step;
                ASSERT_EQ(fresh.offset, blank.offset) << round << "/" << step;
                ASSERT_EQ(fresh.floatValue, blank.floatValue) << round << "/" << step;
                ASSERT_EQ(fresh.text, blank.text) << round << "/" << step;
                fresh = record(n);
                model.emplace_back() = record(n);
                break;
            }
            case 1: list.emplace_back() = record(n); model.emplace_back() = record(n); break;
            case 2: list.push_back(record(n)); model.push_back(record(n)); break;
            case 3:  // a record of the list itself appended again
                if (!model.empty()) {
                    const std::size_t i = rng() % model.size();
                    // The argument refers into the list's own storage. If the append has to grow,
                    // the record must be copied before the old storage is given up.
                    list.push_back(list[i]);
                    model.push_back(OperandImage(model[i]));
                }
                break;
            // Removing from an empty vector is undefined, so the step does nothing then.
            case 4: if (!model.empty()) { list.pop_back(); model.pop_back(); } break;
            case 5: {
                // Sizes from 0 to 7 both shrink and grow the list; the given record fills just the
                // places that are added.
                const std::size_t size = rng() % 8;
                list.resize(size, record(n));
                model.resize(size, record(n));
                break;
            }
            // Reserving must not change the content, so the model is left alone and the comparison
            // after the step shows it.
            case 6: list.reserve(rng() % 8); break;
            case 7: {
                // The copy takes the list's place and is then destroyed at the end of the block.
                // Storage still shared between the two would be gone when the list is compared.
                OperandList copy = list;
                list = std::move(copy);
                break;
            }
            case 8:
                if (rng() % 4 == 0) {
                    list = {record(n), record(n + 1)};
                    model = {record(n), record(n + 1)};
                } else if (!model.empty()) {
                    list[rng() % model.size()].intValue = n;
                    // The random index is not kept, so the model takes the numbers over from the
                    // list. The other fields stay as they were and are still compared.
                    for (std::size_t i = 0; i < model.size(); ++i) model[i].intValue = list[i].intValue;
                }
                break;
            }
            same(list, model, round, step);
        }
    }
}
