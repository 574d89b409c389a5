// The "FuncCall" node: a call of a script function, a host function or a DLL
// function. Arguments are pushed first to last, then one Call, CallHost or
// CallDll follows. A script function is compiled on demand, once per list
// of argument kinds, under its name followed by the signature of the kinds
// ("Var", "Str" or a class name, joined by "_"); the copy's lines go ahead of
// everything compiled so far (insert mode).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compiler/CompileContext.h"
#include "compiler/Expressions.h"
#include "compiler/ScriptLexer.h"
#include "compiler/SyntaxNode.h"
#if __has_include("runtime/EngineRegistry.h")
#include "runtime/EngineRegistry.h"
#include "runtime/HostFunction.h"
#define GADRY_HAVE_ENGINE_REGISTRY 1
#endif
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace T = ScriptTok;

namespace {

// What the newest compiled call left on the runtime stack, so that a call
// statement can leave nothing behind.
struct CallResult {
    bool pushedRetVal = false;   // the call's last line is "Push RetVal;"
    bool dllPushedValue = false; // a DLL function whose result is not "void"
    CodeLineMark last; // the call's last line
};
CallResult g_lastCall;

// The DLL result types that give the script a value (every other name,
// "void" included, gives none).
bool dllResultGivesValue(const std::string& type) {
    static const char* const types[] = {"int", "ptr", "str", "char", "wchar", "double", "float", "int64"};
    for (const char* t : types)
        if (type == t) return true;
    return false;
}

// The compile state that compiling a function copy changes and that the
// caller gets back afterwards (lastClassName and objectKey are not kept:
// the caller gets the copy's result class and object key in them).
struct SavedCompileState {
    std::string scopeSuffix, currentClass, continueLabel, breakLabel, accessMember;
    int32_t memberOffset = 0, frontCount = 0, accessOffset = 0, nextLine = 0;
    bool insertMode = false, inLoop = false, memberCallDone = false, inClassScope = false, exprIsClass = false,
         wholeObject = false, needSemicolon = true, inFunction = false, accessPublic = false,
         accessPrivate = false, accessProtected = false, lvalueMode = false, exprIsCall = false,
         inReturn = false, exprIsHostClass = false, newDone = false, overrideCallMode = false;
    LexerState lexer;
    SavedLexerState previous;

    explicit SavedCompileState(const CompileContext& c)
        : scopeSuffix(c.scopeSuffix), currentClass(c.currentClass), continueLabel(c.continueLabel),
          breakLabel(c.breakLabel), accessMember(c.accessMember), memberOffset(c.memberOffset), frontCount(c.frontCount),
          accessOffset(c.accessOffset), nextLine(c.nextLine), insertMode(c.insertMode), inLoop(c.inLoop),
          memberCallDone(c.memberCallDone), inClassScope(c.inClassScope), exprIsClass(c.exprIsClass),
          wholeObject(c.wholeObject), needSemicolon(c.needSemicolon), inFunction(c.inFunction),
          accessPublic(c.accessPublic), accessPrivate(c.accessPrivate), accessProtected(c.accessProtected),
          lvalueMode(c.lvalueMode), exprIsCall(c.exprIsCall), inReturn(c.inReturn),
          exprIsHostClass(c.exprIsHostClass), newDone(c.newDone), overrideCallMode(c.overrideCallMode),
          lexer(c.lexer()), previous(c.previous) {}

