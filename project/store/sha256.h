#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace TarvoxProject {

// SHA-256 of the bytes as 32 raw bytes. Uses the processor's SHA extensions when it has them
// (several times faster than the portable code, which dominated container throughput) and
// QCryptographicHash otherwise; both give the same digest.
QByteArray sha256(QByteArrayView bytes);
// The portable implementation alone.
QByteArray portableSha256(QByteArrayView bytes);
// Whether sha256 uses the processor's SHA extensions.
bool hasHardwareSha256();

} // namespace TarvoxProject
