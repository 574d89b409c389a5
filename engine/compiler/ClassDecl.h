// Class definitions: the "class" node and the access label nodes ("public",
// "private", "protected") are registered as syntax nodes; a member
// declaration ("var" inside a class body) is compiled by declareClassMember,
// which the "var" node hands over to while a class body is parsed
// (inClassScope on, inFunction off).
#pragma once

namespace GADRY_SCRIPT {

class CompileContext;

// Declares one member of the class being defined; the "var" keyword has
// been read. Reads the closing ";" itself when needSemicolon is on.
void declareClassMember(CompileContext& ctx);

} // namespace GADRY_SCRIPT
