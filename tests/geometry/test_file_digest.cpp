#include "geometry/file_digest.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

QString portableHex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(FileDigest, MatchesThePortableDigestForEveryPaddingCase)
{
    // Lengths around one and two blocks cover a tail that fits the length field and one that does not.
    const int sizes[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65537};
    for (int size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray bytes = patternBytes(size);
        Retopo::FileDigest digest;
        digest.update(bytes.constData(), std::size_t(bytes.size()));
        EXPECT_EQ(digest.hex(), portableHex(bytes));
    }
}

TEST(FileDigest, PiecesOfAnySizeGiveTheWholeDigest)
{
    const QByteArray bytes = patternBytes(10007);
    const std::size_t pieces[] = {1, 7, 63, 64, 65, 200, 4096};
    for (std::size_t piece : pieces) {
        SCOPED_TRACE(piece);
        Retopo::FileDigest digest;
        for (std::size_t at = 0; at < std::size_t(bytes.size()); at += piece)
            digest.update(bytes.constData() + at, std::min(piece, std::size_t(bytes.size()) - at));
        EXPECT_EQ(digest.hex(), portableHex(bytes));
        EXPECT_EQ(digest.hex(), portableHex(bytes)); // asking twice gives the same text
    }
}
