// Reading the loop tools options, routing a request to its tool, the curve tool, the connected groups of
// a selection, and keeping a subset of faces with everything numbered by their corners.

#include "retopo/ops/loop_tools.h"

#include "geometry/carry_over.h"
#include "geometry/corner_arrays.h"
#include "retopo/ops/loop_extraction.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/model/result_codes.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>

namespace Retopo {

namespace {


bool present(const QJsonObject& options, const QString& key)
{
    return options.contains(key) && !options.value(key).isUndefined();
}

// Absent reads as the default; present must be a finite number within [low, high] (and whole when asked).
bool readNumber(const QJsonObject& options, const QString& key, double low, double high, bool whole, double& output)
{
    if (!present(options, key))
        return true;
    const QJsonValue value = options.value(key);
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < low || number > high || (whole && std::floor(number) != number))
        return false;
    output = number;
    return true;
}

bool readFlag(const QJsonObject& options, const QString& key, bool& output)
{
    if (!present(options, key))
        return true;
    const QJsonValue value = options.value(key);
    if (!value.isBool())
        return false;
    output = value.toBool();
    return true;
}

} // namespace

bool readVector3Option(const QJsonValue& value, LoopPoint& output)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    if (array.size() != 3)
        return false;
    LoopPoint point{};
    for (int k = 0; k < 3; ++k) {
        const QJsonValue element = array.at(k);
        if (!element.isDouble())
            return false;
        const double number = element.toDouble();
        if (!std::isfinite(number) || std::abs(number) > largestFloat)
            return false;
        point[std::size_t(k)] = number;
    }
    output = point;
    return true;
}

bool readChoiceOption(const QJsonObject& options, const QString& key, const QStringList& words, QString& output)
{
    if (!present(options, key)) {
        output = words.value(0);
        return true;
    }
    const QJsonValue value = options.value(key);
    output = value.toString();
    return value.isString() && words.contains(output);
}

bool readLoopToolsOptions(const QJsonObject& options, LoopToolsOptions& output)
{
    output.tool = options.value(QStringLiteral("tool")).toString();
    const QJsonValue plane = options.value(QStringLiteral("plane"));
    output.plane = plane.isString() ? plane.toString() : QStringLiteral("bestFit");

    double iterations = output.iterations;
    if (!readNumber(options, QStringLiteral("influence"), 0, 1, false, output.influence)
        || !readNumber(options, QStringLiteral("radius"), 0, largestFloat, false, output.radius)
        || !readNumber(options, QStringLiteral("angleDegrees"), -360, 360, false, output.angleDegrees)
        || !readNumber(options, QStringLiteral("iterations"), 1, 100, true, iterations))
        return false;
    output.iterations = std::int32_t(iterations);
    if (!readFlag(options, QStringLiteral("regular"), output.regular)
        || !readFlag(options, QStringLiteral("flatten"), output.flatten))
        return false;
    if (!readChoiceOption(options, QStringLiteral("fit"), {QStringLiteral("bestFit"), QStringLiteral("inside")}, output.fit)
        || !readChoiceOption(options, QStringLiteral("restriction"),
                             {QStringLiteral("none"), QStringLiteral("boundingBox")}, output.restriction)
        || !readChoiceOption(options, QStringLiteral("method"),
                             {QStringLiteral("even"), QStringLiteral("relative"), QStringLiteral("project")},
                             output.method))
        return false;
    QString interpolation;
    if (!readChoiceOption(options, QStringLiteral("interpolation"), {QStringLiteral("linear"), QStringLiteral("cubic")},
                          interpolation))
        return false;
    output.cubic = interpolation == QLatin1String("cubic");

    if (present(options, QStringLiteral("plane")) && !plane.isString())
        return false;
    if (output.plane != QLatin1String("bestFit") && output.plane != QLatin1String("normal")
        && output.plane != QLatin1String("view"))
        return false;
    if (present(options, QStringLiteral("normal"))
        && !readVector3Option(options.value(QStringLiteral("normal")), output.normal))
        return false;
    if (output.plane == QLatin1String("view")
        && std::sqrt(output.normal[0] * output.normal[0] + output.normal[1] * output.normal[1]
                     + output.normal[2] * output.normal[2]) == 0)
        return false;
    if (present(options, QStringLiteral("locks"))) {
        const QJsonValue locks = options.value(QStringLiteral("locks"));
        const QJsonArray array = locks.toArray();
        if (!locks.isArray() || array.size() != 3)
            return false;
        for (int k = 0; k < 3; ++k) {
            if (!array.at(k).isBool())
                return false;
            output.locks[std::size_t(k)] = array.at(k).toBool();
        }
    }
    if (present(options, QStringLiteral("guide"))) {
        const QJsonArray guide = options.value(QStringLiteral("guide")).toArray();
        if (guide.size() <= 1 || guide.size() > 1024)
            return false;
        for (const QJsonValue& element : guide) {
            LoopPoint point;
            if (!readVector3Option(element, point))
                return false;
            output.guide.push_back(point);
        }
    }
    return true;
}

