// The "Identifier" node: what a primary expression does with a name. The
// current token is the name. A variable is pushed (an element of an array
// or a character of a string with its index compiled first), a function
// name becomes a call, a member of the class being compiled is read through
// "this", and an object variable is handed to the "ClassVal" node.
#include "compiler/CompileContext.h"
#include "compiler/Expressions.h"
#include "compiler/ScriptLexer.h"
#include "compiler/SyntaxNode.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace T = ScriptTok;

namespace {

class IdentifierNode : public SyntaxNode {
public:
    IdentifierNode() : SyntaxNode("Identifier") {}

    void generate(CompileContext& ctx) override {
        const std::string name = ctx.tokenText;
        const bool isThis = textIs(name, "this");
        // The scoped name first, then the global one.
        auto it = isThis ? ctx.findScopedVariable("this", ctx.currentClass)
                         : ctx.findScopedVariable(name, ctx.scopeSuffix);
        if (isThis) ctx.tokenText = "__thisClass";

        std::shared_ptr<ScriptVarInfo> var;
        // The key of an object variable, for objectKey.
        std::string key;
        if (it != ctx.variables.end()) {
            var = it->second;
            if (var->isObject) key = std::string(ctx.scopedKey());
        } else if (auto g = ctx.variables.find(ctx.tokenText); g != ctx.variables.end()) {
            var = g->second;
            if (var->isObject) key = ctx.tokenText;
        } else if (auto f = ctx.functions.find(ctx.tokenText); f != ctx.functions.end()) {
            // Handed to the call node, which then looks the name up no more.
            struct Handed {
                CompileContext& ctx;
                ~Handed() { ctx.calleeEntry = nullptr; }
            } handed{ctx};
            ctx.calleeEntry = &f->second;
            runNode(ctx, Nodes::FuncCall);
            return;
        } else if (ctx.inClassScope && memberOfCurrentClass(ctx, name)) {
            ctx.objectKey = "this" + ctx.currentClass;
            ctx.tokenText = "this";
            bool lvalue = ctx.lvalueMode;
            ctx.lvalueMode = false;
            runNode(ctx, Nodes::ClassVal);
            ctx.lvalueMode = lvalue;
            return;
        } else {
            const std::string text = ctx.tokenText;
            if (nextToken(ctx) == T::LParen) {
                putBack(ctx);
                ctx.tokenText = text;
                ctx.exprIsCall = true;
                runNode(ctx, Nodes::FuncCall);
                return;
            }
            fatalError("error(Line: %d): unknown identifier '%s'", ctx.lineNumber, text.c_str());
        }

        bool elementRead = false;
        bool charRead = false;
        if (var->isArray || var->isString) {
            int t = nextToken(ctx);
            if (var->isString) ctx.exprIsString = true;
            if (t == T::LBracket) {
                if (var->isString)
                    charRead = true;
                else
                    elementRead = true;
            } else {
                if (!var->isString) fatalError("error(Line: %d): expert '['", ctx.lineNumber);
                putBack(ctx);
            }
            if (elementRead || charRead) {
                comparisonLevel(ctx);
                emitInstruction(ctx, "Pop", {tempOperand(ctx, 1)});
                if (nextToken(ctx) != T::RBracket) {
                    if (!var->isString) fatalError("error(Line: %d): expert ']'", ctx.lineNumber);
                    putBack(ctx);
                }
            }
            if (charRead) {
                emitInstruction(ctx, "PushChar", {OperandRef::var(name), tempOperand(ctx, 1)});
                ctx.exprIsString = true;
                return;
            }
        }

        if (var->isObject) {
            ctx.objectKey = key;
            if (var->isArray) ctx.elementAccess = true;
            bool lvalue = ctx.lvalueMode;
            ctx.lvalueMode = false;
            ctx.tokenText = isThis ? std::string("__thisClass") : name;
            runNode(ctx, Nodes::ClassVal);
            ctx.lvalueMode = lvalue;
            if (var->isArray && !ctx.memberCallDone) {
                // An element of an array of objects: "ClassVal" left the
                // address within the element in g_Global_Op_Val3 and the
                // operand "(x)[g_Global_Op_Val3]" in objectKey; the element's
                // own offset (index times object size) goes into the same
                // temporary so that it reaches the pushed operand. (Val7 is
                // left alone: it may hold the address of the assignment
                // target this value is for.)
                emitInstruction(ctx, "Mul", {tempOperand(ctx, 1), OperandRef::integer(var->objectSize)});
                emitInstruction(ctx, ctx.exprIsClass && ctx.wholeObject ? "Mov" : "Add", {tempOperand(ctx, 3), tempOperand(ctx, 1)});
                Operand element;
                element.kind = OperandKind::DataChunk | OperandKind::Var;
                element.text = ctx.objectKey;
                emitInstruction(ctx, "Push", {element});
            }
            return;
        }

        if (elementRead)
            emitInstruction(ctx, "Push", {OperandRef::arrayVar(name + "[g_Global_Op_Val1]")});
        else
            emitInstruction(ctx, "Push", {OperandRef::var(name)});
    }

private:
    static bool memberOfCurrentClass(const CompileContext& ctx, const std::string& name) {
        auto it = ctx.classes.find(ctx.currentClass);
        return it != ctx.classes.end() && it->second && it->second->findMember(name) != nullptr;
    }
};

IdentifierNode identifierNode;

} // namespace

} // namespace GADRY_SCRIPT
