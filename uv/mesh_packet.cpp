#include "uv/mesh_packet.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSet>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace QtUi {

bool binaryTransportEnabled()
{
    return qgetenv("TARVOX_BINARY_TRANSPORT") != "0";
}

namespace MeshPacket {

namespace {

const QByteArray magic("TRVMESH1", 8);

qint64 align8(qint64 value)
{
    return (value + 7) & ~qint64(7);
}

bool isFiniteNumberArray(const QJsonArray &array)
{
    for (const QJsonValue &element : array) {
        if (!element.isDouble() || !std::isfinite(element.toDouble()))
            return false;
    }
    return true;
}

bool fitsU32(double value)
{
    return value >= 0.0 && value <= 4294967295.0 && std::floor(value) == value && !std::signbit(value);
}

} // namespace

void fail()
{
    throw std::runtime_error("Invalid Tarvox mesh packet");
}

qint64 packetSize(const QByteArray &bytes)
{
    if (bytes.size() < 16)
        return 0;
    if (bytes.left(8) != magic)
        fail();
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 headerLength = qFromLittleEndian<quint32>(data + 8);
    const qint64 payloadLength = qFromLittleEndian<quint32>(data + 12);
    if (headerLength == 0 || headerLength > maxHeaderLength)
        fail();
    const qint64 total = 16 + align8(headerLength) + payloadLength;
    if (total > maxPacketLength)
        fail();
    return total;
}

QJsonValue encodeColumns(const QJsonValue &value, const QJsonArray &path, QJsonArray &columns, QByteArray &payload, int depth)
{
    if (depth > maxDepth)
        fail();
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.size() >= minColumnCount && isFiniteNumberArray(array)) {
            bool u32 = true;
            for (const QJsonValue &element : array) {
                if (!fitsU32(element.toDouble())) {
                    u32 = false;
                    break;
                }
            }
            if (columns.size() >= maxColumns)
                fail();
            const qint64 elementSize = u32 ? 4 : 8;
            const qint64 offset = align8(payload.size());
            const qint64 count = array.size();
            if (count > (maxPacketLength - offset) / elementSize)
                fail();
            QByteArray bytes(count * elementSize, Qt::Uninitialized);
            auto *out = reinterpret_cast<uchar *>(bytes.data());
            for (qint64 i = 0; i < count; ++i) {
                const double number = array.at(i).toDouble();
                if (u32) {
                    qToLittleEndian<quint32>(static_cast<quint32>(number), out + i * 4);
                } else {
                    quint64 bits = 0;
                    std::memcpy(&bits, &number, sizeof bits);
                    qToLittleEndian<quint64>(bits, out + i * 8);
                }
            }
            payload.append(QByteArray(offset - payload.size(), '\0'));
            columns.append(QJsonObject{
                {QStringLiteral("path"), path},
                {QStringLiteral("offset"), double(offset)},
                {QStringLiteral("count"), double(count)},
                {QStringLiteral("type"), u32 ? QStringLiteral("u32") : QStringLiteral("f64")},
                {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
            });
            payload.append(bytes);
            return QJsonValue::Null;
        }
        QJsonArray result;
        for (qsizetype i = 0; i < array.size(); ++i) {
            QJsonArray step = path;
            step.append(double(i));
            result.append(encodeColumns(array.at(i), step, columns, payload, depth + 1));
        }
        return result;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QJsonObject result;
        // QJsonObject iterates in ascending key order, which fixes the column order.
        for (auto it = object.begin(); it != object.end(); ++it) {
            QJsonArray step = path;
            step.append(it.key());
            result.insert(it.key(), encodeColumns(it.value(), step, columns, payload, depth + 1));
        }
        return result;
    }
    if (value.isDouble() && !std::isfinite(value.toDouble()))
        fail();
    return value;
}

QByteArray encode(const QJsonObject &document)
{
    QJsonArray columns;
    QByteArray payload;
    const QJsonValue tree = encodeColumns(document, QJsonArray(), columns, payload, 0);
    const QJsonObject header{
        {QStringLiteral("format"), QStringLiteral("Tarvox_MeshPacket")},
        {QStringLiteral("version"), 1},
        {QStringLiteral("byteOrder"), QStringLiteral("LE")},
        {QStringLiteral("tree"), tree},
        {QStringLiteral("columns"), columns},
    };
    const QByteArray headerText = QJsonDocument(header).toJson(QJsonDocument::Compact);
    if (headerText.size() > maxHeaderLength || payload.size() > maxPacketLength)
        fail();
    QByteArray packet = magic;
    uchar lengths[8];
    qToLittleEndian<quint32>(static_cast<quint32>(headerText.size()), lengths);
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), lengths + 4);
    packet.append(reinterpret_cast<const char *>(lengths), 8);
    const qint64 total = packetSize(packet);
    packet.reserve(total);
    packet.append(headerText);
    packet.append(QByteArray(align8(headerText.size()) - headerText.size(), '\0'));
    packet.append(payload);
    return packet;
}

