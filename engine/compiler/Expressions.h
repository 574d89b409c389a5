// Expression code generation shared by the expression, call, assignment and
// control-flow nodes: the four precedence levels, operator override names
// and small emit helpers.
#pragma once

#include <memory>
#include <string>

#include "compiler/CodeLine.h"
#include "compiler/CompileContext.h"
#include "compiler/ScriptLexer.h"

namespace GADRY_SCRIPT {

// The levels, lowest precedence first. Each compiles one operand of its
// kind from the current position and leaves its value on the runtime stack.
void comparisonLevel(CompileContext& ctx);
void additiveLevel(CompileContext& ctx);
void multiplicativeLevel(CompileContext& ctx);
void primaryExpression(CompileContext& ctx);

// Whether a level hands the token it peeked last (that ended it) to the
// level above instead of that level peeking it again (on by default; the
// tests compare both).
void setPeekedTokenPassedOn(bool on);
bool peekedTokenPassedOn();

// The override name of an operator token ("Add" for "+", "Assign" for "=",
// ...), or "Null" when the operator cannot be overridden.
const char* overrideName(int token);

// Calls the script class override of the operator token `token` on the
// object the left operand pushed (objectKey, lastClassName): drops the
// pushed reference, checks the override, and runs "ClassVal" in override
// mode, whose call takes the rest of the expression as its argument.
void callScriptOverride(CompileContext& ctx, int token, const std::string& className);

// After a call statement (a call alone, or a member function call): drops
// what the call left on the stack when the compiler knows it, that is the
// value a script function returns ("Push RetVal;" is taken back) and the
// value of a DLL function whose result is not "void" (popped).
void dropCallResult(CompileContext& ctx);

// True when the newest code line of ctx is the "Ret" of a return
// statement, so that a function body ending there needs no final "Ret 0;".
bool endsWithReturn(const CompileContext& ctx);

// The code line created last (the front line in insert mode), or null.
CodeLineMark newestLine(const CompileContext& ctx);

// Drops the weak references the return and call nodes keep to their newest
// lines (once the contexts are freed they point at nothing), so that the
// blocks of the freed lines can all go back to the heap.
void forgetReturnLine();
void forgetLastCallLine();

// Forgets the labels that the switch pre-scan wrote into the source of the
// previous compilation (they name nothing in the next one). Called when a
// compilation starts, so that the record does not grow with every one.
void forgetSwitchLabels();

// Whether text is word, telling a text of another size apart by its size
// alone (a string's comparison with a literal always calls the byte
// comparison).
inline bool textIs(std::string_view text, std::string_view word) { return text == word; }

// peekChar(ctx, 0) where a token of the current line was just read: the
// character after it, read straight from the line (the scan position then
// lies within the line or at its end); peekChar itself when the token ends
// the line, to look on into the next ones.
inline char charAfterToken(const CompileContext& ctx) {
    const char c = ctx.source.line(ctx.lineIndex)[ctx.column];
    return c != '\0' ? c : peekChar(ctx, 0);
}

// The temporaries g_Global_Op_Val1 .. g_Global_Op_Val7 as operands.
inline const Operand& tempOperand(const CompileContext& ctx, int n) { return ctx.globalTemps[n - 1]; }

} // namespace GADRY_SCRIPT
