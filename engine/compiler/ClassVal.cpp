// The "ClassVal" node: every access to an object. A member of a script
// object is a slot of the object's data chunk, addressed at run time by a
// slot offset computed into g_Global_Op_Val3; members of host objects are
// reached through the host's accessor and member functions; member function
// calls and operator override calls push the object and the object's start
// within its chunk ("this" and "thisOffset" of the method) and hand over to
// "FuncCall".
//
// On entry objectKey names the object's variable and the current token's
// text is the object's name ("this" for an implicit member of "this",
// "__thisClass" for an explicit "this", the override's member name in
// override mode).
#include <cstring>
#include <memory>
#include <string>

#include "compiler/CompileContext.h"
#include "compiler/Expressions.h"
#include "compiler/HostClasses.h"
#include "compiler/ScriptLexer.h"
#include "compiler/SyntaxNode.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace T = ScriptTok;

namespace {

const Operand& temp(const CompileContext& ctx, int n) { return ctx.globalTemps[n - 1]; }

Operand chunkElement(const std::string& chunk, const std::string& index) {
    Operand op;
    chunkOperand(op, chunk, index);
    return op;
}

bool isNullName(const std::string& s) { return s.empty() || s == "Null"; }

std::string removeAll(std::string text, const std::string& part) {
    if (part.empty()) return text;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
    return text;
}

ClassInfo* classNamed(CompileContext& ctx, const std::string& name) {
    auto it = ctx.classes.find(name);
    return it != ctx.classes.end() ? it->second.get() : nullptr;
}

// Everything one access gathers while it walks the object.
struct Access {
    std::string objName;
    std::string cls;
    int32_t offset = 0;
    bool thisBased = false;
    bool memberSeen = false;
    bool resultIsObject = true;
    bool indexed = false;        // a member index is to be added (in Val2, or Val4)
    bool firstIndexInVal4 = false; // the string array index was kept in Val4
    bool stringElement = false;  // a string array's element has been picked
    bool objectIndexed = false;  // an element of an object array member: offset gathered in Val6
    bool indexAfterObject = false; // a plain index follows such an element: Val6 is added too
    bool objectMemberEnd = false;  // the last member is an object not followed by "."
    bool element = false;          // an element of an array of objects: its index is in Val1
    bool indexOnStack = false;     // ... or still on the stack (an assignment statement)
    int32_t elementSize = 0;       // slots of one element
    bool elementOverride = false;  // an override on such an element: its start is in Val3
    std::shared_ptr<MemberInfo> member;
};

class ClassValNode : public SyntaxNode {
public:
    ClassValNode() : SyntaxNode("ClassVal") {}

