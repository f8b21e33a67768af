#include "bake/engine/high_materials.h"

#include "bake/engine/inputs.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QHash>
#include <QImageReader>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace Bake {
namespace {

constexpr qsizetype kMaxImageText = 94371840;            // 90 Mi characters of base64
constexpr std::int64_t kCompressedBudget = 67108864;     // 64 MiB of PNG data per bake
constexpr std::int64_t kDecodedBudget = 268435456;       // 256 MiB of decoded pixels per bake
constexpr int kMaxTextureSide = 4096;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

void throwIfCanceled(const CancelFlag& cancel)
{
    if (cancel && cancel->load())
        throw std::runtime_error("Canceled");
}

QJsonArray sceneMaterials(const Document& document)
{
    return document.source.value(QLatin1String("materials")).toArray();
}

bool isUsedHighObject(const Document& document, const Document::Object& object)
{
    if (object.role != QLatin1String("high"))
        return false;
    return std::any_of(document.groups.begin(), document.groups.end(), [&](const Document::Group& group) {
        return group.name == object.group && group.enabled && !group.usesSelfSource()
               && group.status != QLatin1String("incomplete");
    });
}

// Textures decoded in one preparation, with the two budgets they are charged against.
struct TextureDecoder {
    QHash<QString, QImage> decoded; // by SHA-256 of the image text
    std::int64_t compressedTotal = 0;
    std::int64_t decodedTotal = 0;

    QImage decode(const QString& text)
    {
        if (text.isEmpty() || text.size() > kMaxImageText)
            fail(QStringLiteral("Missing or oversized embedded High texture"));
        const QByteArray latin1 = text.toLatin1();
        const QString key = QString::fromLatin1(QCryptographicHash::hash(latin1, QCryptographicHash::Sha256).toHex());
        const auto cached = decoded.constFind(key);
        if (cached != decoded.constEnd())
            return *cached;
        const auto result = QByteArray::fromBase64Encoding(latin1, QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            fail(QStringLiteral("High texture compressed budget exceeded"));
        const QByteArray png = *result;
        compressedTotal += png.size();
        if (png.isEmpty() || compressedTotal > kCompressedBudget)
            fail(QStringLiteral("High texture compressed budget exceeded"));

        QBuffer buffer;
        buffer.setData(png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        reader.setDecideFormatFromContent(false);
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty() || size.width() > kMaxTextureSide || size.height() > kMaxTextureSide)
            fail(QStringLiteral("High texture must be PNG up to 4096 pixels per axis"));
        decodedTotal += std::int64_t(size.width()) * std::int64_t(size.height()) * 8;
        if (decodedTotal > kDecodedBudget)
            fail(QStringLiteral("High texture decoded budget exceeded"));
        QImage image = reader.read();
        if (!image.isNull())
            image = image.convertToFormat(QImage::Format_RGBA64);
        if (image.isNull())
            fail(QStringLiteral("Cannot decode High texture"));
        decoded.insert(key, image);
        return image;
    }
};

// A texture coordinate view: two float32 components, one element per triangle corner.
void checkUvLayer(const Document::Object& object, const QString& uvSet)
{
    const Mesh& mesh = *object.mesh;
    const QString name = uvSet.isEmpty() ? mesh.uvView : uvSet;
    const auto view = mesh.views.constFind(name);
    if (name.isEmpty() || view == mesh.views.constEnd() || view->componentCount != 2
        || view->componentType != QLatin1String("float32") || view->count != std::int64_t(mesh.cornerCount))
        fail(object.name + QStringLiteral(": missing texture UV set ") + name);
}

HighTexture loadTexture(const Document::Object& object, const QJsonObject& material, const QString& key,
                        TextureDecoder& decoder)
{
    HighTexture texture;
    if (!material.contains(key))
        return texture;
    const QJsonValue value = material.value(key);
    if (!value.isObject())
        fail(QStringLiteral("Invalid High texture ") + key);
    const QJsonObject entry = value.toObject();
    texture.uvSet = entry.value(QLatin1String("uvSet")).toString();
    texture.channel = entry.value(QLatin1String("channel")).toString(QStringLiteral("rgb"));
    texture.wrapS = entry.value(QLatin1String("wrapS")).toString(QStringLiteral("repeat"));
    texture.wrapT = entry.value(QLatin1String("wrapT")).toString(QStringLiteral("repeat"));
    const auto isWrap = [](const QString& wrap) {
        return wrap == QLatin1String("repeat") || wrap == QLatin1String("clamp") || wrap == QLatin1String("mirror");
    };
    const bool channelOk = texture.channel == QLatin1String("r") || texture.channel == QLatin1String("g")
                           || texture.channel == QLatin1String("b") || texture.channel == QLatin1String("rgb");
    if (!isWrap(texture.wrapS) || !isWrap(texture.wrapT) || !channelOk)
        fail(QStringLiteral("Unsupported High texture sampling"));
    checkUvLayer(object, texture.uvSet);
    texture.image = decoder.decode(entry.value(QLatin1String("image")).toString());
    return texture;
}

float factor(const QJsonObject& material, const QString& key, const QString& name, float fallback)
{
    if (!material.contains(key))
        return fallback;
    const QJsonValue value = material.value(key);
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || number < 0.0 || number > 1.0)
        fail(QStringLiteral("Invalid High material ") + name);
    return float(number);
}

float channelFactor(const QJsonValue& value)
{
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || number < 0.0 || number > 1.0)
        fail(QStringLiteral("Invalid High material channel"));
    return float(number);
}

} // namespace

