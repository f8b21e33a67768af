#include "project/store/sha256.h"

#include "geometry/sha256_stream.h"

#include <QCryptographicHash>

namespace TarvoxProject {

QByteArray portableSha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool hasHardwareSha256()
{
    return Retopo::Sha256Stream::hardwareAvailable();
}

QByteArray sha256(QByteArrayView bytes)
{
    Retopo::Sha256Stream digest;
    digest.update(bytes);
    return digest.finish();
}

} // namespace TarvoxProject
