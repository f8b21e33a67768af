#include "bake/evaluation/texel_evaluation.h"

#include "bake/engine/inputs.h"
#include "bake/engine/texel_owners.h"
#include "bake/model/cleanup.h"
#include "bake/model/helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace Bake {

namespace {

constexpr float kTwoPi = 6.2831855f;

[[noreturn]] void canceled()
{
    throw std::runtime_error("Canceled");
}

// Unchanged within 1e-5 of unit length, zero at or below 1e-5, else divided by the length.
QVector3D normalizeVector(const QVector3D& v)
{
    const float length = std::sqrt(QVector3D::dotProduct(v, v));
    if (std::fabs(length - 1.0f) <= 1e-5f)
        return v;
    if (length <= 1e-5f)
        return QVector3D();
    return v / length;
}

void frameAround(const QVector3D& m, QVector3D& t, QVector3D& b)
{
    const QVector3D a = std::fabs(m.z()) < 0.9f ? QVector3D(0, 0, 1) : QVector3D(0, 1, 0);
    t = normalizeVector(QVector3D::crossProduct(a, m));
    b = QVector3D::crossProduct(m, t);
}

bool isOneOf(const QString& id, std::initializer_list<const char*> ids)
{
    for (const char* candidate : ids)
        if (id == QLatin1String(candidate))
            return true;
    return false;
}

double optionNumber(const QJsonObject& options, const char* key, double fallback)
{
    const QJsonValue value = options.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : fallback;
}

struct CurvatureCache {
    float value = std::numeric_limits<float>::quiet_NaN();
    float detailRadius = 0.0f;
    float creaseWeight = 0.0f;
};

struct RangeCounters {
    std::int64_t hitSamples = 0;
    std::int64_t missSamples = 0;
    std::int64_t cacheHits = 0;
    std::int64_t aoQueries = 0;
    std::int64_t aoPilotQueries = 0;
};

// Everything one hit sample's map rules read.
struct SampleContext {
    const TexelEvaluation& evaluation;
    const LowTriangleSetup& owner;
    const SurfaceSample& sample;
    const RayHit& hit;
    QVector3D rayOrigin;
    QVector3D rayDirection;
    QVector3D cageNormal;
    bool self = false;
    RangeCounters& counters;
};

QVector3D hitCorner(const Document& document, const RayHit& hit, int k)
{
    const Document::Object& object = document.objects[std::size_t(hit.object)];
    return object.worldCornerPosition(object.mesh->uintAt(QStringLiteral("triangleCorners"), hit.triangle, k));
}

float precisionOffsetOf(const QVector3D corners[3])
{
    return std::max({corners[0].length(), corners[1].length(), corners[2].length()}) * (1.0f / 2097152.0f);
}

void pollRays(const TexelEvaluation& evaluation, int i)
{
    if (i % 16 == 0 && evaluation.cancel && evaluation.cancel->load())
        canceled();
}

float ambientOcclusion(const SampleContext& s, const QJsonObject& options, const QVector3D& n, const QVector3D& H,
                       std::uint32_t& state, int rays, int raysThisSample, bool adaptive)
{
    const TexelEvaluation& e = s.evaluation;
    if (s.self && !e.evaluateSelfAo)
        return 1.0f;
    int R = rays;
    const QString filter = options.value(QLatin1String("ignoreGroups")).toBool(false) ? QString() : s.owner.group;
    const double search = optionNumber(options, "searchDistance", 0.0);
    const float E = search > 0 ? float(search) : 2.0f * e.docDiagonal;
    const float K = std::max(1e-6f, e.rayScene->groupRadiusFor(s.owner.group) * 1e-6f);
    const QVector3D origin = H + K * n;
    if (raysThisSample > 0) {
        R = raysThisSample;
        if (adaptive && R >= 128) {
            std::uint32_t pilot = state ^ 0x68BC21EBu;
            int k = 0;
            for (int i = 0; i < 32; ++i) {
                pollRays(e, i);
                RayHit probe;
                probe.distance = E;
                if (e.rayScene->trace(filter, origin, sampleHemisphere(n, pilot), probe, true, true, false))
                    ++k;
            }
            const int t = (4 * k * (32 - k) * (R - 96) + 1023) / 1024;
            const int reduced = 32 * ((t + 31) / 32 + 2);
            R = std::min(reduced, R - 32);
            s.counters.aoQueries += 32;
            s.counters.aoPilotQueries += 32;
        }
        s.counters.aoQueries += R;
    }
    int occluded = 0;
    for (int i = 0; i < R; ++i) {
        pollRays(e, i);
        RayHit probe;
        probe.distance = E;
        if (e.rayScene->trace(filter, origin, sampleHemisphere(n, state), probe, true, true, false))
            ++occluded;
    }
    return 1.0f - float(occluded) / float(R);
}

float thickness(const SampleContext& s, const QJsonObject& options, const QVector3D& n, const QVector3D& H,
                std::uint32_t& state, int rays)
{
    const TexelEvaluation& e = s.evaluation;
    const QString filter = options.value(QLatin1String("ignoreGroups")).toBool(false) ? QString() : s.owner.group;
    const double search = optionNumber(options, "searchDistance", 0.0);
    const float E = search > 0 ? float(search) : 2.0f * e.docDiagonal;
    const float K = std::max(1e-6f, e.rayScene->groupRadiusFor(s.owner.group) * 1e-6f);
    const QVector3D m = -n;
    QVector3D t, b;
    frameAround(m, t, b);
    const QVector3D origin = H - K * n;
    int count = 0;
    double sum = 0.0;
    for (int i = 0; i < rays; ++i) {
        pollRays(e, i);
        const float u1 = lcgUniform(lcgStep(state));
        const float sinTheta = std::sqrt(u1), cosTheta = std::sqrt(std::max(1.0f - u1, 0.0f));
        state = lcgDoubleStep(state);
        const float phi = kTwoPi * lcgUniform(state);
        const QVector3D direction =
            normalizeVector(t * (std::cos(phi) * sinTheta) + b * (std::sin(phi) * sinTheta) + m * cosTheta);
        RayHit probe;
        probe.distance = E;
        if (e.rayScene->trace(filter, origin, direction, probe, true, false, false)) {
            ++count;
            sum += probe.distance;
        }
    }
    const double mean = count > 0 ? sum / count : double(E);
    const double scale = optionNumber(options, "scale", 0.5);
    const double x = std::clamp(mean / std::max(1e-6, double(e.docDiagonal) * scale), 0.0, 1.0);
    double v = 1.0 - x;
    if (options.value(QLatin1String("gamma")).toBool(false))
        v = std::pow(std::max(v, 0.0), optionNumber(options, "gammaExponent", 2.2));
    return float(v);
}

float contactOcclusion(const SampleContext& s, const QString& kind, const QJsonObject& options, const QVector3D& n,
                       const QVector3D& H, const QVector3D& Hp, float precisionOffset, std::uint32_t& state, int rays)
{
    const TexelEvaluation& e = s.evaluation;
    const QString& g = s.owner.group;
    const double search = optionNumber(options, "searchDistance", 0.0);
    const float Sd = search > 0 ? float(search) : e.rayScene->defaultSearchDistance;
    if (e.rayScene->insideContactObject(g, Hp))
        return 0.0f;
    const bool mixed = kind == QLatin1String("mixed_ao") && (!s.self || e.evaluateSelfAo);
    const float K = std::max(1e-6f, e.rayScene->groupRadiusFor(g) * 1e-6f);
    double contact = 0.0;
    int selfHits = 0;
    for (int i = 0; i < rays; ++i) {
        pollRays(e, i);
        const QVector3D d = sampleHemisphere(n, state);
        if (mixed) {
            RayHit probe;
            probe.distance = 2.0f * e.docDiagonal;
            if (e.rayScene->trace(g, H + K * n, d, probe, true, true, false)) {
                ++selfHits;
                continue;
            }
        }
        RayHit probe;
        probe.distance = Sd;
        if (e.rayScene->trace(g, Hp + precisionOffset * n, d, probe, true, false, true)) {
            const double w = std::clamp(double(probe.distance) / double(Sd), 0.0, 1.0);
            contact += (2.0 * w + 1.0) * (1.0 - w) * (1.0 - w);
        }
    }
    const double strength = optionNumber(options, "strength", 1.0);
    const double o = std::clamp((strength * contact + selfHits) / double(rays), 0.0, 1.0);
    return float(1.0 - o);
}

float curvatureValue(const SampleContext& s, const QString& kind, const QJsonObject& options, QVector3D n,
                     const QVector3D& Hp, float precisionOffset, CurvatureCache& cache)
{
    const TexelEvaluation& e = s.evaluation;
    const RayScene& scene = *e.rayScene;
    const QString& g = s.owner.group;
    const float rho = float(optionNumber(options, "detailRadius", 1.0));
    const float cw = float(optionNumber(options, "creaseWeight", 1.0));
    float kappa;
    if (std::isfinite(cache.value) && cache.detailRadius == rho && cache.creaseWeight == cw) {
        kappa = cache.value;
    } else {
        const bool self = s.self;
        // A Self hit's surface normal carries the object's self base and bevels, like its normal maps.
        const bool fields = self && e.hasNormalFields;
        const Document::Group* group = fields ? e.document->groupNamed(g) : nullptr;
        if (fields)
            n = e.normalFields.normalAtSurface(*e.document, s.hit, group);
        const float radius = scene.groupRadiusFor(g);
        const float unit =
            (self || s.sample.texelWorldSize <= 0.0f) ? radius * 0.00244140625f : s.sample.texelWorldSize;
        const float R = std::max(1e-6f, rho * unit);
        const float eps = std::max(precisionOffset, 5e-4f * R);
        const QVector3D Q0 = Hp + eps * n;
        QVector3D t1, t2;
        frameAround(n, t1, t2);
        const float c = 0.9238795f, sn = 0.38268343f, h = 0.70710677f;
        const QVector3D directions[16] = {t1,
                                          -t1,
                                          t2,
                                          -t2,
                                          h * (t1 + t2),
                                          h * (-t1 + t2),
                                          h * (t1 - t2),
                                          h * (-t1 - t2),
                                          c * t1 + sn * t2,
                                          sn * t1 + c * t2,
                                          -sn * t1 + c * t2,
                                          -c * t1 + sn * t2,
                                          -c * t1 - sn * t2,
                                          -sn * t1 - c * t2,
                                          sn * t1 - c * t2,
                                          c * t1 - sn * t2};
        const int numDirs = self ? 4 : 16;
        double total = 0.0, crease = 0.0;
        for (int k = 0; k < numDirs; ++k) {
            const QVector3D& d = directions[k];
            double sum = 0.0, used = 0.0;
            bool surfaceProbe = true;
            if (!self) {
                const QVector3D O = s.rayOrigin + R * d;
                RayHit projected;
                projected.distance = s.owner.maxRayDistance;
                const float rayEpsilon = s.owner.rayEpsilon;
                if (!scene.firstHitFacesAlong(g, O, s.cageNormal, rayEpsilon)
                    && scene.traceReverse(g, O + rayEpsilon * s.rayDirection, s.rayDirection, projected)) {
                    const QVector3D P = O + (rayEpsilon - projected.distance) * s.rayDirection;
                    const float a = std::clamp(((P - Hp).length() / R - 8.0f) * 0.125f, 0.0f, 1.0f);
                    const float w = 1.0f - (3.0f - 2.0f * a) * a * a;
                    sum = QVector3D::dotProduct(scene.hitNormal(projected) - n, d) * w;
                    if (w >= 1.0f)
                        surfaceProbe = false;
                    else
                        used = w;
                }
            }
            if (surfaceProbe) {
                RayHit surface;
                surface.distance = 4.0f * R;
                if (scene.trace(g, Hp + R * d + 2.0f * R * n, -n, surface, false, false, false))
                    sum += QVector3D::dotProduct((fields ? e.normalFields.normalAtSurface(*e.document, surface, group)
                                                         : scene.hitNormal(surface))
                                                     - n,
                                                 d)
                           * (1.0 - used);
            }
            total += sum;
            RayHit creaseHit;
            creaseHit.distance = R;
            if (scene.trace(g, Q0, normalizeVector(d + n), creaseHit, true, true, false))
                crease += (2.0 / numDirs) * cw;
        }
        const double a = (2.0 / numDirs) * total;
        double value = (crease > 0 && -crease < a) ? -crease : a;
        if (!self && value < 0)
            value *= 1.25;
        kappa = float(value);
        cache.value = kappa;
        cache.detailRadius = rho;
        cache.creaseWeight = cw;
    }
    const float strength = float(optionNumber(options, "strength", 1.0));
    const float Ds = std::clamp(strength * kappa, -1.0f, 1.0f);
    if (kind == QLatin1String("curvature"))
        return 0.5f * Ds + 0.5f;
    if (kind == QLatin1String("convex"))
        return std::max(Ds, 0.0f);
    return 1.0f - std::max(-Ds, 0.0f);
}

float linearToSrgb(float x)
{
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(std::max(x, 0.0f), 1.0f / 2.4f) - 0.055f;
}

// The High's first colour layer at the hit, blended from the hit triangle's corners.
QVector4D vertexColor(const TexelEvaluation& e, const RayHit& hit, const QJsonObject& options)
{
    const bool alpha = options.value(QLatin1String("alpha")).toBool(true);
    const Mesh& mesh = *e.document->objects[std::size_t(hit.object)].mesh;
    if (mesh.colorView.isEmpty())
        return QVector4D(0.0f, 0.0f, 0.0f, alpha ? 0.0f : 1.0f);
    const float weights[3] = {1.0f - hit.u - hit.v, hit.u, hit.v};
    QVector4D color;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t corner = mesh.uintAt(QStringLiteral("triangleCorners"), hit.triangle, k);
        for (int channel = 0; channel < 4; ++channel)
            color[channel] += weights[k] * mesh.floatAt(mesh.colorView, corner, channel);
    }
    if (options.value(QLatin1String("gamma")).toBool(false))
        for (int channel = 0; channel < 3; ++channel)
            color[channel] = linearToSrgb(color[channel]);
    if (!alpha)
        color.setW(1.0f);
    return color;
}

