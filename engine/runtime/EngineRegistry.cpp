#include "runtime/EngineRegistry.h"

#include "runtime/DataChunk.h"
#include "runtime/Fatal.h"
#include "runtime/HostFunction.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

EngineRegistry& EngineRegistry::instance() {
    static EngineRegistry registry;
    return registry;
}

EngineRegistry::~EngineRegistry() {
    // Later states first, like any stack of owners.
    while (!states.empty()) states.pop_back();
}

RuntimeState* EngineRegistry::createState() { return registerState(std::make_unique<RuntimeState>()); }

RuntimeState* EngineRegistry::registerState(std::unique_ptr<RuntimeState> state) {
    states.push_back(std::move(state));
    return states.back().get();
}

bool EngineRegistry::isRegistered(const RuntimeState* state) const {
    for (const auto& s : states)
        if (s.get() == state) return true;
    return false;
}

void EngineRegistry::destroyState(RuntimeState* state) {
    for (auto it = states.begin(); it != states.end(); ++it) {
        if (it->get() == state) {
            // Out of the list first, so a failure inside the destruction
            // cannot leave a dangling entry.
            std::unique_ptr<RuntimeState> owned = std::move(*it);
            states.erase(it);
            owned.reset();
            return;
        }
    }
    fatalError("error: can't find this runtimestate object,you can't create it outside");
}

} // namespace GADRY_SCRIPT
