// The compile context (everything one compilation knows), the symbol
// records, the process-wide ScriptCompiler and the compile sequences.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assembler/NameHash.h"
#include "compiler/BlockPool.h"
#include "compiler/CodeLine.h"
#include "compiler/SourceBuffer.h"
#include "platform/BlockMemory.h"

namespace GADRY_SCRIPT {

// The numbers of the lexer state, kept together so that they are copied
// as one block.
struct LexerPosition {
    int32_t column = 0;        // scan position in the current line
    int32_t lineIndex = 0;     // current line of the source
    int32_t lineBase = 0;      // line number = line index + lineBase + 1
    int32_t lineNumber = 0;    // line number of the last token (for messages)
    int32_t skippingSpace = 0; // internal to the lexer
};

// The text of the last token. Reading a token leaves a view of the source
// characters it was read from (they stay as they are until the line is
// rewritten: CompileContext::setSourceLine keeps the texts first); a text
// put together or set by a parser is held here. A copy always holds its
// own text, so that a state kept aside does not depend on the source.
class TokenText {
public:
    TokenText() = default;
    TokenText(const TokenText& other) : own_(other.data_, other.size_) { pointAtOwn(); }
    TokenText(TokenText&& other) : own_(other.owned_ ? std::move(other.own_) : std::string(other.data_, other.size_)) {
        pointAtOwn();
        other.clear();
    }
    TokenText& operator=(const TokenText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    TokenText& operator=(TokenText&& other) {
        if (this == &other) return *this;
        if (other.owned_) {
            own_ = std::move(other.own_);
            pointAtOwn();
        } else {
            assign(other.view());
        }
        other.clear();
        return *this;
    }
    TokenText& operator=(std::string_view text) { return assign(text); }
    TokenText& operator=(const char* text) { return assign(std::string_view(text)); }
    TokenText& operator=(const std::string& text) { return assign(std::string_view(text)); }
    TokenText& operator=(std::string&& text) {
        own_ = std::move(text);
        pointAtOwn();
        return *this;
    }
    TokenText& assign(std::string_view text) {
        own_.assign(text.data(), text.size());
        pointAtOwn();
        return *this;
    }
    TokenText& assign(size_t count, char c) {
        own_.assign(count, c);
        pointAtOwn();
        return *this;
    }
    // The n characters at p, which stay put and unchanged for as long as
    // this text is read.
    void setView(const char* p, size_t n) {
        data_ = p;
        size_ = static_cast<uint32_t>(n);
        owned_ = false;
    }
    // Whether the text is a view of characters held elsewhere.
    bool isView() const { return !owned_; }
    // The text held here from now on (a view is copied).
    void keep() {
        if (!owned_) assign(view());
    }

    std::string_view view() const { return std::string_view(data_, size_); }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(data_, size_); }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char operator[](size_t i) const { return data_[i]; }
    // The text NUL-terminated (a view is copied first).
    const char* c_str() const {
        if (!owned_) const_cast<TokenText*>(this)->keep();
        return own_.c_str();
    }
    friend bool operator==(const TokenText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const TokenText& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const TokenText& a, const TokenText& b) { return a.view() == b.view(); }
    friend std::string operator+(const TokenText& a, std::string_view b) {
        std::string s;
        s.reserve(a.size() + b.size());
        s.append(a.view()).append(b);
        return s;
    }
    friend std::string operator+(std::string_view a, const TokenText& b) {
        std::string s;
        s.reserve(a.size() + b.size());
        s.append(a).append(b.view());
        return s;
    }
    template <class Stream>
    friend auto operator<<(Stream& out, const TokenText& t) -> decltype(out << std::string_view()) {
        return out << t.view();
    }

private:
    void pointAtOwn() {
        data_ = own_.data();
        size_ = static_cast<uint32_t>(own_.size());
        owned_ = true;
    }
    void clear() {
        own_.clear();
        pointAtOwn();
    }
    const char* data_ = "";
    uint32_t size_ = 0;
    bool owned_ = false;
    std::string own_;
};

// The lexer state: copied and restored as one (ctx.previous, snapshots kept
// by parsers, FuncInfo::definition).
struct LexerState : LexerPosition {
    TokenText tokenText;     // text of the last token
};

// The lexer state before the last token (ctx.previous), taken before every
// token: the same fields as LexerState. Taken from the context, a text that
// is a view stays one; a short text of its own is kept inline, so that
// taking the state copies no string. A copy holds its text itself. It
// converts to and from LexerState.
class SavedLexerState : public LexerPosition {
public:
    SavedLexerState() = default;
    SavedLexerState(const LexerState& s) { *this = s; }
    SavedLexerState(const SavedLexerState& s) : LexerPosition(s) { copyText(s); }
    SavedLexerState& operator=(const SavedLexerState& s) {
        if (this != &s) {
            static_cast<LexerPosition&>(*this) = s;
            copyText(s);
        }
        return *this;
    }
    SavedLexerState& operator=(const LexerState& s) {
        static_cast<LexerPosition&>(*this) = s;
        const TokenText& t = s.tokenText;
        const size_t n = t.size();
        textSize_ = static_cast<uint32_t>(n);
        if (t.isView()) {
            view_ = t.data();
        } else {
            view_ = nullptr;
            // A text of its own this short lies in a string's buffer of at
            // least 16 bytes: all 16 are copied at once.
            if (n < ShortBytes)
                std::memcpy(shortText_, t.data(), ShortBytes);
            else
                setLongText(t.data(), n);
        }
        return *this;
    }
    operator LexerState() const {
        LexerState s;
        static_cast<LexerPosition&>(s) = *this;
        s.tokenText.assign(text());
        return s;
    }
    // The text of the token before the last one.
    std::string_view text() const {
        if (view_ != nullptr) return std::string_view(view_, textSize_);
        return textSize_ < ShortBytes ? std::string_view(shortText_, textSize_) : std::string_view(longText_);
    }
    void restoreInto(LexerState& s) const {
        static_cast<LexerPosition&>(s) = *this;
        if (view_ != nullptr)
            s.tokenText.setView(view_, textSize_);
        else
            s.tokenText.assign(text());
    }
    // The text held here from now on (a view is copied).
    void keep() {
        if (view_ != nullptr) keepText(text());
    }

private:
    void copyText(const SavedLexerState& s) {
        if (s.view_ == nullptr && s.textSize_ < ShortBytes) {
            std::memcpy(shortText_, s.shortText_, ShortBytes);
            textSize_ = s.textSize_;
            view_ = nullptr;
        } else {
            keepText(s.text());
        }
    }
    void keepText(std::string_view t) {
        const size_t n = t.size();
        if (n < ShortBytes) {
            // (A view may end where its buffer does: only its bytes.)
            LineNumbering::copyText(shortText_, t.data(), n);
        } else {
            setLongText(t.data(), n);
        }
        textSize_ = static_cast<uint32_t>(n);
        view_ = nullptr;
    }
    // longText_ set to the n characters at p (out of line: taking the
    // state before a token is inlined where tokens are read).
    void setLongText(const char* p, size_t n);
    static constexpr size_t ShortBytes = 16;
    const char* view_ = nullptr; // the text, when it is a view
    uint32_t textSize_ = 0;
    char shortText_[ShortBytes] = {};
    std::string longText_;
};

// Tokens read before, by the position they start at: parsers put tokens
// back and read them again (and go back a few tokens), and a token read
// again is taken from here instead of being scanned and classified anew.
// An entry holds what reading the token from that position leaves behind;
// the whole memo counts only for the source text it was filled from. It
// has a slot for every eight lines of that text, at least 64 and at most
// 1024 (a power of two), so that a short script writes a few pages of it;
// a larger memo is a block (in a large compile, from the block regions).
struct TokenMemo {
    static constexpr int Size = 1024;
    static constexpr int FewestSlots = 64;
    struct Entry {
        uint32_t stamp = 0;     // the memo's stamp when it was stored
        int32_t lineIndex = -1; // start of the token
        int32_t column = 0;
        int32_t endIndex = 0; // position after it (its line gives the line number)
        int32_t endColumn = 0;
        int32_t code = 0;
        // The token's text: the characters it was read from (they stay
        // put while the source's version does), or, for a string literal,
        // text (view null).
        const char* view = nullptr;
        uint32_t viewSize = 0;
        std::string text;
    };
    // The version of the text the entries of the current stamp were read
    // from (it changes with the lines and with their count); another
    // starts a new stamp (entries of older ones count as empty). No entries
    // until the first stamp.
    uint64_t sourceVersion = UINT64_MAX;
    uint32_t stamp = 0;
    uint32_t slotMask = 0;  // entries.size() - 1 once there are entries
    std::vector<Entry, platform::BlockAllocator<Entry>> entries;
};

// The pool the symbol records, their lists and the nodes of the function
// and variable tables come from (a script of many functions makes and
// frees them by the thousand).
struct SymbolBlocks;
template <class T>
using SymbolAllocator = PoolAllocator<T, SymbolBlocks>;
template <class T>
using SymbolVector = std::vector<T, SymbolAllocator<T>>;

// Kind of one argument of the call that compiled a function copy.
struct ArgumentKind {
    bool isObject = false;
    bool isString = false;
    std::string className;
};

// One script function (a template recorded by "func", or a compiled copy).
struct FuncInfo {
    LexerState definition; // right after the name (after the operator for an override)
    std::string ownerClass;
    bool isMethod = false;
    bool returnsValue = false;
    bool returnsClass = false;
    bool returnsString = false;
    std::string returnClassName;
    std::string returnThisName;
    SymbolVector<ArgumentKind> argumentKinds;
    SymbolVector<std::string> params; // "this", "thisOffset" first for a method
};

// One variable.
struct ScriptVarInfo {
    int32_t elementCount = 1;
    std::string className;
    int32_t objectSize = 0;
    int32_t chunkNumber = 0;
    bool isArray = false;
    bool isString = false;
    bool isObject = false;
};

// One member of a script class.
struct MemberInfo {
    std::string ownerClass;
    bool isClassValue = false;
    std::string className;
    bool isFunction = false;
    bool isArray = false;
    bool isString = false;
    bool isProtected = false;
    bool isPrivate = false;
    bool isPublic = false;
    int32_t count = 1;
    int32_t offset = 0;
    int32_t elementSize = 1;
};

// One member function or member value of a host class.
struct HostMember {
    bool returnsObject = false;
    std::string className;       // class under which the member was registered
    std::string returnClassName; // class of the object it yields, or ""
};

// One class: a script class or a host class.
struct ClassInfo {
    std::map<std::string, std::shared_ptr<MemberInfo>> members;
    int32_t size = 0; // slots of its own members, or bytes of a host instance
    std::shared_ptr<ClassInfo> parent;
    std::weak_ptr<ClassInfo> child; // the class most recently derived from it
    bool isHost = false;
    std::map<std::string, std::shared_ptr<HostMember>> hostMemberFuncs;
    std::map<std::string, std::shared_ptr<HostMember>> hostMemberVals;