std::uint32_t hitSlot(const TexelEvaluation& e, const RayHit& hit)
{
    const std::size_t object = std::size_t(hit.object);
    return object < e.slotLookups.size() ? e.slotLookups[object].slotOf(hit.triangle) : 0u;
}

// The identity colour of the hit triangle's slot; a slot past the object's list takes the first colour.
const std::array<float, 4>& slotColor(const TexelEvaluation& e, const RayHit& hit)
{
    static const std::array<float, 4> none{0.0f, 0.0f, 0.0f, 1.0f};
    const std::size_t object = std::size_t(hit.object);
    if (hit.object < 0 || object >= e.materialIdColors.size() || e.materialIdColors[object].empty())
        return none;
    const auto& colors = e.materialIdColors[object];
    const std::uint32_t slot = hitSlot(e, hit);
    return slot < colors.size() ? colors[slot] : colors.front();
}

float srgbToLinear(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// A texel index of one axis addressed by the wrap mode.
int wrapTexelIndex(std::int64_t index, int size, const QString& wrap)
{
    if (wrap == QLatin1String("clamp"))
        return int(std::clamp<std::int64_t>(index, 0, size - 1));
    if (wrap == QLatin1String("mirror")) {
        const std::int64_t period = 2 * std::int64_t(size);
        std::int64_t k = index % period;
        if (k < 0)
            k += period;
        return int(k >= size ? period - k - 1 : k);
    }
    std::int64_t k = index % size;
    if (k < 0)
        k += size;
    return int(k);
}

QVector4D evaluateMapSample(const SampleContext& s, const MapEvaluation& map, std::uint32_t& state,
                            int raysThisSample, CurvatureCache& curvature)
{
    const TexelEvaluation& e = s.evaluation;
    const QString kind = map.id == QLatin1String("ao_oidn") ? QStringLiteral("ambient_occlusion") : map.id;
    if (kind == QLatin1String("id"))
        return vertexColor(e, s.hit, map.options);
    if (isOneOf(kind, {"albedo", "orm"}))
        return QVector4D(highMaterialColor(kind, e, s.hit), 1.0f);
    if (kind == QLatin1String("lighting")) {
        static const BakeLightList none;
        const QVector3D light = evaluateHighLighting(s.hit, *e.rayScene, s.owner.group, e.lights ? *e.lights : none,
                                                     map.lighting, state, e.rayCap, e.cancel);
        return QVector4D(light, 1.0f);
    }
    if (isOneOf(kind, {"material_id", "transparency"})) {
        const std::array<float, 4>& color = slotColor(e, s.hit);
        if (kind == QLatin1String("material_id"))
            return QVector4D(color[0], color[1], color[2], 1.0f);
        return QVector4D(color[3], color[3], color[3], 1.0f);
    }
    const QVector3D n = e.rayScene->hitNormal(s.hit);
    const QVector3D H =
        s.self ? s.sample.position : s.rayOrigin + (s.owner.rayEpsilon - s.hit.distance) * s.rayDirection;
    QVector3D corners[3];
    for (int k = 0; k < 3; ++k)
        corners[k] = hitCorner(*e.document, s.hit, k);
    const QVector3D Hp = (1.0f - s.hit.u - s.hit.v) * corners[0] + s.hit.u * corners[1] + s.hit.v * corners[2];

    if (kind == QLatin1String("height")) {
        const QVector3D& N = s.sample.normal;
        if (QVector3D::dotProduct(N, N) < 1e-12f)
            throw std::runtime_error("Height requires a defined Low normal");
        const float h = s.self ? 0.0f : QVector3D::dotProduct(Hp - s.sample.position, N);
        return QVector4D(h, h, h, 1.0f);
    }
    if (kind == QLatin1String("position")) {
        const QVector3D v = (H - e.boxCentre) / (2.0f * std::max(e.boxRadius, 1e-6f)) + QVector3D(0.5f, 0.5f, 0.5f);
        return QVector4D(v, 1.0f);
    }
    const int rays = map.rays;
    float v = 0.0f;
    if (kind == QLatin1String("ambient_occlusion")) {
        v = ambientOcclusion(s, map.options, n, H, state, rays, raysThisSample, map.aoSampling == 2);
    } else if (kind == QLatin1String("thickness")) {
        v = thickness(s, map.options, n, H, state, rays);
    } else if (isOneOf(kind, {"contact_ao", "mixed_ao"})) {
        v = contactOcclusion(s, kind, map.options, n, H, Hp, precisionOffsetOf(corners), state, rays);
    } else if (isOneOf(kind, {"curvature", "convex", "concave"})) {
        v = curvatureValue(s, kind, map.options, n, Hp, precisionOffsetOf(corners), curvature);
    } else {
        throw std::runtime_error("Unsupported map");
    }
    return QVector4D(v, v, v, 1.0f);
}

// The painted cage: channel 0 picks the cage distance between the paint's minimum and maximum, channel 1
// below 1 turns the ray toward the face normal while keeping the painted cage plane.
void paintedCageRay(const LowTriangle& triangle, const SurfaceSample& S, float b1, float b2, QVector3D& C,
                    QVector3D& D)
{
    const ProjectionPaint& paint = *triangle.projectionPaint;
    const QVector2D uv = (1.0f - b1 - b2) * triangle.uv[0] + b1 * triangle.uv[1] + b2 * triangle.uv[2];
    const std::array<float, 2> p = paint.sample(uv.x(), uv.y());
    const float distance = paint.minimum + (paint.maximum - paint.minimum) * p[0];
    const QVector3D offset = S.cageVector * distance;
    C = S.position + offset;
    const QVector3D& F = triangle.faceNormal;
    if (!(p[1] < 1.0f) || !(QVector3D::dotProduct(F, F) > 1e-20f))
        return;
    const QVector3D B = normalizeVector(p[1] * D + (1.0f - p[1]) * F);
    const float q = QVector3D::dotProduct(B, F);
    if (!(q > 1e-4f))
        return;
    const float o = QVector3D::dotProduct(F, offset) / q;
    if (std::isfinite(o) && std::fabs(o) <= std::max(4.0f * offset.length(), 1e-6f)) {
        C = S.position + B * o;
        D = B;
    }
}

// AO draws from its own seed with a sampling mode, and from the texel's shared state without one.
QVector4D evaluateAoMapSample(const SampleContext& s, const MapEvaluation& map, std::uint32_t& shared,
                              std::uint32_t texelHash, int j, int samples, CurvatureCache& curvature)
{
    if (map.aoSampling == 0)
        return evaluateMapSample(s, map, shared, 0, curvature);
    std::uint32_t state = texelHash ^ (std::uint32_t(j + 1) * 0x9E3779B9u) ^ 0xA511E9B3u;
    return evaluateMapSample(s, map, state, aoSampleRays(map.rays, samples, j, texelHash), curvature);
}

} // namespace

