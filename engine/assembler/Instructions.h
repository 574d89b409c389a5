// The 29 mnemonic classes, in registration order. Their execute operations
// live in runtime/Execute*.cpp; CallHost and CallDll call runtime/HostCall.h.
#pragma once

#include "assembler/Instruction.h"

namespace GADRY_SCRIPT {

// Operands: the number of masks that follow.
#define GADRY_MNEMONIC(Class, Text, Operands, ...)                                    \
    class Class final : public InstructionOf<Class, Operands> {                       \
    public:                                                                           \
        Class() : InstructionOf<Class, Operands>(shape()) {}                          \
        void execute(RuntimeState& state) override;                                   \
        static const InstructionShape& shape() {                                      \
            static const InstructionShape& s = *new InstructionShape(Text, {__VA_ARGS__}); \
            return s;                                                                 \
        }                                                                             \
    };

GADRY_MNEMONIC(MovInstruction, "Mov", 2, OperandMask::Place, OperandMask::PlaceLiteral)
GADRY_MNEMONIC(AddInstruction, "Add", 2, OperandMask::Place, OperandMask::PlaceNumber)
GADRY_MNEMONIC(SubInstruction, "Sub", 2, OperandMask::Place, OperandMask::PlaceNumber)
GADRY_MNEMONIC(MulInstruction, "Mul", 2, OperandMask::Place, OperandMask::PlaceNumber)
GADRY_MNEMONIC(DivInstruction, "Div", 2, OperandMask::Place, OperandMask::PlaceNumber)
GADRY_MNEMONIC(ModInstruction, "Mod", 2, OperandMask::Place, OperandMask::PlaceNumber)
GADRY_MNEMONIC(ExpInstruction, "Exp", 2, OperandMask::Place, OperandMask::ExpSource)
GADRY_MNEMONIC(NegInstruction, "Neg", 1, OperandMask::Place)
GADRY_MNEMONIC(NotInstruction, "Not", 1, OperandMask::Place)
GADRY_MNEMONIC(IncInstruction, "Inc", 1, OperandMask::Place)
GADRY_MNEMONIC(DecInstruction, "Dec", 1, OperandMask::Place)
GADRY_MNEMONIC(SetCharInstruction, "SetChar", 3, OperandMask::Place, OperandMask::PlaceInt,
               OperandMask::PlaceIntString)
GADRY_MNEMONIC(PushCharInstruction, "PushChar", 2, OperandMask::Place, OperandMask::PlaceInt)
GADRY_MNEMONIC(JmpInstruction, "Jmp", 1, OperandMask::Label)
GADRY_MNEMONIC(JeInstruction, "Je", 3, OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(JneInstruction, "Jne", 3, OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(JgInstruction, "Jg", 3, OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(JlInstruction, "Jl", 3, OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(JgeInstruction, "Jge", 3, OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(JleInstruction, "Jle", 3, OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(PushInstruction, "Push", 1, OperandMask::PushSource)
GADRY_MNEMONIC(PopInstruction, "Pop", 1, OperandMask::Place)

// Call: bind() resolves the name to the program's FunctionInfo (null when the
// program has no such function; executing it then is the fatal error
// "runtime error: function '%s' not found").
class CallInstruction final : public InstructionOf<CallInstruction, 1> {
public:
    CallInstruction() : InstructionOf<CallInstruction, 1>(shape()) {}
    static const InstructionShape& shape() {
        static const InstructionShape& s = *new InstructionShape("Call", {OperandMask::Name});
        return s;
    }
    void bind(RuntimeState& state) override;
    void execute(RuntimeState& state) override;
    FunctionInfo* target = nullptr;
    bool bound = false;
};

// CallHost and CallDll: the execute caches the record its name finds
// (runtime/HostCall.h); preparing or clearing the records drops it.
template <class Derived>
class CallByNameInstruction : public InstructionOf<Derived, 1> {
public:
    using InstructionOf<Derived, 1>::InstructionOf;
    void* boundTarget = nullptr;
    uint64_t boundVersion = 0;

protected:
    void forgetBinding() override {
        boundTarget = nullptr;
        boundVersion = 0;
    }
};

class CallHostInstruction final : public CallByNameInstruction<CallHostInstruction> {
public:
    CallHostInstruction() : CallByNameInstruction<CallHostInstruction>(shape()) {}
    static const InstructionShape& shape() {
        static const InstructionShape& s = *new InstructionShape("CallHost", {OperandMask::Name});
        return s;
    }
    void execute(RuntimeState& state) override;
};
class CallDllInstruction final : public CallByNameInstruction<CallDllInstruction> {
public:
    CallDllInstruction() : CallByNameInstruction<CallDllInstruction>(shape()) {}
    static const InstructionShape& shape() {
        static const InstructionShape& s = *new InstructionShape("CallDll", {OperandMask::Name});
        return s;
    }
    void execute(RuntimeState& state) override;
};
GADRY_MNEMONIC(RetInstruction, "Ret", 1, OperandMask::ReturnSource)
GADRY_MNEMONIC(NewInstruction, "New", 1, OperandMask::Int)

class PauseInstruction final : public InstructionOf<PauseInstruction, 0> {
public:
    PauseInstruction() : InstructionOf<PauseInstruction, 0>(shape()) {}
    static const InstructionShape& shape() {
        static const InstructionShape& s = *new InstructionShape("Pause", {});
        return s;
    }
    void execute(RuntimeState& state) override;
};
class ExitInstruction final : public InstructionOf<ExitInstruction, 0> {
public:
    ExitInstruction() : InstructionOf<ExitInstruction, 0>(shape()) {}
    static const InstructionShape& shape() {
        static const InstructionShape& s = *new InstructionShape("Exit", {});
        return s;
    }
    void execute(RuntimeState& state) override;
};

#undef GADRY_MNEMONIC

// Enters a script function as Call does (frame, return information, ip),
// without an instruction. Null f is the fatal error
// "runtime error: function '%s' not found" with name.
void enterFunction(RuntimeState& state, FunctionInfo* f, const char* name);

} // namespace GADRY_SCRIPT
