// A binary file opened for writing or for reading, used by the compiled
// program writer and loader and by the listing writer. Numbers travel in
// little-endian byte order whatever the host's order is; bytes pass
// unchanged (no line-end translation). The file closes when the stream is
// destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

class FileStream {
public:
    FileStream() = default;
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Opens path for writing (created or truncated) or for reading. Returns
    // false when the file cannot be opened; otherwise records its size.
    bool open(const char* path, bool forWriting);
    void close();
    bool isOpen() const { return file_ != nullptr; }

    // Size of the file in bytes when it was opened.
    long size() const { return size_; }

    // ---- writing: failures are not reported (the file is then short) ----
    // Writes n bytes. They are gathered in a buffer of the stream that goes
    // to the file when it is full and at close; each transfer repeats
    // partial writes and gives up after two writes in a row that wrote
    // nothing or after a write error.
    void write(const void* bytes, std::size_t n) {
        if (writeBuffer_ && n <= WriteBufferBytes - pending_ && file_ != nullptr && !failed_) {
            if (n > 0) std::memcpy(writeBuffer_.get() + pending_, bytes, n);
            pending_ += n;
            return;
        }
        writeSlow(bytes, n);
    }
    // Formats printf-style into a 4096-byte buffer and writes the formatted
    // characters without their terminator.
    void writeFormatted(const char* format, ...) GADRY_PRINTF(2, 3);
    void writeInt32(int32_t value) {
        const uint32_t u = static_cast<uint32_t>(value);
        const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                    static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
        write(b, 4);
    }
    void writeFloat(float value);
    void writeByte(uint8_t value);
    void writeZeros(std::size_t n);
    // An int32 length followed by the bytes, no terminator.
    void writeString(const std::string& text);

    // ---- reading: each returns false when the file ends early ----
    bool readBytes(void* out, std::size_t n);
    bool readInt32(int32_t& out);
    bool readFloat(float& out);
    bool readByte(uint8_t& out);
    bool skip(std::size_t n);
    // Reads an int32 length n and then n bytes. A negative length or one
    // beyond the end of the file fails without reading the bytes, so a
    // damaged length never makes a large allocation.
    bool readString(std::string& out);

    // Bytes between the read position and the end of the file.
    long remaining() const { return size_ - position_; }

private:
    static constexpr std::size_t WriteBufferBytes = 64 * 1024;
    // write when the bytes do not go into the buffer as it is.
    void writeSlow(const void* bytes, std::size_t n);
    // Hands n bytes to the file.
    void transfer(const unsigned char* p, std::size_t n);
    // Hands the gathered bytes to the file.
    void flushWrites();

    std::FILE* file_ = nullptr;
    std::unique_ptr<unsigned char[]> writeBuffer_;  // made by the first write
    std::size_t pending_ = 0;                       // bytes gathered in it
    long size_ = 0;
    long position_ = 0;
    bool failed_ = false;
};

} // namespace GADRY_SCRIPT