MeshIntView meshIntView(const Mesh& mesh, const QString& viewName)
{
    MeshIntView result;
    const auto view = mesh.views.constFind(viewName);
    if (view == mesh.views.constEnd())
        return result;
    result.byteOffset = view->byteOffset;
    result.isUint8 = view->componentType == QLatin1String("uint8");
    result.stride = std::int64_t(view->componentCount) * (result.isUint8 ? 1 : 4);
    result.present = true;
    return result;
}

double wrapHighTextureCoordinate(double x, const QString& wrap)
{
    if (!std::isfinite(x))
        fail(QStringLiteral("Non-finite High texture UV"));
    if (wrap == QLatin1String("clamp"))
        return std::clamp(x, 0.0, 1.0);
    const double period = wrap == QLatin1String("mirror") ? 2.0 : 1.0;
    double result = std::fmod(x, period);
    if (result < 0.0)
        result += period;
    return result;
}

HighMaterialLists prepareHighMaterials(const Document& document, const QJsonArray& maps, const CancelFlag& cancel)
{
    bool needAlbedo = false, needOrm = false;
    for (const QJsonValue& map : maps) {
        const QString id = map.toObject().value(QLatin1String("id")).toString();
        needAlbedo = needAlbedo || id == QLatin1String("albedo");
        needOrm = needOrm || id == QLatin1String("orm");
    }
    if (!needAlbedo && !needOrm)
        return {};

    const QJsonArray materials = sceneMaterials(document);
    const bool legacyLookups = std::getenv("TARVOX_BAKE_MATERIAL_LEGACY_LOOKUPS") != nullptr;
    TextureDecoder decoder;
    HighMaterialLists result(document.objects.size());
    for (std::size_t o = 0; o < document.objects.size(); ++o) {
        throwIfCanceled(cancel);
        const Document::Object& object = document.objects[o];
        if (!isUsedHighObject(document, object) || !object.mesh)
            continue;
        const Mesh& mesh = *object.mesh;
        const QJsonArray& slotList = object.materials;
        const std::uint32_t count = std::uint32_t(std::max<qsizetype>(1, slotList.size()));
        std::vector<HighMaterial>& list = result[o];
        list.assign(count, HighMaterial());
        std::vector<bool> used(count, false);

        if (slotList.isEmpty() || !meshIntView(mesh, QStringLiteral("faceMaterialSlots")).present) {
            used[0] = mesh.triangleCount > 0;
        } else {
            const MaterialSlotLookup lookup = MaterialSlotLookup::forObject(object, legacyLookups);
            for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
                if (t % 4096 == 0)
                    throwIfCanceled(cancel);
                const std::uint32_t slot = lookup.slotOf(t);
                if (slot >= count)
                    fail(object.name + QStringLiteral(": High face material slot is out of range"));
                used[slot] = true;
            }
        }

        for (std::uint32_t i = 0; i < count; ++i) {
            if (!used[i])
                continue;
            throwIfCanceled(cancel);
            const QJsonValue value = i < std::uint32_t(slotList.size()) ? slotList.at(qsizetype(i)) : QJsonValue();
            QJsonObject material = value.toObject();
            if (material.isEmpty() && value.isString()) {
                for (const QJsonValue& entry : materials)
                    if (entry.toObject().value(QLatin1String("id")) == value)
                        material = entry.toObject(); // the last match wins
            }
            for (const QJsonValue& input : material.value(QLatin1String("unsupportedInputs")).toArray()) {
                const QString name = input.toString();
                const bool needed = (needAlbedo && input.isString() && name == QLatin1String("baseColor"))
                                    || (needOrm
                                        && (name == QLatin1String("roughness") || name == QLatin1String("metallic")
                                            || name == QLatin1String("occlusion")));
                if (needed)
                    fail(object.name + QStringLiteral(": unsupported High material input ") + name);
            }
            HighMaterial record;
            if (needAlbedo) {
                if (material.contains(QLatin1String("baseColor"))) {
                    const QJsonValue color = material.value(QLatin1String("baseColor"));
                    if (!color.isArray() || color.toArray().size() != 3)
                        fail(QStringLiteral("Invalid High baseColor"));
                    const QJsonArray channels = color.toArray();
                    for (int k = 0; k < 3; ++k)
                        record.baseColor[std::size_t(k)] = channelFactor(channels.at(k));
                }
                record.baseColorTexture = loadTexture(object, material, QStringLiteral("baseColorTexture"), decoder);
            }
            if (needOrm) {
                record.roughness = factor(material, QStringLiteral("roughness"), QStringLiteral("roughness"), 0.5f);
                record.metallic = factor(material, QStringLiteral("metallic"), QStringLiteral("metallic"), 0.0f);
                record.occlusion = factor(material, QStringLiteral("occlusion"), QStringLiteral("occlusion"), 1.0f);
                record.roughnessTexture = loadTexture(object, material, QStringLiteral("roughnessTexture"), decoder);
                record.metallicTexture = loadTexture(object, material, QStringLiteral("metallicTexture"), decoder);
                record.occlusionTexture = loadTexture(object, material, QStringLiteral("occlusionTexture"), decoder);
            }
            list[i] = std::move(record);
        }
    }
    return result;
}

