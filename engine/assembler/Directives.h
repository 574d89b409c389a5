// The eight directive prototypes. Each parse hands over to the assembler's
// directive handler, parseDirective(assembler, name), defined with the
// assembler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "assembler/Instruction.h"

namespace GADRY_SCRIPT {

// Reads and handles the rest of the directive statement named name ("Func",
// "Var", "Param", "Lab", "NewData", "__importdll", "__importdllfunction",
// "SetStackSize"), its keyword having been read.
void parseDirective(Assembler& assembler, const std::string& name);

// NewData's checks and its declaration: the element count and size give a
// chunk of at most 2^31 - 1 bytes, the number lies in the chunk table; the
// prototype of chunk `index` (replacing one declared before under it).
bool chunkSizeAllowed(int64_t elementCount, int64_t elementBytes);
bool chunkNumberAllowed(int32_t index);
void declareChunk(Assembler& assembler, int64_t elementCount, int64_t elementBytes, int32_t index,
                  std::string_view freeName);

class Directive : public AsmCommand {
public:
    using AsmCommand::AsmCommand;
    void parse(Assembler& assembler) override { parseDirective(assembler, nameRef()); }
    int commandKind() const override { return 1; }
    std::unique_ptr<AsmCommand> clone() const override { return nullptr; }
};

#define GADRY_DIRECTIVE(Class, Text)                 \
    class Class final : public Directive {           \
    public:                                          \
        Class() : Directive(Text) {}                 \
    };

GADRY_DIRECTIVE(FuncDirective, "Func")
GADRY_DIRECTIVE(VarDirective, "Var")
GADRY_DIRECTIVE(ParamDirective, "Param")
GADRY_DIRECTIVE(LabDirective, "Lab")
GADRY_DIRECTIVE(NewDataDirective, "NewData")
GADRY_DIRECTIVE(ImportDllDirective, "__importdll")
GADRY_DIRECTIVE(ImportDllFunctionDirective, "__importdllfunction")
GADRY_DIRECTIVE(SetStackSizeDirective, "SetStackSize")

#undef GADRY_DIRECTIVE

} // namespace GADRY_SCRIPT