QVector3D sampleHemisphere(const QVector3D& m, std::uint32_t& state)
{
    const float u1 = lcgUniform(lcgStep(state));
    const float cosTheta = 1.0f - u1;
    const float sinTheta = std::sqrt(std::max(1.0f - cosTheta * cosTheta, 0.0f));
    state = lcgDoubleStep(state);
    const float phi = kTwoPi * lcgUniform(state);
    QVector3D t, b;
    frameAround(m, t, b);
    return normalizeVector(t * (std::cos(phi) * sinTheta) + b * (std::sin(phi) * sinTheta) + m * cosTheta);
}

int aoSamplingMode(const QJsonObject& map)
{
    const QString id = map.value(QLatin1String("id")).toString();
    if (id != QLatin1String("ambient_occlusion") && id != QLatin1String("ao_oidn"))
        return 0;
    const QString mode = map.value(QLatin1String("aoSampling")).toString();
    if (mode == QLatin1String("per-texel"))
        return 1;
    if (mode == QLatin1String("adaptive"))
        return 2;
    return 0;
}

ScaleEvidencePlan planScaleEvidence(const Document& document, const QJsonArray& maps, bool normalsDerived, int width,
                                    int height, const std::vector<BakePhase>& phases)
{
    ScaleEvidencePlan plan;
    bool hasHigh = false;
    for (const Document::Group& group : document.groups)
        hasHigh = hasHigh || (group.enabled && !group.usesSelfSource() && group.status != QLatin1String("incomplete"));
    const float docDiagonal = (document.boundsMax - document.boundsMin).length();
    const std::int64_t variantBytes = std::int64_t(width) * std::int64_t(height) * 4;
    std::int64_t budget = 0;
    QHash<QString, QList<double>> variants;
    for (const QJsonValue& value : maps) {
        const QJsonObject map = value.toObject();
        const QString id = map.value(QLatin1String("id")).toString();
        const bool curvature = isOneOf(id, {"curvature", "convex", "concave"});
        if (!curvature && !isOneOf(id, {"contact_ao", "mixed_ao", "ambient_occlusion", "ao_oidn", "thickness"}))
            continue;
        if (isOneOf(id, {"ambient_occlusion", "ao_oidn"}) && !hasHigh && !document.selfSourceEvaluated) {
            plan.reasons.insert(id, QStringLiteral("neutral Self AO"));
            continue;
        }
        double m;
        if (curvature) {
            m = optionNumber(map, "detailRadius", 1.0);
        } else {
            m = optionNumber(map, "searchDistance", 0.0);
            if (m <= 0)
                m = isOneOf(id, {"contact_ao", "mixed_ao"}) ? double(highSearchDistance(document)) : 2.0 * docDiagonal;
        }
        if (!(m > 0) || !std::isfinite(m)) {
            plan.reasons.insert(id, QStringLiteral("undefined support"));
            continue;
        }
        QList<double> kept;
        for (double candidate : {0.25 * m, 4.0 * m}) {
            const double value = curvature ? std::clamp(candidate, 0.01, 100.0) : std::clamp(candidate, 1e-9, 1e6);
            if (value != m && !kept.contains(value))
                kept.append(value);
        }
        const std::int64_t need = budget + std::int64_t(kept.size()) * variantBytes;
        if (kept.isEmpty() || need > 201326592) {
            plan.reasons.insert(id, QStringLiteral("scale capture budget or range"));
            continue;
        }
        budget = need;
        plan.baseValues.insert(id, m);
        for (double level : kept) {
            if (curvature && normalsDerived) {
                plan.derivedVariants[level].append(id);
                if (!hasHigh)
                    continue;
            }
            variants[id].append(level);
        }
    }
    for (const BakePhase& phase : phases)
        for (int v = 0; v < 2; ++v) {
            BakePhase copy = phase;
            QHash<QString, double> table;
            for (qsizetype k = 0; k < copy.maps.size(); ++k) {
                QJsonObject map = copy.maps.at(k).toObject();
                const QString id = map.value(QLatin1String("id")).toString();
                const QList<double> levels = variants.value(id);
                if (levels.size() <= v)
                    continue;
                const bool curvature = isOneOf(id, {"curvature", "convex", "concave"});
                map.insert(curvature ? QStringLiteral("detailRadius") : QStringLiteral("searchDistance"), levels.at(v));
                copy.maps.replace(k, map);
                table.insert(id, levels.at(v));
            }
            if (!table.isEmpty()) {
                plan.variantPhases.push_back(copy);
                plan.variantValues.push_back(table);
            }
        }
    return plan;
}

