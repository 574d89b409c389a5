// The eight built-in host functions that gadry_initScript registers.
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/Platform.h"
#include "runtime/EngineRegistry.h"
#include "runtime/Fatal.h"
#include "runtime/HostFunction.h"
#include "runtime/HostInterface.h"
#include "runtime/RuntimeState.h"
#include "runtime/Value.h"

namespace GADRY_SCRIPT {

namespace {

// Pops a String for the built-in called name; any other value is fatal.
const char* popStringFor(RuntimeState& state, const char* name) {
    const Value& v = state.stack->pop();
    const char* text = valueAsString(state, v);
    // Callers use the text without a null check, so control must not get past here for a
    // non-string; the name tells which built-in was called.
    if (text == nullptr) fatalError("runtime error: '%s' expects a string value", name);
    return text;
}

void GADRY_CDECL builtinPrint(RuntimeState* state) {
    RuntimeStack& stack = *state->stack;
    const Value& top = stack.at(-1);
    switch (top.kind) {
    case ValueKind::Int:
        std::printf("%d", stack.pop().intValue);
        break;
    case ValueKind::Float:
        std::printf("%f", static_cast<double>(stack.pop().floatValue));
        break;
    case ValueKind::String: {
        // The text is fetched through top before the pop, while the cell is still on the stack.
        const char* text = valueAsString(*state, top);
        stack.pop();
        if (text != nullptr) std::fputs(text, stdout);
        break;
    }
    default:
        break;
    }
}

void GADRY_CDECL builtinInput(RuntimeState* state) {
    std::string line;
    // An int, to keep EOF apart from byte 0xFF.
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // A line ended by \r\n leaves the \r behind. An empty line and end of input both return an
    // empty string.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    returnString(*state, line.c_str());
}

void GADRY_CDECL builtinGetch(RuntimeState*) {
    // A prompt still in the output buffer would otherwise not be seen before the wait. The key
    // itself is discarded.
    std::fflush(stdout);
    platform::readKey();
}

void GADRY_CDECL builtinNewLine(RuntimeState*) { std::fputs("\n", stdout); }

void GADRY_CDECL builtinError(RuntimeState* state) {
    const char* text = popStringFor(*state, "__error");
    std::string message(text);
    fatalMessage(message.c_str());
}

void GADRY_CDECL builtinStrlen(RuntimeState* state) {
    const char* text = popStringFor(*state, "__strlen");
    returnInt(*state, static_cast<int>(std::char_traits<char>::length(text)));
}

void GADRY_CDECL builtinItoa(RuntimeState* state) {
    // The longest text, -2147483648, takes 11 characters and a terminator, 12 of the 16 bytes.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", valueAsInt(state->stack->pop()));
    returnString(*state, buffer);
}

// The decimal integer at the start of text: leading white space and one sign
// allowed, 0 when there is none; a number beyond the int range gives the
// nearest end of it.
int leadingInteger(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    // The digits are gathered as a positive number, so the limit is 2147483648 after a minus sign
    // and 2147483647 otherwise.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    while (*p >= '0' && *p <= '9') {
        // Below the limit one more digit still fits a long long; once value reaches the limit, the
        // remaining digits are passed over. "-2147483649" gets to 2147483649, is cut to 2147483648
        // and returns INT_MIN.
        if (value < limit) value = value * 10 + (*p - '0');
        if (value > limit) value = limit;
        ++p;
    }
    return static_cast<int>(negative ? -value : value);
}

void GADRY_CDECL builtinAtoi(RuntimeState* state) {
    const char* text = popStringFor(*state, "__atoi");
    returnInt(*state, leadingInteger(text));
}

} // namespace

void registerBuiltIns() {
    struct Entry {
        const char* name;
        GadryHostFunction fn;
    };
    static const Entry builtIns[] = {
        {"__print", builtinPrint},   {"__input", builtinInput},   {"__getch", builtinGetch},
        {"__newLine", builtinNewLine}, {"__error", builtinError}, {"__strlen", builtinStrlen},
        {"__itoa", builtinItoa},     {"__atoi", builtinAtoi},
    };
    auto& table = EngineRegistry::instance().globalHostFunctions;
    // Assignment replaces an entry of the same name, so a second call leaves one entry per
    // built-in.
    for (const Entry& e : builtIns) table[e.name] = makeHostFunction(e.fn, "");
}

} // namespace GADRY_SCRIPT
