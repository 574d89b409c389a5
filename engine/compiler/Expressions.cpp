// The "Expression" node and the four precedence levels: comparison and
// logic, additive, multiplicative, primary. Every operand is pushed; a
// binary operator pops its operands into g_Global_Op_Val1 (left) and
// g_Global_Op_Val2 (right), applies one instruction and pushes the result.
// Comparisons and logical operators jump and push 0 or 1. An operator whose
// left operand is an object calls the class's operator override instead.
#include "compiler/Expressions.h"

#include <cstdlib>

#include "assembler/AsmNumbers.h"
#include "compiler/ScriptLexer.h"
#include "compiler/NestingGuard.h"
#include "compiler/SyntaxNode.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace T = ScriptTok;

// Compiles expressions by recursive descent: comparisonLevel calls additiveLevel, that calls
// multiplicativeLevel, and that calls primaryExpression, which reads tokens and emits the pushes.
// On the way back up, each level looks for its own operators and combines what lies on the runtime
// stack. The levels tell each other about an operand's type through exprIsClass, exprIsHostClass
// and lastClassName in the context, which the next operand overwrites, so they must be read
// straight after the operand they describe. The override names built here are joined to a class
// name to find the function to call.
const char* overrideName(int token) {
    switch (token) {
    case T::Add: return "Add";
    case T::Sub: return "Sub";
    case T::Mul: return "Mul";
    case T::Div: return "Div";
    case T::Mod: return "Mod";
    case T::Exp: return "Exp";
    case T::Inc: return "Inc";
    case T::Dec: return "Dec";
    case T::Assign_Sub: return "Assign_Sub";
    case T::Assign_Div: return "Assign_Div";
    case T::Equal: return "Equal";
    case T::NotEqual: return "NotEqual";
    case T::Less: return "Less";
    case T::Greater: return "Greater";
    case T::LessEqual: return "LessEqual";
    case T::GreaterEqual: return "GreaterEqual";
    case T::Assign: return "Assign";
    case T::Assign_Add: return "Assign_Add";
    case T::Assign_Mul: return "Assign_Mul";
    default: return "Null";
    }
}

void callScriptOverride(CompileContext& ctx, int token, const std::string& className) {
    const std::string opText = ctx.tokenText;
    std::string name = overrideName(token);
    if (name == "Null") fatalError("error(Line: %d): invalid overide operator '%s'", ctx.lineNumber, opText.c_str());
    ctx.tokenText = "Overide_" + name;
    bool found = ctx.functions.count(className + "_Overide_" + name) != 0;
    if (!found) {
        // An override inherited from a base class: "ClassVal" calls the base's.
        auto cls = ctx.classes.find(className);
        const MemberInfo* m = cls != ctx.classes.end() && cls->second ? cls->second->findMember(ctx.tokenText) : nullptr;
        found = m != nullptr && m->isFunction && ctx.functions.count(m->ownerClass + "_Overide_" + name) != 0;
    }
    if (!found)
        fatalError("error(Line: %d): can't find overide operator '%s' in class '%s", ctx.lineNumber, name.c_str(),
                   className.c_str());
    ctx.overrideCallMode = true;
    runNode(ctx, Nodes::ClassVal);
    ctx.overrideCallMode = false;
}

