#include "meshio/bake_materials.h"

#include "meshio/bake_import_record.h"

#include "ufbx.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>

#include <cmath>
#include <stdexcept>

namespace Bake {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString text(const ufbx_string& value)
{
    return QString::fromUtf8(value.data ? value.data : "", qsizetype(value.data ? value.length : 0));
}

QJsonArray colorArray(double r, double g, double b)
{
    return QJsonArray{r, g, b};
}

} // namespace

QString MaterialTextures::add(const QByteArray& sourceBytes)
{
    if (sourceBytes.isEmpty() || sourceBytes.size() > kCompressedLimit)
        fail(QStringLiteral("Invalid/oversized material texture payload"));
    const QByteArray key = QCryptographicHash::hash(sourceBytes, QCryptographicHash::Sha256);
    if (const auto found = cache_.constFind(key); found != cache_.constEnd())
        return *found;

    QBuffer device;
    device.setData(sourceBytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxAxis || size.height() > kMaxAxis)
        fail(QStringLiteral("Material texture must be readable and at most 4096 pixels per axis"));
    const qint64 decoded = qint64(size.width()) * size.height() * 8;
    if (decodedTotal_ + decoded > kDecodedLimit)
        fail(QStringLiteral("Material textures exceed 256 MiB decoded budget"));

    QImage image = reader.read();
    if (image.isNull())
        fail(QStringLiteral("Cannot decode material texture: ") + reader.errorString());
    image.convertTo(QImage::Format_RGBA64);

    QByteArray png;
    {
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "png");
        if (!writer.write(image))
            fail(QStringLiteral("Cannot encode material texture PNG"));
    }
    if (compressedTotal_ + png.size() > kCompressedLimit)
        fail(QStringLiteral("Material textures exceed 64 MiB compressed budget"));
    compressedTotal_ += png.size();
    decodedTotal_ += decoded;

    const QString encoded = QString::fromLatin1(png.toBase64());
    cache_.insert(key, encoded);
    return encoded;
}

double unitOrFallback(double value, double fallback)
{
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, 0.0, 1.0);
}

QJsonObject materialJson(const QString& id, const QString& name, double opacity)
{
    QJsonObject entry;
    entry.insert(QStringLiteral("id"), id);
    entry.insert(QStringLiteral("name"), name);
    entry.insert(QStringLiteral("opacity"), unitOrFallback(opacity, 1.0));
    entry.insert(QStringLiteral("baseColor"), colorArray(0.8, 0.8, 0.8));
    entry.insert(QStringLiteral("roughness"), 0.5);
    entry.insert(QStringLiteral("metallic"), 0.0);
    entry.insert(QStringLiteral("occlusion"), 1.0);
    return entry;
}

QJsonObject textureSlotJson(MaterialTextures& store, const QByteArray& sourceBytes, const QString& channel,
                            const QString& uvSet, const QString& wrapS, const QString& wrapT)
{
    QJsonObject slot;
    slot.insert(QStringLiteral("image"), store.add(sourceBytes));
    slot.insert(QStringLiteral("channel"), channel);
    slot.insert(QStringLiteral("wrapS"), wrapS);
    slot.insert(QStringLiteral("wrapT"), wrapT);
    if (!uvSet.isEmpty())
        slot.insert(QStringLiteral("uvSet"), uvSet);
    return slot;
}

void unsupportedInputs(QJsonObject& material, const QString& input)
{
    QJsonArray names = material.value(QLatin1String("unsupportedInputs")).toArray();
    if (!names.contains(QJsonValue(input)))
        names.append(input);
    material.insert(QStringLiteral("unsupportedInputs"), names);
}

QByteArray readTextureFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read material texture: ") + path);
    const qint64 size = file.size();
    if (size <= 0 || size > MaterialTextures::kCompressedLimit)
        fail(QStringLiteral("Material texture exceeds compressed image limit: ") + path);
    const QByteArray bytes = file.read(size);
    if (bytes.size() < size)
        fail(QStringLiteral("Cannot read complete material texture: ") + path);
    return bytes;
}

QString modelFilePath(const QString& modelFolder, const QString& rawName)
{
    if (rawName.isEmpty() || rawName.contains(QChar(u'\0')))
        return {};
    const QString folder = QFileInfo(modelFolder).canonicalFilePath();
    if (folder.isEmpty())
        return {};
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    const auto within = [&](const QString& canonical) {
        return canonical.size() > prefix.size() && canonical.startsWith(prefix);
    };

    QString name = rawName;
    name.replace(u'\\', u'/');
    const bool absolute = name.startsWith(u'/') || (name.size() >= 2 && name.at(1) == u':' && name.at(0).isLetter());
    const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    const bool escaping = parts.contains(QStringLiteral(".."));

    if (!absolute && !escaping && !parts.isEmpty()) {
        const QString candidate = prefix + parts.join(u'/');
        const QFileInfo info(candidate);
        // A missing file is reported by the reader under the name it was looked for.
        if (!info.exists())
            return candidate;
        const QString canonical = info.canonicalFilePath();
        if (within(canonical))
            return canonical;
        // It leaves the folder through a link: fall back to the bare name like any escaping name.
    }

    const QString bare = parts.isEmpty() ? QString() : parts.last();
    if (bare.isEmpty() || bare == QLatin1String(".") || bare == QLatin1String(".."))
        return {};
    const QFileInfo info(prefix + bare);
    if (!info.exists())
        return {};
    const QString canonical = info.canonicalFilePath();
    return within(canonical) ? canonical : QString();
}

