// The "var" and "func" nodes: variable declarations and function
// definitions (recorded at their definition, compiled where they stand for
// Main and on demand, in insert mode, for every other function).
#include <cstdlib>
#include <cstring>

#include "assembler/WordChecks.h"
#include "compiler/BodyScan.h"
#include "compiler/CompileContext.h"
#include "compiler/Expressions.h"
#include "compiler/ScriptLexer.h"
#include "compiler/SyntaxNode.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace {

class VarNode : public SyntaxNode {
public:
    VarNode() : SyntaxNode("var") {}

    void generate(CompileContext& ctx) override {
        if (ctx.inClassScope && !ctx.inFunction) {
            // A member of the class being defined.
            runNode(ctx, Nodes::ClassMember);
            return;
        }
        if (nextToken(ctx) != ScriptTok::Ident) fatalError("error(Line: %d): inlegal identifier", ctx.lineNumber);
        const std::string name = ctx.tokenText;
        const SavedLexerState beforeName = ctx.previous;
        const std::string key = ctx.inFunction ? name + ctx.scopeSuffix : name;
        auto& info = ctx.variables[key];
        if (!info) info = newScriptVar();

        int32_t n = 1;
        std::string_view declared = name;
        std::string arrayDeclared;
        if (charAfterToken(ctx) == '[') {
            info->isArray = true;
            if (nextToken(ctx) != ScriptTok::LBracket) fatalError("error(Line: %d): expert '['", ctx.lineNumber);
            nextToken(ctx);
            if (!isIntegerText(ctx.tokenText)) fatalError("error(Line: %d): invalid index val", ctx.lineNumber);
            std::string sizeText = ctx.tokenText;
            n = std::atoi(sizeText.c_str());
            if (nextToken(ctx) != ScriptTok::RBracket) fatalError("error(Line: %d): expert ']'", ctx.lineNumber);
            arrayDeclared.append(name).append("[").append(sizeText).append("]");
            declared = arrayDeclared;
        }
        info->elementCount = n;

        if (ctx.inFunction) {
            VarLine* line = newVarLine(ctx);
            line->setVarName(declared);
            line->elementCount = n;
            line->line = ctx.nextLine++;
        } else {
            ScriptCompiler::instance().pendingGlobals.emplace_back(declared);
        }

        if (peekToken(ctx) == ScriptTok::Assign) {
            nextToken(ctx);
            const SavedLexerState beforeAssign = ctx.previous;
            if (nextToken(ctx) == ScriptTok::LBrace) {
                initialiserList(ctx, name, info->isArray);
            } else {
                if (info->isArray) fatalError("error(Line: %d): array must be initialised with '{'", ctx.lineNumber);
                // The assignment parser reads "=" and the expression itself.
                ctx.setLexer(beforeAssign);
                ctx.previous = beforeName;
                ctx.needSemicolon = false;
                runNode(ctx, Nodes::Assign);
                ctx.needSemicolon = true;
            }
        }

        if (ctx.needSemicolon && nextToken(ctx) != ScriptTok::Semicolon)
            fatalError("error(Line: %d): syntax error,missing ';'", ctx.lineNumber);
    }

private:
    // "{" has been read.
    static void initialiserList(CompileContext& ctx, const std::string& name, bool isArray) {
        if (nextToken(ctx) == ScriptTok::RBrace) return;
        for (int i = 0;; ++i) {
            putBack(ctx);
            runNode(ctx, Nodes::Expression);
            if (ctx.exprIsClass && isArray)
                fatalError("error(Line: %d): array can't include class value", ctx.lineNumber);
            Operand target = isArray ? Operand::ofArrayVar(name + "[" + std::to_string(i) + "]") : Operand::ofVar(name);
            emitInstruction(ctx, "Pop", {target});
            int code = nextToken(ctx);
            if (code == ScriptTok::RBrace) return;
            if (code != ScriptTok::Comma) fatalError("error(Line: %d): expect ','", ctx.lineNumber);
            if (nextToken(ctx) == ScriptTok::RBrace) return;
        }
    }
} varNode;

// The classes of characters for the body scan outside string literals:
// blanks (0), characters that change neither the depth nor the literal
// flag (1), and braces, quotes and the end of the line (2), where the scan
// stops.
struct BodyScanClasses {
    unsigned char of[256] = {};
    constexpr BodyScanClasses() {
        for (int c = 0; c < 256; ++c) of[c] = 1;
        of[static_cast<unsigned char>(' ')] = of[static_cast<unsigned char>('\t')] = 0;
        for (unsigned char s : {'\0', '{', '}', '"'}) of[s] = 2;
    }
};
constexpr BodyScanClasses bodyScanClasses;

