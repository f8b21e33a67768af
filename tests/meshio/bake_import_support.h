#pragma once

// Helpers of the Bake import tests: fixture files in a temporary folder, PNG bytes, and readers of the
// views of a loaded Bake mesh.

#include "bake/model/result.h"

#include <QBuffer>
#include <QColor>
#include <QVector3D>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace BakeTest {

inline QString fbxFixture(const char* name)
{
    return QDir::cleanPath(QStringLiteral(TARVOX_TEST_DATA) + QStringLiteral("/../../external/data/")
                           + QString::fromUtf8(name));
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
    out.write(bytes);
}

// A PNG of the given size filled with one colour.
inline QByteArray pngBytes(int width, int height, QColor colour = QColor(200, 100, 50))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QImage decodeSlotImage(const QJsonObject& slot)
{
    return QImage::fromData(QByteArray::fromBase64(slot.value(QLatin1String("image")).toString().toLatin1()), "PNG");
}

inline std::shared_ptr<std::atomic_bool> flag(bool value)
{
    return std::make_shared<std::atomic_bool>(value);
}

inline std::vector<float> floats(const Bake::Mesh& mesh, const QString& view)
{
    std::vector<float> out;
    const auto it = mesh.views.constFind(view);
    if (it == mesh.views.constEnd())
        return out;
    for (std::int64_t e = 0; e < it->count; ++e)
        for (int c = 0; c < it->componentCount; ++c)
            out.push_back(mesh.floatAt(view, std::uint32_t(e), c));
    return out;
}

inline std::vector<std::uint32_t> uints(const Bake::Mesh& mesh, const QString& view)
{
    std::vector<std::uint32_t> out;
    const auto it = mesh.views.constFind(view);
    if (it == mesh.views.constEnd())
        return out;
    for (std::int64_t e = 0; e < it->count; ++e)
        for (int c = 0; c < it->componentCount; ++c)
            out.push_back(mesh.uintAt(view, std::uint32_t(e), c));
    return out;
}

inline const Bake::Document::Object* objectNamed(const Bake::Result& result, const QString& name)
{
    if (!result.document)
        return nullptr;
    for (const auto& object : result.document->objects)
        if (object.name == name)
            return &object;
    return nullptr;
}

// The material entry of the document's source scene with this id.
inline QJsonObject sceneMaterial(const Bake::Result& result, const QString& id)
{
    for (const QJsonValue& value : result.document->source.value(QLatin1String("materials")).toArray())
        if (value.toObject().value(QLatin1String("id")).toString() == id)
            return value.toObject();
    return {};
}

// World-space bounds of an object's vertices.
struct Box {
    QVector3D lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    QVector3D centre() const { return (lo + hi) / 2; }
    QVector3D size() const { return hi - lo; }
};

inline Box worldBox(const Bake::Document::Object& object)
{
    Box box;
    const std::vector<float> p = floats(*object.mesh, QStringLiteral("positions"));
    for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
        const QVector3D w = object.matrix.map(QVector3D(p[i], p[i + 1], p[i + 2]));
        for (int k = 0; k < 3; ++k) {
            box.lo[k] = std::min(box.lo[k], w[k]);
            box.hi[k] = std::max(box.hi[k], w[k]);
        }
    }
    return box;
}

} // namespace BakeTest
