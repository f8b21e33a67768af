#include "project_support.h"

#include <cmath>
#include <limits>

using namespace ProjectTest;
using TarvoxProject::Reader;
using TarvoxProject::Writer;

namespace {

QJsonArray numbers(int count, double first = 0, double step = 1)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(first + i * step);
    return array;
}

QJsonArray booleans(int count)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(i % 3 == 0);
    return array;
}

class TypedArrayTest : public ::testing::Test {
protected:
    // Packs `value` into a fresh container and returns the packed form; `reader` then opens it.
    QJsonValue packed(const QJsonValue& value)
    {
        reader.reset();
        QJsonValue result;
        {
            Writer writer(path, nullptr);
            result = writer.pack(value, 0);
            writer.commit(QJsonObject{{"state", result}});
        }
        reader = std::make_unique<Reader>(path, nullptr);
        return result;
    }

    // A container whose root holds `value` with `$array` / `shape` references to the given bytes.
    std::string unpackError(const QByteArray& values, const QString& type, const QByteArray* shape = nullptr)
    {
        reader.reset();
        {
            Writer writer(path, nullptr);
            QJsonObject array{{"$array", writer.writeBlob(values)}, {"type", type}};
            if (shape)
                array["shape"] = writer.writeBlob(*shape);
            writer.commit(QJsonObject{{"state", array}});
        }
        return errorOf([&] {
            Reader r(path, nullptr);
            r.unpack(r.root()["state"], 0);
        });
    }

    QByteArray blob(const QJsonValue& reference) { return reader->readBlob(reference.toObject()); }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("state.tarvox"));
    std::unique_ptr<Reader> reader;
};

TEST_F(TypedArrayTest, PackChoosesTheTypeAndTheThreshold)
{
    const struct {
        const char* name;
        QJsonArray array;
        const char* type; // nullptr: stays a JSON array
    } cases[] = {
        {"31 numbers", numbers(31), nullptr},
        {"32 numbers", numbers(32), "u32"},
        {"u32 range", numbers(31, 0) + QJsonValue(4294967295.0), "u32"},
        {"2^32", numbers(31) + QJsonValue(4294967296.0), "f64"},
        {"minus one", numbers(31) + QJsonValue(-1), "f64"},
        {"a half", numbers(31) + QJsonValue(0.5), "f64"},
        {"32 booleans", booleans(32), "bool"},
        {"31 booleans and a number", booleans(31) + QJsonValue(1), nullptr},
        {"numbers and null", numbers(40) + QJsonValue(QJsonValue::Null), nullptr},
        {"numbers and a string", numbers(40) + QJsonValue("x"), nullptr},
        {"empty", QJsonArray(), nullptr},
    };
    for (const auto& c : cases) {
        const QJsonValue result = packed(QJsonObject{{"a", c.array}});
        const QJsonValue a = result.toObject()["a"];
        if (!c.type) {
            EXPECT_EQ(a, QJsonValue(c.array)) << c.name;
            continue;
        }
        ASSERT_TRUE(a.isObject()) << c.name;
        EXPECT_EQ(a.toObject()["type"].toString(), c.type) << c.name;
        EXPECT_FALSE(a.toObject().contains("shape")) << c.name;
        const qsizetype width = QString(c.type) == "f64" ? 8 : QString(c.type) == "u32" ? 4 : 1;
        EXPECT_EQ(blob(a.toObject()["$array"]).size(), c.array.size() * width) << c.name;
        const QJsonValue back = reader->unpack(reader->root()["state"], 0).toObject()["a"];
        EXPECT_EQ(back, QJsonValue(c.array)) << c.name;
    }
}

TEST_F(TypedArrayTest, NestedArraysPackWithShapeCodes)
{
    QJsonArray nested;
    for (int i = 0; i < 8; ++i)
        nested.append(QJsonArray{1, 2, 3, 4});
    const QJsonObject result = packed(nested).toObject();
    EXPECT_EQ(result["type"].toString(), "u32");
    const QByteArray shape = blob(result["shape"]);
    ASSERT_EQ(shape.size(), 9 * 4);
    EXPECT_EQ(qFromLittleEndian<quint32>(shape.constData()), 8u);
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(qFromLittleEndian<quint32>(shape.constData() + 4 * i), 0x80000004u);
    EXPECT_EQ(reader->unpack(result, 0), QJsonValue(nested));

    // Deeper nesting with empty leaves and an f64 value.
    const QJsonArray deep{QJsonArray{numbers(20, 0.25), QJsonArray()}, QJsonArray{QJsonArray{numbers(12)}}};
    const QJsonObject deepPacked = packed(deep).toObject();
    EXPECT_EQ(deepPacked["type"].toString(), "f64");
    EXPECT_EQ(reader->unpack(deepPacked, 0), QJsonValue(deep));
}

