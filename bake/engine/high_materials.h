#pragma once

// The High objects' materials for the albedo and ORM maps: read from the document's material model,
// validated only as far as the requested maps need, with embedded textures decoded once per bake under
// fixed budgets. Also the identity colour of a material slot (material id and transparency maps).

#include "bake/model/document.h"

#include <QImage>
#include <QJsonArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace Bake {

struct HighTexture {
    QImage image; // Format_RGBA64, not premultiplied; null without a texture
    QString uvSet; // empty: the mesh's default UV layer
    QString wrapS = QStringLiteral("repeat"); // "repeat", "clamp" or "mirror"
    QString wrapT = QStringLiteral("repeat");
    QString channel = QStringLiteral("rgb");  // "r", "g", "b" or "rgb"
};

struct HighMaterial {
    std::array<float, 3> baseColor{0.8f, 0.8f, 0.8f};
    float roughness = 0.5f;
    float metallic = 0.0f;
    float occlusion = 1.0f;
    HighTexture baseColorTexture;
    HighTexture roughnessTexture;
    HighTexture metallicTexture;
    HighTexture occlusionTexture;
};

// One list per document object, in document order: empty for objects that are not used High objects,
// else one material per slot (at least one).
using HighMaterialLists = std::vector<std::vector<HighMaterial>>;

// Reads what the "albedo" and "orm" maps among `maps` need; returns an empty list when neither is asked for.
// Throws "Canceled" and the material and texture messages (object name prefixes where they name one).
HighMaterialLists prepareHighMaterials(const Document& document, const QJsonArray& maps, const CancelFlag& cancel);

struct MeshIntView {
    std::int64_t byteOffset = 0;
    std::int64_t stride = 0;
    bool present = false;
    bool isUint8 = false;
};

// An integer view of a mesh by name; all zero and false when the mesh has no view of that name.
MeshIntView meshIntView(const Mesh& mesh, const QString& viewName);

// One texture coordinate wrapped for its axis: "clamp" into [0, 1], "mirror" into [0, 2), else [0, 1).
// Throws "Non-finite High texture UV".
double wrapHighTextureCoordinate(double x, const QString& wrap);

// Red, green, blue (from the slot's material id) and opacity, each in [0, 1].
std::array<float, 4> materialIdColor(const Document& document, const Document::Object& object, int slot);
// The colours of slots 0 .. max(1, slot entries) - 1.
std::vector<std::array<float, 4>> materialIdColors(const Document& document, const Document::Object& object);

} // namespace Bake
