// Helpers every test program may use: fatal errors caught through the error
// handler, captured standard output, whole files read and written, scratch
// folders, line stores filled from and read back as text, and script texts
// compiled into assembly text, and states linked from assembly text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "assembler/Link.h"
#include "compiler/CompileContext.h"
#include "compiler/SourceBuffer.h"
#include "gadryScript.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace testcommon {

inline std::string& seenMessage() {
    static std::string seen;
    return seen;
}
inline void GADRY_CDECL recordError(const char* message) { seenMessage() = message; }

// Runs body as an exported call would and returns the fatal message it
// raised, or "" when it finished without one. The handler is removed again.
inline std::string fatalOf(const std::function<void()>& body) {
    GADRY_SCRIPT::gadry_setErrorHandler(recordError);
    seenMessage().clear();
    bool failed = true;
    GADRY_SCRIPT::guardedEntry([&] {
        body();
        failed = false;
    });
    GADRY_SCRIPT::gadry_setErrorHandler(nullptr);
    return failed ? seenMessage() : std::string();
}

// Installs a handler that records every fatal message for the scope of a
// test (exported calls then return with their failure value).
class ErrorCapture {
public:
    ErrorCapture() {
        messages().clear();
        GADRY_SCRIPT::gadry_setErrorHandler(&ErrorCapture::record);
    }
    ~ErrorCapture() { GADRY_SCRIPT::gadry_setErrorHandler(nullptr); }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> m;
        return m;
    }
    std::string last() const { return messages().empty() ? std::string() : messages().back(); }
    std::size_t count() const { return messages().size(); }

private:
    static void GADRY_CDECL record(const char* message) { messages().push_back(message); }
};

// Standard output written while body runs.
template <class F>
std::string stdoutOf(F&& body) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string repeat(const std::string& piece, int n) {
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// A folder of its own for one test program run (test programs run in
// parallel), made fresh on first use and removed at exit.
class ScratchDir {
public:
    explicit ScratchDir(const std::filesystem::path& base, const std::string& prefix)
        : path_(base / (prefix + "-" + std::to_string(static_cast<long>(::getpid())))) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Puts each text into its own line of the store, from line 0.
inline void setLines(GADRY_SCRIPT::SourceBuffer& store, const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) store.appendToLine(static_cast<int>(i), lines[i]);
}

// The store's lines 0 .. lineCount-1.
inline std::vector<std::string> linesOf(const GADRY_SCRIPT::SourceBuffer& store) {
    std::vector<std::string> out;
    for (int i = 0; i < store.lineCount; ++i) out.push_back(store.line(i));
    return out;
}

// The store's lines 0 .. lineCount-1, each followed by "\n".
inline std::string listingOf(const GADRY_SCRIPT::SourceBuffer& store) {
    std::string out;
    for (int i = 0; i < store.lineCount; ++i) {
        out += store.line(i);
        out += '\n';
    }
    return out;
}

// A script, one source line per entry, compiled into assembly text (one
// string per text line) with the error handler set. The context is kept for
// inspection; error is the fatal message, "" when it compiled.
struct Compiled {
    std::unique_ptr<GADRY_SCRIPT::CompileContext> ctx = std::make_unique<GADRY_SCRIPT::CompileContext>();
    std::vector<std::string> lines;
    std::string error;

    // The text lines, each followed by "\n".
    std::string listing() const {
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        return out;
    }
};

inline Compiled compile(const std::vector<std::string>& source) {
    Compiled out;
    setLines(out.ctx->source, source);
    GADRY_SCRIPT::SourceBuffer store;
    out.error = fatalOf([&] { GADRY_SCRIPT::compileLines(*out.ctx, store); });
    out.lines = linesOf(store);
    return out;
}

// The seven compiler temporaries that come first in compiled programs.
inline const char* const SevenTemporaries = "Var t1;\nVar t2;\nVar t3;\nVar t4;\nVar t5;\nVar t6;\nVar t7;\n";

// A state linked from assembly text (fresh, not registered); error is the
// fatal message of linking, "" when it linked.
struct LinkedState {
    std::unique_ptr<GADRY_SCRIPT::RuntimeState> state = std::make_unique<GADRY_SCRIPT::RuntimeState>();
    std::string error;
};

inline LinkedState linkState(const std::string& text) {
    LinkedState out;
    out.error = fatalOf([&] { GADRY_SCRIPT::linkText(text.c_str(), *out.state); });
    return out;
}

inline std::string linkError(const std::string& text) { return linkState(text).error; }

// Every field of an operand record, its text by content (where names the
// record in the failure messages).
inline void expectSameRecord(const GADRY_SCRIPT::Value& got, const GADRY_SCRIPT::Value& want, const std::string& where) {
    EXPECT_EQ(got.kind, want.kind) << where;
    EXPECT_EQ(got.intValue, want.intValue) << where;
    EXPECT_EQ(got.floatValue, want.floatValue) << where;
    EXPECT_EQ(got.stringIndex, want.stringIndex) << where;
    EXPECT_EQ(got.chunkIndex, want.chunkIndex) << where;
    EXPECT_EQ(got.offset, want.offset) << where;
    ASSERT_EQ(got.text == nullptr, want.text == nullptr) << where;
    if (want.text != nullptr) {
        EXPECT_STREQ(got.text, want.text) << where;
    }
}

// Sets a process-wide switch of the engine for one scope and puts back the
// setting it had before.
template <bool (*Get)(), void (*Set)(bool)>
class ScopedSwitch {
public:
    explicit ScopedSwitch(bool on) : before_(Get()) { Set(on); }
    ~ScopedSwitch() { Set(before_); }
    ScopedSwitch(const ScopedSwitch&) = delete;
    ScopedSwitch& operator=(const ScopedSwitch&) = delete;

private:
    bool before_;
};

} // namespace testcommon