    void restore(CompileContext& c) const {
        c.scopeSuffix = scopeSuffix;
        c.currentClass = currentClass;
        c.continueLabel = continueLabel;
        c.breakLabel = breakLabel;
        c.accessMember = accessMember;
        c.memberOffset = memberOffset;
        c.frontCount = frontCount;
        c.accessOffset = accessOffset;
        c.nextLine = nextLine;
        c.insertMode = insertMode;
        c.inLoop = inLoop;
        c.memberCallDone = memberCallDone;
        c.inClassScope = inClassScope;
        c.exprIsClass = exprIsClass;
        c.wholeObject = wholeObject;
        c.needSemicolon = needSemicolon;
        c.inFunction = inFunction;
        c.accessPublic = accessPublic;
        c.accessPrivate = accessPrivate;
        c.accessProtected = accessProtected;
        c.lvalueMode = lvalueMode;
        c.exprIsCall = exprIsCall;
        c.inReturn = inReturn;
        c.exprIsHostClass = exprIsHostClass;
        c.newDone = newDone;
        c.overrideCallMode = overrideCallMode;
        c.setLexer(lexer);
        c.previous = previous;
    }
};

// Compiles the copy `callName` of the template `templ` for the argument
// kinds of this call, entered in entry (its new, empty functions entry).
std::shared_ptr<FuncInfo> compileCopy(CompileContext& ctx, const FuncInfo& templ, const std::string& callName,
                                      SymbolVector<ArgumentKind> kinds,
                                      const std::vector<std::pair<std::string, std::string>>& objectParams,
                                      std::shared_ptr<FuncInfo>& entry) {
    auto copy = newFuncInfo(templ);
    copy->argumentKinds = std::move(kinds);
    entry = copy;

    const bool insertBefore = ctx.insertMode;
    ctx.insertMode = true;
    const SavedCompileState saved(ctx);
    resetFlags(ctx);
    // The copy's body is no loop body of the caller.
    ctx.continueLabel.clear();
    ctx.breakLabel.clear();

    ctx.setLexer(templ.definition);
    ctx.tokenText = callName;
    ctx.frontCount = 0;
    ctx.nextLine = 0;
    ctx.insertedCount = 0;
    ctx.scopeSuffix = callName;
    ctx.currentClass = templ.ownerClass;
    for (const auto& [objectKey, param] : objectParams) {
        (void)objectKey;
        ctx.variables[param + callName] = newScriptVar();
    }

    {
        // Taken by the "func" node; dropped here too if the compile stops
        // before it gets there.
        struct Handed {
            CompileContext& ctx;
            ~Handed() { ctx.copyToCompile.reset(); }
        } handed{ctx};
        ctx.copyToCompile = copy;
        runNode(ctx, Nodes::Func);
    }

    const int32_t lines = ctx.nextLine;
    const int32_t front = ctx.frontCount;
    saved.restore(ctx);
    ctx.nextLine = saved.nextLine + lines;
    ctx.frontCount = front + saved.frontCount;
    ctx.insertMode = insertBefore;

    ctx.exprIsClass = copy->returnsClass;
    ctx.lastClassName = copy->returnClassName;
    ctx.objectKey = copy->returnThisName;
    return copy;
}

bool hostFunctionReturnsObject(const std::string& name, std::string& className) {
#if !defined(GADRY_HAVE_ENGINE_REGISTRY)
    (void)name;
    (void)className;
    return false;
#else
    const auto& table = EngineRegistry::instance().globalHostFunctions;
    auto it = table.find(name);
    if (it == table.end() || !it->second || !it->second->returnsObject) return false;
    className = it->second->returnClass;
    return true;
#endif
}

class FuncCallNode : public SyntaxNode {
public:
    FuncCallNode() : SyntaxNode("FuncCall") {}