int aoSampleRays(int rays, int samples, int j, std::uint32_t texelHash)
{
    const std::uint32_t N = std::uint32_t(std::max(samples, 1));
    const std::uint32_t R = std::max(std::uint32_t(std::max(rays, 1)), N);
    return int(R / N + (((std::uint32_t(j) + texelHash % N) % N) < R % N ? 1 : 0));
}

bool evaluatesMap(const QString& id)
{
    return isOneOf(id, {"normal_base", "world_space_normals", "__ao_oidn_normal", "height", "position",
                        "ambient_occlusion", "ao_oidn", "contact_ao", "mixed_ao", "thickness", "curvature", "convex",
                        "concave", "id", "albedo", "orm", "lighting", "material_id", "transparency"});
}

QVector3D sampleHighTexture(const HighTexture& texture, const Document::Object& object, const RayHit& hit,
                            bool toLinear)
{
    if (texture.image.isNull())
        return QVector3D(1.0f, 1.0f, 1.0f);
    const Mesh& mesh = *object.mesh;
    const QString& view = texture.uvSet.isEmpty() ? mesh.uvView : texture.uvSet;
    const double weights[3] = {1.0 - double(hit.u) - double(hit.v), double(hit.u), double(hit.v)};
    double u = 0.0, v = 0.0;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t corner = mesh.uintAt(QStringLiteral("triangleCorners"), hit.triangle, k);
        u += weights[k] * double(mesh.floatAt(view, corner, 0));
        v += weights[k] * double(mesh.floatAt(view, corner, 1));
    }
    u = wrapHighTextureCoordinate(u, texture.wrapS);
    v = wrapHighTextureCoordinate(v, texture.wrapT);
    const QImage& image = texture.image;
    const int width = image.width(), height = image.height();
    const double x = double(width) * u - 0.5, y = double(height) * (1.0 - v) - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const float ax = float(x - fx), ay = float(y - fy);
    const int xs[2] = {wrapTexelIndex(std::int64_t(fx), width, texture.wrapS),
                       wrapTexelIndex(std::int64_t(fx) + 1, width, texture.wrapS)};
    const int ys[2] = {wrapTexelIndex(std::int64_t(fy), height, texture.wrapT),
                       wrapTexelIndex(std::int64_t(fy) + 1, height, texture.wrapT)};
    QVector3D texels[2][2];
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const QRgba64 pixel = reinterpret_cast<const QRgba64*>(image.constScanLine(ys[j]))[xs[i]];
            QVector3D c(float(pixel.red()) / 65535.0f, float(pixel.green()) / 65535.0f,
                        float(pixel.blue()) / 65535.0f);
            if (toLinear)
                c = QVector3D(srgbToLinear(c.x()), srgbToLinear(c.y()), srgbToLinear(c.z()));
            texels[j][i] = c;
        }
    const QVector3D top = texels[0][0] + (texels[0][1] - texels[0][0]) * ax;
    const QVector3D bottom = texels[1][0] + (texels[1][1] - texels[1][0]) * ax;
    return top + (bottom - top) * ay;
}