    void generate(CompileContext& ctx) override {
        const bool overrideMode = ctx.overrideCallMode;
        // An element of an array of objects is being read: the caller adds
        // the element's offset to the address left in Val3. The flag
        // concerns this access only.
        const bool elementRead = ctx.elementAccess;
        ctx.elementAccess = false;

        Access a;
        a.objName = ctx.tokenText;
        bool fromElementRead = false;
        if (overrideMode && !ctx.objectKey.empty() && ctx.objectKey[0] == '(') {
            // The left operand was an element of an array of objects, read
            // as "(name)[...]": the override works on that array's chunk.
            const std::string name = ctx.objectKey.substr(1, ctx.objectKey.find(')') - 1);
            ctx.objectKey = ctx.variables.count(name + ctx.scopeSuffix) != 0 ? name + ctx.scopeSuffix : name;
            fromElementRead = true;
        }
        auto& slot = ctx.variables[ctx.objectKey];
        if (!slot) slot = newScriptVar();
        std::shared_ptr<ScriptVarInfo> var = slot;
        a.cls = var->className;
        // An override called on an element of an array of objects: the
        // left operand's code left the element's start (with the member's
        // offset) in Val3.
        a.elementOverride = overrideMode && (fromElementRead || (var->isArray && var->isObject));
        if (elementRead && !overrideMode) {
            a.element = true;
            a.indexOnStack = ctx.lvalueMode;
            a.elementSize = var->objectSize;
        }

        bool memberWithoutDot = false;
        if (overrideMode) {
            if (ctx.objectKey == "this" + ctx.currentClass && ctx.inClassScope) {
                a.objName = "this";
                a.thisBased = true;
            } else {
                a.objName = removeAll(ctx.objectKey, ctx.scopeSuffix);
            }
            // The operand's class: for an object member that is an object,
            // the member's class, not the variable's.
            if (!ctx.lastClassName.empty()) a.cls = ctx.lastClassName;
        } else if (a.objName == "this") {
            putBack(ctx); // the member's name is read next
            a.thisBased = true;
            memberWithoutDot = true;
        }
        if (a.objName == "__thisClass") {
            a.objName = "this";
            a.thisBased = true;
        }

        ctx.memberCallDone = false;
        ctx.exprIsHostClass = false;
        ctx.wholeObject = false;
        ctx.lastClassName = a.cls;
        emit(ctx, "Mov", {temp(ctx, 6), OperandRef::integer(0)});
        if (overrideMode && !isNullName(ctx.accessMember)) a.offset = ctx.accessOffset;
        ctx.accessClass = a.cls;

        bool firstPass = true;
        int t = T::Unknown;
        for (;;) {
            ClassInfo* R = classNamed(ctx, a.cls);
            ctx.lastClassName = a.cls;
            bool memberFollows;
            if (firstPass && (overrideMode || memberWithoutDot)) {
                memberFollows = true;
            } else {
                t = nextToken(ctx);
                memberFollows = t == T::Dot;
            }
            const bool overrideMember = firstPass && overrideMode;
            firstPass = false;

            if (!memberFollows) {
                if (t != T::LBracket) {
                    finishWithoutIndex(ctx, a, R, t);
                    break;
                }
                if (!a.member) fatalError("error(Line: %d): '%s' is not a array val", ctx.lineNumber, a.objName.c_str());
                if (memberIndex(ctx, a)) continue;
                return;
            }

            // A member.
            a.memberSeen = true;
            a.resultIsObject = false;
            a.objectMemberEnd = false;
            std::string m;
            if (overrideMember) {
                m = ctx.tokenText;
            } else {
                if (nextToken(ctx) != T::Ident)
                    fatalError("error(Line: %d): invalid member value name '%s'", ctx.lineNumber, ctx.tokenText.c_str());
                m = ctx.tokenText;
            }
            if (R != nullptr && R->isHost) {
                hostMember(ctx, a, *R, m);
                return;
            }
            a.member = R != nullptr ? R->findMemberShared(m) : nullptr;
            ctx.accessMember = m;
            if (!a.member) fatalError("error(Line: %d): can't find member val '%s'", ctx.lineNumber, m.c_str());
            const MemberInfo& mi = *a.member;
            if (mi.isPrivate && !(ctx.inClassScope && mi.ownerClass == ctx.currentClass))
                fatalError("error(Line: %d): can't access private member declared in '%s'", ctx.lineNumber,
                           mi.ownerClass.c_str());
            if (mi.isProtected && !ctx.inClassScope)
                fatalError("error(Line: %d): can't access protected member declared in '%s'", ctx.lineNumber,
                           a.cls.c_str());

            if (mi.isClassValue) {
                ctx.accessClass = a.cls;
                if (mi.isArray || mi.isString) {
                    a.offset += mi.offset;
                    continue; // the next pass reads the "["
                }
                // The member is an object: walk into it, or it is the value.
                if (peekChar(ctx, 0) != '.') {
                    a.resultIsObject = true;
                    a.objectMemberEnd = true;
                }
                a.cls = mi.className;
                a.offset += mi.offset;
                ctx.accessOffset = a.offset;
                continue;
            }
            if (mi.isFunction) {
                memberFunctionCall(ctx, a, m);
                return;
            }
            ctx.accessClass = a.cls;
            if (mi.isArray) a.indexed = true;
            a.offset += mi.offset;
            ctx.accessOffset = a.offset;
        }

        result(ctx, a, elementRead);
    }

private:
    static void emit(CompileContext& ctx, const char* mnemonic, std::initializer_list<OperandRef> operands) {
        emitInstruction(ctx, mnemonic, operands);
    }

