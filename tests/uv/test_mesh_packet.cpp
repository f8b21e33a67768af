#include "uv/mesh_packet.h"

#include <QJsonDocument>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace MeshPacket = QtUi::MeshPacket;

QJsonArray sequence(int count, double first = 0)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(first + i);
    return array;
}

QJsonObject headerOf(const QByteArray &packet)
{
    const quint32 length = qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(packet.constData()) + 8);
    return QJsonDocument::fromJson(packet.mid(16, length)).object();
}

TEST(MeshPacket, RoundTripsAndChoosesColumnTypes)
{
    struct Case {
        const char *name;
        QJsonArray values;
        QString type; // empty: stays JSON
    } cases[] = {
        {"integers", sequence(16), QStringLiteral("u32")},
        {"one half", [] { QJsonArray a = sequence(16); a[3] = 0.5; return a; }(), QStringLiteral("f64")},
        {"negative", [] { QJsonArray a = sequence(16); a[3] = -1; return a; }(), QStringLiteral("f64")},
        {"beyond u32", [] { QJsonArray a = sequence(16); a[3] = 4294967296.0; return a; }(), QStringLiteral("f64")},
        {"fifteen numbers", sequence(15), QString()},
        {"a string inside", [] { QJsonArray a = sequence(16); a[0] = QStringLiteral("x"); return a; }(), QString()},
    };
    for (const Case &c : cases) {
        const QJsonObject document{{QStringLiteral("values"), c.values}, {QStringLiteral("name"), QStringLiteral("n")}};
        const QByteArray packet = MeshPacket::encode(document);
        EXPECT_TRUE(packet.startsWith("TRVMESH1")) << c.name;
        EXPECT_EQ(MeshPacket::packetSize(packet), packet.size()) << c.name;
        const QJsonArray columns = headerOf(packet).value(QStringLiteral("columns")).toArray();
        if (c.type.isEmpty()) {
            EXPECT_TRUE(columns.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(columns.size(), 1) << c.name;
            EXPECT_EQ(columns.first().toObject().value(QStringLiteral("type")).toString(), c.type) << c.name;
        }
        const QJsonObject decoded = MeshPacket::decode(packet);
        EXPECT_EQ(decoded, document) << c.name;
    }
}

TEST(MeshPacket, DamagedPacketsAreRefused)
{
    const QByteArray good = MeshPacket::encode({{QStringLiteral("a"), sequence(16)}, {QStringLiteral("b"), sequence(20, 0.5)}});
    auto withHeader = [&](const std::function<void(QJsonObject &)> &edit) {
        QJsonObject header = headerOf(good);
        edit(header);
        const QByteArray text = QJsonDocument(header).toJson(QJsonDocument::Compact);
        const quint32 oldLength = qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(good.constData()) + 8);
        const QByteArray payload = good.mid(16 + ((oldLength + 7) & ~7u));
        QByteArray packet("TRVMESH1");
        uchar lengths[8];
        qToLittleEndian<quint32>(quint32(text.size()), lengths);
        qToLittleEndian<quint32>(quint32(payload.size()), lengths + 4);
        packet.append(reinterpret_cast<const char *>(lengths), 8);
        packet.append(text);
        packet.append(QByteArray(((text.size() + 7) & ~7) - text.size(), '\0'));
        packet.append(payload);
        return packet;
    };
    auto column = [](QJsonObject &header, int index, const char *key, const QJsonValue &value) {
        QJsonArray columns = header.value(QStringLiteral("columns")).toArray();
        QJsonObject descriptor = columns.at(index).toObject();
        descriptor.insert(QLatin1String(key), value);
        columns[index] = descriptor;
        header.insert(QStringLiteral("columns"), columns);
    };
    EXPECT_NO_THROW(MeshPacket::decode(withHeader([](QJsonObject &) {})));
    struct Case {
        const char *name;
        QByteArray packet;
    } cases[] = {
        {"extra byte", good + QByteArray(1, '\0')},
        {"short", good.left(good.size() - 1)},
        {"magic", QByteArray("TRVMESH2") + good.mid(8)},
        {"upper-case digest", withHeader([&](QJsonObject &h) {
             const QString digest = h.value(QStringLiteral("columns")).toArray().first().toObject().value(QStringLiteral("sha256")).toString();
             column(h, 0, "sha256", digest.toUpper());
         })},
        {"count 15", withHeader([&](QJsonObject &h) { column(h, 0, "count", 15); })},
        {"skipped offset", withHeader([&](QJsonObject &h) { column(h, 0, "offset", 8); })},
        {"same path twice", withHeader([&](QJsonObject &h) { column(h, 1, "path", QJsonArray{QStringLiteral("a")}); })},
        {"wrong format", withHeader([](QJsonObject &h) { h.insert(QStringLiteral("format"), QStringLiteral("x")); })},
    };
    for (const Case &c : cases)
        EXPECT_THROW(MeshPacket::decode(c.packet), std::runtime_error) << c.name;

    QByteArray zeroHeader = good;
    qToLittleEndian<quint32>(0, reinterpret_cast<uchar *>(zeroHeader.data()) + 8);
    EXPECT_THROW(MeshPacket::packetSize(zeroHeader), std::runtime_error);
    EXPECT_EQ(MeshPacket::packetSize(good.left(15)), 0);
}

TEST(MeshPacket, DepthLimit)
{
    auto nested = [](int levels) {
        QJsonValue value = sequence(16);
        for (int i = 0; i < levels; ++i)
            value = QJsonObject{{QStringLiteral("k"), value}};
        return value.toObject();
    };
    // The column sits at depth 128 (a 128-step path): allowed. One more level is refused.
    const QJsonObject deepest = nested(128);
    EXPECT_EQ(MeshPacket::decode(MeshPacket::encode(deepest)), deepest);
    EXPECT_THROW(MeshPacket::encode(nested(129)), std::runtime_error);
}

TEST(BinaryTransport, OnlyZeroSwitchesItOff)
{
    const QByteArray saved = qgetenv("TARVOX_BINARY_TRANSPORT");
    struct Case {
        const char *value;
        bool enabled;
    } cases[] = {{"0", false}, {"1", true}, {"00", true}, {"", true}};
    for (const Case &c : cases) {
        qputenv("TARVOX_BINARY_TRANSPORT", c.value);
        EXPECT_EQ(QtUi::binaryTransportEnabled(), c.enabled) << c.value;
    }
    qunsetenv("TARVOX_BINARY_TRANSPORT");
    EXPECT_TRUE(QtUi::binaryTransportEnabled());
    if (!saved.isNull())
        qputenv("TARVOX_BINARY_TRANSPORT", saved);
}

} // namespace