float sampleHighTextureChannel(const HighTexture& texture, const Document::Object& object, const RayHit& hit)
{
    const QVector3D c = sampleHighTexture(texture, object, hit, false);
    if (texture.channel == QLatin1String("g"))
        return c.y();
    if (texture.channel == QLatin1String("b"))
        return c.z();
    return c.x();
}

QVector3D highMaterialColor(const QString& kind, const TexelEvaluation& e, const RayHit& hit)
{
    const std::size_t index = std::size_t(hit.object);
    if (hit.object < 0 || !e.highMaterials || index >= e.highMaterials->size() || (*e.highMaterials)[index].empty())
        throw std::runtime_error("High material unavailable");
    const std::vector<HighMaterial>& materials = (*e.highMaterials)[index];
    const Document::Object& object = e.document->objects[index];
    std::uint32_t slot = hitSlot(e, hit);
    if (slot >= materials.size()) {
        if (!object.materials.isEmpty())
            throw std::runtime_error("High face material slot is out of range");
        slot = 0;
    }
    const HighMaterial& material = materials[slot];
    if (kind == QLatin1String("albedo")) {
        const QVector3D texture = sampleHighTexture(material.baseColorTexture, object, hit, true);
        return texture * QVector3D(material.baseColor[0], material.baseColor[1], material.baseColor[2]);
    }
    return QVector3D(sampleHighTextureChannel(material.occlusionTexture, object, hit) * material.occlusion,
                     sampleHighTextureChannel(material.roughnessTexture, object, hit) * material.roughness,
                     sampleHighTextureChannel(material.metallicTexture, object, hit) * material.metallic);
}