    // The access ends with the token t (put back), which is neither "." nor "[".
    static void finishWithoutIndex(CompileContext& ctx, Access& a, ClassInfo* R, int t) {
        if (a.member) {
            if (a.member->isString && !ctx.lvalueMode) ctx.exprIsString = true;
            if (a.member->isClassValue) a.resultIsObject = true;
        } else {
            ctx.accessMember = "Null";
        }
        if (R != nullptr && R->isHost) {
            a.resultIsObject = true;
            ctx.exprIsHostClass = true;
        }
        // An object member is a value only where a whole object can go: a
        // return value, an assignment target, or the left operand of an
        // overridden operator.
        if (a.objectMemberEnd && !ctx.inReturn && !ctx.lvalueMode && std::strcmp(overrideName(t), "Null") == 0)
            fatalError("error(Line: %d): inlegal use of class", ctx.lineNumber);
        putBack(ctx);
    }

    // "[" index "]" after a member; true when the walk goes on.
    static bool memberIndex(CompileContext& ctx, Access& a) {
        const MemberInfo& mi = *a.member;
        const bool stringArray = mi.isString && mi.isArray;
        // The second index of a string array's element picks a character;
        // the first one, in Val2, is kept in Val4 while it is compiled.
        if (stringArray && a.stringElement) {
            emit(ctx, "Mov", {temp(ctx, 4), temp(ctx, 2)});
            a.firstIndexInVal4 = true;
        }
        runNode(ctx, Nodes::Expression);
        a.indexed = true;
        if (nextToken(ctx) != T::RBracket) fatalError("error(Line: %d): expect ']'", ctx.lineNumber);

        if (mi.isString && ctx.lvalueMode && (!mi.isArray || a.stringElement)) {
            // The target is a character: its index stays on the stack for
            // the assignment.
            ctx.exprIsString = true;
            if (!a.stringElement) a.indexed = false;
            result(ctx, a, false);
            return false;
        }
        emit(ctx, "Pop", {temp(ctx, 2)});
        if (mi.isClassValue) {
            // An object in an array member: the element's offset gathers in Val6.
            emit(ctx, "Mul", {temp(ctx, 2), OperandRef::integer(mi.elementSize)});
            emit(ctx, "Add", {temp(ctx, 2), temp(ctx, 6)});
            emit(ctx, "Mov", {temp(ctx, 6), temp(ctx, 2)});
            a.cls = mi.className;
            a.objectIndexed = true;
            a.indexAfterObject = false;
            return true;
        }
        if (a.objectIndexed) a.indexAfterObject = true;
        if (mi.isString && !ctx.lvalueMode) {
            if (mi.isArray && !a.stringElement) {
                a.stringElement = true;
                return true;
            }
            characterRead(ctx, a);
            return false;
        }
        if (stringArray && !a.stringElement) {
            a.stringElement = true;
            return true;
        }
        result(ctx, a, false);
        return false;
    }

    // The slot address of the access into Val3.
    static void address(CompileContext& ctx, const Access& a, bool withIndex) {
        if (ctx.inClassScope) {
            if (a.thisBased)
                emit(ctx, "Mov", {temp(ctx, 3), OperandRef::var("thisOffset")});
            else
                emit(ctx, "Mov", {temp(ctx, 3), OperandRef::integer(0)});
            if (a.memberSeen || !a.thisBased) emit(ctx, "Add", {temp(ctx, 3), OperandRef::integer(a.offset)});
        } else {
            emit(ctx, "Mov", {temp(ctx, 3), OperandRef::integer(a.offset)});
        }
        if (withIndex) emit(ctx, "Add", {temp(ctx, 3), temp(ctx, a.firstIndexInVal4 ? 4 : 2)});
        if (a.indexAfterObject) emit(ctx, "Add", {temp(ctx, 3), temp(ctx, 6)});
    }

    static void result(CompileContext& ctx, Access& a, bool elementRead) {
        ctx.exprIsClass = a.resultIsObject;
        if (a.resultIsObject) {
            if (!a.memberSeen) {
                a.offset = -1;
                ctx.wholeObject = true;
            }
            ctx.lastClassName = a.cls;
        }
        address(ctx, a, a.indexed);

        if (ctx.lvalueMode) {
            emit(ctx, "Mov", {temp(ctx, 7), temp(ctx, 3)});
            ctx.objectKey = "(" + a.objName + ")[g_Global_Op_Val7]";
            return;
        }
        if (elementRead) {
            // The caller adds the element's offset to Val3 and pushes.
            ctx.objectKey = "(" + a.objName + ")[g_Global_Op_Val3]";
            return;
        }
        // A returned object that lives inside another one, and "this" as a
        // whole value anywhere (its object may start inside its chunk), are
        // copies.
        if (ctx.exprIsClass && ((ctx.inReturn && (a.memberSeen || a.thisBased)) || (a.thisBased && !a.memberSeen))) {
            ClassInfo* K = classNamed(ctx, a.cls);
            if (K != nullptr && !K->isHost) {
                copyObject(ctx, a, *K);
                return;
            }
        }
        emit(ctx, "Push", {chunkElement(a.objName, "g_Global_Op_Val3")});
    }

