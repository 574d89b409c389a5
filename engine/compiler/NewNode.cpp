// The "new" node: `new Pt(args)` and `new [n] Pt(args)`. Declares a data
// chunk prototype for the object ("NewData"), creates the chunk ("New"),
// pushes its reference and initialises it: a script class gets the
// constructor arguments in its first slots, a host class's constructor
// function (named like the class) receives the arguments and the object.
// The target variable of the assignment (objectKey) becomes an object
// variable of the class.
#include <cstdlib>
#include <memory>
#include <string>

#include "compiler/CompileContext.h"
#include "compiler/ScriptLexer.h"
#include "compiler/SyntaxNode.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace T = ScriptTok;

namespace {

Operand currentChunkElement(const std::string& index) {
    Operand op;
    chunkOperand(op, "CurDataIndex", index);
    return op;
}

class NewNode : public SyntaxNode {
public:
    NewNode() : SyntaxNode("new") {}

    void generate(CompileContext& ctx) override {
        // The object needs a variable to live in: "new" is the value of an
        // assignment or of a "var" initialiser, right after its "=".
        if (ctx.previous.tokenText != "=")
            fatalError("error(Line: %d): 'new' must be assigned to a variable", ctx.lineNumber);

        int t = nextToken(ctx);
        auto& slot = ctx.variables[ctx.objectKey];
        if (!slot) slot = std::make_shared<ScriptVarInfo>();
        std::shared_ptr<ScriptVarInfo> var = slot;

        if (var->isObject) {
            if (!ctx.accessMember.empty() && ctx.accessMember != "Null")
                fatalError("error(Line: %d): member val can't be used to allcoa new class", ctx.lineNumber);
            emitInstruction(ctx, "Mov", {Operand::ofVar(ctx.objectKey), Operand::ofInt(0)});
        }
        var->isObject = true;
        var->chunkNumber = ctx.newCounter;

        int32_t count = 1;
        bool bracketed = false;
        if (t == T::LBracket) {
            if (nextToken(ctx) != T::IntLit) fatalError("error(Line: %d): array index must be int value", ctx.lineNumber);
            long long n = std::strtoll(ctx.tokenText.c_str(), nullptr, 10);
            if (n < 1 || n > 0x7fffffff) fatalError("error(Line: %d): array index must be int value", ctx.lineNumber);
            count = static_cast<int32_t>(n);
            if (nextToken(ctx) != T::RBracket) fatalError("error(Line: %d): expect ']'", ctx.lineNumber);
            var->elementCount = count;
            var->isArray = true;
            bracketed = true;
            t = nextToken(ctx);
        }

        if (t != T::Ident) fatalError("error(Line: %d): inlegal identifier", ctx.lineNumber);
        const std::string name = ctx.tokenText;
        auto it = ctx.classes.find(name);
        if (it == ctx.classes.end() || !it->second)
            fatalError("error(Line: %d): class '%s' not defined", ctx.lineNumber, name.c_str());
        std::shared_ptr<ClassInfo> K = it->second;
        var->className = name;
        var->objectSize = K->totalSize();

        const long long elementBytes = K->isHost ? static_cast<long long>(K->totalSize())
                                                 : static_cast<long long>(K->totalSize()) * 56;
        // The chunk's size (count times the element size) must fit its
        // 32-bit size field.
        if (elementBytes * count > 0x7fffffffLL)
            fatalError("error(Line: %d): class '%s' is too large", ctx.lineNumber, name.c_str());

        InstructionLine* decl = newInstructionLine(ctx);
        decl->setMnemonic(bracketed ? "NewData[" + std::to_string(count) + "]" : std::string("NewData"));
        decl->addOperand(Operand::ofInt(static_cast<int32_t>(elementBytes)));
        decl->addOperand(Operand::ofInt(ctx.newCounter));
        decl->addOperand(Operand::ofName(K->isHost ? "_" + name : std::string("Null")));
        decl->line = ctx.nextLine++;

        emitInstruction(ctx, "New", {Operand::ofInt(ctx.newCounter)});
        emitInstruction(ctx, "Push", {currentChunkElement("-1")});
        ctx.lastClassName = name;

        if (nextToken(ctx) != T::LParen) fatalError("error(Line: %d): expect '('", ctx.lineNumber);

        // Constructor arguments: into the object's first slots for a script
        // class, onto the stack for the host constructor.
        const long long slots = static_cast<long long>(K->totalSize()) * count;
        long long slotIndex = 0;
        for (;;) {
            t = nextToken(ctx);
            if (t == T::RParen) break;
            long long width = 1;
            if (t == T::Ident) {
                std::shared_ptr<ScriptVarInfo> arg = findVariable(ctx, ctx.tokenText);
                if (arg) {
                    if (arg->isArray) width = arg->elementCount;
                    if (arg->isObject) {
                        auto c = ctx.classes.find(arg->className);
                        if (c != ctx.classes.end() && c->second) width = c->second->totalSize();
                    }
                }
            }
            putBack(ctx);
            runNode(ctx, "Expression");
            if (!K->isHost) {
                if (slotIndex >= slots)
                    fatalError("error(Line: %d): too many values for the slots of class '%s'", ctx.lineNumber,
                               name.c_str());
                emitInstruction(ctx, "Pop", {currentChunkElement(std::to_string(slotIndex))});
                slotIndex += width;
            }
            t = nextToken(ctx);
            if (t == T::RParen) break;
            if (t != T::Comma) fatalError("error(Line: %d): expect ','", ctx.lineNumber);
        }

        if (K->isHost) {
            // The object just created, also when this "new" runs again and
            // its prototype's chunk is already in use.
            emitInstruction(ctx, "Push", {currentChunkElement("-1")});
            emitInstruction(ctx, "CallHost", {Operand::ofName(name)});
        }

        ++ctx.newCounter;
        ctx.exprIsClass = true;
        ctx.newDone = true;
        ctx.exprIsString = false;
        ctx.lastClassName = name;
    }

private:
    // A variable named in the argument list: the local of the function
    // being compiled first, then the global.
    static std::shared_ptr<ScriptVarInfo> findVariable(CompileContext& ctx, const std::string& name) {
        auto it = ctx.variables.find(name + ctx.scopeSuffix);
        if (it == ctx.variables.end()) it = ctx.variables.find(name);
        return it != ctx.variables.end() ? it->second : nullptr;
    }
};

NewNode newNode;

} // namespace

} // namespace GADRY_SCRIPT
