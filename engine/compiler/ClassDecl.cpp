// Class definitions: "class" NAME [":" "public" BASE] BLOCK ";", the access
// labels and the members. A class exists only in the compiler: a ClassInfo
// with its member layout in value slots (a base's members first, then the
// class's own, each taking elementSize * count slots).
#include <memory>
#include <string>

#include "assembler/WordChecks.h"
#include "compiler/ClassDecl.h"
#include "compiler/CompileContext.h"
#include "compiler/ScriptLexer.h"
#include "compiler/SyntaxNode.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace T = ScriptTok;

namespace {

// A member count or array size: decimal digits with an optional sign, as
// the word check accepts them.
int32_t countValue(const std::string& text) {
    // The sum stays in 64 bits and is clamped on the way, so digits of any length give a value in
    // int32_t range. Text with no digits gives 0, which the callers turn down with their n < 1
    // test.
    long long v = 0;
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Holding v at 2147483648, one past the largest int32_t, keeps the next multiplication by
        // ten from overflowing however many digits follow. For "99999999999" the result is
        // therefore 2147483647.
        if (v > 0x7fffffffLL) v = 0x7fffffffLL + 1;
    }
    // A clamped negative value becomes -2147483648, which still fits; a clamped positive one is
    // brought down to 2147483647.
    return static_cast<int32_t>(negative ? -v : (v > 0x7fffffffLL ? 0x7fffffffLL : v));
}

// Largest number of slots one object may take; a larger layout could not be
// held in a chunk's byte size.
constexpr int32_t MaxObjectSlots = 0x7fffffff / 56;

// Compiles one class definition. The state the body needs (class name, next free slot, class scope
// flag) is left in the context, where declareClassMember picks it up for each member while the
// Block node runs.
class ClassNode : public SyntaxNode {
public:
    ClassNode() : SyntaxNode("class") {}

    void generate(CompileContext& ctx) override {
        if (ctx.inFunction) fatalError("error(Line: %d): class val can't defined in function", ctx.lineNumber);
        if (ctx.inClassScope) fatalError("error(Line: %d): class val can't defined in class", ctx.lineNumber);

        ctx.inClassScope = true;
        if (nextToken(ctx) != T::Ident) fatalError("error(Line: %d): invalid class identifier", ctx.lineNumber);
        // A copy, because the next nextToken call replaces tokenText.
        const std::string name = ctx.tokenText;
        // Host classes live in the same map, so a script class cannot take the name of a
        // registered host class either.
        if (ctx.classes.count(name) != 0)
            fatalError("error(Line: %d): class '%s' already defined", ctx.lineNumber, name.c_str());

        auto cls = std::make_shared<ClassInfo>();
        // The class is entered before its body is read: declareClassMember finds it through
        // currentClass and adds the members to this same object.
        ctx.classes[name] = cls;
        ctx.currentClass = name;
        ctx.memberOffset = 0;

        if (nextToken(ctx) == T::Colon) {
            if (nextToken(ctx) != T::Keyword || ctx.tokenText != "public")
                fatalError("error(Line: %d): expect 'public'", ctx.lineNumber);
            if (nextToken(ctx) != T::Ident) fatalError("error(Line: %d): invalid class identifier", ctx.lineNumber);
            const std::string baseName = ctx.tokenText;
            auto it = ctx.classes.find(baseName);
            if (it == ctx.classes.end() || !it->second)
                fatalError("error(Line: %d): class '%s' had not defined", ctx.lineNumber, baseName.c_str());
            std::shared_ptr<ClassInfo> base = it->second;
            if (base->isHost) fatalError("error(Line: %d): can't inherit form host class", ctx.lineNumber);
            // The class itself was entered above: deriving from it would
            // make a chain without end.
            if (base == cls) fatalError("error(Line: %d): class '%s' had not defined", ctx.lineNumber, baseName.c_str());
            cls->parent = base;
            base->child = cls;
            // The class's own members start behind the base's slots: with a base of 5 slots the
            // first one gets offset 5. Offsets of inherited members thus hold unchanged in the
            // derived object.
            ctx.memberOffset += base->totalSize();
        } else {
            // Without a base, the token just read belongs to the block, which must see it again.
            putBack(ctx);
        }

        runNode(ctx, Nodes::Block);

        // Cleared only after the whole block, since "var", the access labels and the check against
        // nested classes all depend on it.
        ctx.inClassScope = false;
        if (nextToken(ctx) != T::Semicolon) fatalError("error(Line: %d): syntax error,missing ';'", ctx.lineNumber);
    }
};

// "public", "private" and "protected" followed by ":".
class AccessLabelNode : public SyntaxNode {
public:
    AccessLabelNode(const char* label, bool CompileContext::*flag) : SyntaxNode(label), label_(label), flag_(flag) {}

    void generate(CompileContext& ctx) override {
        if (!ctx.inClassScope)
            fatalError("error(Line: %d): '%s' can't used outside class define", ctx.lineNumber, label_);
        // Clearing all three before setting one keeps exactly one access flag on. It applies to
        // every following member until another label changes it.
        ctx.accessPublic = ctx.accessPrivate = ctx.accessProtected = false;
        ctx.*flag_ = true;
        if (nextToken(ctx) != T::Colon) fatalError("error(Line: %d): expect ':'", ctx.lineNumber);
    }

private:
    const char* label_;
    bool CompileContext::*flag_;
};

// "var" inside a class body (the "var" node hands over to it).
class ClassMemberNode : public SyntaxNode {
public:
    ClassMemberNode() : SyntaxNode("ClassMember") {}
    void generate(CompileContext& ctx) override { declareClassMember(ctx); }
};