QString selectionGroups(const Topology& topology, const VertexSelection& selection, std::vector<VertexLoop>& loops)
{
    if (selection.empty())
        return scopeUnsupported;
    if (selection.size() > loopToolsSelectionLimit)
        return resourceLimit;
    for (std::uint32_t v : selection) {
        if (v >= topology.positions.size())
            return invalidArgument;
        const QVector3D& p = topology.positions[v];
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
            return invalidArgument;
    }
    std::map<std::uint32_t, std::vector<std::uint32_t>> neighbours;
    bool joined = false;
    for (const auto& edge : topology.edges)
        if (selection.count(edge[0]) != 0 && selection.count(edge[1]) != 0) {
            neighbours[edge[0]].push_back(edge[1]);
            neighbours[edge[1]].push_back(edge[0]);
            joined = true;
        }
    if (!joined) {
        loops.push_back({std::vector<std::uint32_t>(selection.begin(), selection.end()), false});
        return {};
    }
    std::set<std::uint32_t> assigned;
    for (std::uint32_t start : selection) {
        if (assigned.count(start) != 0)
            continue;
        VertexLoop group;
        group.vertices.push_back(start);
        assigned.insert(start);
        for (std::size_t i = 0; i < group.vertices.size(); ++i) {
            const auto found = neighbours.find(group.vertices[i]);
            if (found == neighbours.end())
                continue;
            for (std::uint32_t next : found->second)
                if (assigned.insert(next).second)
                    group.vertices.push_back(next);
        }
        loops.push_back(std::move(group));
    }
    return {};
}

QString curveAlongLoops(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                        const LoopToolsOptions& read, const std::vector<VertexLoop>& loops, Topology& result)
{
    const QJsonValue boundaryValue = options.value(QStringLiteral("boundary"));
    if (present(options, QStringLiteral("boundary")) && !boundaryValue.isBool())
        return invalidArgument;
    const bool boundary = boundaryValue.toBool(true);
    const QJsonValue restrictionValue = options.value(QStringLiteral("curveRestriction"));
    const QString restriction = restrictionValue.isString() ? restrictionValue.toString() : QStringLiteral("none");
    if (restriction != QLatin1String("none") && restriction != QLatin1String("inward")
        && restriction != QLatin1String("outward"))
        return invalidArgument;
    const QJsonValue interpolationValue = options.value(QStringLiteral("interpolation"));
    const bool linear = interpolationValue.isString() && interpolationValue.toString() == QLatin1String("linear");

    bool allSelectedLoop = false, oneSelectedLoop = false;
    for (const VertexLoop& loop : loops) {
        std::size_t selected = 0;
        for (std::uint32_t v : loop.vertices)
            selected += selection.count(v);
        allSelectedLoop = allSelectedLoop || selected == loop.vertices.size();
        oneSelectedLoop = oneSelectedLoop || selected == 1;
    }
    const bool singleAnchor = allSelectedLoop && oneSelectedLoop;

    // Faces around each vertex, for the restriction's side test.
    std::vector<std::vector<std::uint32_t>> vertexFaces;
    if (restriction != QLatin1String("none")) {
        vertexFaces.resize(target.positions.size());
        for (std::size_t f = 0; f < target.faces.size(); ++f) {
            if (target.faces[f].size() < 3)
                continue;
            const std::set<std::uint32_t> corners(target.faces[f].begin(), target.faces[f].end());
            for (std::uint32_t v : corners)
                if (v < vertexFaces.size())
                    vertexFaces[v].push_back(std::uint32_t(f));
        }
    }

    for (const VertexLoop& loop : loops) {
        std::vector<std::uint32_t> vertices = loop.vertices;
        if (loop.closed) {
            const auto first = std::find_if(vertices.begin(), vertices.end(),
                                             [&](std::uint32_t v) { return selection.count(v) != 0; });
            if (first != vertices.end())
                std::rotate(vertices.begin(), first, vertices.end());
        }
        const std::size_t n = vertices.size();
        if (n < 3)
            return scopeUnsupported;
        std::vector<std::size_t> anchors;
        for (std::size_t i = 0; i < n; ++i)
            if (selection.count(vertices[i]) != 0)
                anchors.push_back(i);
        if (anchors.empty() || (anchors.size() == 1 && !singleAnchor))
            continue;
        if (anchors.size() == n) {
            if (singleAnchor)
                continue;
            anchors.clear();
            for (std::size_t i = 0; i < n; i += 2)
                anchors.push_back(i);
        }
        if (!loop.closed && !(boundary && anchors.size() >= 2)) {
            if (anchors.front() != 0)
                anchors.insert(anchors.begin(), 0);
            if (anchors.back() != n - 1)
                anchors.push_back(n - 1);
        }
        if (loop.closed && anchors.size() < 3)
            return scopeUnsupported;
        if (anchors.size() < 2)
            continue;

        const std::size_t m = anchors.size();
        const std::size_t segments = loop.closed ? m : m - 1;
        auto at = [&](std::size_t position) { return target.positions[vertices[position % n]]; };
        for (std::size_t s = 0; s < segments; ++s) {
            const std::size_t a = anchors[s];
            const std::size_t b = s + 1 < m ? anchors[s + 1] : n; // the closing segment ends at position 0
            const QVector3D p1 = at(a), p2 = at(b);
            QVector3D p0, p3;
            if (loop.closed) {
                p0 = at(anchors[(s + m - 1) % m]);
                p3 = at(anchors[(s + 2) % m]);
            } else {
                p0 = at(anchors[s == 0 ? 0 : s - 1]);
                p3 = at(anchors[std::min(s + 2, m - 1)]);
            }
            std::vector<double> running(b - a + 1, 0.0);
            for (std::size_t v = a + 1; v <= b; ++v)
                running[v - a] = running[v - a - 1] + double((at(v) - at(v - 1)).length());
            const double total = running.back();
            for (std::size_t v = a + 1; v < b; ++v) {
                const float t = (read.regular || total < 1e-12) ? float(double(v - a) / double(b - a))
                                                                : float(running[v - a] / total);
                QVector3D curve;
                if (linear) {
                    curve = p1 * (1 - t) + p2 * t;
                } else {
                    curve = 0.5f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * (t * t)
                                    + (3 * p1 - p0 - 3 * p2 + p3) * (t * t * t));
                }
                const std::uint32_t vertex = vertices[v % n];
                const QVector3D old = target.positions[vertex];
                if (restriction != QLatin1String("none")) {
                    QVector3D normal;
                    for (std::uint32_t f : vertexFaces[vertex])
                        normal += faceVectorArea(target, target.faces[f]);
                    const float side = QVector3D::dotProduct(curve - old, normal);
                    if ((restriction == QLatin1String("inward") && side > 0)
                        || (restriction == QLatin1String("outward") && side < 0))
                        continue;
                }
                QVector3D moved = old;
                for (int k = 0; k < 3; ++k)
                    if (!read.locks[std::size_t(k)])
                        moved[k] = float(double(old[k]) + double(curve[k] - old[k]) * read.influence);
                if (!std::isfinite(moved.x()) || !std::isfinite(moved.y()) || !std::isfinite(moved.z()))
                    return scopeUnsupported;
                result.positions[vertex] = moved;
            }
        }
    }
    return {};
}

