#include "geometry/bake_mesh.h"

#include <cstring>
#include <stdexcept>

namespace Bake {

namespace {

std::int64_t componentSize(const MeshView& view)
{
    return view.componentType == QLatin1String("uint8") ? 1 : 4;
}

const char* elementAddress(const QByteArray& data, const MeshView& view, std::uint32_t element, std::int32_t component)
{
    const std::int64_t index = std::int64_t(element) * view.componentCount + component;
    return data.constData() + view.byteOffset + index * componentSize(view);
}

// Appends zero bytes up to the next multiple of 4 so that 4-byte views can be read in place.
qsizetype padToFour(QByteArray& data)
{
    while (data.size() % 4 != 0)
        data.append('\0');
    return data.size();
}

// One hash lookup per call; a missing view reads as the empty default view.
const MeshView& findView(const QHash<QString, MeshView>& views, const QString& name)
{
    static const MeshView empty;
    const auto it = views.constFind(name);
    return it == views.constEnd() ? empty : *it;
}

} // namespace

float Mesh::floatAt(const QString& view, std::uint32_t element, std::int32_t component) const
{
    const MeshView& v = findView(views, view);
    float value;
    std::memcpy(&value, data.constData() + v.byteOffset + (std::int64_t(element) * v.componentCount + component) * 4,
                sizeof value);
    return value;
}

std::uint32_t Mesh::uintAt(const QString& view, std::uint32_t element, std::int32_t component) const
{
    const MeshView& v = findView(views, view);
    const char* address = elementAddress(data, v, element, component);
    if (v.componentType == QLatin1String("uint8"))
        return static_cast<unsigned char>(*address);
    std::uint32_t value;
    std::memcpy(&value, address, sizeof value);
    return value;
}

QVector2D Mesh::vec2At(std::uint32_t element) const
{
    return {floatAt(uvView, element, 0), floatAt(uvView, element, 1)};
}

QVector3D Mesh::vec3At(const QString& view, std::uint32_t element) const
{
    return {floatAt(view, element, 0), floatAt(view, element, 1), floatAt(view, element, 2)};
}

void Mesh::appendView(Mesh& mesh, const QString& name, const std::vector<std::uint32_t>& values,
                      std::int32_t componentCount)
{
    const qsizetype offset = padToFour(mesh.data);
    mesh.data.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(std::uint32_t)));
    mesh.views.insert(name, MeshView{offset, std::int64_t(values.size()) / componentCount, componentCount,
                                     QStringLiteral("uint32")});
}

void Mesh::copyView(const Mesh& source, Mesh& destination, const QString& name,
                    const std::vector<std::uint32_t>* indices, const std::shared_ptr<std::atomic_bool>& cancel)
{
    const MeshView& view = findView(source.views, name);
    const qsizetype offset = padToFour(destination.data);
    const std::int64_t elementSize = componentSize(view) * view.componentCount;
    const std::int64_t count = indices ? std::int64_t(indices->size()) : view.count;
    destination.data.resize(offset + elementSize * count);
    char* target = destination.data.data() + offset;
    const char* from = source.data.constData() + view.byteOffset;
    if (indices) {
        for (std::int64_t j = 0; j < count; ++j) {
            if (j % 65536 == 0 && cancel && cancel->load(std::memory_order_relaxed))
                throw std::runtime_error("Canceled");
            std::memcpy(target + j * elementSize, from + std::int64_t((*indices)[j]) * elementSize, elementSize);
        }
    } else if (count > 0) {
        std::memcpy(target, from, elementSize * count);
    }
    destination.views.insert(name, MeshView{offset, count, view.componentCount, view.componentType});
}

} // namespace Bake
