// A native function of the host that scripts call by name with CallHost.
//
// Host functions are registered globally (EngineRegistry::globalHostFunctions)
// or for one state (RuntimeState::hostFunctions). Both tables share the
// records. A function may be replaced while it runs: CallHost reads the
// record only before the callback starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gadryScript.h"

namespace GADRY_SCRIPT {

struct HostFunction {
    // Positions in the engine user-data list, pushed in this order before
    // every call (taken from EngineRegistry::addedUserData at registration).
    std::vector<int32_t> boundUserData;
    GadryHostFunction callback = nullptr;
    // Set when a class name was given at registration: the function returns
    // an object of the host class returnClass.
    bool returnsObject = false;
    std::string returnClass;
};

} // namespace GADRY_SCRIPT
