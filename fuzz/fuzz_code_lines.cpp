// Compiles a script text and assembles its code lines both ways: through the
// written text and taken directly. When the direct intake takes them, both
// must link alike (the same message, or the same tables, instruction records
// and program-file bytes); any difference aborts.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "assembler/Assembler.h"
#include "assembler/CodeLineIntake.h"
#include "assembler/Instruction.h"
#include "assembler/Link.h"
#include "assembler/ProgramFile.h"
#include "compiler/CodeLine.h"
#include "compiler/CompileContext.h"
#include "runtime/DataChunk.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

using namespace GADRY_SCRIPT;

namespace {

// Holds the text of the latest error, copied by keepMessage so that it outlives the call that
// raised it. messageOf clears it before each run.
std::string lastMessage;
void keepMessage(const char* message) { lastMessage = message; }

// The message a call raised, or "" when it finished.
template <class F>
std::string messageOf(F&& body) {
    lastMessage.clear();
    // Starts as true and is reset only after body has returned, so a body that an error cuts short
    // counts as failed without any result of its own.
    bool failed = true;
    guardedEntry([&] {
        body();
        failed = false;
    });
    return failed ? lastMessage : std::string();
}

// Two records give the same text only when all their fields agree, including those their kind does
// not use. Value::makeInt(7) gives "1/7/0/0/0/0/-;". The name is compared by its characters, since
// the two assemblers may hold equal names at different addresses.
std::string recordText(const Value& v) {
    uint32_t bits = 0;
    // The float goes in by its bits: 0.0 and -0.0 differ here, while a NaN equals another with the
    // same bits, which a comparison of floats would deny.
    std::memcpy(&bits, &v.floatValue, sizeof bits);
    return std::to_string(v.kind) + "/" + std::to_string(v.intValue) + "/" + std::to_string(bits) + "/" +
           std::to_string(v.stringIndex) + "/" + std::to_string(v.chunkIndex) + "/" + std::to_string(v.offset) + "/" +
           (v.text ? v.text : "-") + ";";
}

// Everything assembling left in the assembler, as text.
std::string tablesOf(const Assembler& a) {
    std::string s = std::to_string(a.globalCount) + " " + std::to_string(a.instructionCount) + " " +
                    std::to_string(a.nextLocal) + " " + std::to_string(a.inFunction) + " " + a.currentFunction + "\n";
    for (const auto& [name, f] : a.functions)
        s += name + " " + std::to_string(f->entry) + " " + std::to_string(f->end) + " " + std::to_string(f->frameSize) +
             " " + std::to_string(f->paramCount) + " " + std::to_string(f->localCount) + "\n";
    for (const auto& [key, v] : a.variables)
        s += key + " " + std::to_string(v->cells) + " " + std::to_string(v->offset) + " " + std::to_string(v->isLocal) +
             " " + v->function + "\n";
    for (const auto& [key, l] : a.labels) s += key + " " + std::to_string(l->target) + " " + l->function + "\n";
    // An empty slot still writes a line, so a chunk that sits at another index shows up as a
    // difference.
    for (const auto& c : a.newData)
        s += c ? std::to_string(c->size) + " " + std::to_string(c->elementCount) + " " + c->name + "\n" : "-\n";
    for (const std::string& t : a.strings) s += "'" + t + "'\n";
    for (const Instruction* ins : a.code) {
        s += ins->nameRef() + " ";
        for (int32_t r = 0; r < ins->operandCount(); ++r) s += recordText(ins->operand(r));
        s += "\n";
    }
    return s;
}

std::string fileBytes(const Assembler& a, const char* name) {
    const std::string path = fuzzsupport::scratchDir() + "/" + name;
    // A failed write yields a fixed text, so two programs that both cannot be written compare as
    // equal.
    if (!messageOf([&] { writeProgramFile(path.c_str(), a); }).empty()) return "(not written)";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::setUpOnce();
    // Has to follow setUpOnce, which installs ignoreError on the first input; the other way round,
    // that input's errors would leave lastMessage empty and pass for success.
    gadry_setErrorHandler(keepMessage);
    std::string code(reinterpret_cast<const char*>(data), size);
    if (code.find('\0') != std::string::npos) return -1;
    auto ctx = std::make_unique<CompileContext>();
    int index = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = code.find('\n', start);
        // The last line has no newline and takes the rest of the text: "a\nb" gives "a" (start 0,
        // length 1), then "b" from start 2.
        const size_t length = end == std::string::npos ? std::string::npos : end - start;
        ctx->source.appendToLine(index++, std::string_view(code).substr(start, length));
        if (end == std::string::npos || index >= 2000) break;
        start = end + 1;
    }
    SourceBuffer unused;
    if (!messageOf([&] { compileLines(*ctx, unused); }).empty()) return 0;

    auto text = std::make_unique<Assembler>();
    // The message is only kept here, because a failure of the text route counts as a difference
    // only if the direct intake accepts the same lines.
    const std::string written = messageOf([&] {
        text->lines.growable = true;
        writeCodeLines(*ctx, text->lines);
    });
    auto direct = std::make_unique<Assembler>();
    if (!assembleCodeLines(*direct, ctx->codeLines)) return 0;
    if (!written.empty()) std::abort();
    auto a = std::make_unique<RuntimeState>();
    auto b = std::make_unique<RuntimeState>();
    const std::string ea = messageOf([&] { link(*text, *a); });
    const std::string eb = messageOf([&] { link(*direct, *b); });
    if (ea != eb) std::abort();
    // Both links failed with the same message, which is agreement enough; tables and files are
    // compared only for programs that linked.
    if (!ea.empty()) return 0;
    if (tablesOf(*text) != tablesOf(*direct)) std::abort();
    if (fileBytes(*text, "text.gxe") != fileBytes(*direct, "direct.gxe")) std::abort();
    return 0;
}
