#pragma once

// glTF 2.0 and GLB files as Bake scenes: every mesh node of the default scene becomes one mesh,
// object and buffer of the import scene, Z up, with the materials and their textures.

#include "bake/model/result.h"

#include "cgltf.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace Bake {
class MaterialTextures;
}

namespace Gltf {

// Loads a .gltf or .glb file. Never throws: a failure is an empty document and its message.
Bake::Result load(const QString& path, const std::shared_ptr<std::atomic_bool>& cancel);

// count x components floats of the accessor; throws std::runtime_error with the refusal.
std::vector<float> readAttribute(const cgltf_accessor* accessor, std::size_t components);

// "clamp" for 33071, "mirror" for 33648, "repeat" otherwise.
QString wrapMode(int wrap);

// Writes the texture slot of `input` into the material entry, or names the input unsupported.
// `modelFolder` is the folder of the glTF file: images named by a relative URI are read only there.
void readMaterialTexture(QJsonObject& material, const cgltf_texture_view& view, const QString& input,
                         const QString& channel, Bake::MaterialTextures& textures, const QString& modelFolder);

// The encoded bytes of an image, or nothing when its URI names no file inside the model's folder.
std::optional<QByteArray> readMaterialImage(const cgltf_image* image, const QString& modelFolder);

} // namespace Gltf
