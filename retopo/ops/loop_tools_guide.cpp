// The guide stretch: selected loops follow strokes drawn on the reference, or the strokes become new
// chains of vertices and edges.

#include "retopo/ops/loop_extraction.h"
#include "retopo/ops/loop_tools.h"
#include "retopo/model/result_codes.h"

#include <cmath>
#include <limits>

namespace Retopo {

namespace {


constexpr qint64 indexLimit = std::numeric_limits<std::int32_t>::max();

bool present(const QJsonObject& options, const QString& key)
{
    return options.contains(key) && !options.value(key).isUndefined();
}

} // namespace

bool readGuideCount(const QJsonObject& options, const QString& key, qint64& output)
{
    if (!present(options, key)) {
        output = 32;
        return true;
    }
    const QJsonValue value = options.value(key);
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number || number < 2 || number > 1024)
        return false;
    output = qint64(number);
    return true;
}

bool readGuideOptions(const QJsonObject& options, GuideOptions& output)
{
    const QJsonValue mode = options.value(QStringLiteral("guideMode"));
    const QJsonValue conversion = options.value(QStringLiteral("conversion"));
    output.guideMode = present(options, QStringLiteral("guideMode")) ? mode.toString() : QStringLiteral("deform");
    output.conversion = present(options, QStringLiteral("conversion")) ? conversion.toString() : QStringLiteral("none");
    if ((present(options, QStringLiteral("guideMode")) && !mode.isString())
        || (present(options, QStringLiteral("conversion")) && !conversion.isString()))
        return false;
    if (output.guideMode != QLatin1String("deform") && output.guideMode != QLatin1String("create"))
        return false;
    if (output.conversion != QLatin1String("none") && output.conversion != QLatin1String("distance")
        && output.conversion != QLatin1String("limit") && output.conversion != QLatin1String("vertices"))
        return false;
    output.guideDistance = 0.01;
    if (present(options, QStringLiteral("guideDistance"))) {
        const QJsonValue value = options.value(QStringLiteral("guideDistance"));
        const double number = value.toDouble();
        if (!value.isDouble() || !std::isfinite(number) || !(number > 0) || number > 1e12)
            return false;
        output.guideDistance = number;
    }
    return readGuideCount(options, QStringLiteral("guideMaxVertices"), output.guideMaxVertices)
           && readGuideCount(options, QStringLiteral("guideVertices"), output.guideVertices);
}

bool readGuideStrokes(const QJsonValue& value, std::vector<std::vector<LoopPoint>>& strokes)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    if (array.isEmpty() || array.size() > 64)
        return false;
    std::vector<std::vector<LoopPoint>> read;
    for (const QJsonValue& element : array) {
        if (!element.isArray())
            return false;
        const QJsonArray points = element.toArray();
        if (points.size() < 2 || points.size() > 1024)
            return false;
        std::vector<LoopPoint> stroke;
        stroke.reserve(std::size_t(points.size()));
        for (const QJsonValue& point : points) {
            LoopPoint p;
            if (!readVector3Option(point, p))
                return false;
            stroke.push_back(p);
        }
        read.push_back(std::move(stroke));
    }
    strokes.insert(strokes.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

QJsonArray pointsToJson(const std::vector<LoopPoint>& points)
{
    QJsonArray array;
    for (const LoopPoint& p : points)
        array.append(QJsonArray{p[0], p[1], p[2]});
    return array;
}

QString guideStretch(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                     Topology& output)
{
    GuideOptions guide;
    LoopToolsOptions read;
    if (options.value(QStringLiteral("tool")).toString() != QLatin1String("gstretch")
        || !readGuideOptions(options, guide) || !readLoopToolsOptions(options, read))
        return invalidArgument;

    std::vector<std::vector<LoopPoint>> strokes;
    if (options.contains(QStringLiteral("guides"))) {
        if (!readGuideStrokes(options.value(QStringLiteral("guides")), strokes))
            return invalidArgument;
    } else if (!read.guide.empty()) {
        strokes.push_back(read.guide);
    }

    if (guide.guideMode == QLatin1String("deform")) {
        if (strokes.empty())
            return loopToolsDispatch(target, selection, options, output);
        QJsonObject single = options;
        single.remove(QStringLiteral("guides"));
        if (strokes.size() == 1) {
            single.insert(QStringLiteral("guide"), pointsToJson(strokes.front()));
            return loopToolsDispatch(target, selection, single, output);
        }
        std::vector<VertexLoop> loops;
        const QString code = loopsFromEdges(target, selection, target.edges, loops);
        if (!code.isEmpty())
            return code;
        if (strokes.size() < loops.size())
            return scopeUnsupported;
        const std::vector<std::size_t> assigned = assignGuidesToLoops(target, loops, strokes);
        Topology result = target;
        for (std::size_t l = 0; l < loops.size(); ++l) {
            single.insert(QStringLiteral("guide"), pointsToJson(strokes[assigned[l]]));
            const VertexSelection vertices(loops[l].vertices.begin(), loops[l].vertices.end());
            Topology moved;
            const QString loopCode = loopToolsDispatch(target, vertices, single, moved);
            if (!loopCode.isEmpty())
                return loopCode;
            for (std::uint32_t v : vertices)
                if (v < moved.positions.size() && v < result.positions.size())
                    result.positions[v] = moved.positions[v];
        }
        output = std::move(result);
        return {};
    }

    if (strokes.empty())
        return invalidArgument;
    Topology result = target;
    std::size_t total = 0;
    for (const auto& stroke : strokes) {
        const std::vector<LoopPoint> points = convertGuideStroke(stroke, guide);
        if (points.size() < 2)
            return scopeUnsupported;
        total += points.size();
        if (total > guideCreateLimit)
            return resourceLimit;
        const qint64 added = qint64(points.size());
        if (qint64(result.positions.size()) + added > indexLimit || qint64(result.edges.size()) + added - 1 > indexLimit)
            return resourceLimit;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const QVector3D point(float(points[i][0]), float(points[i][1]), float(points[i][2]));
            const std::uint32_t index = std::uint32_t(result.positions.size());
            if (i > 0) {
                if (point == result.positions.back())
                    return scopeUnsupported;
                result.edges.push_back({index - 1, index});
            }
            result.positions.push_back(point);
        }
    }
    result.vertexIds = QJsonArray();
    output = std::move(result);
    return {};
}

} // namespace Retopo