    // A returned object that lives inside another one (a member object, or
    // "this") is copied, slot by slot from Val3 on, into a new data chunk,
    // whose reference is the value.
    static void copyObject(CompileContext& ctx, const Access& a, const ClassInfo& K) {
        const int32_t slots = K.totalSize();
        InstructionLine* decl = newInstructionLine(ctx);
        decl->setMnemonic("NewData");
        decl->addOperand(OperandRef::integer(slots * 56));
        decl->addOperand(OperandRef::integer(ctx.newCounter));
        decl->addOperand(OperandRef::name("Null"));
        decl->line = ctx.nextLine++;
        emit(ctx, "New", {OperandRef::integer(ctx.newCounter)});
        for (int32_t k = 0; k < slots; ++k) {
            if (k > 0) emit(ctx, "Add", {temp(ctx, 3), OperandRef::integer(1)});
            emit(ctx, "Mov", {chunkElement("CurDataIndex", std::to_string(k)), chunkElement(a.objName, "g_Global_Op_Val3")});
        }
        emit(ctx, "Push", {chunkElement("CurDataIndex", "-1")});
        ++ctx.newCounter;
    }

    // A character of a string member; its index is in Val2.
    static void characterRead(CompileContext& ctx, Access& a) {
        // A single string has no element index to add; a string array's
        // element index was kept in Val4.
        address(ctx, a, a.member->isArray);
        emit(ctx, "PushChar", {chunkElement(a.objName, "g_Global_Op_Val3"), temp(ctx, 2)});
        ctx.exprIsClass = false;
        ctx.exprIsString = true;
    }

    static void hostMember(CompileContext& ctx, Access& a, const ClassInfo& R, const std::string& m) {
        ctx.exprIsClass = false;
        const HostMember* h = findHostMemberFunc(R, m);
        std::string function;
        if (h == nullptr) {
            h = findHostMemberVal(R, m);
            if (h == nullptr)
                fatalError("error(Line: %d): can't find host val '%s' in class '%s',forgetting register?", ctx.lineNumber,
                           m.c_str(), a.cls.c_str());
            ctx.exprIsHostClass = true;
            function = h->className + "_get_" + m;
        } else {
            if (nextToken(ctx) != T::LParen) fatalError("error(Line: %d): expect '('", ctx.lineNumber);
            int t = nextToken(ctx);
            while (t != T::RParen) {
                putBack(ctx);
                runNode(ctx, Nodes::Expression);
                t = nextToken(ctx);
                if (t == T::RParen) break;
                if (t != T::Comma) fatalError("error(Line: %d): expect ','", ctx.lineNumber);
                t = nextToken(ctx);
            }
            ctx.memberCallDone = true;
            function = h->className + "_" + m;
        }
        if (h->returnsObject) {
            ctx.exprIsClass = true;
            ctx.exprIsHostClass = true;
            ctx.lastClassName = h->returnClassName;
        }
        if (!ctx.lvalueMode || ctx.memberCallDone) {
            emit(ctx, "Push", {OperandRef::var(a.objName)});
            emit(ctx, "CallHost", {OperandRef::name(function)});
            if (h->returnsObject) chainedHostMembers(ctx, h->returnClassName);
        } else {
            ctx.accessMember = m; // the assignment calls the set accessor
        }
    }