class FuncNode : public SyntaxNode {
public:
    FuncNode() : SyntaxNode("func") {}

    void generate(CompileContext& ctx) override {
        int code = nextToken(ctx);
        if (!ctx.insertMode && !textIs(ctx.tokenText, "Main"))
            record(ctx, code);
        else
            compile(ctx);
    }

private:
    // Reads "(" [ "var" P { "," "var" P } ] ")"; for each parameter declared
    // with "var" calls onParam (which reads the parameter itself).
    template <class OnParam>
    static void parameterList(CompileContext& ctx, OnParam onParam) {
        for (;;) {
            nextToken(ctx);
            if (textIs(ctx.tokenText, "var"))
                onParam();
            else
                putBack(ctx);
            int code = nextToken(ctx);
            if (code == ScriptTok::RParen) return;
            if (code != ScriptTok::Comma)
                fatalError("error(Line: %d): expect ',' %s", ctx.lineNumber, ctx.tokenText.c_str());
        }
    }

    static void record(CompileContext& ctx, int code) {
        auto info = newFuncInfo();
        info->definition = ctx.lexer();
        if (code != ScriptTok::Ident) return;

        std::string key = ctx.tokenText;
        bool isOverride = false;
        if (key == "operator") {
            int op = nextToken(ctx);
            const char* opName = overrideOperatorName(op);
            if (std::string(opName) == "Null")
                fatalError("error(Line: %d): invalid overide operator '%s'", ctx.lineNumber, ctx.tokenText.c_str());
            key = std::string("Overide_") + opName;
            info->definition = ctx.lexer();
            isOverride = true;
        }
        if (ctx.inClassScope) {
            auto member = std::make_shared<MemberInfo>();
            member->isFunction = true;
            member->ownerClass = ctx.currentClass;
            member->isPublic = ctx.accessPublic;
            member->isPrivate = ctx.accessPrivate;
            member->isProtected = ctx.accessProtected;
            auto cls = ctx.classes.find(ctx.currentClass);
            if (cls != ctx.classes.end() && cls->second) cls->second->addMember(key, member);
            key = ctx.currentClass + "_" + key;
            info->isMethod = true;
            info->ownerClass = ctx.currentClass;
        }

        if (nextToken(ctx) != ScriptTok::LParen)
            fatalError("error(Line: %d): '%s' expect '('", ctx.lineNumber, key.c_str());
        if (info->isMethod) {
            info->params.push_back("this");
            info->params.push_back("thisOffset");
        }
        ctx.needSemicolon = false;
        int declared = 0;
        parameterList(ctx, [&] {
            nextToken(ctx);
            info->params.push_back(ctx.tokenText);
            ++declared;
        });
        ctx.needSemicolon = true;
        if (isOverride && declared > 1)
            fatalError("error(Line: %d): operator overide function only accept one param", ctx.lineNumber);

        skipBody(ctx);
        ctx.functions.insert_or_assign(std::move(key), std::move(info));
    }

    // Scans a line of the body from p (outside a string literal unless
    // inString): returns the brace that closes the body, or null at the
    // line's end. level is the depth and opened flag as skipBody keeps them;
    // token is set when a token starts ahead of that brace outside string
    // literals. A run of other characters changes neither the depth nor the
    // flag (the state after any character is never an opened body at depth
    // 0: that closes it); it only shows that a token starts.
    static const char* scanBodyLine(const char* p, int& level, bool& inString, bool& token) {
        for (;;) {
            if (inString) {
                // To the closing quote; "@" takes the character after it.
                while (*p != '\0' && *p != '"') p += p[0] == '@' && p[1] != '\0' ? 2 : 1;
                if (*p == '\0') return nullptr;
                inString = false;
                ++p;
                continue;
            }
            if (!token) {
                // Blanks up to a token or a mark.
                unsigned char k;
                while ((k = bodyScanClasses.of[static_cast<unsigned char>(*p)]) == 0) ++p;
                token = k == 1;
            }
            // Once a token is known to start on the line, only the marks
            // matter.
            if (token) p = nextBodyMark(p);
            const char c = *p;
            if (c == '\0') return nullptr;
            // The level after this token, as the token loop of skipBody keeps it.
            const int next = c == '{' ? (level | 1) + 2 : c == '}' ? level - 2 : level;
            if (next == 1) return p;
            level = next;
            token = true;
            if (c == '"') inString = true;
            ++p;
        }
    }

