#include "geometry/corner_storage.h"

#include <gtest/gtest.h>

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <limits>

using Retopo::CornerFlags;
using Retopo::CornerFloats;
using Retopo::CornerStorage::ChunkSize;

namespace {

constexpr qsizetype Chunk = qsizetype(ChunkSize);

// The bytes a project file and a JSON file would hold for the array.
QByteArray cbor(const QJsonArray& array)
{
    return QCborValue::fromJsonValue(array).toCbor();
}

QByteArray text(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Distinct values per entry so a wrong or stale entry shows.
struct Floats {
    using Array = CornerFloats;
    static double value(qsizetype i, int generation) { return double(i) + 0.25 * generation; }
};

struct Flags {
    using Array = CornerFlags;
    static bool value(qsizetype i, int generation) { return ((i * 7 + generation) % 3) == 0; }
};

template <typename T>
class CornerStorage : public ::testing::Test {};

using Kinds = ::testing::Types<Floats, Flags>;
TYPED_TEST_SUITE(CornerStorage, Kinds);

template <typename T>
typename T::Array filled(qsizetype n, int generation = 0)
{
    typename T::Array array;
    for (qsizetype i = 0; i < n; ++i)
        array.append(T::value(i, generation));
    return array;
}

template <typename T>
void expectEntries(const typename T::Array& array, qsizetype n, int generation, const char* what)
{
    ASSERT_EQ(array.size(), n) << what;
    for (qsizetype i = 0; i < n; ++i)
        ASSERT_EQ(array.at(i), T::value(i, generation)) << what << " entry " << i;
}

TYPED_TEST(CornerStorage, WriteToACopyClonesOnlyThatChunk)
{
    using T = TypeParam;
    const qsizetype n = 3 * Chunk + 5;
    const typename T::Array original = filled<T>(n);
    typename T::Array copy = original;
    for (qsizetype i : {qsizetype(0), Chunk - 1, Chunk, 2 * Chunk, n - 1})
        EXPECT_TRUE(copy.sharesChunk(original, i)) << i;

    // First and last entries of the middle chunks, on both sides of each boundary.
    const qsizetype written[] = {Chunk, 2 * Chunk - 1};
    for (qsizetype i : written)
        copy.set(i, T::value(i, 1));
    expectEntries<T>(original, n, 0, "original");
    for (qsizetype i = 0; i < n; ++i) {
        const bool changed = i == written[0] || i == written[1];
        ASSERT_EQ(copy.at(i), T::value(i, changed ? 1 : 0)) << i;
    }
    EXPECT_TRUE(copy.sharesChunk(original, Chunk - 1));
    EXPECT_FALSE(copy.sharesChunk(original, Chunk));
    EXPECT_FALSE(copy.sharesChunk(original, 2 * Chunk - 1));
    EXPECT_TRUE(copy.sharesChunk(original, 2 * Chunk));

    // Writing the original now leaves the copy's clone alone and clones the original's chunk.
    typename T::Array again = original;
    again.set(0, T::value(0, 2));
    EXPECT_EQ(original.at(0), T::value(0, 0));
    EXPECT_EQ(copy.at(0), T::value(0, 0));
    EXPECT_FALSE(again.sharesChunk(original, 0));
}

TYPED_TEST(CornerStorage, AppendAndResizeAcrossChunkEdges)
{
    using T = TypeParam;
    for (const qsizetype n : {Chunk - 1, Chunk, Chunk + 1}) {
        const typename T::Array original = filled<T>(n);
        typename T::Array grown = original;
        grown.append(T::value(n, 0));
        grown.append(T::value(n + 1, 0));
        expectEntries<T>(original, n, 0, "original after the copy grew");
        expectEntries<T>(grown, n + 2, 0, "grown");

        // Entries dropped by shrinking do not come back when growing again.
        typename T::Array resized = original;
        resized.resize(n - 2);
        resized.resize(n + 1);
        expectEntries<T>(original, n, 0, "original after the copy was resized");
        ASSERT_EQ(resized.size(), n + 1);
        for (qsizetype i = 0; i < n + 1; ++i)
            ASSERT_EQ(resized.at(i), i < n - 2 ? T::value(i, 0) : typename T::Array().at(0)) << n << " " << i;

        typename T::Array cleared = original;
        cleared.clear();
        EXPECT_TRUE(cleared.isEmpty());
        EXPECT_EQ(original.size(), n);
        EXPECT_EQ(cleared.at(0), typename T::Array().at(0)); // reads beyond the end give the default
    }
}

TYPED_TEST(CornerStorage, JsonRoundTripAndComparison)
{
    using T = TypeParam;
    const typename T::Array array = filled<T>(Chunk + 3);
    const QJsonArray json = array.toJson();
    ASSERT_EQ(json.size(), Chunk + 3);
    const typename T::Array back(json);
    EXPECT_EQ(back, array);
    EXPECT_EQ(cbor(back.toJson()), cbor(json));

    typename T::Array different = array;
    different.set(Chunk + 2, T::value(Chunk + 2, 1));
    EXPECT_NE(different, array);
    different.resize(Chunk + 2);
    EXPECT_NE(different, array);
    EXPECT_EQ(typename T::Array(QJsonArray()), typename T::Array());
}

TEST(CornerFloats, KeepsTheNumberFormOfJsonEntries)
{
    // Integers and doubles serialise differently in a project's binary form; both must survive,
    // including integers a double cannot hold and doubles that look like integers.
    QJsonArray json;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QJsonValue values[] = {QJsonValue(0),           QJsonValue(0.0),       QJsonValue(-0.0),
                                 QJsonValue(1),           QJsonValue(1.0),       QJsonValue(-7),
                                 QJsonValue(0.1),         QJsonValue(1e300),     QJsonValue(qint64(1) << 60),
                                 QJsonValue((qint64(1) << 53) + 1), QJsonValue(nan), QJsonValue(-2.5e-310)};
    while (json.size() < Chunk + 20)
        for (const QJsonValue& v : values)
            json.append(v);
    const CornerFloats array(json);
    EXPECT_EQ(cbor(array.toJson()), cbor(json));
    EXPECT_EQ(text(array.toJson()), text(json));
    const QJsonArray parsed = QJsonDocument::fromJson("[0, 2, 1.5, 1e3, -0, 9007199254740993]").array();
    EXPECT_EQ(cbor(CornerFloats(parsed).toJson()), cbor(parsed));

    // Copying an entry keeps its form; writing a number makes it a double, as QJsonValue(double) does.
    CornerFloats copied;
    for (qsizetype i = 0; i < json.size(); ++i)
        copied.appendFrom(array, i);
    EXPECT_EQ(cbor(copied.toJson()), cbor(json));
    CornerFloats written = array;
    written.set(3, 1.0);
    QJsonArray expected = json;
    expected.replace(3, 1.0);
    EXPECT_EQ(cbor(written.toJson()), cbor(expected));
    EXPECT_EQ(cbor(array.toJson()), cbor(json));

    // Compared as QJsonArray compares: 1 equals 1.0, NaN equals nothing.
    EXPECT_EQ(CornerFloats(QJsonArray{1, 2}), CornerFloats(QJsonArray{1.0, 2.0}));
    EXPECT_NE(CornerFloats(QJsonArray{nan}), CornerFloats(QJsonArray{nan}));
    EXPECT_EQ(CornerFloats(QJsonArray{qint64(1) << 60}).at(0), std::ldexp(1.0, 60));
}

} // namespace
