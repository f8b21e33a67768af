#include "bake/evaluation/seam_passes.h"
#include "bake/evaluation/seam_topology.h"
#include "bake/evaluation/tangent_frame.h"

#include "bake/model/helpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Bake {

namespace {

constexpr std::int64_t kSolverTriangleLimit = 250000;
constexpr std::int64_t kSolverRasterLimit = 100000000;
constexpr std::int64_t kSolverSampleLimit = 1000000;
constexpr std::size_t kSolverConstraintLimit = 131072;
constexpr int kSolverSteps = 160;
constexpr int kSolverLineSearchAttempts = 12;

struct SeamConstraint {
    SeamSide sideA, sideB;
    std::uint8_t solve = 0;
    std::uint8_t junction = 0;
};

QJsonObject initialResult()
{
    return QJsonObject{{QStringLiteral("changedPixels"), 0},
                       {QStringLiteral("constraints"), 0},
                       {QStringLiteral("sharedFootprints"), 0},
                       {QStringLiteral("unsplitHardEdges"), 0}};
}

struct Statistics {
    std::int64_t samples = 0;
    double mean = 0.0, p95 = 0.0, max = 0.0;

    QJsonObject json() const
    {
        return QJsonObject{{QStringLiteral("samples"), qint64(samples)},
                           {QStringLiteral("mean"), mean},
                           {QStringLiteral("p95"), p95},
                           {QStringLiteral("max"), max}};
    }
};

// Angles between the two sides of the held-out samples (or of the held-out junction samples).
Statistics statistics(const std::vector<SeamConstraint>& constraints, const std::vector<QVector3D>& field,
                      bool junctionOnly, const CancelFlag& cancel)
{
    std::vector<double> angles;
    for (std::size_t c = 0; c < constraints.size(); ++c) {
        if (c % 4096 == 0)
            throwIfCanceled(cancel);
        const SeamConstraint& constraint = constraints[c];
        if (constraint.solve || (junctionOnly && !constraint.junction))
            continue;
        angles.push_back(angleDegrees(footprintWorldNormal(field, constraint.sideA),
                                      footprintWorldNormal(field, constraint.sideB)));
    }
    Statistics result;
    if (angles.empty())
        return result;
    std::sort(angles.begin(), angles.end());
    result.samples = std::int64_t(angles.size());
    double sum = 0.0;
    for (double angle : angles)
        sum += angle;
    result.mean = sum / double(angles.size());
    result.p95 = angles[std::size_t(std::floor(0.95 * double(angles.size() - 1)))];
    result.max = angles.back();
    return result;
}

bool withinTolerance(const Statistics& after, const Statistics& before)
{
    return after.mean <= before.mean + 0.01 && after.p95 <= before.p95 + 0.02 && after.max <= before.max + 0.5;
}

} // namespace

