// Compile, write, load and run: a program loaded from its file prints what
// the direct run prints; damaged real files are refused with one message.
#include "FileTestSupport.h"

#include <map>

#include "gadryScript.h"
#include "assembler/Instruction.h"
#include "runtime/RuntimeState.h"

using namespace GADRY_SCRIPT;
using namespace filetest;

namespace {

// At 300 characters the length no longer fits in a single byte, so a text of this size checks that
// its full length survives writing and loading.
std::string longText() { return std::string(300, 'q'); }

// The name also forms the scratch file names, so it must be unique and valid in a path.
struct ScriptCase {
    const char* name;
    std::string code;
    std::string output;
};

// In "functions", fact(0) to fact(4) give 1 + 1 + 2 + 6 + 24 = 34. The two divisions show that the
// left operand decides the kind of the result: 7.0 / 2 prints 3.500000, while 7 / 2.0 prints 3.
// Keep "functions" at index 1, since the damage test below picks it by position and searches its
// program file for factVar.
std::vector<ScriptCase> scriptCases() {
    return {
        {"strings",
         "func Main() {\n"
         "    var s = \"abc\";\n"
         "    s = s + \"def\";\n"
         "    __print(s);\n"
         "    __newLine();\n"
         "    var t = \"" + longText() + "\";\n"
         "    __print(t);\n"
         "    __newLine();\n"
         "    __print(__strlen(t));\n"
         "    __newLine();\n"
         "}\n",
         "abcdef\n" + longText() + "\n300\n"},
        {"functions",
         "var total;\n"
         "func fact(var n) {\n"
         "    if (n < 2) {\n"
         "        return 1;\n"
         "    }\n"
         "    return n * fact(n - 1);\n"
         "}\n"
         "func Main() {\n"
         "    var i = 0;\n"
         "    total = 0;\n"
         "    while (i < 5) {\n"
         "        total += fact(i);\n"
         "        i += 1;\n"
         "    }\n"
         "    __print(total);\n"
         "    __newLine();\n"
         "    __print(7.0 / 2);\n"
         "    __newLine();\n"
         "    __print(7 / 2.0);\n"
         "    __newLine();\n"
         "}\n",
         "34\n3.500000\n3\n"},
        {"classes",
         "class Point {\n"
         "    var x;\n"
         "    var y;\n"
         "    func sum() {\n"
         "        return x + y;\n"
         "    }\n"
         "};\n"
         "func Main() {\n"
         "    var p = new Point();\n"
         "    p.x = 3;\n"
         "    p.y = 4;\n"
         "    __print(p.sum());\n"
         "    __newLine();\n"
         "}\n",
         "7\n"},
        {"dll",
         "__importdll \"libm.so.6\";\n"
         "__importdll \"libc.so.6\";\n"
         "__importdllfunction double __cdecl pow(double, double);\n"
         "__importdllfunction int __cdecl strlen(str);\n"
         "__importdllfunction int __cdecl abs(int);\n"
         "func Main() {\n"
         "    __print(pow(2, 10));\n"
         "    __newLine();\n"
         "    __print(strlen(\"hello\"));\n"
         "    __newLine();\n"
         "    __print(abs(0 - 5));\n"
         "    __newLine();\n"
         "}\n",
         "1024.000000\n5\n5\n"},
    };
}

std::string runDirect(const std::string& script) {
    return testcommon::stdoutOf([&] { gadry_doFile(script.c_str()); });
}

// Loading, running and destroying all happen inside the capture. If the load fails the result is
// whatever was printed until then, so the caller sees a mismatch instead of a crash on a null
// state.
std::string runProgram(const std::string& program) {
    return testcommon::stdoutOf([&] {
        RuntimeState* state = gadry_loadgxeFile(program.c_str());
        if (state != nullptr) {
            gadry_execute(state);
            gadry_destroyRuntimeState(state);
        }
    });
}

} // namespace

