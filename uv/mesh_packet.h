#pragma once

// The mesh packet: one JSON document whose large numeric arrays travel as raw little-endian
// columns ("TRVMESH1" prefix, JSON header, 8-byte aligned payload). Used on the UV service's
// standard input and output and by the bridge exchange. Stateless; any thread.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <stdexcept>

namespace QtUi {

// True unless the environment variable TARVOX_BINARY_TRANSPORT is exactly "0"; read at every call.
bool binaryTransportEnabled();

namespace MeshPacket {

inline constexpr qint64 maxHeaderLength = 67108864;  // 64 MiB
inline constexpr qint64 maxPacketLength = 134217728; // 128 MiB
inline constexpr int maxColumns = 100000;
inline constexpr int maxDepth = 128;
inline constexpr int minColumnCount = 16;

// The codec's single error: a std::runtime_error whose text is "Invalid Tarvox mesh packet".
[[noreturn]] void fail();

// Builds a packet; throws through fail() when the document cannot be packed.
QByteArray encode(const QJsonObject &document);

// Checks and unpacks one complete packet; throws through fail() on any fault.
QJsonObject decode(const QByteArray &packet);

// 0 while fewer than 16 bytes are present, else the total length the prefix announces.
// Throws through fail() for a wrong magic, a header length of 0 or above 64 MiB, or a total above 128 MiB.
qint64 packetSize(const QByteArray &bytes);

// The recursive column extraction of encode and the inverse placement of decode.
QJsonValue encodeColumns(const QJsonValue &value, const QJsonArray &path, QJsonArray &columns, QByteArray &payload, int depth);
QJsonValue placeColumn(const QJsonValue &node, const QJsonArray &path, int step, const QJsonArray &values);

} // namespace MeshPacket
} // namespace QtUi
