// The statement loop of a script and the "Statement" and "Block" nodes.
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
            SyntaxNode* node = NodeRegistry::find(ctx.tokenText);
            if (!node) fatalError("error(Line: %d): unexpect input '%s'", ctx.lineNumber, ctx.tokenText.c_str());
            node->generate(ctx);
            return;
        }
        default:
            fatalError("error(Line: %d): unexpect input '%s'", ctx.lineNumber, ctx.tokenText.c_str());
        }
    }

private:
    static void identifierStatement(CompileContext& ctx) {
        LexerState beforeName = ctx.previous;
        int code = nextToken(ctx);
        if (code == ScriptTok::LParen) {
            // Read the name anew and compile the call as an expression
            // that leaves nothing behind.
            ctx.setLexer(beforeName);
            runNode(ctx, Nodes::CallStatement);
            if (nextToken(ctx) != ScriptTok::Semicolon)
                fatalError("error(Line: %d): syntax error,missing ';'", ctx.lineNumber);
            return;
        }
        // The identifier is the current token again; previous is the state
        // before it.
        putBack(ctx);
        ctx.previous = beforeName;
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
