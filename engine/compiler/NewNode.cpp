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
#include <vector>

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
        // assignment or of a "var" initialiser, right after its "=", or a
        // whole value of another "new" (which then sets nestedValue_).
        const bool asValue = nestedValue_;
        nestedValue_ = false;
        if (ctx.previous.text() != "=" && !asValue)
            fatalError("error(Line: %d): 'new' must be assigned to a variable", ctx.lineNumber);

        int t = nextToken(ctx);
        auto& slot = ctx.variables[ctx.objectKey];
        if (!slot) slot = newScriptVar();
        std::shared_ptr<ScriptVarInfo> var = slot;

        if (var->isObject) {
            if (!ctx.accessMember.empty() && ctx.accessMember != "Null")
                fatalError("error(Line: %d): member val can't be used to allcoa new class", ctx.lineNumber);
            emitInstruction(ctx, "Mov", {OperandRef::var(ctx.objectKey), OperandRef::integer(0)});
        }
        var->isObject = true;
        // The prototype's number is taken now: a value that compiles a
        // function on its first call makes prototypes of its own.
        const int32_t chunk = ctx.newCounter++;
        var->chunkNumber = chunk;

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

        // An array of host objects would give every element's member
        // function the chunk's start, so all of them would reach the first
        // object: a host class makes single objects only.
        if (bracketed && K->isHost)
            fatalError("error(Line: %d): host class '%s' can't be created as an array", ctx.lineNumber, name.c_str());

        InstructionLine* decl = newInstructionLine(ctx);
        decl->setMnemonic(bracketed ? "NewData[" + std::to_string(count) + "]" : std::string("NewData"));
        decl->addOperand(OperandRef::integer(static_cast<int32_t>(elementBytes)));
        decl->addOperand(OperandRef::integer(chunk));
        decl->addOperand(OperandRef::name(K->isHost ? "_" + name : std::string("Null")));
        decl->line = ctx.nextLine++;
        ctx.lastClassName = name;

        if (nextToken(ctx) != T::LParen) fatalError("error(Line: %d): expect '('", ctx.lineNumber);

        // A value that may create objects (a call, an operator override)
        // moves CurDataIndex away from this object: then the object is held
        // in a variable of its own (of the function, or a global for the
        // initialiser of a global), which reaches it, and keeps it counted,
        // while the values are computed.
        const bool held = valuesMayCreateObjects(ctx);
        std::string handle = "CurDataIndex";
        emitInstruction(ctx, "New", {OperandRef::integer(chunk)});
        emitInstruction(ctx, "Push", {currentChunkElement("-1")});
        if (held) {
            handle = "g_New_Object" + std::to_string(chunk);
            if (ctx.inFunction) {
                VarLine* line = newVarLine(ctx);
                line->setVarName(handle);
                line->line = ctx.nextLine++;
            } else {
                ScriptCompiler::instance().pendingGlobals.push_back(handle); // an initialiser of a global
            }
            emitInstruction(ctx, "Mov", {OperandRef::var(handle), currentChunkElement("-1")});
        }

        // Constructor values: into the object's first slots for a script
        // class, onto the stack for the host constructor. A whole array
        // variable gives its elements, a whole object variable of a script
        // class its slots, one after the other.
        const long long slots = static_cast<long long>(K->totalSize()) * count;
        long long slotIndex = 0;
        std::vector<PendingValue> pending; // the values on the stack, in push order
        for (;;) {
            t = nextToken(ctx);
            if (t == T::RParen) break;
            // A whole array or object variable takes as many slots as it
            // has; anything else (an element, a member, a computed value)
            // one, or an object's slot count when it yields an object.
            long long width = 1;
            std::shared_ptr<ScriptVarInfo> arg;
            if (t == T::Ident) arg = findVariable(ctx, ctx.tokenText);
            const std::string argName = ctx.tokenText;
            const size_t pendingBefore = pending.size();
            const bool wholeValue = arg && (arg->isArray || arg->isObject) && nextIsValueEnd(ctx);
            if (wholeValue) {
                if (arg->isArray) width = arg->elementCount;
                if (arg->isObject) {
                    auto c = ctx.classes.find(arg->className);
                    if (c != ctx.classes.end() && c->second) width = c->second->totalSize();
                }
            }
            if (wholeValue && arg->isArray && !arg->isObject) {
                for (long long k = 0; k < width; ++k) {
                    emitInstruction(ctx, "Push", {OperandRef::arrayVar(argName + "[" + std::to_string(k) + "]")});
                    if (!K->isHost) pending.push_back({slotIndex + k, 0});
                }
            } else if (wholeValue && arg->isObject && !arg->isArray && !K->isHost && isScriptClass(ctx, arg->className)) {
                for (long long k = 0; k < width; ++k) {
                    emitInstruction(ctx, "Push", {chunkElementOf(argName, std::to_string(k))});
                    pending.push_back({slotIndex + k, 0});
                }
            } else {
                if (t == T::New) {
                    // An object made right here as a value: it works on a
                    // variable record of its own, and its reference is the
                    // value, as a function's object result is.
                    const std::string savedKey = ctx.objectKey;
                    const std::string valueKey = "g_New_Object" + std::to_string(chunk) + "_value";
                    ctx.objectKey = valueKey;
                    {
                        NestedValue nested(*this);
                        runNode(ctx, Nodes::New);
                    }
                    auto made = ctx.variables.find(valueKey);
                    const bool array = made != ctx.variables.end() && made->second && made->second->isArray;
                    if (made != ctx.variables.end()) ctx.variables.erase(made);
                    ctx.objectKey = savedKey;
                    if (array)
                        fatalError("error(Line: %d): an array of objects can't be a value of 'new'", ctx.lineNumber);
                } else {
                    putBack(ctx);
                    runNode(ctx, Nodes::Expression);
                }
                if (!K->isHost) {
                    // An object made by the value (a function's result) is
                    // embedded: its slots are copied.
                    int32_t copySlots = 0;
                    if (ctx.exprIsClass && !ctx.exprIsHostClass && isScriptClass(ctx, ctx.lastClassName)) {
                        copySlots = ctx.classes[ctx.lastClassName]->totalSize();
                        width = copySlots;
                    }
                    pending.push_back({slotIndex, copySlots});
                }
            }
            if (!K->isHost && pending.size() > pendingBefore) {
                // A value spread over several slots must fit in whole. A
                // whole value with no slots (an empty array or object) gives
                // nothing.
                const bool spread = pending.size() - pendingBefore > 1 || pending.back().copySlots > 0;
                if (slotIndex >= slots || (spread && slotIndex + width > slots))
                    fatalError("error(Line: %d): too many values for the slots of class '%s'", ctx.lineNumber,
                               name.c_str());
                popValues(ctx, handle, pending);
                slotIndex += width;
            }
            t = nextToken(ctx);
            if (t == T::RParen) break;
            if (t != T::Comma) fatalError("error(Line: %d): expect ','", ctx.lineNumber);
        }

        if (K->isHost) {
            // The object just created, also when this "new" runs again and
            // its prototype's chunk is already in use.
            emitInstruction(ctx, "Push", {chunkElementOf(handle, "-1")});
            emitInstruction(ctx, "CallHost", {OperandRef::name(name)});
        }

        ctx.exprIsClass = true;
        ctx.newDone = true;
        ctx.exprIsString = false;
        ctx.lastClassName = name;
    }