    // Members of a host object that a host member function returned, used
    // right away (`t.make().val`, `t.make().f()`): the object the function
    // pushed is on top of the stack, where the next accessor or member
    // function takes it. A member function with arguments would find them
    // above the object, so such a call needs the object in a variable.
    static void chainedHostMembers(CompileContext& ctx, std::string cls) {
        for (;;) {
            if (nextToken(ctx) != T::Dot) {
                putBack(ctx);
                return;
            }
            if (nextToken(ctx) != T::Ident)
                fatalError("error(Line: %d): invalid member value name '%s'", ctx.lineNumber, ctx.tokenText.c_str());
            const std::string m = ctx.tokenText;
            ClassInfo* R = classNamed(ctx, cls);
            if (R == nullptr || !R->isHost)
                fatalError("error(Line: %d): can't find host val '%s' in class '%s',forgetting register?", ctx.lineNumber,
                           m.c_str(), cls.c_str());
            const HostMember* h = findHostMemberFunc(*R, m);
            std::string function;
            if (h != nullptr) {
                if (nextToken(ctx) != T::LParen) fatalError("error(Line: %d): expect '('", ctx.lineNumber);
                if (nextToken(ctx) != T::RParen)
                    fatalError("error(Line: %d): '%s' of a returned object takes no values here, assign the object "
                               "to a variable first",
                               ctx.lineNumber, m.c_str());
                function = h->className + "_" + m;
                ctx.exprIsHostClass = false;
            } else {
                h = findHostMemberVal(*R, m);
                if (h == nullptr)
                    fatalError("error(Line: %d): can't find host val '%s' in class '%s',forgetting register?",
                               ctx.lineNumber, m.c_str(), cls.c_str());
                if (ctx.lvalueMode)
                    fatalError("error(Line: %d): a member of a returned object can't be assigned, assign the object "
                               "to a variable first",
                               ctx.lineNumber);
                function = h->className + "_get_" + m;
                ctx.exprIsHostClass = true;
            }
            emit(ctx, "CallHost", {OperandRef::name(function)});
            ctx.exprIsClass = h->returnsObject;
            if (!h->returnsObject) return;
            ctx.exprIsHostClass = true;
            cls = h->returnClassName;
            ctx.lastClassName = cls;
        }
    }

    // A method of the object's class, or one it inherits (then the base's
    // compiled function is called), or an operator override.
    static void memberFunctionCall(CompileContext& ctx, Access& a, const std::string& m) {
        const std::string owner = a.member->ownerClass.empty() ? a.cls : a.member->ownerClass;
        ctx.accessClass = a.cls;
        ctx.memberCallDone = true;
        ctx.tokenText = owner + "_" + m;
        auto& thisVar = ctx.variables["this" + owner];
        if (!thisVar) thisVar = newScriptVar();

        // The object's start within its chunk. Inside a method it counts
        // from the method's own object (thisOffset); within an element of
        // an object array member the element's offset (Val6) counts too,
        // and so does the element's offset within an array of objects.
        if (a.indexOnStack) emit(ctx, "Pop", {temp(ctx, 1)});
        emit(ctx, "Push", {OperandRef::var(a.objName)});
        if (a.elementOverride) {
            emit(ctx, "Push", {temp(ctx, 3)});
        } else if (a.element) {
            emit(ctx, "Mul", {temp(ctx, 1), OperandRef::integer(a.elementSize)});
            emit(ctx, "Mov", {temp(ctx, 3), OperandRef::integer(a.offset)});
            emit(ctx, "Add", {temp(ctx, 3), temp(ctx, 1)});
            if (a.objectIndexed) emit(ctx, "Add", {temp(ctx, 3), temp(ctx, 6)});
            emit(ctx, "Push", {temp(ctx, 3)});
        } else if (a.thisBased || a.objectIndexed) {
            if (a.thisBased) {
                emit(ctx, "Mov", {temp(ctx, 3), OperandRef::var("thisOffset")});
                if (a.offset != 0) emit(ctx, "Add", {temp(ctx, 3), OperandRef::integer(a.offset)});
            } else {
                emit(ctx, "Mov", {temp(ctx, 3), OperandRef::integer(a.offset)});
            }
            if (a.objectIndexed) emit(ctx, "Add", {temp(ctx, 3), temp(ctx, 6)});
            emit(ctx, "Push", {temp(ctx, 3)});
        } else {
            emit(ctx, "Push", {OperandRef::integer(a.offset)});
        }
        runNode(ctx, Nodes::FuncCall);
    }
};

ClassValNode classValNode;

} // namespace

} // namespace GADRY_SCRIPT
