#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Retopo {

// Running SHA-256 of one source file, fed while the file is parsed so that it is read only once.
// One stream belongs to one load on one thread. On processors with the SHA instructions the blocks are
// hashed with them, several times faster than the portable digest (which alone took longer than parsing
// a large file); elsewhere Qt's portable digest is used. Both give the same digest.
class Sha256Stream {
public:
    Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(QByteArrayView chunk);
    // The 32-byte digest; later calls return the same bytes, and later updates no longer count.
    QByteArray finish();
    // The digest as 64 lower-case hexadecimal characters.
    QString hex();

    // Whether this processor has the instructions.
    static bool hardwareAvailable();

private:
    bool hardware_;
    std::optional<QCryptographicHash> portable_;
    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
    QByteArray finished_;
};

} // namespace Retopo
