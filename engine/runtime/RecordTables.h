// The types of the function and variable tables, for headers that need
// them without the records' definitions (runtime/RuntimeState.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "runtime/ObjectPool.h"

namespace GADRY_SCRIPT {

struct FunctionInfo;
struct VarInfo;

// Tables by name that keep their nodes in the object pool; their records
// are made by makeFunctionRecord / makeVarRecord (pooled too), so a
// program's tables are made and freed without a heap request per entry.
template <class Record>
using RecordTable = std::map<std::string, std::shared_ptr<Record>, std::less<std::string>,
                             PooledAllocator<std::pair<const std::string, std::shared_ptr<Record>>>>;
using FunctionTable = RecordTable<FunctionInfo>;
using VariableTable = RecordTable<VarInfo>;

} // namespace GADRY_SCRIPT
