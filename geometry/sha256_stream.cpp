#include "geometry/sha256_stream.h"

namespace Retopo {

Sha256Stream::Sha256Stream()
    : hash_(QCryptographicHash::Sha256)
{
}

void Sha256Stream::update(QByteArrayView chunk)
{
    hash_.addData(chunk);
}

QByteArray Sha256Stream::finish()
{
    if (finished_.isEmpty())
        finished_ = hash_.result();
    return finished_;
}

QString Sha256Stream::hex()
{
    return QString::fromLatin1(finish().toHex());
}

} // namespace Retopo
