#pragma once

#include "geometry/sha256_stream.h"

#include <QIODevice>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Retopo {

// Longest line any text reader accepts; a longer one is refused instead of growing without bound.
constexpr std::size_t kMaxTextLineBytes = 67108864;

// Buffered reading of a mesh file with its digest: every byte taken from the device is fed to the
// digest as it arrives, so the digest describes exactly the bytes that were parsed. Once the parse
// is done, drain() reads and hashes whatever the parser left unread.
class ByteSource {
public:
    ByteSource(QIODevice& device, Sha256Stream* digest, const char* readFailedMessage,
               std::size_t chunkBytes = 1048576);
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // The next line without its line feed (a carriage return stays, for the caller's white space rules).
    // False at the end of the file. A line longer than maxLine bytes fails with tooLongMessage.
    bool readLine(std::string_view& line, std::size_t maxLine, const char* tooLongMessage);

    // Exactly `count` contiguous bytes, valid until the next call; null when the file ends first.
    const char* take(std::size_t count);
    // Up to `count` bytes without consuming them; the view may be shorter at the end of the file.
    std::string_view peek(std::size_t count);

    bool atEnd();
    // Reads and hashes the rest of the file, polling the cancel flag once per chunk.
    void drain(const std::shared_ptr<std::atomic_bool>& cancel);

    // Bytes handed to the parser so far.
    std::uint64_t consumed() const { return consumed_; }
    double hashMs() const { return hashNs_ / 1e6; }

private:
    // Reads one more chunk behind the buffered bytes; false at the end of the file.
    bool readMore(std::size_t atLeast);

    QIODevice& device_;
    Sha256Stream* digest_;
    const char* readFailedMessage_;
    std::size_t chunkBytes_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
    std::int64_t hashNs_ = 0;
    bool eof_ = false;
};

} // namespace Retopo