TEST(RoundTrip, LoadedProgramsPrintWhatTheDirectRunPrints) {
    gadry_initScript();
    ErrorCapture errors;
    for (const ScriptCase& c : scriptCases()) {
        std::string script = scratchPath(std::string(c.name) + ".gdr");
        std::string program = scratchPath(std::string(c.name) + ".gxe");
        writeText(script, c.code);
        // The direct run is checked against the fixed text as well, so the two ways of running
        // cannot agree on a wrong output unnoticed.
        EXPECT_EQ(runDirect(script), c.output) << c.name << ": " << errors.last();
        gadry_compileAsgxeFile(script.c_str(), program.c_str());
        // Stops before the program file is loaded if compiling it reported anything.
        ASSERT_EQ(errors.count(), 0u) << c.name << ": " << errors.last();
        EXPECT_EQ(runProgram(program), c.output) << c.name << ": " << errors.last();
        EXPECT_EQ(errors.count(), 0u) << c.name << ": " << errors.last();
    }
}

TEST(RoundTrip, NullCellsKeepTheBytesOfTheirProgramFile) {
    // null_cells.gxe was written from null_cells.gdr before Null cells took
    // their in-memory form; it stores Null as 0x2000 (globals, locals,
    // members, array elements never assigned).
    const std::filesystem::path dir = std::filesystem::path(GADRY_SOURCE_DIR) / "tests" / "files" / "null_cells";
    const std::string script = (dir / "null_cells.gdr").string();
    const std::string golden = (dir / "null_cells.gxe").string();
    const std::string expected = readText((dir / "null_cells.out").string());
    gadry_initScript();
    ErrorCapture errors;
    const std::string program = scratchPath("null_cells.gxe");
    gadry_compileAsgxeFile(script.c_str(), program.c_str());
    ASSERT_EQ(errors.count(), 0u) << errors.last();
    const std::vector<uint8_t> kept = readBytes(golden);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(readBytes(program) == kept);
    EXPECT_EQ(runDirect(script), expected);
    EXPECT_EQ(runProgram(golden), expected);
    EXPECT_EQ(errors.count(), 0u) << errors.last();

    // Loaded, its variables hold Null as every cell does.
    RuntimeState* state = gadry_loadgxeFile(golden.c_str());
    ASSERT_NE(state, nullptr) << errors.last();
    ASSERT_FALSE(state->variables.empty());
    for (const auto& [key, v] : state->variables) EXPECT_EQ(v->initial.kind, ValueKind::Null) << key;
    gadry_destroyRuntimeState(state);
}

TEST(RoundTrip, ALoadedStateRunsAgainAndTakesHostCalls) {
    ErrorCapture guard;
    gadry_initScript();
    std::string script = scratchPath("calls.gdr");
    std::string program = scratchPath("calls.gxe");
    writeText(script,
              "var x;\n"
              "func add(var a, var b) {\n"
              "    return a + b;\n"
              "}\n"
              "func Main() {\n"
              "    x = x + add(1, 2);\n"
              "}\n");
    gadry_compileAsgxeFile(script.c_str(), program.c_str());
    RuntimeState* state = gadry_loadgxeFile(program.c_str());
    ASSERT_NE(state, nullptr) << lastFatalMessage();
    gadry_setGlobalIdentVal(state, "x", 10);
    gadry_execute(state);
    gadry_execute(state);
    // Each run adds add(1, 2) to x and globals persist between runs: 10, 13, 16.
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "x"), 16);
    gadry_pushIntValue(state, 20);
    gadry_pushIntValue(state, 22);
    gadry_callFunc(state, "add", 2);
    // A host call works on the loaded state after two complete runs, so the names of compiled
    // functions are found from the file as well.
    EXPECT_EQ(gadry_getReturnValueAsInt(state), 42);
    gadry_destroyRuntimeState(state);
}