QString loopToolsApply(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                       Topology& output)
{
    const QString tool = options.value(QStringLiteral("tool")).toString();
    if (tool == QLatin1String("gstretch"))
        return guideStretch(target, selection, options, output);
    QString loopsKind;
    if (options.contains(QStringLiteral("loops"))) {
        loopsKind = options.value(QStringLiteral("loops")).toString();
        if (loopsKind != QLatin1String("selected") && loopsKind != QLatin1String("parallel"))
            return invalidArgument;
    }
    if ((tool == QLatin1String("relax") || tool == QLatin1String("space")) && loopsKind == QLatin1String("parallel")) {
        std::vector<VertexLoop> groups;
        const QString code = parallelLoops(target, selection, groups);
        if (!code.isEmpty())
            return code;
        Topology result = target;
        for (const VertexLoop& group : groups) {
            const VertexSelection vertices(group.vertices.begin(), group.vertices.end());
            Topology moved;
            const QString groupCode = loopToolsDispatch(target, vertices, options, moved);
            if (!groupCode.isEmpty())
                return groupCode;
            for (std::uint32_t v : vertices)
                if (v < moved.positions.size() && v < result.positions.size())
                    result.positions[v] = moved.positions[v];
        }
        output = std::move(result);
        return {};
    }
    const bool curve = tool == QLatin1String("curve");
    if (!curve && tool != QLatin1String("bridge") && tool != QLatin1String("loft"))
        return loopToolsDispatch(target, selection, options, output);

    LoopToolsOptions read;
    if (!readLoopToolsOptions(options, read))
        return invalidArgument;
    if (options.contains(QStringLiteral("interpolation"))) {
        const QString interpolation = options.value(QStringLiteral("interpolation")).toString();
        if (interpolation != QLatin1String("linear") && interpolation != QLatin1String("cubic"))
            return invalidArgument;
    }
    if (selection.size() > loopToolsSelectionLimit)
        return resourceLimit;
    if (!selection.empty() && *selection.rbegin() >= target.positions.size())
        return invalidArgument;
    std::vector<VertexLoop> loops;
    if (curve)
        loops = curveLoops(target, selection);
    if (loops.empty()) {
        const QString code = selectionLoops(target, selection, loops);
        if (!code.isEmpty())
            return code;
    }
    Topology result = target;
    if (read.influence == 0) {
        output = std::move(result);
        return {};
    }
    const QString code = curve ? curveAlongLoops(target, selection, options, read, loops, result)
                               : bridgeOrLoft(target, selection, options, read, std::move(loops), result);
    if (!code.isEmpty())
        return code;
    output = std::move(result);
    return {};
}

