#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVector2D>
#include <QVector3D>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Bake {

// One typed array inside a mesh's byte buffer. Element e, component k lies at
// byteOffset + (e * componentCount + k) * size, size 1 for "uint8" and 4 otherwise.
struct MeshView {
    std::int64_t byteOffset = 0;
    std::int64_t count = 0;
    std::int32_t componentCount = 0;
    QString componentType; // "float32", "uint32" or "uint8"
};

// A mesh of the Bake document: one contiguous buffer described by named views. Built by one thread,
// then shared read-only between the labs. The accessors trust the caller to stay inside a view:
// the document reader has already checked every view against the buffer.
struct Mesh {
    QByteArray data;
    QHash<QString, MeshView> views;
    QJsonObject entry;
    std::uint32_t vertexCount = 0;
    std::uint32_t cornerCount = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t triangleCount = 0;
    QString uvView;    // view of the active UV layer
    QString colorView; // view of the first colour layer; empty without one

    float floatAt(const QString& view, std::uint32_t element, std::int32_t component) const;
    // A "uint8" view is read one byte per component; any other view four bytes, bit for bit.
    std::uint32_t uintAt(const QString& view, std::uint32_t element, std::int32_t component) const;
    // UV of a corner in the active UV layer.
    QVector2D vec2At(std::uint32_t element) const;
    QVector3D vec3At(const QString& view, std::uint32_t element) const;

    // Adds a "uint32" view of values.size() / componentCount elements, replacing one of the same name.
    static void appendView(Mesh& mesh, const QString& name, const std::vector<std::uint32_t>& values,
                           std::int32_t componentCount);
    // Copies a view of `source` into `destination`, gathered through `indices` when given.
    // Throws std::runtime_error "Canceled"; the destination is then unfit for use.
    static void copyView(const Mesh& source, Mesh& destination, const QString& name,
                         const std::vector<std::uint32_t>* indices, const std::shared_ptr<std::atomic_bool>& cancel);
};

} // namespace Bake