void readFbxMaterial(FbxMaterialContext& context, const ufbx_material_map& map, const QString& input,
                     const QString& channel)
{
    const ufbx_texture* texture = map.texture;
    if (!texture || !map.texture_enabled || map.feature_disabled)
        return;
    QJsonObject& material = *context.material;
    if (texture->type != UFBX_TEXTURE_FILE || texture->has_uv_transform || texture->shader) {
        unsupportedInputs(material, input);
        return;
    }
    const QString uvSetName = text(texture->uv_set);
    if (!uvSetName.isEmpty())
        context.usedUvSets->insert(uvSetName);

    QByteArray bytes;
    if (texture->content.data && texture->content.size > 0) {
        if (texture->content.size > std::size_t(MaterialTextures::kCompressedLimit))
            fail(QStringLiteral("Embedded material texture exceeds compressed image limit"));
        bytes = QByteArray(static_cast<const char*>(texture->content.data), qsizetype(texture->content.size));
    } else if (texture->video && texture->video->content.data && texture->video->content.size > 0) {
        if (texture->video->content.size > std::size_t(MaterialTextures::kCompressedLimit))
            fail(QStringLiteral("Embedded video texture exceeds compressed image limit"));
        bytes = QByteArray(static_cast<const char*>(texture->video->content.data),
                           qsizetype(texture->video->content.size));
    } else {
        // The names as the file wrote them; the loader's `filename` is only their join with a folder.
        QString name = text(texture->relative_filename);
        if (name.isEmpty())
            name = text(texture->absolute_filename);
        if (name.isEmpty())
            name = text(texture->filename);
        if (name.isEmpty())
            fail(QStringLiteral("Material texture filename is missing"));
        // A name from the file may only reach files inside the model's folder.
        const QString path = modelFilePath(QFileInfo(context.meshFilePath).absolutePath(), name);
        if (path.isEmpty()) {
            unsupportedInputs(material, input);
            return;
        }
        bytes = readTextureFile(path);
    }

    const QString wrapS = texture->wrap_u == UFBX_WRAP_CLAMP ? QStringLiteral("clamp") : QStringLiteral("repeat");
    const QString wrapT = texture->wrap_v == UFBX_WRAP_CLAMP ? QStringLiteral("clamp") : QStringLiteral("repeat");
    const QString uvSet = uvSetName.isEmpty() ? QStringLiteral("uv0") : materialUvViewName(uvSetName);
    material.insert(input + QStringLiteral("Texture"),
                    textureSlotJson(*context.textures, bytes, channel, uvSet, wrapS, wrapT));
}

QJsonObject fbxMaterialEntry(const ufbx_material& source, QSet<QString>& usedUvSets, const QString& meshFilePath,
                             MaterialTextures& textures)
{
    const QString id = QStringLiteral("material-") + QString::number(source.typed_id);
    double opacity = 1.0;
    if (source.pbr.opacity.has_value)
        opacity = source.pbr.opacity.value_real;
    else if (source.fbx.transparency_factor.has_value)
        opacity = 1.0 - source.fbx.transparency_factor.value_real;
    QJsonObject entry = materialJson(id, text(source.name), opacity);

    const bool pbrBase = source.pbr.base_color.has_value || source.pbr.base_color.texture;
    const ufbx_material_map& base = pbrBase ? source.pbr.base_color : source.fbx.diffuse_color;
    const ufbx_material_map& factor = pbrBase ? source.pbr.base_factor : source.fbx.diffuse_factor;
    const double f = factor.has_value ? unitOrFallback(factor.value_real, 1.0) : 1.0;
    if (base.has_value)
        entry.insert(QStringLiteral("baseColor"),
                     colorArray(unitOrFallback(base.value_vec3.x, 0.8) * f, unitOrFallback(base.value_vec3.y, 0.8) * f,
                                unitOrFallback(base.value_vec3.z, 0.8) * f));
    else if (base.texture)
        entry.insert(QStringLiteral("baseColor"), colorArray(f, f, f));

    if (source.pbr.roughness.has_value)
        entry.insert(QStringLiteral("roughness"), unitOrFallback(source.pbr.roughness.value_real, 0.5));
    else if (source.pbr.roughness.texture)
        entry.insert(QStringLiteral("roughness"), 1.0);
    if (source.pbr.metalness.has_value)
        entry.insert(QStringLiteral("metallic"), unitOrFallback(source.pbr.metalness.value_real, 0.0));
    else if (source.pbr.metalness.texture)
        entry.insert(QStringLiteral("metallic"), 1.0);
    if (source.pbr.ambient_occlusion.has_value)
        entry.insert(QStringLiteral("occlusion"), unitOrFallback(source.pbr.ambient_occlusion.value_real, 1.0));

    FbxMaterialContext context{&entry, &usedUvSets, meshFilePath, &textures};
    readFbxMaterial(context, base, QStringLiteral("baseColor"), QStringLiteral("rgb"));
    readFbxMaterial(context, source.pbr.roughness, QStringLiteral("roughness"), QStringLiteral("r"));
    readFbxMaterial(context, source.pbr.metalness, QStringLiteral("metallic"), QStringLiteral("r"));
    readFbxMaterial(context, source.pbr.ambient_occlusion, QStringLiteral("occlusion"), QStringLiteral("r"));

    if (factor.texture && factor.texture_enabled)
        unsupportedInputs(entry, QStringLiteral("baseColor"));
    if (source.features.roughness_as_glossiness.enabled)
        unsupportedInputs(entry, QStringLiteral("roughness"));
    return entry;
}

} // namespace Bake
