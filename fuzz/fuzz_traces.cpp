// Runs a script to its end twice, instruction by instruction and with
// traces, and requires both runs to leave the same stack cells, return
// value, stack top and error message. Only scripts that are seen to end
// within a bounded number of steps are run to the end, so endless loops
// cost one bounded run.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "runtime/RuntimeState.h"
#include "runtime/RuntimeStack.h"
#include "runtime/Trace.h"

namespace {

std::string lastMessage;
void keepMessage(const char* text) { lastMessage = text != nullptr ? text : ""; }

struct Outcome {
    std::vector<GADRY_SCRIPT::Value> cells;
    std::vector<std::string> texts; // the cells' texts point into their state
    GADRY_SCRIPT::Value retVal{};
    int32_t top = 0;
    std::string message;
    bool loaded = false;
};

Outcome runToEnd(const std::string& code, bool traces) {
    GADRY_SCRIPT::setTracesEnabled(traces);
    lastMessage.clear();
    Outcome o;
    GADRY_SCRIPT::RuntimeState* s = GADRY_SCRIPT::gadry_loadScriptCode(code.c_str());
    if (s != nullptr) {
        o.loaded = true;
        // Only the run's own message: load errors may name labels whose
        // numbers go on from one compilation to the next.
        lastMessage.clear();
        GADRY_SCRIPT::gadry_execute(s);
        o.cells.assign(s->stack->cells, s->stack->cells + s->stack->size);
        for (GADRY_SCRIPT::Value& v : o.cells) {
            o.texts.push_back(v.text != nullptr ? v.text : "<none>");
            v.text = nullptr;
        }
        o.retVal = s->retVal;
        o.retVal.text = nullptr;
        o.top = s->stack->top;
    }
    if (s != nullptr) o.message = lastMessage;
    if (s != nullptr) GADRY_SCRIPT::gadry_destroyRuntimeState(s);
    GADRY_SCRIPT::setTracesEnabled(true);
    return o;
}

bool sameCell(const GADRY_SCRIPT::Value& a, const GADRY_SCRIPT::Value& b) {
    return a.kind == b.kind && a.intValue == b.intValue && a.stringIndex == b.stringIndex &&
           a.chunkIndex == b.chunkIndex && a.offset == b.offset &&
           std::memcmp(&a.floatValue, &b.floatValue, sizeof(float)) == 0;
}

// Whether the script loads and ends within a bounded number of steps (a
// script that does not load has nothing to compare).
bool endsSoon(const std::string& code) {
    GADRY_SCRIPT::RuntimeState* s = GADRY_SCRIPT::gadry_loadScriptCode(code.c_str());
    if (s == nullptr) return false;
    const bool ended = fuzzsupport::runSteps(s, 20000);
    GADRY_SCRIPT::gadry_destroyRuntimeState(s);
    return ended;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::setUpOnce();
    GADRY_SCRIPT::gadry_setErrorHandler(keepMessage);
    if (fuzzsupport::contains(data, size, "__importdll")) return -1;
    std::string code(reinterpret_cast<const char*>(data), size);
    if (code.find('\0') != std::string::npos) return -1;
    if (!endsSoon(code)) return 0;
    const Outcome plain = runToEnd(code, false);
    const Outcome traced = runToEnd(code, true);
    bool same = plain.loaded == traced.loaded && plain.message == traced.message && plain.top == traced.top &&
                sameCell(plain.retVal, traced.retVal) && plain.texts == traced.texts &&
                plain.cells.size() == traced.cells.size();
    for (size_t i = 0; same && i < plain.cells.size(); ++i) same = sameCell(plain.cells[i], traced.cells[i]);
    if (!same) {
        std::fprintf(stderr, "traces changed the outcome: message '%s' / '%s', top %d / %d\n",
                     plain.message.c_str(), traced.message.c_str(), plain.top, traced.top);
        for (size_t i = 0; i < plain.cells.size() && i < traced.cells.size(); ++i)
            if (!sameCell(plain.cells[i], traced.cells[i])) {
                std::fprintf(stderr, "first differing cell %zu: kind %d / %d, int %d / %d\n", i,
                             static_cast<int>(plain.cells[i].kind), static_cast<int>(traced.cells[i].kind),
                             static_cast<int>(plain.cells[i].intValue), static_cast<int>(traced.cells[i].intValue));
                break;
            }
        std::abort();
    }
    return 0;
}
