// Shared helpers of the host-function and DLL-call tests: programs linked
// from assembly text, fatal errors caught through the error handler, and
// captured standard output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "TestCommon.h"
#include "assembler/Link.h"
#include "gadryScript.h"
#include "runtime/EngineRegistry.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"
#include "runtime/Value.h"

namespace hosttest {

using namespace GADRY_SCRIPT;

inline std::string& handledMessages() {
    static std::string messages;
    return messages;
}

inline void GADRY_CDECL recordFatal(const char* message) { handledMessages() += message; }

// Installs the recording handler and the built-ins once for the program.
class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        gadry_setErrorHandler(recordFatal);
        gadry_initScript();
    }
};

// Runs body as an exported call would and returns the fatal messages it
// raised, "" when none.
template <class F>
std::string fatalOf(F&& body) {
    handledMessages().clear();
    guardedEntry([&] { body(); });
    std::string m = handledMessages();
    handledMessages().clear();
    return m;
}

// A program linked from assembly text into an unregistered state. The
// globals r0, r1, ... of mainWith are read back after a run with global(i).
class Program {
public:
    explicit Program(const std::string& text) : state_(std::make_unique<RuntimeState>()) {
        std::string error = fatalOf([&] { linkText(text.c_str(), *state_); });
        if (!error.empty()) ADD_FAILURE() << "link: " << error << "\n" << text;
    }
    RuntimeState* state() { return state_.get(); }
    RuntimeState& operator*() { return *state_; }
    RuntimeState* operator->() { return state_.get(); }
    void run() { gadry_execute(state_.get()); }
    // Runs and returns the fatal messages of the run.
    std::string runForError() {
        return fatalOf([&] { gadry_execute(state_.get()); });
    }
    // Global r<i>, above the seven temporaries.
    Value& global(int i) { return state_->stack->cells[TemporaryCells + i]; }
    std::string text(const Value& v) { return state_->strings.get(v.stringIndex); }

private:
    std::unique_ptr<RuntimeState> state_;
};

// An idle state without globals or code: pushed values start at cell 0.
class BareState {
public:
    BareState() : state_(std::make_unique<RuntimeState>()) { state_->makeStack(); }
    RuntimeState* state() { return state_.get(); }

private:
    std::unique_ptr<RuntimeState> state_;
};

// The seven temporaries, "Var r0; ... Var r<n-1>;", then Main with the given
// body lines.
inline std::string mainWith(const std::string& body, int globals = 4, const std::string& head = "") {
    std::string text = head;
    for (int i = 1; i <= TemporaryCells; ++i) text += "Var g_Global_Op_Val" + std::to_string(i) + ";\n";
    for (int i = 0; i < globals; ++i) text += "Var r" + std::to_string(i) + ";\n";
    // An empty line would end the text.
    text += "Func Main\n{\n" + (body.empty() ? "" : body + "\n") + "Ret 0;\n}\n";
    return text;
}

using testcommon::stdoutOf;

} // namespace hosttest
