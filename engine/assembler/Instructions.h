// The 29 mnemonic classes, in registration order. Their execute operations
// live in runtime/Execute*.cpp; CallHost and CallDll call runtime/HostCall.h.
#pragma once

#include "assembler/Instruction.h"

namespace GADRY_SCRIPT {

// Builds one instruction class from its mnemonic text and its masks, one mask per written operand,
// in written order. shape() hands its callers the same object each time: it is made on the first
// call and never deleted, so the reference stays valid even while static objects are being
// destroyed at program exit.
#define GADRY_MNEMONIC(Class, Text, ...)                                              \
    class Class final : public InstructionOf<Class> {                                 \
    public:                                                                           \
        Class() : InstructionOf<Class>(shape()) {}                                    \
        void execute(RuntimeState& state) override;                                   \
        static const InstructionShape& shape() {                                      \
            static const InstructionShape& s = *new InstructionShape(Text, {__VA_ARGS__}); \
            return s;                                                                 \
        }                                                                             \
    };

// The masks drive parseOperandList: their number is the number of operands the source must write,
// and the kind of each operand has to share a bit with its mask. Add has two masks, so "Add x, 5;"
// is read as x and 5, while "Add x;" fails for want of a comma. Masks and records don't pair up
// one to one, though: an array element such as arr[3] fills one mask but appends two records, so
// execute can't take a mask's position for a record number.
GADRY_MNEMONIC(MovInstruction, "Mov", OperandMask::Place, OperandMask::PlaceLiteral)
GADRY_MNEMONIC(AddInstruction, "Add", OperandMask::Place, OperandMask::PlaceNumber)
GADRY_MNEMONIC(SubInstruction, "Sub", OperandMask::Place, OperandMask::PlaceNumber)
GADRY_MNEMONIC(MulInstruction, "Mul", OperandMask::Place, OperandMask::PlaceNumber)
GADRY_MNEMONIC(DivInstruction, "Div", OperandMask::Place, OperandMask::PlaceNumber)
GADRY_MNEMONIC(ModInstruction, "Mod", OperandMask::Place, OperandMask::PlaceNumber)
GADRY_MNEMONIC(ExpInstruction, "Exp", OperandMask::Place, OperandMask::ExpSource)
GADRY_MNEMONIC(NegInstruction, "Neg", OperandMask::Place)
GADRY_MNEMONIC(NotInstruction, "Not", OperandMask::Place)
GADRY_MNEMONIC(IncInstruction, "Inc", OperandMask::Place)
GADRY_MNEMONIC(DecInstruction, "Dec", OperandMask::Place)
GADRY_MNEMONIC(SetCharInstruction, "SetChar", OperandMask::Place, OperandMask::PlaceInt,
               OperandMask::PlaceIntString)
GADRY_MNEMONIC(PushCharInstruction, "PushChar", OperandMask::Place, OperandMask::PlaceInt)
GADRY_MNEMONIC(JmpInstruction, "Jmp", OperandMask::Label)
GADRY_MNEMONIC(JeInstruction, "Je", OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(JneInstruction, "Jne", OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(JgInstruction, "Jg", OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(JlInstruction, "Jl", OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(JgeInstruction, "Jge", OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(JleInstruction, "Jle", OperandMask::Place, OperandMask::PlaceLiteral, OperandMask::Label)
GADRY_MNEMONIC(PushInstruction, "Push", OperandMask::PushSource)
GADRY_MNEMONIC(PopInstruction, "Pop", OperandMask::Place)

// Call: bind() resolves the name to the program's FunctionInfo (null when the
// program has no such function; executing it then is the fatal error
// "runtime error: function '%s' not found").
class CallInstruction final : public InstructionOf<CallInstruction> {
public:
    CallInstruction() : InstructionOf<CallInstruction>(shape()) {}
    static const InstructionShape& shape() {
        // A name that is not yet a known function still parses as a Name here, unless a variable
        // has that name, so a call may stand in the text before the function it calls.
        static const InstructionShape& s = *new InstructionShape("Call", {OperandMask::Name});
        return s;
    }
    void bind(RuntimeState& state) override;
    void execute(RuntimeState& state) override;
    // Null both before bind() and after a lookup that found nothing. This is a plain pointer, so
    // the FunctionInfo has to outlive the instruction.
    FunctionInfo* target = nullptr;
    bool bound = false;
};

// These texts are also compared elsewhere: the operand parser tests for "Call", "CallHost" and
// "CallDll", and the link check tests for "New". A spelling changed here has to change there too.
GADRY_MNEMONIC(CallHostInstruction, "CallHost", OperandMask::Name)
GADRY_MNEMONIC(CallDllInstruction, "CallDll", OperandMask::Name)
GADRY_MNEMONIC(RetInstruction, "Ret", OperandMask::ReturnSource)
GADRY_MNEMONIC(NewInstruction, "New", OperandMask::Int)

class PauseInstruction final : public InstructionOf<PauseInstruction> {
public:
    PauseInstruction() : InstructionOf<PauseInstruction>(shape()) {}
    static const InstructionShape& shape() {
        // With an empty mask list parseOperandList reads a single token, which must be ';', and
        // skips its test that the instruction stands inside a function.
        static const InstructionShape& s = *new InstructionShape("Pause", {});
        return s;
    }
    void execute(RuntimeState& state) override;
};
class ExitInstruction final : public InstructionOf<ExitInstruction> {
public:
    ExitInstruction() : InstructionOf<ExitInstruction>(shape()) {}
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