QJsonObject runFilteredSeamSolver(const Document& document, QImage& normalMap, const CancelFlag& cancel,
                                  bool boundary)
{
    QJsonObject result = initialResult();
    if (normalMap.isNull())
        return result;
    const int W = normalMap.width(), H = normalMap.height();
    const std::int64_t texelCount = std::int64_t(W) * H;
    if (texelCount > kSeamPassTexelLimit)
        throw std::runtime_error("Filtered seam solver supports up to 4 megapixels (2048 x 2048)");
    const std::array<float, 3> signs = normalChannelSigns(document.settings);
    const QImage working = normalMap.convertToFormat(QImage::Format_RGBA8888);
    const std::size_t N = std::size_t(texelCount);
    const auto decodeAt = [&](const QImage& image, std::size_t i) {
        const uchar* p = image.constScanLine(int(i / std::size_t(W))) + 4 * (i % std::size_t(W));
        return QVector3D(decodeNormalByte(p[0], signs[0]), decodeNormalByte(p[1], signs[1]),
                         decodeNormalByte(p[2], signs[2]));
    };
    const auto alphaAt = [&](std::size_t i) {
        return working.constScanLine(int(i / std::size_t(W)))[4 * (i % std::size_t(W)) + 3];
    };
    std::vector<QVector3D> current(N);
    for (std::size_t i = 0; i < N; ++i) {
        if (i % 65536 == 0)
            throwIfCanceled(cancel);
        current[i] = decodeAt(working, i);
    }
    const std::vector<QVector3D> baked = current;

    std::vector<std::int32_t> islands(N, -1);
    std::vector<SeamTopology> topologies;
    std::int64_t triangles = 0, rasterTexels = 0;
    for (const Document::Object& object : document.objects) {
        if (object.role != QLatin1String("low") || !object.mesh
            || !object.mesh->views.contains(QStringLiteral("tangents")) || !isInEnabledCompleteGroup(document, object))
            continue;
        const Mesh& mesh = *object.mesh;
        const std::int32_t base = std::int32_t(triangles);
        triangles += mesh.triangleCount;
        if (triangles > kSolverTriangleLimit)
            throw std::runtime_error("Filtered seam solver exceeds 250,000 Low triangles");
        SeamTopology topology;
        rasteriseObjectIslands(document, object, topology, base, W, H, islands, [&](std::int64_t count) {
            rasterTexels += count;
            if (rasterTexels > kSolverRasterLimit)
                throw std::runtime_error("Filtered seam solver raster budget exceeded");
        }, cancel);
        topologies.push_back(std::move(topology));
    }
    std::vector<std::uint8_t> covered(N);
    for (std::size_t i = 0; i < N; ++i)
        covered[i] = islands[i] >= 0 ? 1 : 0;

    int padding = std::clamp(document.settings.value(QLatin1String("padding")).toInt(8), 0, 128);
    if (mapEntry(document.settings, QStringLiteral("normal_base")).value(QLatin1String("disablePadding")).toBool(false))
        padding = 0;
    if (padding == 0)
        return result;
    growIslands(islands, W, H, std::min(padding, 4), cancel);

    // Samples along every smoothly shaded seam: the even ones drive the solve, the odd ones measure it.
    std::vector<SeamConstraint> constraints;
    std::int64_t sampleTotal = 0;
    for (const SeamTopology& topology : topologies) {
        const Document::Object& object = *topology.object;
        const Mesh& mesh = *object.mesh;
        for (const auto& [key, entry] : topology.edges) {
            throwIfCanceled(cancel);
            if (entry.count != 2 || isUvContinuous(document, mesh, entry))
                continue;
            const auto normalDot = [&](std::int32_t a, std::int32_t b) {
                return QVector3D::dotProduct(object.worldCornerNormal(std::uint32_t(a)),
                                             object.worldCornerNormal(std::uint32_t(b)));
            };
            if (!(normalDot(entry.lowCorners[0], entry.lowCorners[1]) >= 0.999f)
                || !(normalDot(entry.highCorners[0], entry.highCorners[1]) >= 0.999f))
                continue;
            float longest = 0.0f;
            for (std::size_t s = 0; s < 2; ++s)
                longest = std::max(longest,
                                   (texelPoint(tileUv(document, mesh, std::uint32_t(entry.highCorners[s])), W, H)
                                    - texelPoint(tileUv(document, mesh, std::uint32_t(entry.lowCorners[s])), W, H))
                                       .length());
            const int n = 2 * std::max(1, int(std::ceil(std::min(4.0f * longest, 32768.0f))));
            sampleTotal += n + 1;
            if (sampleTotal > kSolverSampleLimit)
                throw std::runtime_error("Filtered seam solver sample budget exceeded");
            for (int k = 0; k <= n; ++k) {
                if (k % 256 == 0)
                    throwIfCanceled(cancel);
                if (constraints.size() >= kSolverConstraintLimit)
                    throw std::runtime_error("Filtered seam solver constraint budget exceeded");
                const float t = float(k) / float(n);
                SeamConstraint constraint;
                constraint.solve = k % 2 == 0 ? 1 : 0;
                constraint.junction = t < 0.05f || t > 0.95f ? 1 : 0;
                bool valid = true;
                for (std::size_t s = 0; s < 2 && valid; ++s) {
                    const std::uint32_t cl = std::uint32_t(entry.lowCorners[s]), ch = std::uint32_t(entry.highCorners[s]);
                    const std::uint32_t triangle = std::uint32_t(entry.triangles[s]);
                    valid = seamSideAt(document, object, topology, triangle, cl, ch, t, W, H, islands,
                                       [&](std::size_t texel) { return alphaAt(texel) != 0; },
                                       s == 0 ? constraint.sideA : constraint.sideB);
                }
                if (!valid)
                    continue;
                bool touchesGutter = false;
                for (const SeamSide* side : {&constraint.sideA, &constraint.sideB})
                    for (int q = 0; q < 4; ++q)
                        if (side->weights[std::size_t(q)] > 1e-5f && !covered[std::size_t(side->texels[std::size_t(q)])])
                            touchesGutter = true;
                if (!touchesGutter)
                    continue;
                const QVector3D wA = footprintWorldNormal(current, constraint.sideA);
                const QVector3D wB = footprintWorldNormal(current, constraint.sideB);
                if (wA.lengthSquared() < 0.0625f || wB.lengthSquared() < 0.0625f
                    || QVector3D::dotProduct(wA.normalized(), wB.normalized()) < 0.8660254f)
                    continue;
                constraints.push_back(constraint);
            }
        }
    }

    // The solved texels: gutter texels under the footprints, and covered ones too with the boundary flag.
    std::vector<std::uint8_t> isVariable(N);
    std::vector<float> diagonal(N, 0.0f);
    std::vector<std::size_t> variables;
    for (const SeamConstraint& constraint : constraints)
        for (const SeamSide* side : {&constraint.sideA, &constraint.sideB})
            for (int q = 0; q < 4; ++q) {
                const std::size_t texel = std::size_t(side->texels[std::size_t(q)]);
                const float w = side->weights[std::size_t(q)];
                if (!(w > 1e-6f) || (covered[texel] && !boundary))
                    continue;
                if (!isVariable[texel]) {
                    isVariable[texel] = 1;
                    variables.push_back(texel);
                }
                if (constraint.solve)
                    diagonal[texel] += w * w;
            }
    std::sort(variables.begin(), variables.end());
    const Statistics before = statistics(constraints, current, false, cancel);
    const Statistics junctionBefore = statistics(constraints, current, true, cancel);

    const auto tie = [&](std::size_t h) { return covered[h] ? 0.3f : 0.03f; };
    const auto energy = [&](const std::vector<QVector3D>& field) {
        double sum = 0.0;
        for (const SeamConstraint& constraint : constraints) {
            if (!constraint.solve)
                continue;
            const QVector3D wA = footprintWorldNormal(field, constraint.sideA);
            const QVector3D wB = footprintWorldNormal(field, constraint.sideB);
            if (wA.lengthSquared() < 1e-8f || wB.lengthSquared() < 1e-8f)
                return std::numeric_limits<double>::infinity();
            sum += double((wA.normalized() - wB.normalized()).lengthSquared());
        }
        for (std::size_t h : variables)
            sum += double(tie(h)) * double((field[h] - baked[h]).lengthSquared());
        return sum;
    };
    double E = energy(current);


    // Damped diagonal descent with a halving line search; every step must lower the energy.
    std::vector<QVector3D> step(N), trial = current;
    int iterations = 0;
    while (iterations < kSolverSteps) {
        throwIfCanceled(cancel);
        for (std::size_t h : variables)
            step[h] = QVector3D();
        for (std::size_t c = 0; c < constraints.size(); ++c) {
            if (c % 4096 == 0)
                throwIfCanceled(cancel);
            const SeamConstraint& constraint = constraints[c];
            if (!constraint.solve)
                continue;
            const QVector3D wA = footprintWorldNormal(current, constraint.sideA);
            const QVector3D wB = footprintWorldNormal(current, constraint.sideB);
            const float lenA = std::max(wA.length(), 1e-4f), lenB = std::max(wB.length(), 1e-4f);
            const QVector3D a = wA / lenA, b = wB / lenB, d = a - b;
            const QVector3D gA = (d - a * QVector3D::dotProduct(a, d)) / lenA;
            const QVector3D gB = (-d - b * QVector3D::dotProduct(b, -d)) / lenB;
            for (int s = 0; s < 2; ++s) {
                const SeamSide& side = s == 0 ? constraint.sideA : constraint.sideB;
                const QVector3D& g = s == 0 ? gA : gB;
                const QVector3D local(QVector3D::dotProduct(g, side.tangent), QVector3D::dotProduct(g, side.bitangent),
                                      QVector3D::dotProduct(g, side.normal));
                for (int q = 0; q < 4; ++q) {
                    const std::size_t texel = std::size_t(side.texels[std::size_t(q)]);
                    if (isVariable[texel])
                        step[texel] += side.weights[std::size_t(q)] * local;
                }
            }
        }
        for (std::size_t h : variables) {
            const float o = tie(h);
            step[h] = ((current[h] - baked[h]) * o + step[h]) / (o + diagonal[h]);
        }
        float alpha = 0.5f;
        bool accepted = false;
        for (int attempt = 0; attempt < kSolverLineSearchAttempts; ++attempt) {
            throwIfCanceled(cancel);
            for (std::size_t h : variables) {
                QVector3D disp = current[h] - baked[h] - alpha * step[h];
                const float limit = covered[h] ? 0.1f : 0.35f;
                if (disp.length() > limit)
                    disp = disp.normalized() * limit;
                const QVector3D value = baked[h] + disp;
                trial[h] = QVector3D(std::clamp(value.x(), -1.0f, 1.0f), std::clamp(value.y(), -1.0f, 1.0f),
                                     std::clamp(value.z(), -1.0f, 1.0f));
            }
            const double trialEnergy = energy(trial);
            if (trialEnergy < E - 1e-12) {
                std::swap(current, trial);
                E = trialEnergy;
                ++iterations;
                accepted = true;
                break;
            }
            alpha *= 0.5f;
        }
        if (!accepted)
            break;
    }

    // Encode the solved texels and measure what the bytes kept.
    QImage output = working.copy();
    std::int64_t candidateChanged = 0, coveredChanged = 0, boundaryVariables = 0;
    for (std::size_t h : variables) {
        uchar* p = output.scanLine(int(h / std::size_t(W))) + 4 * (h % std::size_t(W));
        bool differs = false;
        for (int c = 0; c < 3; ++c) {
            const uchar byte = uchar(encodeNormalComponent(current[h][c], signs[std::size_t(c)]));
            differs = differs || byte != p[c];
            p[c] = byte;
        }
        if (differs) {
            ++candidateChanged;
            if (covered[h])
                ++coveredChanged;
        }
        if (covered[h])
            ++boundaryVariables;
        current[h] = decodeAt(output, h);
    }
    const Statistics candidateAfter = statistics(constraints, current, false, cancel);
    const Statistics junctionCandidate = statistics(constraints, current, true, cancel);
    const bool accepted = before.samples >= 1 && candidateAfter.mean < before.mean - 1e-4
                          && withinTolerance(candidateAfter, before) && withinTolerance(junctionCandidate, junctionBefore);
    throwIfCanceled(cancel);
    if (accepted && candidateChanged > 0)
        normalMap = output;

    result.insert(QStringLiteral("accepted"), accepted);
    result.insert(QStringLiteral("changedPixels"), qint64(accepted ? candidateChanged : 0));
    result.insert(QStringLiteral("candidateChangedPixels"), qint64(candidateChanged));
    result.insert(QStringLiteral("constraints"), qint64(constraints.size()));
    result.insert(QStringLiteral("variables"), qint64(variables.size()));
    result.insert(QStringLiteral("iterations"), iterations);
    result.insert(QStringLiteral("before"), before.json());
    result.insert(QStringLiteral("candidateAfter"), candidateAfter.json());
    result.insert(QStringLiteral("after"), accepted ? candidateAfter.json() : before.json());
    result.insert(QStringLiteral("junctionBefore"), junctionBefore.json());
    result.insert(QStringLiteral("junctionAfter"), accepted ? junctionCandidate.json() : junctionBefore.json());
    result.insert(QStringLiteral("coveredPixelsChanged"), qint64(accepted ? coveredChanged : 0));
    result.insert(QStringLiteral("boundaryVariables"), qint64(boundaryVariables));
    result.insert(QStringLiteral("boundaryEnabled"), boundary);
    result.insert(QStringLiteral("boundaryShiftLimit"), boundary ? 0.1 : 0.0);
    result.insert(QStringLiteral("alphaUnchanged"), true);
    result.insert(QStringLiteral("meshBuffersUnchanged"), true);
    result.insert(QStringLiteral("sharedFootprints"), 0);
    result.insert(QStringLiteral("unsplitHardEdges"), 0);
    return result;
}