    // Own members, then the parent's, up the chain; null if none.
    MemberInfo* findMember(const std::string& name) const;
    std::shared_ptr<MemberInfo> findMemberShared(const std::string& name) const;
    // size for a host class; size plus the parent's totalSize otherwise.
    int32_t totalSize() const;
    // Grows size by elementSize * count unless the member is a function,
    // then stores the member under name.
    void addMember(const std::string& name, std::shared_ptr<MemberInfo> member);
};

// One function declared with "__importdllfunction".
struct DllFunctionDecl {
    int32_t paramCount = 0;
    std::string resultType;             // "int", "void", "str", ...
    std::vector<std::string> paramTypes;
};

constexpr int GlobalTempCount = 7;

// Names hash as text views, so that a table also finds a name given as a
// view (no string made for the lookup), with the short-name hash. The call
// operator is deliberately not noexcept: the tables then keep every node's
// hash code, as they do for std::hash<std::string>, and neither a lookup's
// comparisons nor a rehash hash a stored name again.
struct SymbolNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return NameHash()(name); }
};
template <class V>
using SymbolTable = std::unordered_map<std::string, V, SymbolNameHash, std::equal_to<>,
                                       SymbolAllocator<std::pair<const std::string, V>>>;

// New records from that pool.
inline std::shared_ptr<ScriptVarInfo> newScriptVar() {
    return std::allocate_shared<ScriptVarInfo>(SymbolAllocator<ScriptVarInfo>());
}
inline std::shared_ptr<FuncInfo> newFuncInfo() { return std::allocate_shared<FuncInfo>(SymbolAllocator<FuncInfo>()); }
inline std::shared_ptr<FuncInfo> newFuncInfo(const FuncInfo& from) {
    return std::allocate_shared<FuncInfo>(SymbolAllocator<FuncInfo>(), from);
}