    // Passes over the body: tokens up to the "}" that closes the first "{".
    // Braces outside string literals are tokens of their own and line starts
    // outside string literals are token boundaries, so a scan of the
    // characters finds the closing brace; the tokens from the start of the
    // last line that still holds a token before it are read for real, which
    // leaves the lexer (previous included) as reading every token would.
    static void skipBody(CompileContext& ctx) {
        const SourceBuffer& src = ctx.source;
        // The depth and the opened flag as one number: depth * 2 + opened
        // (a "{" makes it odd and adds two to the depth part, a "}" takes
        // two off); 1 is an opened body at depth 0, which is closed.
        int level = 0;
        bool inString = false;
        bool token = false;
        int resumeLine = -1;  // a line start outside strings with a token ahead of the brace
        int resumeLevel = 0;
        const char* brace = nullptr;  // the closing brace
        int braceLine = -1;
        int index = ctx.lineIndex;
        if (index < src.lineCount) {
            // The first line is entered mid-line: it is no place to resume.
            const char* line = src.line(index);
            int col = ctx.column;
            if (col > 0 && std::strlen(line) < static_cast<size_t>(col)) col = static_cast<int>(std::strlen(line));
            brace = scanBodyLine(line + col, level, inString, token);
            braceLine = index;
        }
        // Lines before the first and past the stored ones are empty: they
        // hold neither a token nor a brace.
        if (index < -1) index = -1;
        const char* const* const lines = src.lines.data();
        const int stored = src.lineCount < static_cast<int>(src.lines.size()) ? src.lineCount
                                                                               : static_cast<int>(src.lines.size());
        while (brace == nullptr && ++index < stored) {
            const char* line = lines[index] != nullptr ? lines[index] : SourceBuffer::noText;
            const int startLevel = level;
            if (!inString && bodyScanClasses.of[static_cast<unsigned char>(line[0])] == 1) {
                // A line that starts with a token (as a line read from a
                // file does, its blanks trimmed): a place to resume.
                resumeLine = index;
                resumeLevel = startLevel;
                const char* mark = nextBodyMark(line);
                if (*mark != '\0') {
                    token = true;
                    brace = scanBodyLine(mark, level, inString, token);
                }
            } else {
                const bool startInString = inString;
                token = false;
                brace = scanBodyLine(line, level, inString, token);
                if (token && !startInString) {
                    resumeLine = index;
                    resumeLevel = startLevel;
                }
            }
            braceLine = index;
        }
        const bool closed = brace != nullptr;
        const int braceColumn = closed ? static_cast<int>(brace - src.line(braceLine)) : -1;
        if (closed && endAfterOneCharacterToken(ctx, braceLine, braceColumn)) return;
        int depth = 0;
        bool opened = false;
        if (closed && resumeLine > ctx.lineIndex) {
            ctx.lineIndex = resumeLine;
            ctx.column = 0;
            ctx.skippingSpace = 0;
            depth = resumeLevel >> 1;
            opened = (resumeLevel & 1) != 0;
        }
        for (;;) {
            int code = nextToken(ctx);
            if (code == ScriptTok::EndOfInput) fatalError("error: unexpect end  ");
            if (code == ScriptTok::LBrace) {
                ++depth;
                opened = true;
            } else if (code == ScriptTok::RBrace) {
                --depth;
            }
            if (opened && depth == 0) return;
        }
    }

