// Lookups in the host class registry's records: a host class's member
// functions and member values, searched in the class and then up its parent
// chain. The registry itself is ScriptCompiler::hostClasses; hosts fill it
// through gadry_registerHostClass, gadry_addHostMemberFunc,
// gadry_addHostMemberVal and gadry_setInheritance.
#pragma once

#include <string>

#include "compiler/CompileContext.h"

namespace GADRY_SCRIPT {

// The member function registered under name on cls or one of its bases.
const HostMember* findHostMemberFunc(const ClassInfo& cls, const std::string& name);
// The member value registered under name on cls or one of its bases.
const HostMember* findHostMemberVal(const ClassInfo& cls, const std::string& name);
// Either kind: at each level the member functions, then the member values.
const HostMember* findHostMember(const ClassInfo& cls, const std::string& name);

} // namespace GADRY_SCRIPT
