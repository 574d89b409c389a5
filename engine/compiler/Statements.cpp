// The statement loop of a script and the "Statement" and "Block" nodes.
#include <cstdint>

#include "compiler/CompileContext.h"
#include "compiler/ScriptLexer.h"
#include "compiler/SyntaxNode.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void compileStatements(CompileContext& ctx) {
    for (;;) {
        runNode(ctx, Nodes::Statement);
        int code = peekToken(ctx);
        if (code == ScriptTok::EndOfInput || code == ScriptTok::Unknown) {
            nextToken(ctx);
            return;
        }
    }
}

namespace {

class StatementNode : public SyntaxNode {
public:
    StatementNode() : SyntaxNode("Statement") {}

    void generate(CompileContext& ctx) override {
        int code = nextToken(ctx);
        switch (code) {
        case ScriptTok::Semicolon:
            return;
        case ScriptTok::EndOfInput:
            // Only a script without any statement gets here: it compiles
            // to nothing.
            return;
        case ScriptTok::Ident:
            identifierStatement(ctx);
            return;
        case ScriptTok::Define:
            skipRestOfLine(ctx);
            return;
        case ScriptTok::Keyword: {
            SyntaxNode* node = keywordNode(ctx.tokenText);
            if (!node) fatalError("error(Line: %d): unexpect input '%s'", ctx.lineNumber, ctx.tokenText.c_str());
            node->generate(ctx);
            return;
        }
        default:
            fatalError("error(Line: %d): unexpect input '%s'", ctx.lineNumber, ctx.tokenText.c_str());
        }
    }

private:
    // NodeRegistry::find of a keyword's text, kept per keyword for the node
    // list it was found in.
    static SyntaxNode* keywordNode(std::string_view text) {
        struct Found {
            SyntaxNode* node = nullptr;
            uint64_t generation = UINT64_MAX;
        };
        static Found found[ScriptKeywordCount];
        const int index = scriptKeywordIndex(text);
        if (index < 0) return NodeRegistry::find(text);
        Found& f = found[index];
        const uint64_t generation = NodeRegistry::instance().generation();
        if (f.generation != generation) {
            f.node = NodeRegistry::find(scriptKeyword(index));
            f.generation = generation;
        }
        return f.node;
    }

    // Whether the token after the name may be "(": not when the rest of the
    // line, past spaces, starts with an operator's first character other
    // than '/' (no comment, no line end there).
    static bool mayStartCall(const CompileContext& ctx) {
        if (ctx.skippingSpace != 0) return true;
        const char* p = ctx.source.line(ctx.lineIndex) + ctx.column;
        while (*p == ' ') ++p;
        switch (*p) {
        case '=': case '+': case '-': case '*': case '%': case '[': case '.': return false;
        default: return true;
        }
    }

    static void identifierStatement(CompileContext& ctx) {
        if (mayStartCall(ctx)) {
            // The name's token is put back to when the statement is a call.
            const SavedLexerState beforeName = ctx.previous;
            // Peeking leaves the lexer as reading the next token and putting
            // it back does.
            if (peekToken(ctx) == ScriptTok::LParen) {
                // Read the name anew and compile the call as an expression
                // that leaves nothing behind.
                ctx.setLexer(beforeName);
                runNode(ctx, Nodes::CallStatement);
                if (nextToken(ctx) != ScriptTok::Semicolon)
                    fatalError("error(Line: %d): syntax error,missing ';'", ctx.lineNumber);
                return;
            }
            // The identifier is the current token again; previous is the
            // state before it.
            ctx.previous = beforeName;
        }
        // (With no peek the lexer has stayed at the name.)
        runNode(ctx, Nodes::Assign);
    }
} statementNode;

class BlockNode : public SyntaxNode {
public:
    BlockNode() : SyntaxNode("Block") {}

    void generate(CompileContext& ctx) override {
        if (nextToken(ctx) != ScriptTok::LBrace) fatalError("error(Line: %d): expect '{'", ctx.lineNumber);
        for (;;) {
            int code = peekToken(ctx);
            if (code == ScriptTok::RBrace) {
                nextToken(ctx);
                return;
            }
            if (code == ScriptTok::EndOfInput) {
                nextToken(ctx);
                fatalError("error: unexpect end of file");
            }
            runNode(ctx, Nodes::Statement);
        }
    }
} blockNode;

} // namespace

} // namespace GADRY_SCRIPT
