// Value exchange between the host and a running script, shared by the
// exported entry points, CallHost and the built-in host functions.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "gadryScript.h"

namespace GADRY_SCRIPT {

class RuntimeState;
struct HostFunction;
struct Value;

// A float truncated towards zero into the range of T; NaN gives 0 and a
// value outside the range the nearest end of it.
template <class T>
T truncateFloat(double f) {
    if (std::isnan(f)) return 0;
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
    if (f <= low) return std::numeric_limits<T>::min();
    if (f >= high) return std::numeric_limits<T>::max();
    return static_cast<T>(f);
}

// The record made by both registrations: callback fn, bound user data taken
// from EngineRegistry::addedUserData, and the class of the returned object
// when className is not empty.
std::shared_ptr<HostFunction> makeHostFunction(GadryHostFunction fn, const char* className);

// Calls a host function as CallHost does: pushes its bound user data, then
// calls it. The record is not read after the callback starts (it may
// replace its own record).
void callHostFunction(RuntimeState& state, HostFunction& function);

// The conversions of the pop entry points, applied to a cell.
int valueAsInt(const Value& v);
float valueAsFloat(const Value& v);
const char* valueAsString(RuntimeState& state, const Value& v);
void* valueAsUserData(RuntimeState& state, const Value& v);

// The four return-value forms: set retVal and push a copy of it.
void returnInt(RuntimeState& state, int value);
void returnFloat(RuntimeState& state, float value);
void returnString(RuntimeState& state, const char* text);
void returnObject(RuntimeState& state, void* data, const char* className, unsigned int size);

// Registers the eight built-in host functions globally, in their order.
void registerBuiltIns();

} // namespace GADRY_SCRIPT
