#include "compiler/CompileContext.h"
#include "compiler/Expressions.h"
#include "compiler/TopLevelCode.h"

#include "assembler/Assembler.h"
#include "assembler/CodeLineIntake.h"
#include "compiler/CodeHandOver.h"
#include "compiler/SourceLoader.h"
#include "platform/BlockMemory.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void SavedLexerState::setLongText(const char* p, size_t n) { longText_.assign(p, n); }

// ---- records ------------------------------------------------------------------

MemberInfo* ClassInfo::findMember(const std::string& name) const {
    // The raw pointer outlives the temporary shared_ptr because the members map keeps its own
    // share; it is good until that entry is replaced.
    return findMemberShared(name).get();
}

std::shared_ptr<MemberInfo> ClassInfo::findMemberShared(const std::string& name) const {
    // The nearest class wins, so a member of a derived class hides one of the same name further
    // up.
    for (const ClassInfo* c = this; c; c = c->parent.get()) {
        auto it = c->members.find(name);
        if (it != c->members.end()) return it->second;
    }
    return nullptr;
}

int32_t ClassInfo::totalSize() const {
    if (isHost) return size;
    // Own size 3 with a script parent of size 2 gives 5.
    return size + (parent ? parent->totalSize() : 0);
}

void ClassInfo::addMember(const std::string& name, std::shared_ptr<MemberInfo> member) {
    // Must run before the move below, which leaves member null. An array of 10 one-slot elements
    // adds 10; the member's offset is not set here.
    if (!member->isFunction) size += member->elementSize * member->count;
    members[name] = std::move(member);
}

// ---- context -------------------------------------------------------------------

CompileContext::CompileContext() {
    // Lines of a script keep their whole text (string scripts, joined lines,
    // lines rewritten by macros); files keep the 20000-line limit themselves.
    source.growable = true;
    for (int i = 0; i < GlobalTempCount; ++i)
        globalTemps[i] = Operand::ofVar("g_Global_Op_Val" + std::to_string(i + 1));
}

CompileContext::~CompileContext() = default;

namespace {

// Names left in the queue by an abandoned compilation would otherwise be declared in the next
// script. Contexts and host classes are kept.
void resetCompilerAfterFailure() {
    ScriptCompiler& sc = ScriptCompiler::instance();
    sc.pendingGlobals.clear();
    sc.includedFiles.clear();
    sc.topFile.clear();
    sc.includedLineTotal = 0;
}

} // namespace

ScriptCompiler& ScriptCompiler::instance() {
    // Runs once, on first use, so the reset is registered a single time. The object is never
    // deleted and stays usable during program exit.
    static ScriptCompiler* compiler = [] {
        addFailureReset(resetCompilerAfterFailure);
        return new ScriptCompiler();
    }();
    return *compiler;
}

// Symbol tables, code lines, newCounter, insertedCount, accessClass, exprIsString and
// elementAccess are not copied; the target keeps its own.
void copyCompileState(const CompileContext& from, CompileContext& to, bool withPosition) {
    to.lastClassName = from.lastClassName;
    to.scopeSuffix = from.scopeSuffix;
    to.currentClass = from.currentClass;
    to.objectKey = from.objectKey;
    to.continueLabel = from.continueLabel;
    to.breakLabel = from.breakLabel;
    to.memberOffset = from.memberOffset;
    to.frontCount = from.frontCount;
    to.insertMode = from.insertMode;
    to.inLoop = from.inLoop;
    to.memberCallDone = from.memberCallDone;
    to.inClassScope = from.inClassScope;
    to.exprIsClass = from.exprIsClass;
    to.wholeObject = from.wholeObject;
    to.needSemicolon = from.needSemicolon;
    to.inFunction = from.inFunction;
    to.accessPublic = from.accessPublic;
    to.accessPrivate = from.accessPrivate;
    to.accessProtected = from.accessProtected;
    to.lvalueMode = from.lvalueMode;
    to.accessMember = from.accessMember;
    to.exprIsCall = from.exprIsCall;
    to.inReturn = from.inReturn;
    to.exprIsHostClass = from.exprIsHostClass;
    to.newDone = from.newDone;
    to.overrideCallMode = from.overrideCallMode;
    to.accessOffset = from.accessOffset;
    if (withPosition) {
        to.nextLine = from.nextLine;
        to.setLexer(from.lexer());
        to.previous = from.previous;
    }
}

