// The control-flow statements: if / else if / else, while, for, switch with
// case and default, break, continue and return. Conditions are expressions
// whose value is popped into g_Global_Op_Val2; a value <= 0 is false.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assembler/AsmNumbers.h"
#include "compiler/CompileContext.h"
#include "compiler/Expressions.h"
#include "compiler/ScriptLexer.h"
#include "compiler/SyntaxNode.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace T = ScriptTok;

namespace {

void expect(CompileContext& ctx, int token, const char* message) {
    if (nextToken(ctx) != token) fatalError(message, ctx.lineNumber);
}

const char* const ExpectLParen = "error(Line: %d): expect '('";
const char* const ExpectRParen = "error(Line: %d): expect ')'";
const char* const MissingSemicolon = "error(Line: %d): syntax error,missing ';'";

bool isKeyword(const CompileContext& ctx, int token, const char* word) {
    return token == T::Keyword && ctx.tokenText == word;
}

// "Pop g_Global_Op_Val2;" "Jle g_Global_Op_Val2,0,label;"
void emitFalseJump(CompileContext& ctx, const std::string& label) {
    emitInstruction(ctx, "Pop", {tempOperand(ctx, 2)});
    emitInstruction(ctx, "Jle", {tempOperand(ctx, 2), OperandRef::integer(0), OperandRef::label(label)});
}

// The labels of the enclosing loop or switch, kept while a nested one is
// compiled and put back at its end. A loop or switch outside every other
// one clears inLoop and its labels again at its end, so that a later
// "continue" in a switch outside loops finds no target.
struct LoopState {
    bool inLoop;
    std::string breakLabel, continueLabel;
    explicit LoopState(const CompileContext& c)
        : inLoop(c.inLoop), breakLabel(c.breakLabel), continueLabel(c.continueLabel) {}
    // isLoop: a while or for (which owns continueLabel); a switch leaves it.
    void restore(CompileContext& c, bool isLoop) const {
        if (inLoop) {
            c.breakLabel = breakLabel;
            if (isLoop) c.continueLabel = continueLabel;
        } else {
            c.inLoop = false;
            c.breakLabel.clear();
            if (isLoop) c.continueLabel.clear();
        }
    }
};

class IfNode : public SyntaxNode {
public:
    IfNode() : SyntaxNode("if") {}
    void generate(CompileContext& ctx) override {
        const std::string end = newLabelName();
        std::string previousNext;
        bool withCondition = true;
        for (bool first = true;; first = false) {
            const std::string next = newLabelName();
            if (!first) emitLabel(ctx, previousNext);
            if (withCondition) {
                expect(ctx, T::LParen, ExpectLParen);
                runNode(ctx, Nodes::Expression);
                emitFalseJump(ctx, next);
                expect(ctx, T::RParen, ExpectRParen);
            }
            runNode(ctx, Nodes::Block);
            emitInstruction(ctx, "Jmp", {OperandRef::label(end)});
            previousNext = next;

            int t = nextToken(ctx);
            if (!isKeyword(ctx, t, "else")) {
                putBack(ctx);
                break;
            }
            t = nextToken(ctx);
            if (isKeyword(ctx, t, "if")) {
                withCondition = true;
            } else if (t != T::Keyword) {
                putBack(ctx);
                withCondition = false;
            }
        }
        emitLabel(ctx, previousNext);
        emitLabel(ctx, end);
    }
} ifNode;

// "else" only follows the block of an if branch.
class ElseNode : public SyntaxNode {
public:
    ElseNode() : SyntaxNode("else") {}
    void generate(CompileContext& ctx) override {
        fatalError("error(Line: %d): unexpect input 'else'", ctx.lineNumber);
    }
} elseNode;

class WhileNode : public SyntaxNode {
public:
    WhileNode() : SyntaxNode("while") {}
    void generate(CompileContext& ctx) override {
        expect(ctx, T::LParen, ExpectLParen);
        const std::string top = newLabelName();
        const std::string end = newLabelName();
        const LoopState saved(ctx);
        ctx.continueLabel = top;
        ctx.breakLabel = end;
        ctx.inLoop = true;
        emitLabel(ctx, top);
        runNode(ctx, Nodes::Expression);
        expect(ctx, T::RParen, ExpectRParen);
        emitFalseJump(ctx, end);
        runNode(ctx, Nodes::Block);
        emitInstruction(ctx, "Jmp", {OperandRef::label(top)});
        emitLabel(ctx, end);
        saved.restore(ctx, true);
    }
} whileNode;

class ForNode : public SyntaxNode {
public:
    ForNode() : SyntaxNode("for") {}
    void generate(CompileContext& ctx) override {
        const std::string cond = newLabelName();
        const std::string end = newLabelName();
        const std::string body = newLabelName();
        const std::string step = newLabelName();
        const LoopState saved(ctx);
        ctx.continueLabel = step;
        ctx.breakLabel = end;
        ctx.inLoop = true;

        expect(ctx, T::LParen, ExpectLParen);
        int t = nextToken(ctx);
        runNode(ctx, isKeyword(ctx, t, "var") ? Nodes::Var : Nodes::Assign);

        emitLabel(ctx, cond);
        runNode(ctx, Nodes::Expression);
        expect(ctx, T::Semicolon, MissingSemicolon);
        emitFalseJump(ctx, end);
        emitInstruction(ctx, "Jmp", {OperandRef::label(body)});

        emitLabel(ctx, step);
        nextToken(ctx);
        const bool needSemicolon = ctx.needSemicolon;
        ctx.needSemicolon = false;
        runNode(ctx, Nodes::Assign);
        ctx.needSemicolon = needSemicolon;
        emitInstruction(ctx, "Jmp", {OperandRef::label(cond)});
        expect(ctx, T::RParen, ExpectRParen);

        emitLabel(ctx, body);
        runNode(ctx, Nodes::Block);
        emitInstruction(ctx, "Jmp", {OperandRef::label(step)});
        emitLabel(ctx, end);
        saved.restore(ctx, true);
    }
} forNode;

// The labels the switch pre-scan wrote into the source, with the case
// values they replaced. The rewriting is permanent, so a function whose body
// holds a switch and that is compiled once more (for another signature)
// finds label names where the values stood; the values come from here.
struct WrittenLabel {
    bool isCase;   // a case value (else a default)
    Operand value; // the case value
};
std::map<std::string, WrittenLabel> g_writtenLabels;

// Replaces the first occurrence of `from` in source line `line` (after the
// column `afterColumn` when the keyword stood on the same line) by `to`.
void replaceAfter(CompileContext& ctx, int32_t line, int32_t keywordLine, int32_t afterColumn,
                  const std::string& from, const std::string& to) {
    if (from.empty()) return;
    std::string text = ctx.source.line(line);
    size_t start = line == keywordLine ? static_cast<size_t>(afterColumn) : 0;
    size_t at = text.find(from, start);
    if (at == std::string::npos) return;
    text.replace(at, from.size(), to);
    ctx.setSourceLine(line, text);
}

class SwitchNode : public SyntaxNode {
public:
    SwitchNode() : SyntaxNode("switch") {}
    void generate(CompileContext& ctx) override {
        expect(ctx, T::LParen, ExpectLParen);
        runNode(ctx, Nodes::Expression);
        emitInstruction(ctx, "Pop", {tempOperand(ctx, 2)});
        expect(ctx, T::RParen, ExpectRParen);
        const LexerState bodyStart = ctx.lexer();
        const LexerState bodyPrevious = ctx.previous;

        // Pre-scan the body: every case value and every label, in source
        // order; each case value and each default in the source is replaced
        // by its label name, which the "case" and "default" nodes read.
        std::vector<Operand> values;
        std::vector<std::string> labels;
        Operand value; // kind Null until the first case
        int depth = 0;
        for (;;) {
            const int t = nextToken(ctx);
            if (t == T::EndOfInput) fatalError("error: unexpect end");
            if (t == T::LBrace) {
                ++depth;
            } else if (t == T::RBrace) {
                if (--depth == 0) break;
            } else if (isKeyword(ctx, t, "case")) {
                const int32_t caseLine = ctx.lineIndex;
                const int32_t afterCase = ctx.column;
                const int v = nextToken(ctx);
                auto written = g_writtenLabels.find(ctx.tokenText);
                // A label written by an earlier copy of the same function (in
                // the quotes of a string value, the label is a string).
                if ((v == T::Ident || v == T::StringLit) && written != g_writtenLabels.end() && written->second.isCase)
                    value = written->second.value;
                else if (v == T::IntLit)
                    value = Operand::ofInt(parseIntText(ctx.tokenText));
                else if (v == T::FloatLit)
                    value = Operand::ofFloat(static_cast<float>(std::strtod(ctx.tokenText.c_str(), nullptr)));
                else if (v == T::StringLit)
                    value = Operand::ofString(ctx.tokenText);
                values.push_back(value);
                const std::string label = newLabelName();
                labels.push_back(label);
                g_writtenLabels[label] = WrittenLabel{true, value};
                replaceAfter(ctx, ctx.lineIndex, caseLine, afterCase, ctx.tokenText, label);
                putBack(ctx);
            } else if (isKeyword(ctx, t, "default")) {
                const std::string label = newLabelName();
                labels.push_back(label);
                g_writtenLabels[label] = WrittenLabel{false, Operand()};
                const int32_t defaultLine = ctx.lineIndex;
                const int32_t afterDefault = ctx.column;
                const int next = nextToken(ctx);
                auto written = g_writtenLabels.find(ctx.tokenText);
                if (next == T::Ident && written != g_writtenLabels.end() && !written->second.isCase) {
                    // Rewritten by an earlier copy: only the label changes.
                    replaceAfter(ctx, ctx.lineIndex, defaultLine, afterDefault, ctx.tokenText, label);
                    putBack(ctx);
                    continue;
                }
                putBack(ctx);
                std::string text = ctx.source.line(ctx.lineIndex);
                std::string spaced;
                for (char ch : text) {
                    if (ch == ':') spaced += " :";
                    else spaced += ch;
                }
                std::string rewritten;
                for (char ch : spaced) {
                    if (ch == ':') rewritten += label;
                    else rewritten += ch;
                }
                rewritten += ":";
                ctx.setSourceLine(ctx.lineIndex, rewritten);
            }
        }

        for (size_t i = 0; i < values.size(); ++i)
            emitInstruction(ctx, "Je", {tempOperand(ctx, 2), values[i], OperandRef::label(labels[i])});
        const std::string end = newLabelName();
        emitInstruction(ctx, "Jmp", {OperandRef::label(labels.size() > values.size() ? labels[values.size()] : end)});

        const LoopState saved(ctx);
        ctx.breakLabel = end;
        ctx.inLoop = true;
        ctx.setLexer(bodyStart);
        ctx.previous = bodyPrevious;
        runNode(ctx, Nodes::Block);
        emitLabel(ctx, end);
        saved.restore(ctx, false);
    }
} switchNode;

// "case" and "default" inside a switch body: the pre-scan wrote the label
// name where the value (or the colon) stood.
void compileCaseLabel(CompileContext& ctx) {
    nextToken(ctx);
    emitLabel(ctx, ctx.tokenText);
    expect(ctx, T::Colon, "error(Line: %d): expect ':'");
}

class CaseNode : public SyntaxNode {
public:
    CaseNode() : SyntaxNode("case") {}
    void generate(CompileContext& ctx) override { compileCaseLabel(ctx); }
} caseNode;

class DefaultNode : public SyntaxNode {
public:
    DefaultNode() : SyntaxNode("default") {}
    void generate(CompileContext& ctx) override { compileCaseLabel(ctx); }
} defaultNode;

class BreakNode : public SyntaxNode {
public:
    BreakNode() : SyntaxNode("break") {}
    void generate(CompileContext& ctx) override {
        if (!ctx.inLoop) fatalError("error(Line: %d): 'break' can't used outside cycle statement", ctx.lineNumber);
        emitInstruction(ctx, "Jmp", {OperandRef::label(ctx.breakLabel)});
        expect(ctx, T::Semicolon, MissingSemicolon);
    }
} breakNode;

class ContinueNode : public SyntaxNode {
public:
    ContinueNode() : SyntaxNode("continue") {}
    void generate(CompileContext& ctx) override {
        // A switch sets inLoop but gives no continue target of its own.
        if (!ctx.inLoop || ctx.continueLabel.empty())
            fatalError("error(Line: %d): 'continue' can't used outside cycle statement", ctx.lineNumber);
        emitInstruction(ctx, "Jmp", {OperandRef::label(ctx.continueLabel)});
        expect(ctx, T::Semicolon, MissingSemicolon);
    }
} continueNode;

// The "Ret" line of the newest return statement.
CodeLineMark g_returnLine;

void noteReturn(const CompileContext& ctx) { g_returnLine = newestLine(ctx); }

class ReturnNode : public SyntaxNode {
public:
    ReturnNode() : SyntaxNode("return") {}
    void generate(CompileContext& ctx) override {
        // "return;" returns Int 0, as the end of a function does, and pops
        // nothing. The ";" is left for the statement list.
        if (nextToken(ctx) == T::Semicolon) {
            putBack(ctx);
            emitInstruction(ctx, "Ret", {OperandRef::integer(0)});
            auto it = ctx.functions.find(ctx.scopeSuffix);
            if (it != ctx.functions.end()) it->second->returnsValue = true;
            noteReturn(ctx);
            return;
        }
        putBack(ctx);

        ctx.inReturn = true;
        runNode(ctx, Nodes::Expression);
        ctx.inReturn = false;
        auto it = ctx.functions.find(ctx.scopeSuffix);
        FuncInfo* function = it != ctx.functions.end() ? it->second.get() : nullptr;
        if (function != nullptr) {
            if (ctx.exprIsClass) {
                function->returnsClass = true;
                function->returnClassName = ctx.lastClassName;
                function->returnThisName = ctx.objectKey;
            }
            if (ctx.exprIsString) function->returnsString = true;
        }
        emitInstruction(ctx, "Pop", {tempOperand(ctx, 2)});
        emitInstruction(ctx, "Ret", {tempOperand(ctx, 2)});
        if (function != nullptr) function->returnsValue = true;
        noteReturn(ctx);
    }
} returnNode;

} // namespace

bool endsWithReturn(const CompileContext& ctx) {
    return g_returnLine.matches(newestLine(ctx));
}

void forgetSwitchLabels() { g_writtenLabels.clear(); }

CodeLineMark newestLine(const CompileContext& ctx) {
    const auto& lines = ctx.codeLines.lines();
    if (lines.empty()) return CodeLineMark{};
    return ctx.codeLines.mark(ctx.insertMode ? lines.front().get() : lines.back().get());
}

void forgetReturnLine() { g_returnLine = CodeLineMark{}; }

} // namespace GADRY_SCRIPT
