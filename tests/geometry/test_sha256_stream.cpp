#include "geometry/sha256_stream.h"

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