class CompileContext : public LexerState {
public:
    CompileContext();
    ~CompileContext();
    CompileContext(const CompileContext&) = delete;
    CompileContext& operator=(const CompileContext&) = delete;

    // The lexer state as one record.
    LexerState& lexer() { return *this; }
    const LexerState& lexer() const { return *this; }
    void setLexer(const LexerState& s) { static_cast<LexerState&>(*this) = s; }
    void setLexer(const SavedLexerState& s) { s.restoreInto(*this); }
    // Replaces the text of source line index. The token texts that are
    // views of the source are kept first (the line may be one of them).
    void setSourceLine(int index, std::string_view text) {
        tokenText.keep();
        previous.keep();
        source.setLine(index, text);
    }

    // Snapshot taken before the last token; restoring it puts the token back.
    SavedLexerState previous;
    // Tokens already read (see nextToken).
    TokenMemo tokenMemo;

    // Symbol tables. Functions and variables are only looked up by name,
    // never walked in order: hash tables.
    SymbolTable<std::shared_ptr<FuncInfo>> functions;
    SymbolTable<std::shared_ptr<ScriptVarInfo>> variables;
    std::map<std::string, std::shared_ptr<ClassInfo>> classes;
    std::map<std::string, std::shared_ptr<DllFunctionDecl>> dllFunctions;