TEST(RoundTrip, ListingsHoldTheCompilerTextEvenWhenItWouldNotAssemble) {
    gadry_initScript();
    ErrorCapture errors;
    std::string script = scratchPath("twice.gdr");
    std::string listing = scratchPath("twice.gsm");
    std::string program = scratchPath("twice.gxe");
    // The compiler lets a global be declared twice; the assembler does not.
    writeText(script, "var a;\nvar a;\nfunc Main() {\n    a = 1;\n}\n");
    gadry_compileAsgsmFile(script.c_str(), listing.c_str());
    EXPECT_EQ(errors.count(), 0u) << errors.last();
    std::string text = readText(listing);
    // Every record is a line, its zero byte and "\r\n".
    ASSERT_FALSE(text.empty());
    std::size_t records = 0;
    // Walks the listing record by record: at is the start of a record, end the position of its
    // terminator. The loop ends only when the last terminator closes the text exactly.
    for (std::size_t at = 0; at < text.size(); ++records) {
        // The length 3 is given because the text begins with a zero byte, at which the plain
        // constructor would stop and yield an empty string.
        std::size_t end = text.find(std::string("\0\r\n", 3), at);
        ASSERT_NE(end, std::string::npos);
        // The first zero byte of a record must be the one in its terminator, so none may occur
        // inside the text.
        EXPECT_EQ(text.find('\0', at), end);
        at = end + 3;
    }
    EXPECT_GE(records, 4u);
    // Nine bytes: the six characters of "Var a;" and the three of the terminator.
    EXPECT_NE(text.find(std::string("Var a;\0\r\n", 9)), std::string::npos);
    // The same script now goes through the assembler, which reports the second declaration.
    // Writing the listing gave no message, so the count goes from 0 to 1.
    gadry_compileAsgxeFile(script.c_str(), program.c_str());
    EXPECT_EQ(errors.count(), 1u);
    EXPECT_NE(errors.last().find("'a' already be define"), std::string::npos) << errors.last();
}

TEST(RoundTrip, DamagedProgramFilesAreRefusedWithOneMessage) {
    ErrorCapture guard;
    gadry_initScript();
    std::string script = scratchPath("damage.gdr");
    std::string good = scratchPath("damage.gxe");
    // Case 1 is the "functions" script, whose recursion puts the name factVar into the file.
    writeText(script, scriptCases()[1].code);
    gadry_compileAsgxeFile(script.c_str(), good.c_str());
    const std::vector<uint8_t> bytes = readBytes(good);
    // 36 bytes is what an empty assembler writes, so anything longer has real content to damage.
    ASSERT_GT(bytes.size(), 36u);
    const std::string path = scratchPath("damaged.gxe");
    const std::string bad = "error: bad program file '" + path + "'";

    // Writes one damaged file and expects no state and one message. The capture is created anew in
    // each call, so its count starts at zero every time.
    auto expectRefused = [&](const std::vector<uint8_t>& file, const std::string& what) {
        writeBytes(path, file);
        ErrorCapture errors;
        RuntimeState* state = gadry_loadgxeFile(path.c_str());
        EXPECT_EQ(state, nullptr) << what;
        ASSERT_EQ(errors.count(), 1u) << what;
        EXPECT_EQ(errors.last(), bad) << what;
    };

    // Every section cut short.
    for (std::size_t n = 0; n < bytes.size(); n += (n < 200 ? 1 : 7))
        expectRefused(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)),
                      "cut at " + std::to_string(n));

    // An unregistered mnemonic: "Mov" spelt differently.
    auto findText = [&](const std::string& text) {
        // The bytes are copied into a std::string with their zeros, so the search covers the whole
        // file and returns a byte offset.
        std::string all(bytes.begin(), bytes.end());
        return all.find(text);
    };
    // A mnemonic is stored as a four-byte length, low byte first, followed by its letters: 3, then
    // Mov. The explicit 7 keeps the zero bytes in the search text.
    std::size_t mov = findText(std::string("\3\0\0\0Mov", 7));
    ASSERT_NE(mov, std::string::npos);
    std::vector<uint8_t> renamed = bytes;
    // The letters start at mov + 4, so this changes the second one and gives Mxv, with the length
    // still correct.
    renamed[mov + 5] = 'x';
    expectRefused(renamed, "unregistered mnemonic");

    // A call to a function the file does not define.
    std::size_t call = findText("factVar");
    ASSERT_NE(call, std::string::npos);
    std::vector<uint8_t> other = bytes;
    // The last occurrence is changed while earlier ones keep the name, so the file then refers to
    // gactVar, which it does not define.
    std::size_t last = std::string(bytes.begin(), bytes.end()).rfind("factVar");
    other[last] = 'g';
    expectRefused(other, "call of an absent function");

    // A huge stack size, and a global count beyond the stack.
    std::vector<uint8_t> huge = bytes;
    // Byte 3 is the highest byte of the stack size, which makes the value at least 0x7F000000,
    // over two thousand million cells.
    huge[3] = 0x7F;
    expectRefused(huge, "stack size");
    std::vector<uint8_t> globals = bytes;
    // The global count follows the stack size at byte 4, low byte first: 0x13 * 256 + 0x89 = 4864
    // + 137 = 5001.
    globals[4] = 0x89;
    globals[5] = 0x13;  // 5001
    expectRefused(globals, "global count");

    // Flip every byte of the operand records of the first instruction in
    // turn: each result either loads and is destroyed, or is refused with
    // exactly one message; nothing crashes.
    for (std::size_t at = mov; at < mov + 80 && at < bytes.size(); ++at) {
        // Every turn starts from the undamaged bytes, so exactly one byte differs. The XOR with
        // 0xFF inverts all its bits and can never leave it as it was.
        std::vector<uint8_t> flipped = bytes;
        flipped[at] ^= 0xFF;
        writeBytes(path, flipped);
        ErrorCapture errors;
        RuntimeState* state = gadry_loadgxeFile(path.c_str());
        if (state != nullptr) {
            EXPECT_EQ(errors.count(), 0u);
            gadry_destroyRuntimeState(state);
        } else {
            EXPECT_EQ(errors.count(), 1u) << "byte " << at;
            EXPECT_EQ(errors.last(), bad) << "byte " << at;
        }
    }
}

