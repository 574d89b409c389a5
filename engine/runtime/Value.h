// The cell of the virtual machine, also used as the operand record of an
// instruction.
//
// A Value is trivially copyable: it owns nothing. A `text` points at a string
// kept alive elsewhere (an instruction's own text pool for Name operands, a
// FunctionInfo's name for the caller in a return-information cell), so chunk
// memory and stack cells can be moved as plain bytes.
#pragma once

#include <cstdint>
#include <type_traits>

namespace GADRY_SCRIPT {

// The bits of a value's kind. A runtime cell holds exactly one of Int,
// Float, String, DataChunk, UserData or Null; operand records combine them
// (DataChunk|Int is a chunk given by number, Array|Var an array base, ...).
//
// Null is no bit at all in memory, so that zeroed memory is a run of Null
// cells (a fresh stack or chunk needs no pass of its own). Outside the engine
// (program files, hosts) Null has the number OutsideNull; see outsideKind.
struct ValueKind {
    static constexpr uint32_t Int = 0x1;
    static constexpr uint32_t Float = 0x2;
    static constexpr uint32_t String = 0x4;
    static constexpr uint32_t DataChunk = 0x8;
    static constexpr uint32_t UserData = 0x10;
    static constexpr uint32_t Var = 0x20;
    static constexpr uint32_t Array = 0x40;
    static constexpr uint32_t Index = 0x80;
    static constexpr uint32_t Label = 0x100;
    static constexpr uint32_t Name = 0x200;
    static constexpr uint32_t RetVal = 0x800;
    static constexpr uint32_t CurDataIndex = 0x1000;
    static constexpr uint32_t Null = 0;
    static constexpr uint32_t OutsideNull = 0x2000;
};

// A kind between its number in memory and its number outside the engine:
// Null and the outside number of Null trade places, every other number is
// the same on both sides. The exchange is its own inverse, so a record read
// from a file and written again keeps its bytes whatever its kind (a kind 0
// in a file, which no writer makes, comes in as 0x2000 and goes out as 0).
constexpr uint32_t outsideKind(uint32_t k) {
    return k == ValueKind::Null ? ValueKind::OutsideNull : k == ValueKind::OutsideNull ? ValueKind::Null : k;
}
constexpr uint32_t insideKind(uint32_t k) { return outsideKind(k); }

// The number of bytes one cell counts for in data-chunk sizes. A chunk whose
// size is a multiple of it holds size / CellBytes cells; any other size is raw
// memory. (The in-memory cell is smaller; CellBytes stays the unit of count.)
constexpr uint32_t CellBytes = 56;

struct Value {
    uint32_t kind = ValueKind::Null;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    int32_t stringIndex = 0;
    const char* text = nullptr;
    int32_t chunkIndex = 0;
    int32_t offset = 0;

    static Value makeInt(int32_t v) {
        Value r;
        r.kind = ValueKind::Int;
        r.intValue = v;
        return r;
    }
    static Value makeFloat(float v) {
        Value r;
        r.kind = ValueKind::Float;
        r.floatValue = v;
        return r;
    }
    static Value makeString(int32_t index) {
        Value r;
        r.kind = ValueKind::String;
        r.stringIndex = index;
        return r;
    }
    // A reference to a whole data chunk.
    static Value makeChunkRef(int32_t chunk) {
        Value r;
        r.kind = ValueKind::DataChunk;
        r.chunkIndex = chunk;
        r.intValue = -1;
        return r;
    }
    static Value makeUserData(int32_t index) {
        Value r;
        r.kind = ValueKind::UserData;
        r.chunkIndex = index;
        r.intValue = index;
        return r;
    }
};

static_assert(std::is_trivially_copyable_v<Value>, "cells are copied as bytes");

// Copies src into dst by src's kind: dst takes src's kind and only the payload
// fields that kind uses; the other fields of dst keep what they held.
inline void copyValue(Value& dst, const Value& src) {
    const uint32_t k = src.kind;
    dst.kind = k;
    // The kinds of runtime cells first, tested in turn (cheaper to predict
    // than a jump table in the run loop).
    if (k == ValueKind::Int) {
        dst.intValue = src.intValue;
        return;
    }
    if (k == ValueKind::Float) {
        dst.floatValue = src.floatValue;
        return;
    }
    if (k == ValueKind::String) {
        dst.stringIndex = src.stringIndex;
        return;
    }
    if (k == ValueKind::DataChunk) {
        dst.chunkIndex = src.chunkIndex;
        return;
    }
    switch (k) {
    case ValueKind::Int:
    case ValueKind::Index:
    case ValueKind::Label:
        dst.intValue = src.intValue;
        return;
    case ValueKind::Float:
        dst.floatValue = src.floatValue;
        return;
    case ValueKind::String:
        dst.stringIndex = src.stringIndex;
        return;
    case ValueKind::DataChunk:
    case ValueKind::UserData:
        dst.chunkIndex = src.chunkIndex;
        return;
    case ValueKind::DataChunk | ValueKind::Int:
        dst.chunkIndex = src.chunkIndex;
        dst.intValue = src.intValue;
        return;
    case ValueKind::Var:
    case ValueKind::Index | ValueKind::Var:
        dst.offset = src.offset;
        return;
    case ValueKind::DataChunk | ValueKind::Var:
        dst.chunkIndex = src.chunkIndex;
        dst.offset = src.offset;
        return;
    case ValueKind::Name:
        dst.text = src.text;
        return;
    default:
        // Null (a return-information cell among them) and every other
        // combination.
        dst.intValue = src.intValue;
        dst.text = src.text;
        dst.offset = src.offset;
        dst.stringIndex = src.stringIndex;
        return;
    }
}

// Makes d a reference to a whole chunk (chunkIndex, intValue -1).
inline void setChunkRef(Value& d, int32_t chunk) {
    d.kind = ValueKind::DataChunk;
    d.chunkIndex = chunk;
    d.intValue = -1;
}

inline bool isChunkRef(const Value& v) { return (v.kind & ValueKind::DataChunk) != 0; }

} // namespace GADRY_SCRIPT
