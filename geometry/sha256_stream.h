#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>

namespace Retopo {

// Running SHA-256 of one source file, fed while the file is parsed so that it is read only once.
// One stream belongs to one load on one thread.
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

private:
    QByteArray finished_;
    QCryptographicHash hash_;
};

} // namespace Retopo
