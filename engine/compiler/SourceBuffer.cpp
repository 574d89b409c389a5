#include "compiler/SourceBuffer.h"

#include <cstring>

#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

SourceBuffer::SourceBuffer() : lines(MaxLines) {}

SourceBuffer::~SourceBuffer() = default;

char* SourceBuffer::lineBuffer(int index) {
    if (index < 0 || index >= MaxLines) fatalError("error: code line num out of range!");
    if (!lines[index]) lines[index] = std::make_unique<char[]>(LineBytes);  // value-initialised: zero-filled
    return lines[index].get();
}

int SourceBuffer::lineLength(int index) const noexcept {
    return static_cast<int>(std::strlen(line(index)));
}

void SourceBuffer::appendToLine(int index, std::string_view text) {
    char* buffer = lineBuffer(index);
    size_t used = std::strlen(buffer);
    if (used + text.size() > static_cast<size_t>(MaxLineLength))
        fatalError("error: line %d is longer than %d characters", index + 1, MaxLineLength);
    std::memcpy(buffer + used, text.data(), text.size());
    buffer[used + text.size()] = '\0';
    if (lineCount < index + 1) lineCount = index + 1;
}

void SourceBuffer::setLine(int index, std::string_view text) {
    if (text.size() > static_cast<size_t>(MaxLineLength))
        fatalError("error: line %d is longer than %d characters", index + 1, MaxLineLength);
    char* buffer = lineBuffer(index);
    std::memcpy(buffer, text.data(), text.size());
    std::memset(buffer + text.size(), 0, LineBytes - text.size());
}

void SourceBuffer::clear() noexcept {
    for (int i = 0; i < MaxLines; ++i) lines[i].reset();
    loadedCount = 0;
    lineCount = 0;
    inBlockComment = false;
    joinPending = false;
}

} // namespace GADRY_SCRIPT
