// Helpers shared by the program-file, listing and host-access tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestCommon.h"
#include "assembler/ProgramFile.h"

namespace filetest {

inline const std::filesystem::path& scratchDir() {
    static const testcommon::ScratchDir dir(std::filesystem::path(GADRY_BINARY_DIR) / "tests-scratch", "files");
    return dir.path();
}

inline std::string scratchPath(const std::string& name) { return (scratchDir() / name).string(); }

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) { testcommon::writeFile(path, text); }
inline std::string readText(const std::string& path) { return testcommon::readFile(path); }

// Little-endian builders for expected file bytes.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& i32(int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(u >> (8 * k)));
        return *this;
    }
    Bytes& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& zeros(int n) {
        b.insert(b.end(), static_cast<std::size_t>(n), 0);
        return *this;
    }
    Bytes& str(const std::string& s) {
        i32(static_cast<int32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// Records of program images, as the tests write them.
inline GADRY_SCRIPT::OperandImage op(int32_t kind, int32_t intValue = 0, int32_t offset = 0, const std::string& text = "") {
    GADRY_SCRIPT::OperandImage o;
    o.kind = kind;
    o.intValue = intValue;
    o.offset = offset;
    o.text = text;
    if (kind == 0x4) o.stringIndex = intValue;
    if (kind == 0x10) o.chunkIndex = intValue;
    return o;
}

inline GADRY_SCRIPT::InstructionImage ins(const std::string& mnemonic, std::vector<GADRY_SCRIPT::OperandImage> ops) {
    GADRY_SCRIPT::InstructionImage i;
    i.mnemonic = mnemonic;
    i.operands.assign(ops.begin(), ops.end());
    return i;
}

// A float literal operand.
inline GADRY_SCRIPT::OperandImage floatOp(float value) {
    GADRY_SCRIPT::OperandImage o = op(0x2);
    o.floatValue = value;
    return o;
}

// A global variable, or with a function the local of that function.
inline GADRY_SCRIPT::VariableRecordImage variableRecord(const std::string& key, int32_t offset,
                                                        const std::string& function = "") {
    GADRY_SCRIPT::VariableRecordImage v;
    v.key = key;
    v.offset = offset;
    v.isLocal = !function.empty();
    v.function = function;
    return v;
}

// Compares two sequences element by element: sizes first, then same(x, y,
// k) for each pair (a failed size check returns from here only).
template <class List, class F>
void expectEachPair(const List& a, const List& b, F&& same) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) same(a[k], b[k], k);
}

// Compares two tables of owned records keyed alike: sizes, then for each
// key of `expected` the record of `actual` under it, with same(got, want,
// key).
template <class Map, class F>
void expectSameKeys(const Map& actual, const Map& expected, F&& same) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [key, want] : expected) {
        auto it = actual.find(key);
        ASSERT_NE(it, actual.end()) << key;
        same(*it->second, *want, key);
    }
}

using testcommon::ErrorCapture;

} // namespace filetest
