#include "paint/model/preview_resources.h"

#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace Paint {

namespace {

constexpr int maxMaps = 512;
constexpr qint64 maxMapBytes = 268435456;         // 8- and 16-bit maps together
constexpr qint64 maxEnvironmentBytes = 134217728; // the float environment

void require(bool condition, const char* message)
{
    if (!condition)
        throw std::runtime_error(message);
}

bool finiteMatrix(const QMatrix4x4& matrix)
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(matrix.constData()[i]))
            return false;
    return true;
}

} // namespace

void PreviewResources::load(bool strict) const
{
    qsizetype tileCount = 0;
    for (const auto& tile : tileMaps)
        tileCount += tile.size();
    require(meshMaps.size() <= maxMaps && meshMaps.size() + tileCount <= maxMaps, "Too many Paint maps");
    qint64 bytes = 0;
    auto charge = [&](const QImage& image) {
        require(!image.isNull() && image.width() <= 8192 && image.height() <= 8192, "Invalid Paint preview map");
        bytes += qint64(image.width()) * image.height() * (image.depth() > 32 ? 8 : 4);
        require(bytes <= maxMapBytes, "Paint map budget exceeded");
    };
    for (auto it = meshMaps.constBegin(); it != meshMaps.constEnd(); ++it) {
        require(!strict || isValidMeshMapId(it.key().section(QLatin1Char('/'), -1)), "Invalid Paint map identity");
        charge(it.value());
    }
    for (auto tile = tileMaps.constBegin(); tile != tileMaps.constEnd(); ++tile) {
        require(tile.key() >= 1001 && tile.key() <= 9999, "Invalid Bake tile map address");
        for (auto slot = tile->constBegin(); slot != tile->constEnd(); ++slot) {
            require(isValidMeshMapId(slot.key()), "Invalid Bake tile map address");
            require(!slot->hasDecoder || (slot.key() == QLatin1String("world_space_normals")
                                          && finiteMatrix(slot->worldNormalToNative)),
                    "Invalid Bake tile normal decoder");
            charge(slot->image);
        }
    }
    require(normalDecoders.size() <= maxMaps, "Too many normal map decoders");
    for (auto it = normalDecoders.constBegin(); it != normalDecoders.constEnd(); ++it)
        require(!it.key().isEmpty() && finiteMatrix(it.value()), "Invalid normal map decoder");
    if (!environment.isNull())
        require(environment.width() <= 8192 && environment.height() <= 8192
                    && qint64(environment.width()) * environment.height() * 16 <= maxEnvironmentBytes,
                "Invalid Paint environment");
    require(std::isfinite(brightness) && std::isfinite(rotation) && std::isfinite(elevation) && std::isfinite(cutoff)
                && std::isfinite(normalFlip[0]) && std::isfinite(normalFlip[1]) && std::isfinite(normalFlip[2]),
            "Invalid Paint environment setting");
}

bool isValidMeshMapId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9_]{0,63}\\z"));
    return pattern.match(id).hasMatch();
}

QString parseSourceGrouping(const QJsonObject& input)
{
    const QJsonValue value = input.value(QLatin1String("paintGrouping"));
    if (value.isUndefined())
        return QStringLiteral("by_material");
    const QString text = value.toString();
    if (text != QLatin1String("by_material") && text != QLatin1String("by_object") && text != QLatin1String("single"))
        throw std::runtime_error("Invalid Paint source grouping");
    return text;
}

} // namespace Paint
