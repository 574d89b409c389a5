// Every compile error of the expression, call, assignment and control-flow
// code, with the line number of the token it names.
#include <string>

#include "CodegenSupport.h"

namespace gadry_test {
namespace {

// Feeds small faulty scripts to the compiler and compares the fatal message with the expected
// text. Each row of the table becomes one test: its source goes through compileError, which writes
// it to a temporary file, compiles it under an error handler and returns the message. A separate
// test covers valid scripts that lie close to the faulty ones, so a check that becomes too strict
// is noticed too.
struct MessageCase {
    // Used as the test's name, so it must be unique and hold only letters, digits and underscores.
    const char* name;
    // Lines count from 1 at each "\n", so adding or removing a line break changes the number
    // expected in the message.
    const char* source;
    // Compared as a whole string: wording, punctuation and line number must all match.
    const char* message;
};

const MessageCase messageCases[] = {
    // Expressions.
    {"UnclosedParenthesis", "func Main() {\n  var x;\n  x = (1 + 2;\n}\n", "error(Line: 3): expect ')'"},
    {"PrefixPlus", "func Main() {\n  var x;\n  x = + 1;\n}\n", "error(Line: 3): illegal operator"},
    {"UnknownIdentifier", "func Main() {\n  var x;\n\n  x = y + 1;\n}\n", "error(Line: 4): unknown identifier 'y'"},
    {"ArrayWithoutIndex", "var a[3];\nfunc Main() {\n  var x;\n  x = a;\n}\n", "error(Line: 4): expert '['"},
    {"ArrayIndexNotClosed", "var a[3];\nfunc Main() {\n  var x;\n  x = a[1;\n}\n", "error(Line: 4): expert ']'"},
    // Calls.
    {"FunctionWithoutParenthesis", "func f() { }\nfunc Main() {\n  var x;\n  x = f;\n}\n", "error(Line: 4): expect '('"},
    {"ArgumentsWithoutComma", "func Main() {\n  __print(1 2);\n}\n", "error(Line: 2): expect ','"},
    {"CallWithoutSemicolon", "func Main() {\n  __print(1)\n}\n", "error(Line: 3): syntax error,missing ';'"},
    // Assignments.
    {"UnknownTarget", "func Main() {\n  z = 1;\n}\n", "error(Line: 2): unknown identifier 'z'"},
    {"IndexOnScalar", "func Main() {\n  var x;\n  x[1] = 2;\n}\n", "error(Line: 3): 'x' is not a array val"},
    {"NoAssignmentOperator", "func Main() {\n  var x;\n  x 1;\n}\n", "error(Line: 3): illegal assignment operator"},
    {"AssignmentWithoutSemicolon", "func Main() {\n  var x;\n  x = 1\n}\n", "error(Line: 4): syntax error,missing ';'"},
    {"CharacterWithOperator", "func Main() {\n  var s;\n  s = \"abc\";\n  s[1] += \"x\";\n}\n",
     "error(Line: 4): inlegal operator"},
    {"CharacterFromNumber", "func Main() {\n  var s;\n  s = \"abc\";\n  s[1] = 5;\n}\n",
     "error(Line: 4): right operator must be string val"},
    {"ArrayInitialisedWithExpression", "func Main() {\n  var a[3] = 5;\n}\n",
     "error(Line: 2): array must be initialised with '{'"},
    // Control flow.
    {"IfWithoutParenthesis", "func Main() {\n  if 1 { }\n}\n", "error(Line: 2): expect '('"},
    {"IfNotClosed", "func Main() {\n  if (1 { }\n}\n", "error(Line: 2): expect ')'"},
    {"WhileWithoutParenthesis", "func Main() {\n  while 1 { }\n}\n", "error(Line: 2): expect '('"},
    {"WhileNotClosed", "func Main() {\n  while (1 { }\n}\n", "error(Line: 2): expect ')'"},
    {"ForWithoutParenthesis", "func Main() {\n  var i;\n  for i = 0; i < 2; i ++) { }\n}\n", "error(Line: 3): expect '('"},
    {"ForConditionWithoutSemicolon", "func Main() {\n  var i;\n  for (i = 0; i < 2 i ++) { }\n}\n",
     "error(Line: 3): syntax error,missing ';'"},
    {"ForNotClosed", "func Main() {\n  var i;\n  for (i = 0; i < 2; i ++ { }\n}\n", "error(Line: 3): expect ')'"},
    {"SwitchWithoutParenthesis", "func Main() {\n  switch 1 { }\n}\n", "error(Line: 2): expect '('"},
    {"SwitchNotClosed", "func Main() {\n  switch (1 { }\n}\n", "error(Line: 2): expect ')'"},
    {"SwitchBodyNotClosed", "func Main() {\n  switch (1) {\n    case 1:\n", "error: unexpect end"},
    {"CaseWithoutColon", "func Main() {\n  switch (1) {\n    case 1 __print(1);\n  }\n}\n", "error(Line: 3): expect ':'"},
    {"DefaultFollowedByStatement", "func Main() {\n  switch (1) {\n    default: __print(1);\n  }\n}\n",
     "error(Line: 3): expect ':'"},
    {"BreakOutsideLoop", "func Main() {\n\n  break;\n}\n", "error(Line: 3): 'break' can't used outside cycle statement"},
    {"ContinueOutsideLoop", "func Main() {\n  continue;\n}\n",
     "error(Line: 2): 'continue' can't used outside cycle statement"},
    {"ContinueInSwitchOutsideLoop", "func Main() {\n  switch (1) {\n    case 1:\n      continue;\n  }\n}\n",
     "error(Line: 4): 'continue' can't used outside cycle statement"},
    {"ContinueInSwitchAfterLoop",
     "func Main() {\n  while (0) { }\n  switch (1) {\n    case 1:\n      continue;\n  }\n}\n",
     "error(Line: 5): 'continue' can't used outside cycle statement"},
    {"ContinueInCalledFunctionInsideLoop",
     "func f() {\n  switch (1) {\n    case 1:\n      continue;\n  }\n}\nfunc Main() {\n  while (0) { f(); }\n}\n",
     "error(Line: 4): 'continue' can't used outside cycle statement"},
    {"BreakWithoutSemicolon", "func Main() {\n  while (1) { break }\n}\n", "error(Line: 2): syntax error,missing ';'"},
    {"ContinueWithoutSemicolon", "func Main() {\n  while (1) { continue }\n}\n",
     "error(Line: 2): syntax error,missing ';'"},
    {"ElseWithoutIf", "func Main() {\n  var x;\n  else { x = 1; }\n}\n", "error(Line: 3): unexpect input 'else'"},
};

class CompileMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CompileMessage, IsExact) {
    // A script that compiles gives "", which no row expects, so an error that is no longer raised
    // fails here.
    EXPECT_EQ(compileError(GetParam().source), GetParam().message);
}

// The row's name ends up in the full test name, from which compileError builds its file name, so
// rows run in parallel processes do not share a file.
INSTANTIATE_TEST_SUITE_P(Codegen, CompileMessage, ::testing::ValuesIn(messageCases),
                         [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// The table's tests belong to the suite Codegen/CompileMessage, so this plain test can use the
// name without the fixture.
TEST(CompileMessage, ValidScriptsCompile) {
    // The continue sits in a switch but belongs to the while around it, unlike in
    // ContinueInSwitchOutsideLoop. The break after the switch belongs to the loop as well.
    EXPECT_EQ(compileError("func Main() {\n  var i;\n  while (1) { switch (i) { case 1: continue; } break; }\n}\n"), "");
    // A return without a value is accepted.
    EXPECT_EQ(compileError("func f() { return; }\nfunc Main() { f(); }\n"), "");
}

} // namespace
} // namespace gadry_test