void prepareTexelEvaluation(TexelEvaluation& e, const PhaseEvaluation& phase)
{
    e.rayScene = phase.rayScene;
    e.document = phase.document.get();
    e.settings = phase.settings;
    e.cancel = phase.cancel;
    e.owners = phase.owners;
    e.coverage = phase.coverage;
    e.triangles = phase.triangles;
    e.width = phase.width;
    e.height = phase.height;
    e.samples = std::max(1, phase.samples);
    e.hitCacheEnabled = phase.hitCacheEnabled && phase.hitCache;
    e.hitCache = phase.hitCache;
    e.preview = phase.preview;
    e.rayCap = phase.preview ? 16 : 8192;
    const Document& document = *phase.document;
    e.boxCentre = (document.boundsMin + document.boundsMax) * 0.5f;
    e.docDiagonal = (document.boundsMax - document.boundsMin).length();
    e.boxRadius = 0.5f * e.docDiagonal;
    e.evaluateSelfAo = document.selfSourceEvaluated;
    e.hasNormalFields = bool(phase.normalFields);
    e.normalFields = phase.normalFields ? *phase.normalFields : NormalFieldContext();
    e.normalFields.rayScene = phase.rayScene;
    bool materials = false, slotMaps = false, lighting = false;
    for (const QJsonValue& value : phase.maps) {
        const QString id = value.toObject().value(QLatin1String("id")).toString();
        materials = materials || isOneOf(id, {"albedo", "orm"});
        slotMaps = slotMaps || isOneOf(id, {"albedo", "orm", "material_id", "transparency"});
        lighting = lighting || id == QLatin1String("lighting");
    }
    e.slotLookups.clear();
    e.materialIdColors.clear();
    if (slotMaps) {
        const bool legacyLookups = std::getenv("TARVOX_BAKE_MATERIAL_LEGACY_LOOKUPS") != nullptr;
        for (const Document::Object& object : document.objects) {
            e.slotLookups.push_back(MaterialSlotLookup::forObject(object, legacyLookups));
            e.materialIdColors.push_back(materialIdColors(document, object));
        }
    }
    e.highMaterials = phase.highMaterials;
    if (materials && !e.highMaterials)
        e.highMaterials =
            std::make_shared<const HighMaterialLists>(prepareHighMaterials(document, phase.maps, phase.cancel));
    e.lights = phase.lights;
    if (lighting && !e.lights)
        e.lights = std::make_shared<const BakeLightList>(bakeLightsFromSettings(phase.settings));
    e.maps.clear();
    for (qsizetype k = 0; k < phase.maps.size(); ++k) {
        const QJsonObject options = phase.maps.at(k).toObject();
        MapEvaluation map;
        map.id = options.value(QLatin1String("id")).toString();
        map.options = options;
        map.isNormalBase = map.id == QLatin1String("normal_base");
        map.flipX = options.value(QLatin1String("flipX")).toBool(false);
        map.flipY = options.value(QLatin1String("flipY")).toBool(false);
        map.flipZ = options.value(QLatin1String("flipZ")).toBool(false);
        map.aoSampling = aoSamplingMode(options);
        const double rays = optionNumber(options, "rays", 256.0);
        map.rays = int(std::clamp(std::isfinite(rays) ? rays : 256.0, 1.0, double(e.rayCap)));
        map.lighting = LightingOptions::fromMap(options);
        map.sums = std::size_t(k) < phase.sums.size() ? phase.sums[std::size_t(k)] : nullptr;
        if (!map.sums)
            throw std::runtime_error("Invalid map raster");
        e.maps.push_back(map);
    }
}