// These objects carry no state of a compilation, so one of each serves all classes. Nothing here
// calls them by name; they are reached as syntax nodes under the names given to their
// constructors.
ClassNode classNode;
ClassMemberNode classMemberNode;
AccessLabelNode publicNode("public", &CompileContext::accessPublic);
AccessLabelNode privateNode("private", &CompileContext::accessPrivate);
AccessLabelNode protectedNode("protected", &CompileContext::accessProtected);

} // namespace

// Accepts a plain member, NAME[N], NAME = String or NAME = CLASS, the last two with an optional
// [N]. Starting at offset 0, "var a" takes slot 0, "var b[3]" slots 1 to 3, and "var c = P[2]"
// with a P of 4 slots takes 4 to 11, leaving memberOffset at 12.
void declareClassMember(CompileContext& ctx) {
    if (nextToken(ctx) != T::Ident) fatalError("error(Line: %d): inlegal identifier", ctx.lineNumber);
    const std::string name = ctx.tokenText;

    auto clsIt = ctx.classes.find(ctx.currentClass);
    if (clsIt == ctx.classes.end() || !clsIt->second)
        fatalError("error(Line: %d): class '%s' had not defined", ctx.lineNumber, ctx.currentClass.c_str());
    std::shared_ptr<ClassInfo> cls = clsIt->second;
    if (const MemberInfo* found = cls->findMember(name))
        fatalError("error(Line: %d): member value '%s' already be defined in class '%s'", ctx.lineNumber,
                   name.c_str(), found->ownerClass.c_str());

    auto member = std::make_shared<MemberInfo>();
    member->ownerClass = ctx.currentClass;
    member->isPublic = ctx.accessPublic;
    member->isPrivate = ctx.accessPrivate;
    member->isProtected = ctx.accessProtected;
    // The offset counts from the start of the object, base slots included, and is taken before
    // this member's own slots are added below.
    member->offset = ctx.memberOffset;
    int32_t n = 1;

    int t = nextToken(ctx);
    if (t == T::Assign) {
        const int typeToken = nextToken(ctx);
        // The text is compared before the token kind is checked, so "String" is accepted whatever
        // kind the lexer gives it.
        if (ctx.tokenText == "String") {
            member->isString = true;
            member->elementSize = 1;
        } else {
            if (typeToken != T::Ident) fatalError("error(Line: %d): inlegal identifier", ctx.lineNumber);
            const std::string typeName = ctx.tokenText;
            auto typeIt = ctx.classes.find(typeName);
            if (typeIt == ctx.classes.end() || !typeIt->second)
                fatalError("error(Line: %d): class '%s' had not defined", ctx.lineNumber, typeName.c_str());
            const ClassInfo& type = *typeIt->second;
            if (type.isHost)
                fatalError("error(Line: %d): member val can't be defined as host class,you can assign to it instead",
                           ctx.lineNumber);
            // An object cannot hold an object of its own class: its layout
            // would have no end.
            if (typeName == ctx.currentClass)
                fatalError("error(Line: %d): class '%s' can't contain itself", ctx.lineNumber, typeName.c_str());
            member->isClassValue = true;
            member->className = typeName;
            // This size is final: classes cannot nest and the class being defined was refused
            // above, so the body of the member's type has already been read.
            member->elementSize = type.totalSize();
        }
        if (nextToken(ctx) == T::LBracket) {
            if (nextToken(ctx) != T::IntLit) fatalError("error(Line: %d): array index must be int value", ctx.lineNumber);
            n = countValue(ctx.tokenText);
            if (n < 1) fatalError("error(Line: %d): array index must be int value", ctx.lineNumber);
            if (nextToken(ctx) != T::RBracket)
                fatalError("error(Line: %d): array index must be int value", ctx.lineNumber);
            member->isArray = true;
        } else {
            // Usually the ";", which the check at the end reads again.
            putBack(ctx);
        }
    } else if (t == T::LBracket) {
        nextToken(ctx);
        // Here the text decides, not the token kind. A signed number can pass this test, and the n
        // < 1 test then turns away zero and negative counts.
        if (!isIntegerText(ctx.tokenText)) fatalError("error(Line: %d): invalid index val", ctx.lineNumber);
        n = countValue(ctx.tokenText);
        if (n < 1) fatalError("error(Line: %d): invalid index val", ctx.lineNumber);
        if (nextToken(ctx) != T::RBracket) fatalError("error(Line: %d): expert ']'", ctx.lineNumber);
        member->isArray = true;
        member->elementSize = 1;
    } else {
        member->elementSize = 1;
        putBack(ctx);
    }

    member->count = n;
    // Computed in 64 bits because the product can exceed int32_t: 4 slots times 2147483647 is
    // 8589934588. The limit check must come before the cast below, which would otherwise cut the
    // value.
    const long long slots = static_cast<long long>(member->elementSize) * n;
    if (ctx.memberOffset + slots > MaxObjectSlots)
        fatalError("error(Line: %d): class '%s' is too large", ctx.lineNumber, ctx.currentClass.c_str());
    ctx.memberOffset += static_cast<int32_t>(slots);
    // Added last, when offset, element size and count are all set and the layout is known to fit.
    cls->addMember(name, member);

    if (ctx.needSemicolon && nextToken(ctx) != T::Semicolon)
        fatalError("error(Line: %d): syntax error,missing ';'", ctx.lineNumber);
}

} // namespace GADRY_SCRIPT