private:
    // Set while a "new" compiles as a value of another "new".
    bool nestedValue_ = false;
    struct NestedValue {
        NewNode& node;
        bool saved;
        explicit NestedValue(NewNode& n) : node(n), saved(n.nestedValue_) { node.nestedValue_ = true; }
        ~NestedValue() { node.nestedValue_ = saved; }
    };

    // Pops the values waiting on the stack into their slots, the last
    // pushed first.
    struct PendingValue {
        long long slot;
        int32_t copySlots; // an object whose slots are copied from slot on, or 0
    };

    static void popValues(CompileContext& ctx, const std::string& handle, std::vector<PendingValue>& pending) {
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            if (it->copySlots == 0) {
                emitInstruction(ctx, "Pop", {chunkElementOf(handle, std::to_string(it->slot))});
                continue;
            }
            emitInstruction(ctx, "Pop", {ctx.globalTemps[1]});
            for (int32_t k = 0; k < it->copySlots; ++k)
                emitInstruction(ctx, "Mov", {chunkElementOf(handle, std::to_string(it->slot + k)),
                                             chunkElementOf("g_Global_Op_Val2", std::to_string(k))});
        }
        pending.clear();
    }

    static bool isScriptClass(const CompileContext& ctx, const std::string& name) {
        auto it = ctx.classes.find(name);
        return it != ctx.classes.end() && it->second && !it->second->isHost;
    }

    // Whether the token after the current one ends the value ("," or ")").
    static bool nextIsValueEnd(CompileContext& ctx) {
        const LexerState saved = ctx.lexer();
        const LexerState savedPrevious = ctx.previous;
        const int t = nextToken(ctx);
        ctx.setLexer(saved);
        ctx.previous = savedPrevious;
        return t == T::Comma || t == T::RParen;
    }

    // Whether a constructor value, up to the closing ")", may run code that
    // creates objects: a name followed by "(", a "new", or a whole object
    // followed by an operator (an override). The lexer is left as it was.
    static bool valuesMayCreateObjects(CompileContext& ctx) {
        const LexerState saved = ctx.lexer();
        const LexerState savedPrevious = ctx.previous;
        bool creates = false;
        int depth = 0;
        int prev = -1;
        bool prevWasObject = false;
        for (;;) {
            const int t = nextToken(ctx);
            if (t == T::EndOfInput || t == T::Unknown || t == T::Semicolon) break;
            if (t == T::New || (t == T::LParen && prev == T::Ident) ||
                (prevWasObject && t != T::Dot && t != T::LBracket && t != T::Comma && t != T::RParen)) {
                creates = true;
                break;
            }
            prevWasObject = false;
            if (t == T::LParen || t == T::LBracket) {
                ++depth;
            } else if (t == T::RParen || t == T::RBracket) {
                if (t == T::RParen && depth == 0) break;
                --depth;
            } else if (t == T::Ident) {
                std::shared_ptr<ScriptVarInfo> v = findVariable(ctx, ctx.tokenText);
                prevWasObject = v && v->isObject;
            }
            prev = t;
        }
        ctx.setLexer(saved);
        ctx.previous = savedPrevious;
        return creates;
    }

    static Operand chunkElementOf(const std::string& chunk, const std::string& index) {
        Operand op;
        chunkOperand(op, chunk, index);
        return op;
    }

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
