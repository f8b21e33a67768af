#pragma once

#include "geometry/sha256_stream.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Retopo {

// The SHA-256 of a file's bytes, fed in order. On processors with the SHA instructions the blocks are
// hashed with them, several times faster than the portable digest, which is used everywhere else; both
// give the same digest. The OBJ reader hashes a whole file in the time its threads parse it only this way,
// and the project container's block digests are computed with it.
class FileDigest {
public:
    FileDigest();
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;

    void update(const char* data, std::size_t size);
    // The 32-byte digest; later calls return the same bytes, and later updates no longer count.
    QByteArray finish();
    // The digest as 64 lower-case hexadecimal characters.
    QString hex();

    // Whether this processor has the instructions; false makes every FileDigest use the portable digest.
    static bool hardwareAvailable();

private:
    bool hardware_;
    Sha256Stream portable_;
    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
    QByteArray digest_;
};

} // namespace Retopo
