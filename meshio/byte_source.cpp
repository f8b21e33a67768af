#include "meshio/byte_source.h"

#include "geometry/cancel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace Retopo {

ByteSource::ByteSource(QIODevice& device, Sha256Stream* digest, const char* readFailedMessage, std::size_t chunkBytes)
    : device_(device)
    , digest_(digest)
    , readFailedMessage_(readFailedMessage)
    , chunkBytes_(chunkBytes)
{
}

bool ByteSource::readMore(std::size_t atLeast)
{
    if (eof_)
        return false;
    // Keep the unread bytes and make room for one more chunk behind them.
    if (begin_ > 0) {
        const std::size_t kept = end_ - begin_;
        if (kept > 0)
            std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
        begin_ = 0;
        end_ = kept;
    }
    std::size_t wanted = std::max(chunkBytes_, atLeast);
    // A small file needs no full-sized chunk buffer.
    if (!device_.isSequential()) {
        const qint64 left = device_.bytesAvailable();
        if (left >= 0)
            wanted = std::min(wanted, std::max({atLeast, std::size_t(left), std::size_t(1)}));
    }
    if (buffer_.size() < end_ + wanted)
        buffer_.resize(end_ + wanted);
    const qint64 got = device_.read(buffer_.data() + end_, qint64(wanted));
    if (got < 0)
        throw std::runtime_error(readFailedMessage_);
    if (got == 0) {
        eof_ = true;
        return false;
    }
    if (digest_) {
        const auto start = std::chrono::steady_clock::now();
        digest_->update(QByteArrayView(buffer_.data() + end_, qsizetype(got)));
        hashNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                       .count();
    }
    end_ += std::size_t(got);
    return true;
}

bool ByteSource::readLine(std::string_view& line, std::size_t maxLine, const char* tooLongMessage)
{
    std::size_t searched = 0;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const void* feed = available > searched ? std::memchr(start + searched, '\n', available - searched) : nullptr;
        if (feed) {
            const std::size_t length = std::size_t(static_cast<const char*>(feed) - start);
            if (length > maxLine)
                throw std::runtime_error(tooLongMessage);
            line = std::string_view(start, length);
            begin_ += length + 1;
            consumed_ += length + 1;
            return true;
        }
        if (available > maxLine)
            throw std::runtime_error(tooLongMessage);
        searched = available;
        if (!readMore(0)) {
            if (available == 0)
                return false;
            // The last line of a file need not end with a line feed.
            line = std::string_view(buffer_.data() + begin_, available);
            begin_ = end_;
            consumed_ += available;
            return true;
        }
    }
}

const char* ByteSource::take(std::size_t count)
{
    while (end_ - begin_ < count) {
        if (!readMore(count - (end_ - begin_)))
            return nullptr;
    }
    const char* data = buffer_.data() + begin_;
    begin_ += count;
    consumed_ += count;
    return data;
}

std::string_view ByteSource::peek(std::size_t count)
{
    while (end_ - begin_ < count) {
        if (!readMore(count - (end_ - begin_)))
            break;
    }
    return std::string_view(buffer_.data() + begin_, std::min(count, end_ - begin_));
}

bool ByteSource::atEnd()
{
    return begin_ == end_ && !readMore(0);
}

void ByteSource::drain(const CancelFlag& cancel)
{
    for (;;) {
        throwIfCanceled(cancel);
        consumed_ += end_ - begin_;
        begin_ = end_ = 0;
        if (!readMore(0))
            return;
    }
}

} // namespace Retopo