    // Output.
    LineNumbering codeLines;
    std::array<Operand, GlobalTempCount> globalTemps; // g_Global_Op_Val1 .. 7, kind Var

    // Names.
    std::string lastClassName;
    std::string scopeSuffix;
    std::string currentClass;
    std::string objectKey;
    std::string continueLabel;
    std::string breakLabel;
    std::string accessMember;
    std::string accessClass;

    // Counters.
    int32_t memberOffset = 0;
    int32_t newCounter = 0;
    int32_t frontCount = 0;
    int32_t nextLine = 0;
    int32_t insertedCount = 0;
    int32_t accessOffset = 0;

    // Flags.
    bool insertMode = false;
    bool inClassScope = false;
    bool inFunction = false;
    bool needSemicolon = true;
    bool accessPublic = false;
    bool accessPrivate = false;
    bool accessProtected = false;
    bool inLoop = false;
    bool inReturn = false;
    bool exprIsClass = false;
    bool exprIsString = false;
    bool exprIsHostClass = false;
    bool exprIsCall = false;
    bool memberCallDone = false;
    bool wholeObject = false;
    bool elementAccess = false;
    bool lvalueMode = false;
    bool newDone = false;
    bool overrideCallMode = false;
    // Set once an instruction or label line has been made outside every
    // function body (or left over from reading a function's parameters):
    // only then can there be top-level code to move (placeTopLevelCode).
    bool outsideCodeMade = false;

    // The script's lines.
    SourceBuffer source;

    // The record of the function copy a call has just entered in functions
    // and is about to compile: the "func" node takes it instead of looking
    // the copy's name up again. Set only for the length of that compile.
    std::shared_ptr<FuncInfo> copyToCompile;
    // The functions entry of the name an identifier found there and hands
    // to the "FuncCall" node (which looks it up no more); set only for the
    // length of that node.
    const std::shared_ptr<FuncInfo>* calleeEntry = nullptr;