void resetFlags(CompileContext& ctx) {
    ctx.inClassScope = false;
    ctx.inFunction = false;
    ctx.accessPublic = false;
    ctx.accessPrivate = false;
    ctx.accessProtected = false;
    ctx.memberCallDone = false;
    ctx.inLoop = false;
    ctx.exprIsClass = false;
    ctx.wholeObject = false;
    ctx.lvalueMode = false;
    ctx.exprIsString = false;
    ctx.elementAccess = false;
    ctx.exprIsCall = false;
    ctx.overrideCallMode = false;
    ctx.inReturn = false;
    ctx.exprIsHostClass = false;
    ctx.newDone = false;
    ctx.needSemicolon = true;
}

void declarePendingGlobals(CompileContext& ctx) {
    ScriptCompiler& sc = ScriptCompiler::instance();
    ctx.insertMode = true;
    ctx.nextLine = 0;
    ctx.frontCount = 0;
    for (const std::string& name : sc.pendingGlobals) {
        VarLine* line = newVarLine(ctx);
        line->setVarName(name);
        line->line = ctx.nextLine++;
    }
    sc.pendingGlobals.clear();
}

namespace {

// Steps shared by both sequences, from the "#define" pass on, up to the
// finished code lines.
void compileLoadedSource(CompileContext& ctx) {
    ScriptCompiler& sc = ScriptCompiler::instance();
    // The blocks of the code lines, the node arena and the assembler's
    // tables and instructions come to about 320 bytes a source line at
    // their peak.
    platform::expectBlockBytes(static_cast<size_t>(ctx.source.lineCount) * 320);
    forgetSwitchLabels();
    runDefinePass(ctx);
    for (int i = 0; i < GlobalTempCount; ++i) sc.pendingGlobals.push_back(ctx.globalTemps[i].text);
    for (const auto& [name, cls] : sc.hostClasses) ctx.classes[name] = cls;
    compileStatements(ctx);
    // The insert sessions of function bodies are over: numbers read and
    // set from here on need none of their shifts.
    ctx.codeLines.settle();
    placeTopLevelCode(ctx);
    declarePendingGlobals(ctx);
}

void writeAssemblyText(const CompileContext& ctx, SourceBuffer& lineStore) {
    // The assembly text may be longer than a script source can be.
    lineStore.growable = true;
    writeCodeLines(ctx, lineStore);
}

// A new context for a file compilation. Only the latest one is kept: a
// host that compiles again and again must not grow by a context (its
// source buffer and code lines) each time.
CompileContext& loadFileContext(const char* path) {
    ScriptCompiler& sc = ScriptCompiler::instance();
    sc.contexts.clear();
    sc.contexts.push_back(std::make_unique<CompileContext>());
    CompileContext& ctx = *sc.contexts.back();
    loadScriptSource(ctx, path ? path : "");
    return ctx;
}

} // namespace

CompileContext& compileFile(SourceBuffer& lineStore, const char* path) {
    CompileContext& ctx = loadFileContext(path);
    compileLoadedSource(ctx);
    writeAssemblyText(ctx, lineStore);
    return ctx;
}

namespace {

// Nothing reads the script's source or the symbol tables once its code
// lines are made: their memory goes before the assembler's tables and
// records are built. With the last symbol record gone the symbol pool gives
// its chunks back, so the intake reuses their pages.
void dropSource(CompileContext& ctx) {
    // The token texts may be views of it.
    ctx.tokenText.keep();
    ctx.previous.keep();
    ctx.source.clear();
    std::vector<char*>().swap(ctx.source.lines);
    ctx.calleeEntry = nullptr;
    ctx.copyToCompile.reset();
    decltype(ctx.functions)().swap(ctx.functions);
    decltype(ctx.variables)().swap(ctx.variables);
    ctx.classes.clear();
    ctx.dllFunctions.clear();
}

} // namespace

void handOverCodeLines(const CompileContext& ctx, Assembler& assembler) {
    if (codeLineIntakeDirect()) {
        if (assembleCodeLines(assembler, ctx.codeLines)) {
            countCodeLineIntake(true);
            return;
        }
        countCodeLineIntake(false);
        assembler.startOver();
    }
    writeAssemblyText(ctx, assembler.lines);
}

CompileContext& compileFileForLink(Assembler& assembler, const char* path) {
    CompileContext& ctx = loadFileContext(path);
    compileLoadedSource(ctx);
    dropSource(ctx);
    handOverCodeLines(ctx, assembler);
    return ctx;
}

void compileLinesForLink(CompileContext& ctx, Assembler& assembler) {
    compileLoadedSource(ctx);
    dropSource(ctx);
    handOverCodeLines(ctx, assembler);
}

void releaseCompileContexts() {
    ScriptCompiler::instance().contexts.clear();
    forgetReturnLine();
    forgetLastCallLine();
}

void compileLines(CompileContext& ctx, SourceBuffer& lineStore) {
    compileLoadedSource(ctx);
    writeAssemblyText(ctx, lineStore);
}

} // namespace GADRY_SCRIPT
