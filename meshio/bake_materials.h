#pragma once

// Materials and their textures for the Bake import scene: material entries with clamped factors,
// texture slots holding each texture re-encoded as a 16-bit RGBA PNG in Base64, and the per-load
// texture store that enforces the size budgets and stores identical source bytes once.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <cstdint>

struct ufbx_material;
struct ufbx_material_map;

namespace Bake {

// The textures of one load; used on the loader's calling thread only.
class MaterialTextures {
public:
    static constexpr qint64 kCompressedLimit = 67108864;  // 64 MiB of source bytes or of PNG data
    static constexpr qint64 kDecodedLimit = 268435456;    // 256 MiB of decoded pixels at 8 bytes each
    static constexpr int kMaxAxis = 4096;

    // Base64 text of the stored PNG for these source bytes; throws std::runtime_error on refusal.
    QString add(const QByteArray& sourceBytes);

    qint64 compressedTotal() const { return compressedTotal_; }
    qint64 decodedTotal() const { return decodedTotal_; }

private:
    qint64 compressedTotal_ = 0;
    qint64 decodedTotal_ = 0;
    QHash<QByteArray, QString> cache_; // SHA-256 of the source bytes -> Base64 PNG
};

// The fallback when `value` is not finite, otherwise `value` clamped to 0 .. 1.
double unitOrFallback(double value, double fallback);

// A material entry with the defaults: base colour 0.8 grey, roughness 0.5, metallic 0, occlusion 1.
QJsonObject materialJson(const QString& id, const QString& name, double opacity);

// A texture slot; throws what the store throws.
QJsonObject textureSlotJson(MaterialTextures& store, const QByteArray& sourceBytes, const QString& channel,
                            const QString& uvSet, const QString& wrapS, const QString& wrapT);

// Names `input` in the entry's "unsupportedInputs", once.
void unsupportedInputs(QJsonObject& material, const QString& input);

// The whole file, at most 64 MiB; throws std::runtime_error naming the path otherwise.
QByteArray readTextureFile(const QString& path);

// Where to read a file that a model names (a texture, a material library): always inside
// `modelFolder`. A relative name without ".." resolves against the folder; an absolute or escaping
// name, or one that leaves the folder through a link, is looked up by its bare file name in the folder
// only. Backslashes separate folders like slashes. Returns an empty string when no file inside the
// folder can stand for the name.
QString modelFilePath(const QString& modelFolder, const QString& name);

// What reading the materials of one FBX/OBJ scene shares.
struct FbxMaterialContext {
    QJsonObject* material = nullptr;  // the entry being built
    QSet<QString>* usedUvSets = nullptr;
    QString meshFilePath;
    MaterialTextures* textures = nullptr;
};

// Writes the input's texture slot into the entry, or names the input unsupported.
void readFbxMaterial(FbxMaterialContext& context, const ufbx_material_map& map, const QString& input,
                     const QString& channel);

// The material entry of a ufbx material ("material-" and its typed id).
QJsonObject fbxMaterialEntry(const ufbx_material& material, QSet<QString>& usedUvSets, const QString& meshFilePath,
                             MaterialTextures& textures);

} // namespace Bake