    void generate(CompileContext& ctx) override {
        const std::string name = ctx.tokenText;
        std::shared_ptr<FuncInfo> templ;
        std::shared_ptr<DllFunctionDecl> dll;
        const std::shared_ptr<FuncInfo>* entry = ctx.calleeEntry;
        ctx.calleeEntry = nullptr;
        if (entry == nullptr) {
            if (auto it = ctx.functions.find(name); it != ctx.functions.end()) entry = &it->second;
        }
        if (entry != nullptr) {
            templ = *entry;
        } else if (auto d = ctx.dllFunctions.find(name); d != ctx.dllFunctions.end()) {
            dll = d->second;
        }
        const bool script = templ != nullptr;
        const size_t paramBase = script && templ->isMethod ? 2 : 0;

        if (!ctx.overrideCallMode && nextToken(ctx) != T::LParen)
            fatalError("error(Line: %d): expect '('", ctx.lineNumber);

        std::string signature;
        SymbolVector<ArgumentKind> kinds;
        std::vector<std::pair<std::string, std::string>> objectParams;
        for (size_t i = 0;; ++i) {
            const bool overrideMode = ctx.overrideCallMode;
            ctx.overrideCallMode = false;
            runNode(ctx, Nodes::Expression);
            ctx.overrideCallMode = overrideMode;

            ArgumentKind kind;
            if (!ctx.exprIsClass || !script) {
                kind.isString = ctx.exprIsString;
                signature += ctx.exprIsString ? "Str" : "Var";
                ctx.exprIsString = false;
            } else {
                kind.isObject = true;
                kind.className = ctx.lastClassName;
                signature += ctx.lastClassName;
                ctx.exprIsClass = false;
                if (paramBase + i < templ->params.size())
                    objectParams.emplace_back(ctx.objectKey, templ->params[paramBase + i]);
            }
            kinds.push_back(std::move(kind));

            int t = nextToken(ctx);
            if (ctx.overrideCallMode) {
                putBack(ctx);
                break;
            }
            if (t == T::RParen) break;
            if (t != T::Comma) fatalError("error(Line: %d): expect ','", ctx.lineNumber);
            signature += "_";
        }

        g_lastCall = CallResult{};
        if (script) {
            const std::string callName = name + signature;
            ctx.memberCallDone = templ->isMethod;
            // The copy's entry: found, or made empty for the copy compiled now.
            auto [it, isNew] = ctx.functions.try_emplace(callName);
            std::shared_ptr<FuncInfo> copy =
                isNew ? compileCopy(ctx, *templ, callName, std::move(kinds), objectParams, it->second) : it->second;
            emitInstruction(ctx, "Call", {OperandRef::name(callName)});
            ctx.exprIsString = copy->returnsString;
            ctx.exprIsClass = copy->returnsClass;
            ctx.lastClassName = copy->returnClassName;
            // Every script function leaves a value in RetVal (Int 0 when it
            // returns nothing), so the value of a call is always pushed; a
            // call statement takes the push back.
            {
                emitInstruction(ctx, "Push", {Operand::ofRetVal()});
                g_lastCall.pushedRetVal = true;
            }
        } else {
            emitInstruction(ctx, dll ? "CallDll" : "CallHost", {OperandRef::name(name)});
            ctx.exprIsCall = true;
            ctx.exprIsClass = false;
            std::string resultClass;
            if (!dll && !ctx.lvalueMode && hostFunctionReturnsObject(name, resultClass)) {
                ctx.exprIsClass = true;
                ctx.lastClassName = resultClass;
            }
            g_lastCall.dllPushedValue = dll && dllResultGivesValue(dll->resultType);
        }
        g_lastCall.last = newestLine(ctx);
    }
};

FuncCallNode funcCallNode;

// A call statement: the call's lines and nothing left behind when the
// compiler knows the callee's result (a script function's value is not
// pushed; a DLL function's value is popped). A host function pushes its
// result itself, which cannot be known here; it stays until the function
// returns.
class CallStatementNode : public SyntaxNode {
public:
    CallStatementNode() : SyntaxNode("CallStatement") {}

    void generate(CompileContext& ctx) override {
        g_lastCall = CallResult{};
        runNode(ctx, Nodes::Expression);
        dropCallResult(ctx);
    }
};

CallStatementNode callStatementNode;

} // namespace

void dropCallResult(CompileContext& ctx) {
    // Only when the call was the last thing compiled (the statement is the
    // call alone, not an expression around it).
    if (!g_lastCall.last.matches(newestLine(ctx))) return;
    if (g_lastCall.pushedRetVal) {
        removeNewestLine(ctx);
        --ctx.nextLine;
        if (ctx.insertMode) --ctx.frontCount;
    } else if (g_lastCall.dllPushedValue) {
        emitInstruction(ctx, "Pop", {tempOperand(ctx, 2)});
    }
    g_lastCall = CallResult{};
}

void forgetLastCallLine() { g_lastCall.last = CodeLineMark{}; }

} // namespace GADRY_SCRIPT