QJsonValue placeColumn(const QJsonValue &node, const QJsonArray &path, int step, const QJsonArray &values)
{
    if (step == path.size()) {
        if (!node.isNull())
            fail();
        return values;
    }
    const QJsonValue element = path.at(step);
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        if (!element.isDouble())
            fail();
        const double index = element.toDouble();
        if (!std::isfinite(index) || std::floor(index) != index || index < 0 || index >= double(array.size()))
            fail();
        const auto i = static_cast<qsizetype>(index);
        array[i] = placeColumn(array.at(i), path, step + 1, values);
        return array;
    }
    if (node.isObject()) {
        QJsonObject object = node.toObject();
        if (!element.isString() || !object.contains(element.toString()))
            fail();
        const QString key = element.toString();
        object.insert(key, placeColumn(object.value(key), path, step + 1, values));
        return object;
    }
    fail();
}

QJsonObject decode(const QByteArray &packet)
{
    if (packet.size() < 16 || packetSize(packet) != packet.size())
        fail();
    const auto *data = reinterpret_cast<const uchar *>(packet.constData());
    const qint64 headerLength = qFromLittleEndian<quint32>(data + 8);
    QJsonParseError error{};
    const QJsonDocument headerDocument = QJsonDocument::fromJson(packet.mid(16, headerLength), &error);
    if (error.error != QJsonParseError::NoError || !headerDocument.isObject())
        fail();
    const QJsonObject header = headerDocument.object();
    if (header.value(QStringLiteral("format")) != QJsonValue(QStringLiteral("Tarvox_MeshPacket"))
        || !header.value(QStringLiteral("version")).isDouble() || header.value(QStringLiteral("version")).toDouble() != 1.0
        || header.value(QStringLiteral("byteOrder")) != QJsonValue(QStringLiteral("LE"))
        || !header.contains(QStringLiteral("tree")) || !header.value(QStringLiteral("columns")).isArray())
        fail();
    const QJsonArray columns = header.value(QStringLiteral("columns")).toArray();
    if (columns.size() > maxColumns)
        fail();
    QJsonValue tree = header.value(QStringLiteral("tree"));
    const qint64 payloadStart = 16 + align8(headerLength);
    qint64 end = 0;
    QSet<QByteArray> seenPaths;
    for (const QJsonValue &descriptorValue : columns) {
        const QJsonObject descriptor = descriptorValue.toObject();
        const QString type = descriptor.value(QStringLiteral("type")).toString();
        qint64 size = 0;
        if (type == QLatin1String("u32"))
            size = 4;
        else if (type == QLatin1String("f64"))
            size = 8;
        else
            fail();
        const QJsonValue countValue = descriptor.value(QStringLiteral("count"));
        const double count = countValue.isDouble() ? countValue.toDouble() : -1.0;
        if (!std::isfinite(count) || std::floor(count) != count || count < minColumnCount)
            fail();
        const QJsonValue offsetValue = descriptor.value(QStringLiteral("offset"));
        if (!offsetValue.isDouble() || offsetValue.toDouble() != double(align8(end)))
            fail();
        const qint64 offset = align8(end);
        if (count > double(packet.size() - payloadStart - offset) / double(size))
            fail();
        const qint64 elements = static_cast<qint64>(count);
        const qint64 byteCount = elements * size;
        if (payloadStart + offset + byteCount > packet.size())
            fail();
        const QJsonValue pathValue = descriptor.value(QStringLiteral("path"));
        if (!pathValue.isArray() || pathValue.toArray().size() > maxDepth)
            fail();
        const QJsonArray path = pathValue.toArray();
        const QByteArray pathText = QJsonDocument(path).toJson(QJsonDocument::Compact);
        if (seenPaths.contains(pathText))
            fail();
        seenPaths.insert(pathText);
        const QByteArray bytes = packet.mid(payloadStart + offset, byteCount);
        const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        if (descriptor.value(QStringLiteral("sha256")) != QJsonValue(QString::fromLatin1(digest)))
            fail();
        QJsonArray values;
        const auto *in = reinterpret_cast<const uchar *>(bytes.constData());
        for (qint64 i = 0; i < elements; ++i) {
            if (size == 4) {
                values.append(double(qFromLittleEndian<quint32>(in + i * 4)));
            } else {
                const quint64 bits = qFromLittleEndian<quint64>(in + i * 8);
                double number = 0;
                std::memcpy(&number, &bits, sizeof number);
                if (!std::isfinite(number))
                    fail();
                values.append(number);
            }
        }
        tree = placeColumn(tree, path, 0, values);
        end = offset + byteCount;
    }
    if (payloadStart + end != packet.size() || !tree.isObject())
        fail();
    return tree.toObject();
}

} // namespace MeshPacket
} // namespace QtUi