namespace {

enum class Level { Comparison, Additive, Multiplicative };

// Mod belongs to the additive level, so `7 + 5 % 4` is (7 + 5) % 4 = 0. And and Or share one level
// with the comparisons and are taken left to right: `a == 1 && b == 2` groups as ((a == 1) && b)
// == 2.
bool isLevelOperator(Level level, int token) {
    switch (level) {
    case Level::Comparison:
        return token == T::And || token == T::Or || token == T::Equal || token == T::NotEqual ||
               token == T::Less || token == T::Greater || token == T::LessEqual || token == T::GreaterEqual;
    case Level::Additive: return token == T::Add || token == T::Sub || token == T::Mod;
    case Level::Multiplicative: return token == T::Mul || token == T::Div;
    }
    return false;
}

// A level's answer: the code of the token that ended it, peeked and not
// read, or NotPeeked.
constexpr int NotPeeked = -1;

bool g_peekedTokenPassedOn = true;

int binaryLevel(CompileContext& ctx, Level level);

// Compiles one operand of the next higher level; returns what that level
// peeked last (NotPeeked for a primary expression).
int higherLevel(CompileContext& ctx, Level level) {
    switch (level) {
    case Level::Comparison: return binaryLevel(ctx, Level::Additive);
    case Level::Additive: return binaryLevel(ctx, Level::Multiplicative);
    case Level::Multiplicative: primaryExpression(ctx); break;
    }
    return NotPeeked;
}

// The right operand was pushed last, so it comes off first. For `7 - 2` this puts 2 in temporary 2
// and 7 in temporary 1, the order Sub and the ordered jumps rely on.
void popOperands(CompileContext& ctx) {
    emitInstruction(ctx, "Pop", {tempOperand(ctx, 2)});
    emitInstruction(ctx, "Pop", {tempOperand(ctx, 1)});
}

// "Push a;" ... "Push b;" are on the stack: combine them.
void emitPlainOperator(CompileContext& ctx, int token) {
    const Operand& v1 = tempOperand(ctx, 1);
    const Operand& v2 = tempOperand(ctx, 2);
    const char* arith = nullptr;
    switch (token) {
    case T::Add: arith = "Add"; break;
    case T::Sub: arith = "Sub"; break;
    case T::Mod: arith = "Mod"; break;
    case T::Mul: arith = "Mul"; break;
    case T::Div: arith = "Div"; break;
    default: break;
    }
    if (arith != nullptr) {
        popOperands(ctx);
        emitInstruction(ctx, arith, {v1, v2});
        emitInstruction(ctx, "Push", {v1});
        return;
    }
    std::string trueLabel = newLabelName();
    std::string endLabel = newLabelName();
    popOperands(ctx);
    if (token == T::And || token == T::Or) {
        // Both operands are evaluated; a value <= 0 is false.
        const char* jump = token == T::And ? "Jle" : "Jg";
        emitInstruction(ctx, jump, {v2, OperandRef::integer(0), OperandRef::label(trueLabel)});
        emitInstruction(ctx, jump, {v1, OperandRef::integer(0), OperandRef::label(trueLabel)});
        emitInstruction(ctx, "Push", {OperandRef::integer(token == T::And ? 1 : 0)});
        emitInstruction(ctx, "Jmp", {OperandRef::label(endLabel)});
        emitLabel(ctx, trueLabel);
        emitInstruction(ctx, "Push", {OperandRef::integer(token == T::And ? 0 : 1)});
        emitLabel(ctx, endLabel);
        return;
    }
    const char* jump = "Je";
    switch (token) {
    case T::Equal: jump = "Je"; break;
    case T::NotEqual: jump = "Jne"; break;
    case T::Less: jump = "Jl"; break;
    case T::Greater: jump = "Jg"; break;
    case T::LessEqual: jump = "Jle"; break;
    case T::GreaterEqual: jump = "Jge"; break;
    default: break;
    }
    emitInstruction(ctx, jump, {v1, v2, OperandRef::label(trueLabel)});
    emitInstruction(ctx, "Push", {OperandRef::integer(0)});
    emitInstruction(ctx, "Jmp", {OperandRef::label(endLabel)});
    emitLabel(ctx, trueLabel);
    emitInstruction(ctx, "Push", {OperandRef::integer(1)});
    emitLabel(ctx, endLabel);
}

// A host class override: a host function named class + "_Overide_" + name.
void emitHostOverride(CompileContext& ctx, Level level, int token, const std::string& className) {
    std::string function = className + "_Overide_" + overrideName(token);
    if (level == Level::Additive) emitInstruction(ctx, "Pop", {tempOperand(ctx, 1)});
    higherLevel(ctx, level);
    emitInstruction(ctx, "CallHost", {OperandRef::name(function)});
    if (level == Level::Additive) {
        emitInstruction(ctx, "Pop", {tempOperand(ctx, 1)});
        emitInstruction(ctx, "Push", {tempOperand(ctx, 1)});
    }
}

// A level ends at a peeked token that is none of its operators; the level
// below it would peek the same token at the same position again, which
// leaves the lexer exactly as the first peek did (the position where it
// was, ctx.previous that state), so the code is passed on instead.
// The token that follows a level's operand: the one the level above peeked,
// or the next one.
int tokenAfterOperand(CompileContext& ctx, int peeked) {
    return peeked != NotPeeked && g_peekedTokenPassedOn ? peeked : peekToken(ctx);
}

// The operators of a level from the first one, token (peeked, not read),
// with their right operands.
int levelOperators(CompileContext& ctx, Level level, int token) {
    bool leftIsClass = ctx.exprIsClass;
    bool leftIsHost = ctx.exprIsHostClass;
    // The class of an object on the left (only an object's is asked for).
    std::string leftClass;
    if (leftIsClass) leftClass = ctx.lastClassName;
    for (;;) {
        nextToken(ctx);
        int peeked = NotPeeked;
        if (leftIsClass && !leftIsHost) {
            emitInstruction(ctx, "Pop", {tempOperand(ctx, 1)});
            callScriptOverride(ctx, token, leftClass);
            leftIsClass = ctx.exprIsClass;
            leftClass = ctx.lastClassName;
        } else if (leftIsClass) {
            emitHostOverride(ctx, level, token, leftClass);
        } else {
            peeked = higherLevel(ctx, level);
            emitPlainOperator(ctx, token);
        }
        token = tokenAfterOperand(ctx, peeked);
        if (!isLevelOperator(level, token)) return token;
    }
}

// The rest of a level once its first operand is compiled (after which the
// level above peeked `peeked`, or NotPeeked): mostly no operator of its own.
inline int restOfLevel(CompileContext& ctx, Level level, int peeked) {
    const int token = tokenAfterOperand(ctx, peeked);
    if (!isLevelOperator(level, token)) return token;
    return levelOperators(ctx, level, token);
}

// A level's first operand is the whole of the level above it, down to a
// primary expression: the first operands are compiled from the primary
// expression on, one level after the other, with no call per level.
int binaryLevel(CompileContext& ctx, Level level) {
    primaryExpression(ctx);
    int peeked = restOfLevel(ctx, Level::Multiplicative, NotPeeked);
    if (level == Level::Multiplicative) return peeked;
    peeked = restOfLevel(ctx, Level::Additive, peeked);
    if (level == Level::Additive) return peeked;
    return restOfLevel(ctx, Level::Comparison, peeked);
}

// Makes a whole expression available to other nodes by name; FuncCall runs it for its arguments,
// for example.
class ExpressionNode : public SyntaxNode {
public:
    ExpressionNode() : SyntaxNode("Expression") {}
    void generate(CompileContext& ctx) override { comparisonLevel(ctx); }
} expressionNode;

} // namespace

