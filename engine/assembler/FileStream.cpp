/*
 * Reads and writes binary files made of numbers, raw bytes and length-prefixed strings. Small
 * writes gather in a buffer that goes to the file when it is full or the stream is closed. A
 * failed write sets failed_, and later output is dropped until the next open. Reads go straight to
 * the file and return false when too few bytes remain.
 */
#include "assembler/FileStream.h"

#include <cstdarg>
#include <cstring>
#include <vector>

namespace GADRY_SCRIPT {

FileStream::~FileStream() { close(); }

bool FileStream::open(const char* path, bool forWriting) {
    // Closing first writes out what is still buffered for the previous file.
    close();
    if (path == nullptr) return false;
    file_ = std::fopen(path, forWriting ? "wb" : "rb");
    if (file_ == nullptr) return false;
    size_ = 0;
    position_ = 0;
    failed_ = false;
    if (std::fseek(file_, 0, SEEK_END) == 0) {
        long end = std::ftell(file_);
        // If the end can't be found, size_ stays 0.
        if (end > 0) size_ = end;
    }
    std::fseek(file_, 0, SEEK_SET);
    return true;
}

void FileStream::close() {
    if (file_ != nullptr) {
        // Must come before fclose, as the buffered bytes still need file_.
        flushWrites();
        std::fclose(file_);
        file_ = nullptr;
    }
}

void FileStream::writeSlow(const void* bytes, std::size_t n) {
    if (file_ == nullptr || failed_) return;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    // Flushing first keeps the bytes in order. Then a piece as large as the buffer goes straight
    // to the file, and a smaller one is sure to fit.
    if (n > WriteBufferBytes - pending_ || !writeBuffer_) {
        flushWrites();
        if (failed_) return;
        if (n >= WriteBufferBytes) {
            transfer(p, n);
            return;
        }
        if (!writeBuffer_) writeBuffer_.reset(new unsigned char[WriteBufferBytes]);
    }
    if (n > 0) std::memcpy(writeBuffer_.get() + pending_, p, n);
    pending_ += n;
}

void FileStream::flushWrites() {
    const std::size_t n = pending_;
    // Cleared before the transfer, so bytes that fail are dropped, not tried again.
    pending_ = 0;
    if (n > 0 && !failed_) transfer(writeBuffer_.get(), n);
}

void FileStream::transfer(const unsigned char* p, std::size_t n) {
    int emptyWrites = 0;
    while (n > 0) {
        std::size_t written = std::fwrite(p, 1, n, file_);
        if (std::ferror(file_)) {
            failed_ = true;
            return;
        }
        if (written == 0) {
            // A short write goes on with the rest, but two empty ones in a row count as failure,
            // which keeps the loop from running forever.
            if (++emptyWrites >= 2) {
                failed_ = true;
                return;
            }
            continue;
        }
        emptyWrites = 0;
        p += written;
        n -= written;
    }
}

void FileStream::writeFormatted(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the full length even when it cut the text: a result of 5000 characters is
    // written as its first 4095.
    if (n >= static_cast<int>(sizeof buffer)) n = static_cast<int>(sizeof buffer) - 1;
    write(buffer, static_cast<std::size_t>(n));
}

void FileStream::writeFloat(float value) {
    uint32_t u;
    std::memcpy(&u, &value, 4);
    writeInt32(static_cast<int32_t>(u));
}

void FileStream::writeByte(uint8_t value) { write(&value, 1); }

void FileStream::writeZeros(std::size_t n) {
    static const unsigned char zeros[64] = {0};
    while (n > 0) {
        std::size_t k = n < sizeof zeros ? n : sizeof zeros;
        write(zeros, k);
        n -= k;
    }
}

void FileStream::writeString(const std::string& text) {
    writeInt32(static_cast<int32_t>(text.size()));
    write(text.data(), text.size());
}

bool FileStream::readBytes(void* out, std::size_t n) {
    if (file_ == nullptr) return false;
    // Checked before reading, so a request that is too long leaves the position where it was.
    if (static_cast<unsigned long>(remaining()) < n) return false;
    if (n == 0) return true;
    if (std::fread(out, 1, n, file_) != n) return false;
    position_ += static_cast<long>(n);
    return true;
}

bool FileStream::readInt32(int32_t& out) {
    unsigned char b[4];
    if (!readBytes(b, 4)) return false;
    // Low byte first: 01 02 00 00 gives 513. Widening before the shift keeps the top byte out of a
    // signed int's sign bit.
    uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                 (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    out = static_cast<int32_t>(u);
    return true;
}

bool FileStream::readFloat(float& out) {
    int32_t bits;
    if (!readInt32(bits)) return false;
    uint32_t u = static_cast<uint32_t>(bits);
    std::memcpy(&out, &u, 4);
    return true;
}

bool FileStream::readByte(uint8_t& out) { return readBytes(&out, 1); }

bool FileStream::skip(std::size_t n) {
    unsigned char buffer[64];
    while (n > 0) {
        std::size_t k = n < sizeof buffer ? n : sizeof buffer;
        if (!readBytes(buffer, k)) return false;
        n -= k;
    }
    return true;
}

bool FileStream::readString(std::string& out) {
    int32_t n;
    if (!readInt32(n)) return false;
    // Tested before resize, so a damaged length can't cause a huge allocation.
    if (n < 0 || n > remaining()) return false;
    out.resize(static_cast<std::size_t>(n));
    return n == 0 || readBytes(out.data(), static_cast<std::size_t>(n));
}

} // namespace GADRY_SCRIPT
