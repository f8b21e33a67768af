#pragma once

// The in-memory import scene ("Tarvox_BakeFiles") that the Bake mesh loaders build from a file before
// the Bake document reader admits it: typed views appended to one byte buffer per mesh, the result of
// converting one mesh node, and the role and pairing group that a node's name carries.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <span>

namespace Bake {

// Appends `values` to `buffer` at the next multiple of 4 and stores the view's descriptor in `views`
// under `name`, replacing any descriptor of that name. With `componentType` "uint8" each value keeps
// its low 8 bits (floats truncated toward zero first); any other type name stores 4 bytes per value
// unchanged under that name.
void appendBufferView(QByteArray& buffer, QJsonObject& views, const QString& name,
                      std::span<const std::uint32_t> values, int componentCount, const QString& componentType);
void appendBufferView(QByteArray& buffer, QJsonObject& views, const QString& name, std::span<const float> values,
                      int componentCount, const QString& componentType);
// Integers stored as "float32" (exactly converted) when `asFloat`, else as "uint32".
void appendBufferView(QByteArray& buffer, QJsonObject& views, const QString& name,
                      std::span<const std::uint32_t> values, int componentCount, bool asFloat);
// Floats stored as "float32" when `asFloat`, else truncated toward zero to an integer whose low
// 32 bits are stored as "uint32".
void appendBufferView(QByteArray& buffer, QJsonObject& views, const QString& name, std::span<const float> values,
                      int componentCount, bool asFloat);
// A text literal would silently pick the flag overloads above.
void appendBufferView(QByteArray&, QJsonObject&, const QString&, std::span<const std::uint32_t>, int,
                      const char*) = delete;
void appendBufferView(QByteArray&, QJsonObject&, const QString&, std::span<const float>, int, const char*) = delete;

// One converted mesh node: its mesh, object and buffer entries and its statistics.
struct ImportedNode {
    QJsonObject mesh;
    QJsonObject object;
    QByteArray buffer;
    std::int32_t generatedNormals = 0; // 1 when the file's loader generated the normals
    std::int32_t defaultRole = 0;      // 1 when the name carried no role suffix
    std::uint64_t repairedNormals = 0;
};

// Role and pairing group from an object name: "Sword_low", "Sword.HP.001", "helmet_Cage_2". A name
// without a role suffix is a Low in a group of its own name.
struct NameRole {
    QString role;  // "low", "high" or "cage"
    QString group; // case-folded
    bool fromSuffix = false;
};
NameRole nameRole(const QString& name);

// "materialUV-" and the lower-case hexadecimal SHA-256 of the UV set's name in UTF-8: the view that a
// material texture naming that UV set samples.
QString materialUvViewName(const QString& uvSetName);

// The root object of an import scene read from `sourcePath`.
QJsonObject importSceneRoot(const QString& sourcePath, const QJsonArray& materials, const QJsonArray& meshes,
                            const QJsonArray& objects, const QJsonArray& buffers);

} // namespace Bake