void keepFaces(Topology& topology, const std::vector<bool>& keep)
{
    const std::size_t faceCount = topology.faces.size();
    std::size_t corners = 0;
    for (const Polygon& face : topology.faces)
        corners += face.size();
    auto checkCorners = [&](qsizetype size, std::size_t width) {
        if (size != 0 && std::size_t(size) != corners * width)
            throw std::runtime_error("Invalid corner array size");
    };
    checkCorners(topology.cornerNormals.size(), 3);
    checkCorners(topology.cornerNormalImported.size(), 1);
    for (const QJsonValue& value : topology.uvLayers) {
        const QJsonObject layer = value.toObject();
        checkCorners(layer.value(QStringLiteral("coordinates")).toArray().size(), 2);
        checkCorners(layer.value(QStringLiteral("cornerUVIds")).toArray().size(), 1);
    }

    std::vector<std::int64_t> faceSource, cornerSource;
    std::vector<std::int32_t> faceMap(faceCount, -1);
    std::vector<std::int64_t> cornerMap(corners, -1);
    std::vector<Polygon> faces;
    std::size_t corner = 0;
    for (std::size_t f = 0; f < faceCount; ++f) {
        const bool kept = f < keep.size() && keep[f];
        if (kept) {
            faceMap[f] = std::int32_t(faces.size());
            faceSource.push_back(std::int64_t(f));
        }
        for (std::size_t k = 0; k < topology.faces[f].size(); ++k, ++corner)
            if (kept) {
                cornerMap[corner] = std::int64_t(cornerSource.size());
                cornerSource.push_back(std::int64_t(corner));
            }
        if (kept)
            faces.push_back(std::move(topology.faces[f]));
    }
    topology.faces = std::move(faces);

    auto none = [](std::size_t, int) { return QJsonValue(); };
    auto perFace = [&](QJsonArray& array) {
        if (std::size_t(array.size()) == faceCount)
            array = gatherItemValues(array, 1, faceSource, none);
    };
    perFace(topology.faceIds);
    perFace(topology.faceSmooth);
    perFace(topology.faceMaterialSlots);
    if (!topology.cornerNormals.isEmpty())
        topology.cornerNormals = gatherItemValues(topology.cornerNormals, 3, cornerSource,
                                                  [&](std::size_t, int) { return PackedEntry{&topology.cornerNormals, 0}; });
    if (!topology.cornerNormalImported.isEmpty())
        topology.cornerNormalImported =
            gatherItemValues(topology.cornerNormalImported, 1, cornerSource, [](std::size_t, int) { return false; });
    QJsonArray layers;
    for (const QJsonValue& value : topology.uvLayers) {
        QJsonObject layer = value.toObject();
        for (const auto& [key, width] : {std::pair{QStringLiteral("coordinates"), 2}, std::pair{QStringLiteral("cornerUVIds"), 1}})
            if (layer.contains(key) && !layer.value(key).toArray().isEmpty())
                layer.insert(key, gatherItemValues(layer.value(key).toArray(), width, cornerSource, none));
        if (layer.contains(QStringLiteral("constraints"))) {
            // Constraints between kept corners follow them; the others go with their corners.
            QJsonArray constraints;
            for (const QJsonValue& c : layer.value(QStringLiteral("constraints")).toArray()) {
                QJsonObject constraint = c.toObject();
                const double a = constraint.value(QStringLiteral("cornerA")).toDouble(-1);
                const double b = constraint.value(QStringLiteral("cornerB")).toDouble(-1);
                if (a < 0 || b < 0 || a >= double(corners) || b >= double(corners))
                    continue;
                const std::int64_t na = cornerMap[std::size_t(a)], nb = cornerMap[std::size_t(b)];
                if (na < 0 || nb < 0)
                    continue;
                constraint.insert(QStringLiteral("cornerA"), double(na));
                constraint.insert(QStringLiteral("cornerB"), double(nb));
                constraints.append(constraint);
            }
            layer.insert(QStringLiteral("constraints"), constraints);
        }
        remapShapeConstraints(layer, faceMap);
        layers.append(layer);
    }
    topology.uvLayers = layers;
}

} // namespace Retopo