void comparisonLevel(CompileContext& ctx) { binaryLevel(ctx, Level::Comparison); }
void additiveLevel(CompileContext& ctx) { binaryLevel(ctx, Level::Additive); }
void multiplicativeLevel(CompileContext& ctx) { binaryLevel(ctx, Level::Multiplicative); }

void setPeekedTokenPassedOn(bool on) { g_peekedTokenPassedOn = on; }
bool peekedTokenPassedOn() { return g_peekedTokenPassedOn; }

void primaryExpression(CompileContext& ctx) {
    int token = nextToken(ctx);
    int prefix = -1;
    if (token == T::Add || token == T::Sub || token == T::Not) {
        prefix = token;
        token = nextToken(ctx);
    }
    ctx.exprIsString = false;
    ctx.exprIsCall = false;
    ctx.exprIsClass = false;
    switch (token) {
    case T::IntLit:
        emitInstruction(ctx, "Push", {OperandRef::integer(parseIntText(ctx.tokenText))});
        break;
    case T::FloatLit:
        emitInstruction(ctx, "Push", {Operand::ofFloat(static_cast<float>(std::strtod(ctx.tokenText.c_str(), nullptr)))});
        break;
    case T::StringLit:
        emitInstruction(ctx, "Push", {Operand::ofString(ctx.tokenText)});
        ctx.exprIsString = true;
        break;
    case T::Ident: runNode(ctx, Nodes::Identifier); break;
    case T::LParen: {
        const NestingGuard level(ctx);
        comparisonLevel(ctx);
        if (nextToken(ctx) != T::RParen) fatalError("error(Line: %d): expect ')'", ctx.lineNumber);
        break;
    }
    case T::New: runNode(ctx, Nodes::New); break;
    default: putBack(ctx); break;
    }
    if (prefix == T::Add) fatalError("error(Line: %d): illegal operator", ctx.lineNumber);
    if (prefix != -1) {
        emitInstruction(ctx, "Pop", {tempOperand(ctx, 1)});
        emitInstruction(ctx, prefix == T::Sub ? "Neg" : "Not", {tempOperand(ctx, 1)});
        emitInstruction(ctx, "Push", {tempOperand(ctx, 1)});
    }
}

} // namespace GADRY_SCRIPT