namespace {

// A candidate's statistics are not worse than the reference's: the same samples, and no measure
// noticeably higher.
bool notWorse(const QJsonObject& candidate, const QJsonObject& reference)
{
    const auto number = [](const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toDouble(); };
    return candidate.value(QLatin1String("samples")).toInteger() == reference.value(QLatin1String("samples")).toInteger()
           && number(candidate, "mean") <= number(reference, "mean") + 0.001
           && number(candidate, "p95") <= number(reference, "p95") + 0.02
           && number(candidate, "max") <= number(reference, "max") + 0.05;
}

} // namespace

QJsonObject solveFilteredNormalSeams(const Document& document, QImage& normalMap, const CancelFlag& cancel)
{
    QImage reference = normalMap;
    QImage candidate = normalMap;
    QJsonObject referenceResult = runFilteredSeamSolver(document, reference, cancel, false);
    QJsonObject candidateResult = runFilteredSeamSolver(document, candidate, cancel, true);
    const auto stats = [](const QJsonObject& run, const char* key) { return run.value(QLatin1String(key)).toObject(); };
    const bool selected =
        candidateResult.value(QLatin1String("accepted")).toBool(false)
        && notWorse(stats(candidateResult, "after"), stats(referenceResult, "after"))
        && notWorse(stats(candidateResult, "junctionAfter"), stats(referenceResult, "junctionAfter"))
        && stats(candidateResult, "after").value(QLatin1String("mean")).toDouble()
               < stats(referenceResult, "after").value(QLatin1String("mean")).toDouble() - 1e-4;
    throwIfCanceled(cancel);
    QJsonObject result = selected ? candidateResult : referenceResult;
    normalMap = selected ? candidate : reference;
    result.insert(QStringLiteral("boundarySelected"), selected);
    result.insert(QStringLiteral("gutterOnlyReference"), referenceResult);
    result.insert(QStringLiteral("boundaryCandidate"), candidateResult);
    return result;
}

} // namespace Bake
