#include "project/store/sha256.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(Sha256, MatchesThePortableDigestAtEveryPaddingBoundary)
{
    EXPECT_EQ(TarvoxProject::sha256("abc").toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(TarvoxProject::sha256(QByteArray()).toHex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::mt19937 random(5);
    QByteArray bytes(70000, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random());
    for (qsizetype n = 0; n <= 200; ++n)
        EXPECT_EQ(TarvoxProject::sha256(bytes.left(n)), TarvoxProject::portableSha256(bytes.left(n))) << n;
    for (qsizetype n : {4095, 4096, 32768, 65537, 70000})
        EXPECT_EQ(TarvoxProject::sha256(bytes.left(n)), TarvoxProject::portableSha256(bytes.left(n))) << n;
}

} // namespace