    // The line number printed for a line index.
    int32_t lineNumberOf(int32_t index) const { return index + lineBase + 1; }

    // The variable whose key is name followed by suffix (a name within a
    // function's or a class's scope), or variables.end(). The key is put
    // together in a buffer the context keeps, so that a lookup makes no
    // string; scopedKey() is that key until the next lookup.
    SymbolTable<std::shared_ptr<ScriptVarInfo>>::iterator findScopedVariable(std::string_view name,
                                                                            std::string_view suffix) {
        const size_t size = name.size() + suffix.size();
        if (size > scopedKeyBytes_.size()) scopedKeyBytes_.resize(size < 64 ? 64 : size);
        // Names and suffixes are a few bytes: copied without a call.
        char* key = scopedKeyBytes_.data();
        LineNumbering::copyText(key, name.data(), name.size());
        LineNumbering::copyText(key + name.size(), suffix.data(), suffix.size());
        scopedKeySize_ = size;
        return variables.find(scopedKey());
    }
    std::string_view scopedKey() const { return std::string_view(scopedKeyBytes_.data(), scopedKeySize_); }

private:
    std::vector<char> scopedKeyBytes_;
    size_t scopedKeySize_ = 0;
};

// Sets text to value unless it holds that already (the common case for
// the key of the object a statement works on): no copy then.
inline void assignIfChanged(std::string& text, std::string_view value) {
    if (text.size() != value.size() || (!value.empty() && std::memcmp(text.data(), value.data(), value.size()) != 0))
        text.assign(value.data(), value.size());
}

// The process-wide compiler: contexts of file compilations, the globals
// waiting to be declared, the host class registry and the include
// bookkeeping of the compilation under way.
class ScriptCompiler {
public:
    static ScriptCompiler& instance();

    std::vector<std::unique_ptr<CompileContext>> contexts;
    std::vector<std::string> pendingGlobals;
    std::map<std::string, std::shared_ptr<ClassInfo>> hostClasses;

    // Include bookkeeping (one compilation at a time).
    std::vector<std::string> includedFiles;
    std::string topFile;
    int32_t includedLineTotal = 0;

private:
    ScriptCompiler() = default;
};

// Copies the compile state that a nested compilation changes (see the
// list in CompileContext.cpp); withPosition also copies nextLine, the lexer
// state and previous.
void copyCompileState(const CompileContext& from, CompileContext& to, bool withPosition);
// Clears the expression and scope flags, sets needSemicolon; insertMode stays.
void resetFlags(CompileContext& ctx);

// Compiles a script file into the line store (the assembler's `lines`). The
// context stays in ScriptCompiler::contexts; it is returned.
CompileContext& compileFile(SourceBuffer& lineStore, const char* path);
// Frees the context the latest file compilation kept (its source and code
// lines). Callers that go on to assemble call it once the assembly text is
// written: nothing after that reads the context.
void releaseCompileContexts();
// Compiles the lines already in ctx.source (a string script) into the store.
void compileLines(CompileContext& ctx, SourceBuffer& lineStore);

// Same, for anything with a `lines` line store (the Assembler).
template <class AssemblerT>
CompileContext& compileFile(AssemblerT& assembler, const char* path) {
    return compileFile(assembler.lines, path);
}
template <class AssemblerT>
void compileLines(CompileContext& ctx, AssemblerT& assembler) {
    compileLines(ctx, assembler.lines);
}

// The statement loop over a whole script (from the current position until
// the end of the input or a piece the lexer cannot classify).
void compileStatements(CompileContext& ctx);

// The "#define" pass over the whole source (from the current position).
void runDefinePass(CompileContext& ctx);

// Creates the global variable lines of the names in pendingGlobals ahead of
// all code (insert mode from line 0), then empties pendingGlobals.
void declarePendingGlobals(CompileContext& ctx);

} // namespace GADRY_SCRIPT