void evaluateTexelRange(TexelEvaluation& e, std::uint32_t first, std::uint32_t count)
{
    const std::int64_t W = e.width, H = e.height;
    const std::int64_t samples = e.samples;
    const RayScene& scene = *e.rayScene;
    const std::vector<LowTriangleSetup>& triangles = *e.triangles;
    std::vector<std::uint8_t>& coverage = *e.coverage;
    const std::int64_t cacheSize = e.hitCacheEnabled ? std::int64_t(e.hitCache->size()) : 0;
    const bool cleanupReference = e.document->selfBaseForced;
    RangeCounters counters;

    for (std::int64_t i = first; i < std::int64_t(first) + std::int64_t(count); ++i) {
        if (i % 16 == 0 && e.cancel && e.cancel->load())
            canceled();
        const std::int32_t ownerIndex = (*e.owners)[std::size_t(i)];
        if (ownerIndex < 0)
            continue;
        const LowTriangleSetup& owner = triangles[std::size_t(ownerIndex)];
        const Document::Group* group = e.document->groupNamed(owner.group);
        const bool self = group && group->usesSelfSource();
        const std::int64_t c = i % W, r = H - 1 - i / W;
        const std::uint32_t texelHash = lowbias32(std::uint32_t(c + W * r) ^ 0x42F035ABu);
        std::uint32_t state = texelHash;
        coverage[std::size_t(i)] = 1;
        int hitCount = 0;

        for (std::int64_t j = 0; j < samples; ++j) {
            float x = float(c) + 0.5f, y = float(r) + 0.5f;
            if (samples > 1) {
                const std::uint32_t next = lcgDoubleStep(state);
                if (j > 0) {
                    x = float(c) + float(next >> 8) * (1.0f / 16777216.0f);
                    y = float(r) + float(lcgStep(state) >> 8) * (1.0f / 16777216.0f);
                }
                state = next;
            }
            const float x0 = owner.x[0], y0 = owner.y[0], x1 = owner.x[1], y1 = owner.y[1], x2 = owner.x[2],
                        y2 = owner.y[2];
            float b1 = ((y2 - y0) * (x - x0) - (x2 - x0) * (y - y0)) / owner.area2;
            float b2 = ((x1 - x0) * (y - y0) - (y1 - y0) * (x - x0)) / owner.area2;
            if (j == 0) {
                b1 = std::max(b1, 0.0f);
                b2 = std::max(b2, 0.0f);
                if (b1 + b2 > 1.0f) {
                    const float sum = b1 + b2;
                    b1 /= sum;
                    b2 /= sum;
                }
                b2 = std::min(1.0f - b1, b2);
            } else if (b1 < 0.0f || b2 < 0.0f || b1 + b2 > 1.0f) {
                continue;
            }

            const SurfaceSample S = owner.triangle.sampleAt(b1, b2);
            QVector3D C = S.position + S.cageVector * S.cageDistance;
            QVector3D D =
                QVector3D::dotProduct(S.cageVector, S.cageVector) > 1e-20f ? normalizeVector(S.cageVector) : S.normal;
            if (owner.triangle.projectionPaint && owner.triangle.projectionPaint->topologyMatches)
                paintedCageRay(owner.triangle, S, b1, b2, C, D);

            RayHit hit;
            hit.distance = owner.maxRayDistance;
            bool found = false;
            if (self || cleanupReference) {
                hit.object = S.objectIndex + (self ? 0 : 1);
                hit.triangle = std::uint32_t(S.triangleIndex);
                hit.u = b1;
                hit.v = b2;
                hit.distance = owner.rayEpsilon;
                found = true;
            } else {
                const std::int64_t slot = i * samples + j;
                HitCacheEntry* entry = slot < cacheSize ? &(*e.hitCache)[std::size_t(slot)] : nullptr;
                if (entry && entry->status != 0 && entry->seed == state) {
                    hit = entry->hit;
                    found = entry->status == 2;
                    ++counters.cacheHits;
                } else {
                    if (!scene.firstHitFacesAlong(owner.group, C, S.cageFaceNormal, owner.rayEpsilon))
                        found = scene.traceReverse(owner.group, C + D * owner.rayEpsilon, D, hit);
                    if (entry)
                        *entry = HitCacheEntry{state, found ? 2u : 1u, hit};
                }
            }
            if (!found) {
                ++counters.missSamples;
                continue;
            }
            ++counters.hitSamples;
            ++hitCount;
            CurvatureCache curvature;
            const SampleContext context{e, owner, S, hit, C, D, S.cageFaceNormal, self, counters};

            for (const MapEvaluation& map : e.maps) {
                // The material id of a texel is its first hit's, never a blend of slots.
                if (hitCount != 1 && map.id == QLatin1String("material_id"))
                    continue;
                QVector4D value;
                if (map.isNormalBase || map.id == QLatin1String("world_space_normals")
                    || map.id == QLatin1String("__ao_oidn_normal")) {
                    QVector3D n = scene.hitNormal(hit);
                    if (e.hasNormalFields)
                        n = e.normalFields.applyAt(S.objectIndex, std::uint32_t(S.triangleIndex), b1, b2, S.normal,
                                                   S.position, n, group);
                    QVector3D v = n;
                    if (map.isNormalBase) {
                        const QVector3D& N = S.normal;
                        const QVector3D& T = S.tangent;
                        const QVector3D B = S.tangentSign * QVector3D::crossProduct(N, T);
                        v = normalizeVector(QVector3D(QVector3D::dotProduct(n, T), QVector3D::dotProduct(n, B),
                                                      QVector3D::dotProduct(n, N)));
                    }
                    if (map.flipX)
                        v.setX(-v.x());
                    if (map.flipY)
                        v.setY(-v.y());
                    if (map.flipZ)
                        v.setZ(-v.z());
                    value = QVector4D(0.5f * v.x() + 0.5f, 0.5f * v.y() + 0.5f, 0.5f * v.z() + 0.5f, 1.0f);
                } else if (map.id == QLatin1String("ambient_occlusion") || map.id == QLatin1String("ao_oidn")) {
                    value = evaluateAoMapSample(context, map, state, texelHash, int(j), int(samples), curvature);
                } else {
                    value = evaluateMapSample(context, map, state, 0, curvature);
                }
                (*map.sums)[std::size_t(i)] += value;
            }
        }
        if (hitCount > 0) {
            for (const MapEvaluation& map : e.maps)
                if (map.id != QLatin1String("material_id"))
                    (*map.sums)[std::size_t(i)] /= float(hitCount);
            coverage[std::size_t(i)] = 2;
        }
    }
    e.hitSamples += counters.hitSamples;
    e.missSamples += counters.missSamples;
    e.cacheHits += counters.cacheHits;
    e.aoQueries += counters.aoQueries;
    e.aoPilotQueries += counters.aoPilotQueries;
}

} // namespace Bake