    // When the last character ahead of the brace that closes the body (at
    // braceLine, braceColumn; a "{" after too many "}"), blanks and line
    // ends passed over, is a token of one
    // character (a separator other than a blank, a quote or a "." that may
    // end a number), the lexer is left as reading that token and then the
    // brace leaves it, and true is returned; false otherwise. Outside string
    // literals a separator starts a token of its own, and the character is
    // outside one: a literal would close with a quote before the brace.
    static bool endAfterOneCharacterToken(CompileContext& ctx, int braceLine, int braceColumn) {
        const SourceBuffer& src = ctx.source;
        int index = braceLine;
        int col = braceColumn - 1;
        const char* line = src.line(index);
        for (;;) {
            while (col >= 0 && (line[col] == ' ' || line[col] == '\t')) --col;
            if (col >= 0) break;
            if (index <= ctx.lineIndex) return false;
            --index;
            line = src.line(index);
            col = static_cast<int>(std::strlen(line)) - 1;
        }
        if (index == ctx.lineIndex && col < ctx.column) return false;
        const unsigned char c = static_cast<unsigned char>(line[col]);
        const ScriptLexer& lexer = ScriptLexer::instance();
        if (!lexer.isSeparator(c) || c == '"' || c == '.' || lexer.classifyChar(c) == ScriptTok::Space) return false;
        LexerState before;
        before.lineIndex = index;
        before.column = col + 1;
        before.lineBase = ctx.lineBase;
        before.lineNumber = index + ctx.lineBase + 1;
        before.tokenText.assign(1, static_cast<char>(c));
        ctx.previous = before;
        ctx.lineIndex = braceLine;
        ctx.column = braceColumn + 1;
        ctx.lineNumber = braceLine + ctx.lineBase + 1;
        ctx.skippingSpace = 0;
        ctx.tokenText.assign(1, src.line(braceLine)[braceColumn]);
        return true;
    }

    static void compile(CompileContext& ctx) {
        // A copy a call has just entered under the name it is compiled as
        // (the current token once the "(" is put back).
        std::shared_ptr<FuncInfo> handed = std::move(ctx.copyToCompile);
        std::shared_ptr<FuncInfo> info;
        std::string key;
        if (textIs(ctx.tokenText, "Main")) {
            key = "Main";
            info = newFuncInfo();
            ctx.functions[key] = info;
        } else {
            putBack(ctx);
            key = ctx.tokenText;
            if (handed) {
                info = std::move(handed);
            } else {
                auto it = ctx.functions.find(key);
                if (it == ctx.functions.end() || !it->second)
                    fatalError("error(Line: %d): '%s' expect '('", ctx.lineNumber, key.c_str());
                info = it->second;
            }
        }

        FunctionHeaderLine* header = newFunctionHeaderLine(ctx);
        header->setFunctionName(key);
        const bool savedClassScope = ctx.inClassScope;
        if (info->isMethod) {
            ctx.inClassScope = false;
            const std::string thisKey = "this" + ctx.currentClass;
            auto& self = ctx.variables[thisKey];
            if (!self) self = newScriptVar();
            self->isObject = true;
            self->className = info->ownerClass;
            ctx.objectKey = thisKey;
            header->addParam("this");
            auto& offset = ctx.variables["thisOffset" + key];
            if (!offset) offset = newScriptVar();
            header->addParam("thisOffset");
        }
        ctx.inFunction = true;
        ctx.scopeSuffix = key;

        if (nextToken(ctx) != ScriptTok::LParen)
            fatalError("error(Line: %d): '%s' expect '('", ctx.lineNumber, key.c_str());
        ctx.needSemicolon = false;
        size_t declared = 0;
        const size_t linesBeforeParams = ctx.codeLines.size();
        parameterList(ctx, [&] {
            runNode(ctx, Nodes::Var);
            // Take the parameter's variable line back into the header.
            if (ctx.codeLines.empty()) return;
            const auto& newest = ctx.insertMode ? ctx.codeLines.lines().front() : ctx.codeLines.lines().back();
            if (newest->form() != CodeLineForm::Var) return;
            auto* varLine = static_cast<VarLine*>(newest.get());
            // The name stays in the list's memory after the line is removed.
            const std::string_view paramName = varLine->varName();
            header->addParam(paramName);
            removeNewestLine(ctx);
            --ctx.nextLine;
            if (ctx.insertMode) --ctx.frontCount;
            // The variable the "var" node has just entered under this key.
            auto found = ctx.findScopedVariable(paramName, ctx.scopeSuffix);
            auto& var = found != ctx.variables.end() ? found->second : ctx.variables[std::string(ctx.scopedKey())];
            if (!var) var = newScriptVar();
            if (declared < info->argumentKinds.size()) {
                const ArgumentKind& kind = info->argumentKinds[declared];
                if (kind.isObject) {
                    var->isObject = true;
                    var->className = kind.className;
                }
                if (kind.isString) var->isString = true;
            }
            ++declared;
        });
        ctx.needSemicolon = true;
        // A line the parameters left lies ahead of the header's numbers,
        // outside the function.
        if (ctx.codeLines.size() != linesBeforeParams) ctx.outsideCodeMade = true;
        ctx.inClassScope = info->isMethod ? true : savedClassScope; // a method body sees its class

        const int32_t reserved = static_cast<int32_t>(header->paramCount()) + 2;
        header->line = ctx.nextLine;
        ctx.nextLine += reserved;
        shiftOutsideLines(ctx, reserved);

        runNode(ctx, Nodes::Block);

        // A body that does not end in a return statement ends with "Ret 0;"
        // (also when a return stands earlier, inside a branch or a loop).
        if (!info->returnsValue || !endsWithReturn(ctx)) emitInstruction(ctx, "Ret", {OperandRef::integer(0)});
        header->endLine = ctx.nextLine++;
        ctx.inFunction = false;
    }
} funcNode;

