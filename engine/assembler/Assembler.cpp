#include "assembler/Assembler.h"

#include "assembler/AsmLexer.h"
#include "assembler/Instruction.h"
#include "assembler/LabelScan.h"
#include "runtime/DllFunction.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

using namespace AsmTokenCode;

Assembler::Assembler() = default;

Assembler::~Assembler() {
    if (!codeHandedOver)
        for (Instruction* instruction : code) delete instruction;
}

void Assembler::assemble() {
    InstructionRegistry& registry = InstructionRegistry::instance();
    for (;;) {
        int token = nextToken(*this);
        switch (token) {
        case DirectiveWord:
            registry.find(tokenText)->parse(*this);
            break;
        case InstrWord: {
            AsmCommand* prototype = registry.find(tokenText);
            std::unique_ptr<Instruction> instruction(static_cast<Instruction*>(prototype->clone().release()));
            instruction->parse(*this);
            if (!instruction->prepared()) instruction->prepare();
            code.push_back(instruction.get());
            instruction.release();
            ++instructionCount;
            break;
        }
        case RBrace: {
            auto found = functions.find(currentFunction);
            if (found == functions.end()) fatalError("error(Line: %d): '}' outside function", lineIndex + 1);
            inFunction = false;
            found->second->end = instructionCount;
            break;
        }
        case Unknown:
        case EndOfInput:
            return;
        default:
            fatalError("error(Line : %d): unknown identifier '%s'", lineIndex + 1, tokenText.c_str());
        }
    }
}

} // namespace GADRY_SCRIPT
