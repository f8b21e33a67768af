#include "project/store/sha256.h"

#include "geometry/file_digest.h"

#include <QCryptographicHash>

namespace TarvoxProject {

QByteArray portableSha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool hasHardwareSha256()
{
    return Retopo::FileDigest::hardwareAvailable();
}

QByteArray sha256(QByteArrayView bytes)
{
    if (!hasHardwareSha256())
        return portableSha256(bytes);
    Retopo::FileDigest digest;
    digest.update(bytes.data(), std::size_t(bytes.size()));
    return digest.finish();
}

} // namespace TarvoxProject
