// The "Assign" node: `target op value;`, `target++;`, `target--;` and a
// member function call on an object (`obj.f(args);`). The current token is
// the target's first name. The value is computed on the runtime stack and
// stored with the operator's instruction; a character of a string is stored
// with SetChar; object targets go through the "ClassVal" node (the address
// of a member, or the call of an override or of a host accessor).
#include <string>

#include "compiler/CompileContext.h"
#include "compiler/Expressions.h"
#include "compiler/ScriptLexer.h"
#include "compiler/SyntaxNode.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace T = ScriptTok;

namespace {

// The mnemonic of an assignment operator, or null for a token that is none.
const char* assignMnemonic(int token) {
    switch (token) {
    case T::Assign: return "Mov";
    case T::Assign_Add: return "Add";
    case T::Assign_Sub: return "Sub";
    case T::Assign_Mul: return "Mul";
    case T::Assign_Div: return "Div";
    case T::Assign_Mod: return "Mod";
    case T::Assign_Exp: return "Exp";
    case T::Inc: return "Inc";
    case T::Dec: return "Dec";
    default: return nullptr;
    }
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

OperandRef chunkVarOperand(std::string_view text) {
    return OperandRef::withText(OperandKind::DataChunk | OperandKind::Var, text);
}

class AssignNode : public SyntaxNode {
public:
    AssignNode() : SyntaxNode("Assign") {}

    void generate(CompileContext& ctx) override {
        // A "var" array declared with "=" and one expression hands over
        // the "]" that closes its size.
        if (textIs(ctx.tokenText, "]")) fatalError("error(Line: %d): array must be initialised with '{'", ctx.lineNumber);

        const std::string n = ctx.tokenText;
        const bool isThis = textIs(n, "this");

        // 1. The target variable: its scoped name first, then the global
        // one. Its key goes to objectKey.
        auto it = isThis ? ctx.findScopedVariable("this", ctx.currentClass)
                         : ctx.findScopedVariable(n, ctx.scopeSuffix);
        if (isThis) ctx.tokenText = "__thisClass";
        std::shared_ptr<ScriptVarInfo> var;
        bool isObjectVar = false;
        bool implicitThis = false;
        if (it != ctx.variables.end()) {
            var = it->second;
            assignIfChanged(ctx.objectKey, ctx.scopedKey());
        } else if (auto g = ctx.variables.find(ctx.tokenText); g != ctx.variables.end()) {
            var = g->second;
            assignIfChanged(ctx.objectKey, ctx.tokenText);
        } else if (!ctx.inClassScope) {
            fatalError("error(Line: %d): unknown identifier '%s'", ctx.lineNumber, n.c_str());
        } else {
            ctx.objectKey.assign("this").append(ctx.currentClass);
            ctx.tokenText = "this";
            auto& slot = ctx.variables[ctx.objectKey];
            if (!slot) slot = newScriptVar();
            var = slot;
            implicitThis = true;
        }
        isObjectVar = implicitThis || var->isObject;

        // 2. An index right after the name.
        bool indexed = false;
        if (charAfterToken(ctx) == '[') {
            indexed = true;
            if (!implicitThis) {
                if (var->isArray || var->isString) {
                    if (nextToken(ctx) != T::LBracket) {
                        if (!var->isString) fatalError("error(Line: %d): expert '['", ctx.lineNumber);
                        putBack(ctx);
                    }
                    runNode(ctx, Nodes::Expression);
                    if (nextToken(ctx) != T::RBracket) {
                        if (!var->isString) fatalError("error(Line: %d): expert ']'", ctx.lineNumber);
                        putBack(ctx);
                    }
                } else {
                    fatalError("error(Line: %d): '%s' is not a array val", ctx.lineNumber, ctx.tokenText.c_str());
                }
            }
        }

        // 3. An object target: its address (or accessor) through "ClassVal".
        bool isClassTarget = false;
        bool isHostTarget = false;
        bool stringElement = false;
        // The operand text of the store: the name, or a text made for an
        // object or an element target (kept in ownTarget).
        std::string_view target = n;
        std::string ownTarget;
        // The object variable's key (objectKey once "ClassVal" has run).
        std::string key;
        // The member an object target names (set with the object's address).
        std::string memberName;
        std::string targetClass;
        if (isObjectVar) {
            key = ctx.objectKey;
            ctx.tokenText = implicitThis ? std::string("this") : (isThis ? std::string("__thisClass") : n);
            ctx.lvalueMode = true;
            // An element of an array of objects: its index is on the stack
            // ("ClassVal" takes it for a member function call).
            ctx.elementAccess = indexed && !implicitThis && var->isArray;
            runNode(ctx, Nodes::ClassVal);
            ctx.lvalueMode = false;
            isClassTarget = ctx.exprIsClass;
            isHostTarget = ctx.exprIsHostClass;
            ownTarget = ctx.objectKey;
            target = ownTarget;
            ctx.objectKey = key;
            memberName = ctx.accessMember;
            targetClass = ctx.lastClassName;
            if (ctx.exprIsString) {
                indexed = stringElement = true;
            } else if (indexed && !implicitThis && !ctx.memberCallDone) {
                // An element of an array of objects: the element's offset
                // (index times object size) is added to the address, which
                // then reaches the store through g_Global_Op_Val5 (the
                // address "ClassVal" copied into g_Global_Op_Val7 lacks it).
                emitInstruction(ctx, "Pop", {tempOperand(ctx, 1)});
                emitInstruction(ctx, "Mul", {tempOperand(ctx, 1), OperandRef::integer(var->objectSize)});
                // A whole element replaces the -1 of a whole object; an object
                // member of an element keeps its offset.
                const bool wholeElement = isClassTarget && (memberName.empty() || memberName == "Null");
                emitInstruction(ctx, wholeElement ? "Mov" : "Add", {tempOperand(ctx, 3), tempOperand(ctx, 1)});
                emitInstruction(ctx, "Mov", {tempOperand(ctx, 5), tempOperand(ctx, 3)});
                replaceAll(ownTarget, "g_Global_Op_Val3", "g_Global_Op_Val5");
                replaceAll(ownTarget, "g_Global_Op_Val7", "g_Global_Op_Val5");
                target = ownTarget;
            }

            // 4. A member function call is the whole statement.
            if (ctx.memberCallDone) {
                dropCallResult(ctx);
                if (nextToken(ctx) != T::Semicolon) fatalError("error(Line: %d): syntax error,missing ';'", ctx.lineNumber);
                ctx.memberCallDone = false;
                dropUnusedReturnValue(ctx);
                return;
            }
        }

        // 5. The operator.
        // (Peeking past it leaves the operator as the current token.)
        const int op = nextToken(ctx);
        const char* mnemonic = assignMnemonic(op);
        if (mnemonic == nullptr) fatalError("error(Line: %d): illegal assignment operator", ctx.lineNumber);
        if (mayStartNew(ctx) && peekToken(ctx) == T::New) {
            isObjectVar = isClassTarget = false;
            target = n;
        } else {
            if (isClassTarget && !isHostTarget) {
                // 6. An override of a script class. A whole array of objects
                // has no single object for the override to work on.
                if (!indexed && !implicitThis && var->isArray && (memberName.empty() || memberName == "Null"))
                    fatalError("error(Line: %d): '%s' is an array of objects, assign its elements", ctx.lineNumber,
                               n.c_str());
                ctx.objectKey = key;
                ctx.accessMember = memberName;
                ctx.lastClassName = targetClass;
                callScriptOverride(ctx, op, targetClass);
                dropCallResult(ctx);
                return;
            }
            if (isObjectVar && (isClassTarget || isHostTarget)) emitInstruction(ctx, "Push", {OperandRef::var(n)});
        }

        // 7. Increment and decrement. On an element of an array and on a
        // host member value they compile like "+= 1" and "-= 1".
        ctx.exprIsString = false;
        const bool incDec = op == T::Inc || op == T::Dec;
        const bool plainTarget = !isObjectVar;
        if (incDec && !(indexed && plainTarget) && !(isObjectVar && isHostTarget)) {
            emitInstruction(ctx, mnemonic, {targetOperand(target, indexed, isObjectVar)});
            finish(ctx);
            return;
        }

        // 8. The value.
        int storeOp = op;
        int savedAddress = 0;
        if (incDec) {
            emitInstruction(ctx, "Push", {OperandRef::integer(1)});
            storeOp = op == T::Inc ? T::Assign_Add : T::Assign_Sub;
            mnemonic = assignMnemonic(storeOp);
            ctx.exprIsClass = false;
        } else {
            // A member target's address waits in a temporary while the value
            // is computed; a function called by the value may use the same
            // temporary, so then the address is kept on the stack.
            if (isObjectVar && !isHostTarget && !isClassTarget && valueMayCall(ctx))
                savedAddress = target.find("g_Global_Op_Val5") != std::string::npos ? 5 : 7;
            if (savedAddress != 0) emitInstruction(ctx, "Push", {tempOperand(ctx, savedAddress)});
            runNode(ctx, Nodes::Expression);
        }
        if (!isClassTarget && isObjectVar && ctx.exprIsClass)
            fatalError("error(Line: %d): class value can't be assigned to member value", ctx.lineNumber);

        if (isObjectVar && isHostTarget) {
            // 9b. A host class target: the set accessor of a member value,
            // or the override of a whole object.
            if (!isClassTarget) {
                emitInstruction(ctx, "Push", {OperandRef::integer(storeOp)});
                emitInstruction(ctx, "CallHost", {OperandRef::name(targetClass + "_set_" + memberName)});
            } else {
                emitInstruction(ctx, "CallHost",
                                {Operand::ofName(targetClass + "_Overide_" + overrideName(storeOp))});
            }
            ctx.exprIsHostClass = false;
            finish(ctx);
            return;
        }

        // 9a. A plain store.
        emitInstruction(ctx, "Pop", {tempOperand(ctx, 2)});
        if (savedAddress != 0) emitInstruction(ctx, "Pop", {tempOperand(ctx, savedAddress)});
        if (!indexed && plainTarget) var->isString = ctx.exprIsString;
        if (indexed && (plainTarget || stringElement)) {
            emitInstruction(ctx, "Pop", {tempOperand(ctx, 1)});
            if (var->isString || stringElement) {
                if (storeOp != T::Assign) fatalError("error(Line: %d): inlegal operator", ctx.lineNumber);
                if (!ctx.exprIsString) fatalError("error(Line: %d): right operator must be string val", ctx.lineNumber);
                const OperandRef place = isObjectVar ? chunkVarOperand(target) : OperandRef::var(target);
                emitInstruction(ctx, "SetChar", {place, tempOperand(ctx, 1), tempOperand(ctx, 2)});
                finish(ctx);
                return;
            }
            ownTarget = std::string(target) + "[g_Global_Op_Val1]";
            target = ownTarget;
        }
        if (ctx.exprIsClass && !isObjectVar) {
            var->isObject = true;
            var->className = ctx.lastClassName;
        }
        emitInstruction(ctx, mnemonic, {targetOperand(target, indexed, isObjectVar), tempOperand(ctx, 2)});
        ctx.exprIsString = false;
        finish(ctx);
    }

private:
    // Whether the token after the operator may be "new": not when the rest
    // of the line, past spaces, starts with a digit, a letter other than
    // 'n', '_' or ';' (no comment, no line end, no "new" there).
    static bool mayStartNew(const CompileContext& ctx) {
        if (ctx.skippingSpace != 0) return true;
        const char* p = ctx.source.line(ctx.lineIndex) + ctx.column;
        while (*p == ' ') ++p;
        const char c = *p;
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z' && c != 'n') ||
                           (c >= 'A' && c <= 'Z' && c != 'N') || c == '_' || c == ';';
        return !plain;
    }

    // Whether the value ahead, up to the end of the statement, may call a
    // script function: a name followed by "(", or a whole object as an
    // operand (an operator override). The lexer position is left as it was.
    static bool valueMayCall(CompileContext& ctx) {
        const LexerState saved = ctx.lexer();
        const LexerState savedPrevious = ctx.previous;
        bool call = false;
        int depth = 0;
        int prev = -1;
        bool prevWasObject = false;
        for (int guard = 0; guard < 100000 && !call; ++guard) {
            const int t = nextToken(ctx);
            if (t == T::EndOfInput || t == T::Unknown) break;
            if (depth == 0 && (t == T::Semicolon || t == T::RParen || t == T::Comma)) break;
            if (prevWasObject && t != T::Dot && t != T::LBracket) call = true;
            prevWasObject = false;
            if (t == T::LParen) {
                if (prev == T::Ident) call = true;
                ++depth;
            } else if (t == T::RParen) {
                --depth;
            } else if (t == T::Ident && prev != T::Dot) {
                const std::string& name = ctx.tokenText;
                auto it = ctx.variables.find(name == "this" ? "this" + ctx.currentClass : name + ctx.scopeSuffix);
                if (it == ctx.variables.end()) it = ctx.variables.find(name);
                prevWasObject = it != ctx.variables.end() && it->second && it->second->isObject;
            }
            prev = t;
        }
        ctx.setLexer(saved);
        ctx.previous = savedPrevious;
        return call;
    }

    // A method called as a statement: its value, pushed after the call, is
    // not used, so it is not pushed (as for any call statement).
    static void dropUnusedReturnValue(CompileContext& ctx) {
        if (ctx.codeLines.empty()) return;
        const auto& newest = ctx.insertMode ? ctx.codeLines.lines().front() : ctx.codeLines.lines().back();
        if (newest->form() != CodeLineForm::Instruction) return;
        const auto* line = static_cast<const InstructionLine*>(newest.get());
        if (line->kindName() != "Push" || line->operandCount() != 1 ||
            line->firstOperandKind() != OperandKind::RetVal)
            return;
        removeNewestLine(ctx);
        --ctx.nextLine;
        if (ctx.insertMode) --ctx.frontCount;
    }

    // The operand of the store into target (a view of it).
    static OperandRef targetOperand(std::string_view target, bool indexed, bool isObjectVar) {
        if (isObjectVar) return OperandRef::withText(OperandKind::DataChunk | OperandKind::Var, target);
        if (indexed) return OperandRef::arrayVar(target);
        return OperandRef::var(target);
    }

    // 10. The closing ";", unless the caller reads it.
    static void finish(CompileContext& ctx) {
        if (ctx.needSemicolon && nextToken(ctx) != T::Semicolon)
            fatalError("error(Line: %d): syntax error,missing ';'", ctx.lineNumber);
    }
};

AssignNode assignNode;

} // namespace

} // namespace GADRY_SCRIPT