TEST(RoundTrip, MissingFilesHaveTheirMessages) {
    ErrorCapture errors;
    EXPECT_EQ(gadry_loadgxeFile(scratchPath("absent.gxe").c_str()), nullptr);
    // A file that cannot be read has its own message, distinct from the one for a damaged program
    // file.
    EXPECT_EQ(errors.last(), "source file read fail!");
    std::string script = scratchPath("ok.gdr");
    writeText(script, "func Main() {\n}\n");
    // The directory no-dir is not created, so opening the output fails although the script itself
    // compiles. Program and listing output report this with different texts.
    gadry_compileAsgxeFile(script.c_str(), scratchPath("no-dir/x.gxe").c_str());
    EXPECT_EQ(errors.last(), "exe file open for write fail!");
    gadry_compileAsgsmFile(script.c_str(), scratchPath("no-dir/x.gsm").c_str());
    EXPECT_EQ(errors.last(), "error: open file fail!");
}

TEST(RoundTrip, ADllFunctionWithMoreThanSixteenArgumentsCannotBeWritten) {
    ErrorCapture errors;
    std::string script = scratchPath("many-args.gdr");
    std::string program = scratchPath("many-args.gxe");
    std::string args;
    // The first entry has no comma before it, so the result is a list of 17 times int.
    for (int k = 0; k < 17; ++k) args += k == 0 ? "int" : ", int";
    writeText(script, "__importdll \"libc.so.6\";\n__importdllfunction int __cdecl wide(" + args +
                          ");\nfunc Main() {\n}\n");
    // A file left by an earlier run would make the check for its absence below fail.
    std::filesystem::remove(program);
    gadry_compileAsgxeFile(script.c_str(), program.c_str());
    EXPECT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.last(), "error: dll function 'wide' has more than 16 arguments");
    // The refusal must come without leaving a partly written program at the path.
    EXPECT_FALSE(std::filesystem::exists(program));
    // Sixteen fit.
    writeText(script, "__importdll \"libc.so.6\";\n__importdllfunction int __cdecl wide(" + args.substr(5) +
                          ");\nfunc Main() {\n}\n");
    // substr(5) dropped the first "int, " from the list, which leaves 16 arguments.
    gadry_compileAsgxeFile(script.c_str(), program.c_str());
    // Still the single message from the first attempt, so the second one reported nothing.
    EXPECT_EQ(errors.count(), 1u) << errors.last();
    EXPECT_TRUE(std::filesystem::exists(program));
}

