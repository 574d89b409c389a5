// Operand resolution shared by the execute operations (internal).
#pragma once

#include <cstdint>

#include "assembler/Instruction.h"
#include "runtime/DataChunk.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

// The stack cell of a scalar at offset (negative: from framePointer).
inline Value& scalarCell(RuntimeState& s, int32_t offset) {
    const RuntimeStack& st = *s.stack;
    const int64_t i = offset < 0 ? int64_t{s.framePointer} + offset : int64_t{offset};
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(st.top)) stackOutOfRange();
    return st.cells[i];
}

// The stack cell of a variable or array element. Frame arrays run towards
// lower indexes, global arrays towards higher ones.
inline Value& varCell(RuntimeState& s, const VarPlace& p) {
    const RuntimeStack& st = *s.stack;
    int64_t i;
    if (!p.indexFromVar) {
        i = p.local ? int64_t{s.framePointer} + p.cell : p.cell;
    } else {
        const int64_t k = scalarCell(s, p.indexOffset).intValue;
        i = p.local ? int64_t{s.framePointer} + p.offset - k : int64_t{p.offset} + k;
    }
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(st.top)) stackOutOfRange();
    return st.cells[i];
}

struct ChunkElementRef {
    DataChunk* chunk;
    int32_t number;   // the chunk number through which it was found
    int32_t element;  // -1: the whole chunk
};

inline ChunkElementRef chunkElement(RuntimeState& s, const OperandAccess& a) {
    int32_t number;
    switch (a.handle) {
    case HandleForm::Number:
        number = a.chunkNumber;
        break;
    case HandleForm::CurDataIndex:
        number = s.curDataIndex;
        break;
    default:
        number = varCell(s, a.var).chunkIndex;
        break;
    }
    DataChunk& c = s.chunks.get(number);
    const int32_t j = a.element == ElementForm::Number ? a.elementIndex : varCell(s, a.elementVar).intValue;
    return {&c, number, j};
}

inline Value& elementCell(const ChunkElementRef& r) { return chunkCell(*r.chunk, r.element == -1 ? 0 : r.element); }

// A cell the operand designates: variable, chunk element or RetVal.
inline Value& placeCell(RuntimeState& s, const OperandAccess& a) {
    switch (a.form) {
    case OperandForm::Variable:
        return varCell(s, a.var);
    case OperandForm::ChunkElement:
        return elementCell(chunkElement(s, a));
    default:
        return s.retVal;
    }
}

// A cell or the literal item.
inline const Value& sourceValue(RuntimeState& s, const OperandAccess& a) {
    switch (a.form) {
    case OperandForm::Variable:
        return varCell(s, a.var);
    case OperandForm::ChunkElement:
        return elementCell(chunkElement(s, a));
    case OperandForm::RetVal:
        return s.retVal;
    default:
        return a.literal;
    }
}

} // namespace GADRY_SCRIPT