// ---- DLL imports, pause and exit ------------------------------------------------

bool isDllTypeName(const std::string& t) {
    // One list for result and parameter types; the comparison is exact, including case.
    static const char* const names[] = {"int", "float", "double", "int64", "char", "wchar", "ptr", "str", "void"};
    for (const char* n : names)
        if (t == n) return true;
    return false;
}

// Emits the file name as a string operand and reads nothing behind it.
class ImportDllNode : public SyntaxNode {
public:
    ImportDllNode() : SyntaxNode("__importdll") {}
    void generate(CompileContext& ctx) override {
        if (nextToken(ctx) != ScriptTok::StringLit)
            fatalError("error(Line: %d): dll file name must be string value", ctx.lineNumber);
        emitInstruction(ctx, "__importdll", {Operand::ofString(ctx.tokenText)});
    }
} importDllNode;

class ImportDllFunctionNode : public SyntaxNode {
public:
    ImportDllFunctionNode() : SyntaxNode("__importdllfunction") {}
    void generate(CompileContext& ctx) override {
        InstructionLine* line = newInstructionLine(ctx);
        line->setMnemonic("__importdllfunction");
        auto decl = std::make_shared<DllFunctionDecl>();

        nextToken(ctx);
        if (!isDllTypeName(ctx.tokenText)) fatalError("error(Line: %d): invalid type", ctx.lineNumber);
        decl->resultType = ctx.tokenText;
        std::string signature = ctx.tokenText + " ";

        nextToken(ctx);
        if (ctx.tokenText != "__cdecl" && ctx.tokenText != "__stdcall")
            fatalError("error(Line: %d): invalid call convention", ctx.lineNumber);
        signature += ctx.tokenText + " ";

        if (nextToken(ctx) != ScriptTok::Ident) fatalError("error(Line: %d): invalid dll function name", ctx.lineNumber);
        const std::string name = ctx.tokenText;
        signature += name + "(";

        if (nextToken(ctx) != ScriptTok::LParen) fatalError("error(Line: %d): expect '('", ctx.lineNumber);
        if (nextToken(ctx) != ScriptTok::RParen) {
            putBack(ctx);
            for (;;) {
                nextToken(ctx);
                if (!isDllTypeName(ctx.tokenText)) fatalError("error(Line: %d): invalid type", ctx.lineNumber);
                decl->paramTypes.push_back(ctx.tokenText);
                signature += ctx.tokenText + ",";
                int code = nextToken(ctx);
                if (code == ScriptTok::RParen) break;
                if (code != ScriptTok::Comma) fatalError("error(Line: %d): expect ','", ctx.lineNumber);
                if (nextToken(ctx) == ScriptTok::RParen) break;
                putBack(ctx);
            }
        }
        if (signature.back() == ',')
            signature.back() = ')';
        else
            signature += ')';
        decl->paramCount = static_cast<int32_t>(decl->paramTypes.size());

        line->addOperand(OperandRef::var(signature));
        line->line = ctx.nextLine++;
        ctx.dllFunctions[name] = decl;
    }
} importDllFunctionNode;

// Emits one instruction without operands and reads no token, as does the node below.
class PauseNode : public SyntaxNode {
public:
    PauseNode() : SyntaxNode("__pause") {}
    void generate(CompileContext& ctx) override { emitInstruction(ctx, "Pause"); }
} pauseNode;

class ExitNode : public SyntaxNode {
public:
    ExitNode() : SyntaxNode("__exit") {}
    void generate(CompileContext& ctx) override { emitInstruction(ctx, "Exit"); }
} exitNode;

} // namespace

} // namespace GADRY_SCRIPT
