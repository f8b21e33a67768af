#pragma once

// The normals a bake uses instead of the plain hit normal: the self base of Lows baked from themselves
// and the bevel fields that round their edges, built once per bake and read by every evaluation task.

#include "bake/evaluation/bevel_graph.h"
#include "bake/evaluation/self_base.h"
#include "bake/engine/ray_scene.h"

#include <QJsonObject>
#include <QVector3D>

#include <memory>
#include <vector>

namespace Bake {

struct SurfaceSample;

struct NormalFieldContext {
    const RayScene* rayScene = nullptr;
    // Per document object, each optional.
    std::vector<std::shared_ptr<const SelfBaseField>> selfBaseField;
    std::vector<std::shared_ptr<const BevelGraph>> selfBaseBevelField;
    std::vector<std::shared_ptr<const BevelGraph>> groupBevelField;
    float selfBaseStrength = 1.0f;

    bool empty() const;
    // The hit normal with the self base and bevels of the sample's object applied.
    QVector3D normalAtHit(const RayHit& hit, const SurfaceSample& sample, const Document::Group* group) const;
    // The same for a hit on a Low surface, sampled at the hit.
    QVector3D normalAtSurface(const Document& document, const RayHit& hit, const Document::Group* group) const;
    // The combination of the self base and the bevels at a Low sample, starting from the normal `n`.
    QVector3D applyAt(std::int32_t object, std::uint32_t triangle, float b1, float b2, const QVector3D& lowNormal,
                      const QVector3D& position, QVector3D n, const Document::Group* group) const;
};

// Builds the self-base fields (when `selfBase`) and the group bevel fields of `document`'s Low objects.
// Null when no object needs any. Throws the builders' budget messages and "Canceled".
std::shared_ptr<const NormalFieldContext> prepareNormalFields(const Document& document, const QJsonObject& settings,
                                                              bool selfBase, const CancelFlag& cancel);

} // namespace Bake
