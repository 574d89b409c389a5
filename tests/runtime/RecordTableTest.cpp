// The function and variable tables: records from the object pool (shared
// with the instruction objects), entries in key order whichever way they
// were put in.
#include <gtest/gtest.h>

#include <iterator>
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

// Entries appended in any order (keys repeated, as a program file may list
// them), put in with [] and erased, in random mixes with searches and walks
// in between, leave the table as a plain map of assignments in the same
// order leaves it: of a key the last record stays, and every search and walk
// sees the keys in order.
TEST(RecordTables, AppendedEntriesMatchAssignmentsToAPlainMap) {
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        FunctionTable table;
        std::map<std::string, int32_t> plain;
        // Few keys in some rounds (many repeats), many in others.
        const int keys = round % 2 == 0 ? 12 : 900;
        const int steps = 50 + static_cast<int>(random() % 1500);
        for (int step = 0; step < steps; ++step) {
            const int id = static_cast<int>(random() % keys);
            const std::string key = (id % 4 == 0 ? "a_long_function_name_" : "f") + std::to_string(id);
            auto record = makeFunctionRecord();
            record->entry = step;
            const unsigned what = random() % 16;
            if (what < 10) {
                table.append(key, record);
                plain[key] = step;
            } else if (what < 12) {
                table[key] = record;
                plain[key] = step;
            } else if (what < 13) {
                EXPECT_EQ(table.erase(key), plain.erase(key));
            } else if (what < 15) {
                auto found = table.find(key);
                auto expected = plain.find(key);
                ASSERT_EQ(found != table.end(), expected != plain.end()) << key;
                if (found != table.end()) {
                    EXPECT_EQ(found->second->entry, expected->second) << key;
                }
                EXPECT_EQ(table.count(key), plain.count(key));
            } else {
                // A walk in the middle.
                ASSERT_EQ(std::distance(table.begin(), table.end()), static_cast<std::ptrdiff_t>(plain.size()));
            }
        }
        // Every key found by at (in some rounds before any walk).
        for (const auto& [key, entry] : plain) {
            EXPECT_EQ(table.at(key)->entry, entry) << key;
        }
        std::vector<std::pair<std::string, int32_t>> walked;
        for (const auto& [key, record] : table) walked.emplace_back(key, record->entry);
        const std::vector<std::pair<std::string, int32_t>> expected(plain.begin(), plain.end());
        EXPECT_EQ(walked, expected) << "round " << round;
        EXPECT_EQ(table.size(), plain.size());
        // Copies and moves made before the table is put in order come out
        // in order too.
        FunctionTable unordered;
        for (auto it = plain.rbegin(); it != plain.rend(); ++it) {
            auto record = makeFunctionRecord();
            record->entry = it->second;
            unordered.append(it->first, record);
        }
        FunctionTable copy = unordered;
        FunctionTable moved = std::move(unordered);
        for (const FunctionTable* t : {&copy, &moved}) {
            std::vector<std::pair<std::string, int32_t>> seen;
            for (const auto& [key, record] : *t) seen.emplace_back(key, record->entry);
            EXPECT_EQ(seen, expected);
        }
    }
}

} // namespace
} // namespace GADRY_SCRIPT
