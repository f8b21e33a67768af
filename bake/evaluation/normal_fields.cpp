#include "bake/evaluation/normal_fields.h"

#include "bake/evaluation/surface_sample.h"

#include <stdexcept>

namespace Bake {

bool NormalFieldContext::empty() const
{
    for (const auto* list : {&selfBaseBevelField, &groupBevelField})
        for (const auto& field : *list)
            if (field)
                return false;
    for (const auto& field : selfBaseField)
        if (field)
            return false;
    return true;
}

QVector3D NormalFieldContext::applyAt(std::int32_t object, std::uint32_t triangle, float b1, float b2,
                                      const QVector3D& lowNormal, const QVector3D& position, QVector3D n,
                                      const Document::Group* group) const
{
    if (object < 0)
        return n;
    const auto index = std::size_t(object);
    QVector3D reference = lowNormal;
    if (index < selfBaseField.size() && selfBaseField[index]) {
        const QVector3D m = selfBaseField[index]->normalAt(triangle, b1, b2, lowNormal, selfBaseStrength);
        n = m;
        reference = m;
        if (index < selfBaseBevelField.size() && selfBaseBevelField[index]) {
            const BevelNormal bevel = selfBaseBevelField[index]->bevelNormalAt(triangle, position, m, 0.5f);
            if (bevel.weight > 0.0f)
                n = bevelNormalize((1.0f - bevel.weight) * m + bevel.weight * bevel.normal);
        }
    }
    if (group && group->bevel.blend > 0.0 && index < groupBevelField.size() && groupBevelField[index]) {
        const BevelNormal bevel =
            groupBevelField[index]->bevelNormalAt(triangle, position, reference, float(group->bevel.transition));
        const float w = float(group->bevel.blend) * bevel.weight;
        if (w > 0.0f)
            n = bevelNormalize((1.0f - w) * n + w * bevel.normal);
    }
    return n;
}

QVector3D NormalFieldContext::normalAtHit(const RayHit& hit, const SurfaceSample& S, const Document::Group* group) const
{
    const QVector3D n = rayScene ? rayScene->hitNormal(hit) : S.normal;
    return applyAt(S.objectIndex, std::uint32_t(S.triangleIndex), S.u, S.v, S.normal, S.position, n, group);
}

QVector3D NormalFieldContext::normalAtSurface(const Document& document, const RayHit& hit,
                                              const Document::Group* group) const
{
    const SurfaceSample S = surfaceSample(document, hit.object, hit.triangle, hit.u, hit.v);
    return normalAtHit(hit, S, group);
}

std::shared_ptr<const NormalFieldContext> prepareNormalFields(const Document& document, const QJsonObject& settings,
                                                              bool selfBase, const CancelFlag& cancel)
{
    auto context = std::make_shared<NormalFieldContext>();
    const std::size_t count = document.objects.size();
    context->selfBaseField.resize(count);
    context->selfBaseBevelField.resize(count);
    context->groupBevelField.resize(count);
    context->selfBaseStrength = float(settings.value(QLatin1String("selfBaseStrength")).toDouble(1.0));
    const double bevelWidth = settings.value(QLatin1String("selfBaseBevelWidth")).toDouble(0.001);

    for (std::size_t i = 0; i < count; ++i) {
        const Document::Object& object = document.objects[i];
        if (object.role != QLatin1String("low") || !object.mesh)
            continue;
        const Document::Group* group = document.groupOf(object);
        if (!selfBase || !group || !group->enabled || !(group->usesSelfSource() || document.selfBaseForced))
            continue;
        auto field = std::make_shared<SelfBaseField>(buildSelfBaseField(object, cancel));
        context->selfBaseField[i] = field;
        if (!(bevelWidth > 0.0))
            continue;
        auto graph = std::make_shared<BevelGraph>(buildBevelGraph(object, cancel));
        graph->cornerNormalsFixed = true;
        const std::size_t T = graph->triangleVertices.size() / 3;
        for (std::uint32_t t = 0; t < T; ++t) {
            const std::uint32_t corners[3] = {object.mesh->uintAt(QStringLiteral("triangleCorners"), t, 0),
                                              object.mesh->uintAt(QStringLiteral("triangleCorners"), t, 1),
                                              object.mesh->uintAt(QStringLiteral("triangleCorners"), t, 2)};
            const float weights[3][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
            for (int k = 0; k < 3; ++k)
                graph->cornerNormals[3 * t + k] = field->normalAt(t, weights[k][0], weights[k][1],
                                                                  object.worldCornerNormal(corners[k]), 1.0f);
        }
        // Edges whose authored normals split at either end are creases of the self base: they bevel.
        for (BevelEdge& edge : graph->edges) {
            if (edge.triangles.size() != 2)
                continue;
            for (const std::uint32_t v : {edge.a, edge.b}) {
                QVector3D n[2];
                bool found[2] = {false, false};
                for (int side = 0; side < 2; ++side)
                    for (int k = 0; k < 3; ++k) {
                        const std::uint32_t t = edge.triangles[std::size_t(side)];
                        if (graph->triangleVertices[3 * t + k] == v) {
                            n[side] = object.worldCornerNormal(
                                object.mesh->uintAt(QStringLiteral("triangleCorners"), t, k));
                            found[side] = true;
                        }
                    }
                if (found[0] && found[1] && QVector3D::dotProduct(n[0], n[1]) < 0.99999f)
                    edge.sharp = 1;
            }
        }
        BevelSettings bevel;
        bevel.enabled = true;
        bevel.automatic = true;
        bevel.selfBaseMode = true;
        bevel.taperEnds = false;
        bevel.edgeMode = settings.value(QLatin1String("selfBaseBevelEdges")).toString(QStringLiteral("convex"));
        bevel.width = bevelWidth;
        bevel.smoothness = 1.0 - settings.value(QLatin1String("selfBaseBevelHardness")).toDouble(0.85);
        graph->buildBevelField(bevel, object, cancel);
        context->selfBaseBevelField[i] = graph;
    }

    for (std::size_t i = 0; i < count; ++i) {
        const Document::Object& object = document.objects[i];
        if (object.role != QLatin1String("low") || !object.mesh)
            continue;
        // When several groups carry the object's name the last one's graph stays.
        for (const Document::Group& group : document.groups) {
            if (group.name != object.group || !group.enabled || !group.bevel.enabled)
                continue;
            auto graph = std::make_shared<BevelGraph>(buildBevelGraph(object, cancel));
            graph->buildBevelField(group.bevel, object, cancel);
            context->groupBevelField[i] = graph;
        }
    }
    if (context->empty())
        return nullptr;
    return context;
}

} // namespace Bake