std::array<float, 4> materialIdColor(const Document& document, const Document::Object& object, int slot)
{
    const QJsonValue value =
        slot >= 0 && slot < object.materials.size() ? object.materials.at(slot) : QJsonValue();
    QJsonObject material;
    QString id;
    if (value.isString()) {
        id = value.toString();
    } else {
        material = value.toObject();
        id = material.value(QLatin1String("id")).toString();
        if (id.isEmpty())
            id = material.value(QLatin1String("name")).toString();
    }
    if (material.isEmpty()) {
        for (const QJsonValue& entry : sceneMaterials(document)) {
            if (entry.toObject().value(QLatin1String("id")) == QJsonValue(id)) {
                material = entry.toObject(); // the first match
                break;
            }
        }
    }
    if (id.isEmpty())
        id = QStringLiteral("__default_material__");
    const QByteArray d = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256);
    const auto byte = [&](int i) { return int(static_cast<unsigned char>(d[i])); };
    const QColor color = QColor::fromHsv((byte(0) * 256 + byte(1)) % 360, byte(2) % 70 + 170, byte(3) % 56 + 200, 255);
    double opacity = material.value(QLatin1String("opacity")).toDouble(1.0);
    if (!std::isfinite(opacity))
        opacity = 1.0;
    opacity = std::clamp(opacity, 0.0, 1.0);
    return {float(color.redF()), float(color.greenF()), float(color.blueF()), float(opacity)};
}

std::vector<std::array<float, 4>> materialIdColors(const Document& document, const Document::Object& object)
{
    const int count = int(std::max<qsizetype>(1, object.materials.size()));
    std::vector<std::array<float, 4>> colors;
    colors.reserve(std::size_t(count));
    for (int slot = 0; slot < count; ++slot)
        colors.push_back(materialIdColor(document, object, slot));
    return colors;
}

} // namespace Bake
