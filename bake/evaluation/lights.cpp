#include "bake/evaluation/lights.h"

#include "bake/evaluation/texel_random.h"
#include "bake/model/helpers.h"
#include "bake/model/settings.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Bake {
namespace {

void readTriple(const QJsonObject& light, const char* key, float (&out)[3])
{
    const QJsonArray values = light.value(QLatin1String(key)).toArray();
    for (int k = 0; k < 3; ++k)
        out[k] = float(values.at(k).toDouble(0.0));
}

} // namespace

std::vector<BakeLight> bakeLightsFromSettings(const QJsonObject& settings)
{
    const QJsonArray lights = lightsFromJson(settings.value(QLatin1String("lights")).toArray());
    std::vector<BakeLight> records;
    for (const QJsonValue& value : lights) {
        const QJsonObject light = value.toObject();
        if (!light.value(QLatin1String("enabled")).toBool(false))
            continue;
        BakeLight record;
        record.isPoint = light.value(QLatin1String("type")).toString() == QLatin1String("point") ? 1 : 0;
        readTriple(light, "color", record.color);
        readTriple(light, "position", record.position);
        readTriple(light, "direction", record.direction);
        const QVector3D direction =
            QVector3D(record.direction[0], record.direction[1], record.direction[2]).normalized();
        record.direction[0] = direction.x();
        record.direction[1] = direction.y();
        record.direction[2] = direction.z();
        record.intensity = float(light.value(QLatin1String("intensity")).toDouble(0.0));
        record.radius = float(light.value(QLatin1String("radius")).toDouble(0.0));
        records.push_back(record);
    }
    return records;
}

LightingOptions LightingOptions::fromMap(const QJsonObject& map)
{
    LightingOptions options;
    options.rays = map.value(QLatin1String("rays")).toInt(64);
    options.ignoreGroups = map.value(QLatin1String("ignoreGroups")).toBool(true);
    return options;
}

QVector3D evaluateHighLighting(const RayHit& hit, const RayScene& scene, const QString& group,
                               const std::vector<BakeLight>& lights, const LightingOptions& options,
                               std::uint32_t& state, int rayCap, const CancelFlag& cancel)
{
    if (hit.object < 0 || std::size_t(hit.object) >= scene.treeOfObject.size()
        || scene.treeOfObject[std::size_t(hit.object)] < 0)
        return {};
    const RayScene::Tree& tree = *scene.trees[std::size_t(scene.treeOfObject[std::size_t(hit.object)])];
    const std::uint32_t* corners = tree.triangleCorners + 3 * std::size_t(hit.triangle);
    const QVector3D& c0 = tree.positions[tree.cornerVertices[corners[0]]];
    const QVector3D& c1 = tree.positions[tree.cornerVertices[corners[1]]];
    const QVector3D& c2 = tree.positions[tree.cornerVertices[corners[2]]];
    const QVector3D point = c0 * (1.0f - hit.u - hit.v) + c1 * hit.u + c2 * hit.v;
    const QVector3D shading = scene.hitNormal(hit);
    QVector3D geometric = safeNormalized(QVector3D::crossProduct(c1 - c0, c2 - c0));
    if (QVector3D::dotProduct(geometric, shading) < 0.0f)
        geometric = -geometric;

    const float eps = std::max(1e-6f, scene.groupRadiusFor(group) * 1e-6f);
    const int rays = std::clamp(options.rays, 1, std::max(1, rayCap));
    const QString filter = options.ignoreGroups ? QString() : group;
    const QVector3D origin = point + eps * geometric;
    constexpr float kPi = 3.1415927f;

    QVector3D result;
    for (const BakeLight& light : lights) {
        const bool isPoint = light.isPoint != 0;
        const bool soft = isPoint && light.radius > 0.0f;
        const int count = soft ? rays : 1;
        const QVector3D color(light.color[0], light.color[1], light.color[2]);
        const QVector3D position(light.position[0], light.position[1], light.position[2]);
        const QVector3D direction(light.direction[0], light.direction[1], light.direction[2]);
        QVector3D sum;
        for (int i = 0; i < count; ++i) {
            if (i % 16 == 0 && cancel && cancel->load())
                throw std::runtime_error("Canceled");
            QVector3D toLight = isPoint ? position - point : -direction;
            float distance = toLight.length();
            // A point light inside the surface adds nothing; neither does a directional light without a
            // direction, which would otherwise turn the whole texel into NaN.
            if (!(distance > (isPoint ? eps : 0.0f)))
                continue;
            QVector3D l = toLight / distance;
            if (soft) {
                const QVector3D axis = std::abs(l.z()) < 0.9f ? QVector3D(0, 0, 1) : QVector3D(0, 1, 0);
                const QVector3D t = QVector3D::crossProduct(axis, l).normalized();
                state = lcgStep(state);
                const float rho = std::sqrt(lcgUniform(state)) * light.radius;
                state = lcgStep(state);
                const float phi = 2.0f * kPi * lcgUniform(state);
                toLight += rho * (std::sin(phi) * QVector3D::crossProduct(l, t) + std::cos(phi) * t);
                distance = toLight.length();
                if (distance <= eps)
                    continue;
                l = toLight / distance;
            }
            const float c = QVector3D::dotProduct(l, shading);
            if (c <= 0.0f || QVector3D::dotProduct(l, geometric) <= 0.0f)
                continue;
            RayHit shadow;
            shadow.distance = isPoint ? std::max(0.0f, distance - 2.0f * eps) : 3.4028235e38f;
            if (scene.trace(filter, origin, l, shadow, true, true, false))
                continue;
            const float attenuation = isPoint ? 1.0f / std::max(eps * eps, distance * distance) : 1.0f;
            sum += color * (c * light.intensity * attenuation / kPi);
        }
        result += sum / float(count);
    }
    return result;
}

} // namespace Bake
