// The process-wide registry: every runtime state made by a load function,
// the host functions registered for every state, and the engine user-data
// list. Created on first use; when the library is unloaded it destroys every
// state it still holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/HostFunction.h"

namespace GADRY_SCRIPT {

class RuntimeState;
struct DataChunk;

class EngineRegistry {
public:
    static EngineRegistry& instance();

    std::vector<std::unique_ptr<RuntimeState>> states;  // in order of creation
    std::vector<int32_t> addedUserData;
    std::map<std::string, std::shared_ptr<HostFunction>> globalHostFunctions;
    std::vector<std::shared_ptr<DataChunk>> userData;

    // A new registered state with its initial values.
    RuntimeState* createState();
    // Adopts a state made elsewhere (the program-file loader builds one
    // completely before registering it).
    RuntimeState* registerState(std::unique_ptr<RuntimeState> state);
    // Destroys a registered state; an unknown pointer is the fatal error
    // "error: can't find this runtimestate object,you can't create it outside".
    void destroyState(RuntimeState* state);
    bool isRegistered(const RuntimeState* state) const;

    ~EngineRegistry();

private:
    EngineRegistry() = default;
};

} // namespace GADRY_SCRIPT
