#include "geometry/sha256_stream.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using Retopo::Sha256Stream;

TEST(Sha256Stream, KnownDigests)
{
    Sha256Stream empty;
    EXPECT_EQ(empty.hex(), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

    Sha256Stream abc;
    abc.update("a");
    abc.update("bc");
    EXPECT_EQ(abc.hex(), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(abc.finish().size(), 32);
}

TEST(Sha256Stream, ChunkingDoesNotChangeTheDigest)
{
    QByteArray file;
    for (int line = 0; file.size() < 2 * 1048576 + 12345; ++line)
        file += "v " + QByteArray::number(line) + " 0.5 -1.25\n";

    Sha256Stream whole;
    whole.update(file);

    Sha256Stream megabytes;
    for (qsizetype at = 0; at < file.size(); at += 1048576)
        megabytes.update(QByteArrayView(file).sliced(at, std::min<qsizetype>(1048576, file.size() - at)));

    Sha256Stream lines;
    for (qsizetype at = 0; at < file.size();) {
        const qsizetype end = file.indexOf('\n', at) + 1;
        lines.update(QByteArrayView(file).sliced(at, end - at));
        at = end;
    }

    EXPECT_EQ(whole.finish(), megabytes.finish());
    EXPECT_EQ(lines.finish(), whole.finish());
    EXPECT_EQ(whole.hex(), QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex()));
}

TEST(Sha256Stream, FinishingTwiceReturnsTheSameBytes)
{
    Sha256Stream stream;
    stream.update("mesh");
    const QByteArray first = stream.finish();
    stream.update("more bytes after the end");
    EXPECT_EQ(stream.finish(), first);
    EXPECT_EQ(stream.hex(), QString::fromLatin1(first.toHex()));
    EXPECT_EQ(stream.hex(), stream.hex().toLower());
}

// The fast path against Qt's portable digest (on machines without the instructions both are the same).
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

TEST(Sha256Stream, MatchesThePortableDigestForEveryPaddingCase)
{
    // Lengths around one and two blocks cover a tail that fits the length field and one that does not.
    const int sizes[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65537};
    for (int size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray bytes = patternBytes(size);
        Retopo::Sha256Stream digest;
        digest.update(bytes);
        EXPECT_EQ(digest.hex(), portableHex(bytes));
    }
}

TEST(Sha256Stream, PiecesOfAnySizeGiveTheWholeDigest)
{
    const QByteArray bytes = patternBytes(10007);
    const std::size_t pieces[] = {1, 7, 63, 64, 65, 200, 4096};
    for (std::size_t piece : pieces) {
        SCOPED_TRACE(piece);
        Retopo::Sha256Stream digest;
        for (std::size_t at = 0; at < std::size_t(bytes.size()); at += piece)
            digest.update(QByteArrayView(bytes).sliced(qsizetype(at), qsizetype(std::min(piece, std::size_t(bytes.size()) - at))));
        EXPECT_EQ(digest.hex(), portableHex(bytes));
        EXPECT_EQ(digest.hex(), portableHex(bytes)); // asking twice gives the same text
    }
}