// The tables of a loaded state hold every record of the file under its
// name, whatever order the file lists them in; a name listed twice keeps
// the record that comes last.
TEST(RoundTrip, LoadedTablesHoldEveryRecordWhateverTheirOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> functions;  // each one instruction long, Main first in the code
        std::vector<std::pair<std::string, int32_t>> variables;  // key, global offset
    };
    const std::vector<Case> cases = {
        {"in order", {"Main", "fa", "fb"}, {{"a", 0}, {"b", 1}, {"c", 2}}},
        {"reversed", {"fb", "fa", "Main"}, {{"c", 2}, {"b", 1}, {"a", 0}}},
        {"mixed", {"fa", "Main", "fc", "fb"}, {{"m", 1}, {"a", 0}, {"z", 3}, {"b", 2}}},
        {"a key twice", {"Main"}, {{"b", 1}, {"a", 0}, {"b", 3}, {"c", 2}}},
    };
    std::string path = scratchPath("table-order.gxe");
    for (const Case& c : cases) {
        ProgramImage p;
        p.stackSize = 100;
        p.globalCount = 4;
        // Main at 0, the others after it in list order.
        int32_t next = 1;
        for (const std::string& name : c.functions) {
            FunctionRecordImage f;
            f.name = name;
            f.entry = name == "Main" ? 0 : next++;
            f.end = f.entry + 1;
            p.functions.push_back(f);
        }
        for (int32_t i = 0; i < next; ++i) p.code.push_back(ins(i == 0 ? "Exit" : "Ret", i == 0 ? std::vector<OperandImage>{} : std::vector<OperandImage>{op(0x1, 0)}));
        for (const auto& [key, offset] : c.variables) p.variables.push_back(variableRecord(key, offset));
        writeProgramImage(path.c_str(), p);

        ErrorCapture errors;
        RuntimeState* state = nullptr;
        guardedEntry([&] { state = loadProgramFile(path.c_str()); });
        ASSERT_NE(state, nullptr) << c.what << ": " << errors.last();
        std::map<std::string, int32_t> entries, offsets;
        for (const FunctionRecordImage& f : p.functions) entries[f.name] = f.entry;
        for (const auto& [key, offset] : c.variables) offsets[key] = offset;  // the last of a key
        ASSERT_EQ(state->functions.size(), entries.size()) << c.what;
        for (const auto& [name, entry] : entries) {
            ASSERT_EQ(state->functions.count(name), 1u) << c.what << " " << name;
            EXPECT_EQ(state->functions.at(name)->entry, entry) << c.what << " " << name;
        }
        ASSERT_EQ(state->variables.size(), offsets.size()) << c.what;
        for (const auto& [key, offset] : offsets) {
            ASSERT_EQ(state->variables.count(key), 1u) << c.what << " " << key;
            EXPECT_EQ(state->variables.at(key)->offset, offset) << c.what << " " << key;
        }
        gadry_destroyRuntimeState(state);
    }
}

// A loaded program's instructions hold the operand records the compiled
// program's instructions hold: the same kinds and payloads, a text only
// where the compiled record has one, and the same characters there.
TEST(RoundTrip, LoadedInstructionsHoldTheCompiledRecords) {
    gadry_initScript();
    ErrorCapture errors;
    for (const ScriptCase& c : scriptCases()) {
        std::string script = scratchPath(std::string(c.name) + "-records.gdr");
        std::string program = scratchPath(std::string(c.name) + "-records.gxe");
        writeText(script, c.code);
        gadry_compileAsgxeFile(script.c_str(), program.c_str());
        ASSERT_EQ(errors.count(), 0u) << c.name << ": " << errors.last();
        RuntimeState* compiled = gadry_loadScriptFile(script.c_str());
        RuntimeState* loaded = nullptr;
        guardedEntry([&] { loaded = loadProgramFile(program.c_str()); });
        ASSERT_NE(compiled, nullptr) << c.name << ": " << errors.last();
        ASSERT_NE(loaded, nullptr) << c.name << ": " << errors.last();
        ASSERT_EQ(loaded->codeCount(), compiled->codeCount()) << c.name;
        for (int32_t k = 0; k < compiled->codeCount(); ++k) {
            const Instruction& want = *compiled->code[k];
            const Instruction& got = *loaded->code[k];
            ASSERT_EQ(got.nameRef(), want.nameRef()) << c.name << " #" << k;
            ASSERT_EQ(got.operandCount(), want.operandCount()) << c.name << " #" << k;
            EXPECT_TRUE(got.prepared()) << c.name << " #" << k;
            for (int32_t i = 0; i < want.operandCount(); ++i) {
                const Value& w = want.operand(i);
                const Value& g = got.operand(i);
                const std::string at = std::string(c.name) + " #" + std::to_string(k) + "." + std::to_string(i);
                ASSERT_NO_FATAL_FAILURE(testcommon::expectSameRecord(g, w, at));
            }
        }
        gadry_destroyRuntimeState(loaded);
        gadry_destroyRuntimeState(compiled);
    }
}
