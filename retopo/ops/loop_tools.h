#pragma once

// The loop tools: reading and validating a request's options, routing it to its tool, the curve tool,
// bridge and loft, the guide stretch, and the change record of a preview. Every computation takes the
// target Topology, the selected vertices and the options object and writes a whole new Topology; it
// answers an upper-case code, empty on success, and on failure the caller ignores the output.

#include "geometry/topology.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Retopo {

using LoopPoint = std::array<double, 3>;
using VertexSelection = std::set<std::uint32_t>;

// One loop: vertex indices in walking order; a closed loop joins its last vertex to its first.
struct VertexLoop {
    std::vector<std::uint32_t> vertices;
    bool closed = false;
    friend bool operator==(const VertexLoop&, const VertexLoop&) = default;
};

// The validated options of a loop tools request. The numbers, flags and lists start at their defaults;
// the strings are filled by the reader.
struct LoopToolsOptions {
    QString tool;
    QString plane;
    QString fit;
    QString restriction;
    QString method;
    double influence = 1.0;
    double radius = 0;
    double angleDegrees = 0;
    std::int32_t iterations = 3;
    bool regular = true;
    bool flatten = true;
    bool cubic = false;
    std::array<bool, 3> locks{false, false, false};
    LoopPoint normal{0, 0, 0};
    std::vector<LoopPoint> guide;
};

// The options of the guide stretch.
struct GuideOptions {
    QString guideMode = QStringLiteral("deform");
    QString conversion = QStringLiteral("none");
    double guideDistance = 0.01;
    qint64 guideMaxVertices = 32;
    qint64 guideVertices = 32;
};

// What a loop tools result changes against its target, for the preview to draw.
struct LoopPreviewChanges {
    std::vector<std::uint8_t> changedVertices; // per result vertex
    std::vector<std::uint8_t> changedFaces;    // per result face
    std::set<std::pair<std::uint32_t, std::uint32_t>> changedEdges; // smaller index first
};

// Adds the faces of bridge and loft to a result, keeping every edge manifold and consistently oriented.
class LoopFaceBuilder {
public:
    explicit LoopFaceBuilder(Topology& result);
    // True when the polygon was added or skipped as degenerate (fewer than three distinct corners).
    bool addFace(Polygon polygon);

private:
    // The faces on an edge: how many, and whether the first walked it from the smaller index to the
    // larger (a second face is refused, so only the first direction matters).
    struct EdgeUse {
        std::uint32_t count = 0;
        bool firstForward = false;
    };
    EdgeUse edgeUse(std::uint32_t a, std::uint32_t b) const;
    bool hasEdge(std::uint32_t a, std::uint32_t b) const;
    bool isFaceKey(const Polygon& polygon) const;

    Topology& result_;
    // What the result held when the builder started, by vertex: its faces and the far ends of its edges
    // (offsets into the lists). What the builder adds is kept beside them.
    std::vector<std::uint32_t> faceOffsets_, faceList_;
    std::vector<std::uint32_t> edgeOffsets_, edgeList_;
    std::unordered_map<std::uint64_t, EdgeUse> addedUses_; // by edge key
    std::unordered_set<std::uint64_t> addedEdges_;
    std::set<std::vector<std::uint32_t>> addedKeys_; // sorted vertex lists of added faces
};

// ---- Options ----
inline constexpr double largestFloat = 3.4028234663852886e38;
bool readLoopToolsOptions(const QJsonObject& options, LoopToolsOptions& output);
bool readChoiceOption(const QJsonObject& options, const QString& key, const QStringList& words, QString& output);
bool readVector3Option(const QJsonValue& value, LoopPoint& output);

// ---- Computation ----
inline constexpr std::size_t loopToolsSelectionLimit = 8192;
QString loopToolsApply(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                       Topology& output);
// Continues loopToolsApply for "curve" once the options are read, the loops found and the result is a
// copy of the target: moves each loop's vertices between selected anchors onto a curve through them.
QString curveAlongLoops(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                        const LoopToolsOptions& read, const std::vector<VertexLoop>& loops, Topology& result);
// One open loop per group of selected vertices joined by edges between selected vertices.
QString selectionGroups(const Topology& topology, const VertexSelection& selection, std::vector<VertexLoop>& loops);

// ---- Bridge and loft ----
// Continues loopToolsApply for "bridge" and "loft" once the options are read, the loops found and the
// result is a copy of the target.
QString bridgeOrLoft(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                     const LoopToolsOptions& read, std::vector<VertexLoop> loops, Topology& result);
// Overwrites the output's points with points along the input polyline; false for a polyline (or, with
// followOwnSpacing, an output) of zero length.
bool resamplePolyline(std::vector<LoopPoint>& output, const std::vector<LoopPoint>& input, bool closed, bool reversed,
                      bool followOwnSpacing);
LoopPoint vertexNormal(const Topology& topology, std::uint32_t vertex);
QVector3D loopCentroid(const Topology& topology, const VertexLoop& loop);

// ---- Guide stretch ----
inline constexpr std::size_t guideCreateLimit = 8192;
QString guideStretch(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                     Topology& output);
bool readGuideOptions(const QJsonObject& options, GuideOptions& output);
bool readGuideCount(const QJsonObject& options, const QString& key, qint64& output);
bool readGuideStrokes(const QJsonValue& value, std::vector<std::vector<LoopPoint>>& strokes);
QJsonArray pointsToJson(const std::vector<LoopPoint>& points);

// ---- Preview ----
LoopPreviewChanges loopPreviewChanges(const Topology& target, const Topology& result);

// The editor's preview state that a change of the snapping settings refreshes.
struct LoopPreviewRefresh {
    bool active = false;   // a preview is shown
    bool* valid = nullptr; // cleared when the refresh fails
    bool blocking = false;
    bool* running = nullptr; // set for the duration of the request while blocking
    QJsonObject options;
    std::function<QString(const QJsonObject& request)> operation; // the loop tools operation
    std::function<void()> redraw; // forces a full redraw of the view
};
// Runs the shown preview's request again; returns its code (empty when nothing ran or it succeeded).
QString refreshLoopPreview(const LoopPreviewRefresh& refresh);

// ---- Per-corner bookkeeping ----
// Keeps the faces whose flag is set, with their per-face and per-corner data, in order. Throws
// std::runtime_error("Invalid corner array size") when a per-corner array does not match the faces.
void keepFaces(Topology& topology, const std::vector<bool>& keep);

} // namespace Retopo