TEST_F(TypedArrayTest, ArraysThatDoNotFlattenStayJson)
{
    // Not flattenable: the second element is no array; the first inner array is packed on its own.
    const QJsonArray mixed{numbers(40), 3};
    const QJsonArray mixedPacked = packed(mixed).toArray();
    ASSERT_EQ(mixedPacked.size(), 2);
    EXPECT_EQ(mixedPacked[0].toObject()["type"].toString(), "u32");
    EXPECT_EQ(mixedPacked[1], QJsonValue(3));
    EXPECT_EQ(reader->unpack(mixedPacked, 0), QJsonValue(mixed));

    // Nested booleans are never packed whole; each long inner array is.
    const QJsonArray flags{booleans(32), booleans(5)};
    const QJsonArray flagsPacked = packed(flags).toArray();
    EXPECT_EQ(flagsPacked[0].toObject()["type"].toString(), "bool");
    EXPECT_EQ(flagsPacked[1], QJsonValue(booleans(5)));
    EXPECT_EQ(reader->unpack(flagsPacked, 0), QJsonValue(flags));

    // Too few values in all, and empty leaves only.
    const QJsonArray small{numbers(10), numbers(10)};
    EXPECT_EQ(packed(small), QJsonValue(small));
    const QJsonArray empties{QJsonArray(), QJsonArray()};
    EXPECT_EQ(packed(empties), QJsonValue(empties));

    // Blob references inside a section are left for the section's reader.
    const QJsonObject reference{{"$blob", QJsonArray{0}}, {"length", "4"}};
    EXPECT_EQ(reader->unpack(reference, 0), QJsonValue(reference));
}

TEST_F(TypedArrayTest, DepthLimit)
{
    QJsonValue value = 1;
    for (int i = 0; i < 127; ++i)
        value = QJsonArray{value};
    EXPECT_EQ(errorOf([&] { packed(QJsonObject{{"a", value}}); }), "Project state too deeply nested");
    EXPECT_EQ(errorOf([&] { packed(value); }), "");
    EXPECT_EQ(errorOf([&] { reader->unpack(QJsonObject{{"a", value}}, 0); }), "Project state too deeply nested");
}

TEST_F(TypedArrayTest, UnpackRefusesDamagedArrays)
{
    const auto words = [](std::initializer_list<quint32> list) {
        QByteArray bytes;
        for (quint32 w : list)
            bytes.append(reinterpret_cast<const char*>(&w), 4);
        return bytes;
    };
    const QByteArray fourValues = words({1, 2, 3, 4});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QByteArray leafOf5 = words({0x80000005u});
    const QByteArray leafOf3 = words({0x80000003u});
    const QByteArray twoChildrenOneCode = words({2, 0x80000004u});
    const QByteArray threeBytes("abc");
    const QByteArray noCodes;
    QList<quint32> chain(65, 1);
    chain.append(0x80000004u);
    QByteArray tooDeep;
    for (quint32 w : chain)
        tooDeep.append(reinterpret_cast<const char*>(&w), 4);
    const QByteArray leftOverCode = words({0x80000004u, 0x80000000u});

    EXPECT_EQ(unpackError(fourValues, "i32"), "Unknown array type");
    EXPECT_EQ(unpackError(fourValues.left(10), "u32"), "Invalid array length");
    EXPECT_EQ(unpackError(fourValues.left(12), "f64"), "Invalid array length");
    EXPECT_EQ(unpackError(QByteArray("\x01\x00\x02", 3), "bool"), "Invalid boolean");
    EXPECT_EQ(unpackError(QByteArray(reinterpret_cast<const char*>(&nan), 8), "f64"), "Non-finite project value");
    EXPECT_EQ(unpackError(QByteArray(reinterpret_cast<const char*>(&inf), 8), "f64"), "Non-finite project value");
    EXPECT_EQ(unpackError(fourValues, "u32", &threeBytes), "Invalid numeric array shape");
    EXPECT_EQ(unpackError(fourValues, "u32", &noCodes), "Invalid nested array shape");
    EXPECT_EQ(unpackError(fourValues, "u32", &tooDeep), "Invalid nested array shape");
    EXPECT_EQ(unpackError(fourValues, "u32", &leafOf5), "Numeric array shape overflow");
    EXPECT_EQ(unpackError(fourValues, "u32", &twoChildrenOneCode), "Nested array shape overflow");
    EXPECT_EQ(unpackError(fourValues, "u32", &leafOf3), "Numeric array shape mismatch");
    EXPECT_EQ(unpackError(fourValues, "u32", &leftOverCode), "Numeric array shape mismatch");
    EXPECT_EQ(unpackError(fourValues, "u32", &fourValues), "Nested array shape overflow");
}

TEST_F(TypedArrayTest, CancelStopsPackAndUnpack)
{
    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(errorOf([&] {
                  Writer writer(path, cancel);
                  writer.pack(QJsonObject{{"a", numbers(64)}}, 0);
              }),
              "Project operation canceled");
    packed(numbers(64));
    EXPECT_EQ(errorOf([&] { Reader r(path, cancel); }), "Project operation canceled");
}

} // namespace
