// The function and variable tables keep nodes and records in the object
// pool, shared with the instruction objects.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "assembler/Instruction.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {
namespace {

// Random inserts, overwrites and erases on a pooled variable table, with
// instruction objects and string nodes of other sizes made and freed in
// between, give the same contents as a plain map of the same operations;
// emptying everything (the pool's chunks go back to the heap) and starting
// again gives the same too.
TEST(RecordTables, PooledTablesMatchAPlainMap) {
    std::mt19937 random(7);
    for (int round = 0; round < 3; ++round) {
        VariableTable pooled;
        FunctionTable functions;
        std::map<std::string, std::pair<int32_t, std::string>> plain;
        std::vector<std::unique_ptr<Instruction>> instructions;
        for (int step = 0; step < 6000; ++step) {
            // Keys short and long (past the string's inline capacity).
            const int id = static_cast<int>(random() % 700);
            const std::string key = (id % 3 == 0 ? "a_long_variable_name_" : "v") + std::to_string(id);
            switch (random() % 4) {
            case 0:
            case 1: {
                auto var = makeVarRecord();
                var->offset = step;
                var->function = key + "_f";
                pooled[key] = var;
                plain[key] = {step, key + "_f"};
                break;
            }
            case 2:
                EXPECT_EQ(pooled.erase(key), plain.erase(key));
                break;
            default: {
                auto f = makeFunctionRecord();
                f->entry = step;
                functions[key] = f;
                if (step % 2 == 0) instructions.push_back(InstructionRegistry::instance().createInstruction("Push"));
                else if (!instructions.empty()) instructions.pop_back();
                break;
            }
            }
        }
        ASSERT_EQ(pooled.size(), plain.size());
        auto p = pooled.begin();
        for (const auto& [key, expected] : plain) {
            EXPECT_EQ(p->first, key);
            EXPECT_EQ(p->second->offset, expected.first);
            EXPECT_EQ(p->second->function, expected.second);
            ++p;
        }
        // A copy shares the records; a moved table keeps its nodes.
        VariableTable copy = pooled;
        VariableTable moved = std::move(pooled);
        ASSERT_EQ(copy.size(), moved.size());
        for (auto c = copy.begin(), m = moved.begin(); c != copy.end(); ++c, ++m) {
            EXPECT_EQ(c->first, m->first);
            EXPECT_EQ(c->second.get(), m->second.get());
        }
    }
}

} // namespace
} // namespace GADRY_SCRIPT
