#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

// A binary glTF file written by hand: the JSON chunk (padded with spaces) and the binary chunk
// (padded with zeros) after the 12-byte header, as the glTF 2.0 container defines them.
inline QByteArray glbOf(const QJsonObject& document, QByteArray binary)
{
    QByteArray json = QJsonDocument(document).toJson(QJsonDocument::Compact);
    while (json.size() % 4)
        json.append(' ');
    while (binary.size() % 4)
        binary.append('\0');
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(0x46546C67) << quint32(2) << quint32(12 + 8 + json.size() + 8 + binary.size());
    out << quint32(json.size()) << quint32(0x4E4F534A);
    out.writeRawData(json.constData(), int(json.size()));
    out << quint32(binary.size()) << quint32(0x004E4942);
    out.writeRawData(binary.constData(), int(binary.size()));
    return bytes;
}
