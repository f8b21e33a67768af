#include "meshio/obj_reader.h"

#include "geometry/target_topology.h"
#include "geometry/triangulate.h"
#include "meshio/byte_source.h"
#include "meshio/text_tokens.h"

#include <QElapsedTimer>
#include <QFileDevice>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Retopo {

namespace {

constexpr std::size_t kChunkBytes = 4194304;
constexpr std::size_t kMaxCorners = 4096;
constexpr std::size_t kMaxListEntries = 2147483647;
constexpr double kCoordinateLimit = 1e12;

inline bool isSeparator(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

inline const char* skipSeparators(const char* p, const char* end)
{
    while (p < end && isSeparator(*p))
        ++p;
    return p;
}

inline const char* tokenEnd(const char* p, const char* end)
{
    while (p < end && !isSeparator(*p))
        ++p;
    return p;
}

// Resolves one corner of a dense face: the text before the first "/", an optional "+", an optional
// "-", then decimal digits. False when the corner makes the face unusable.
inline bool resolveCorner(const char* p, const char* end, std::size_t vertexCount, std::uint32_t& index)
{
    const void* slash = std::memchr(p, '/', std::size_t(end - p));
    if (slash)
        end = static_cast<const char*>(slash);
    if (p < end && *p == '+')
        ++p;
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    if (p == end)
        return false;
    std::uint64_t value = 0;
    constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (; p < end; ++p) {
        const unsigned digit = unsigned(static_cast<unsigned char>(*p)) - '0';
        if (digit > 9)
            return false;
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (value == 0)
        return false;
    std::int64_t resolved = negative ? std::int64_t(vertexCount) - std::int64_t(value) : std::int64_t(value - 1);
    if (resolved < 0 || std::uint64_t(resolved) >= vertexCount)
        return false;
    index = std::uint32_t(resolved);
    return true;
}

QString baseNameOf(const QString& path)
{
    return QFileInfo(path).completeBaseName();
}

QString deviceBaseName(const QIODevice& file)
{
    if (const auto* device = qobject_cast<const QFileDevice*>(&file))
        return baseNameOf(device->fileName());
    return {};
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

ObjScanner::ObjScanner(Geometry& geometry, const CancelFlag& cancel)
    : geometry_(geometry)
    , cancel_(cancel)
{
    corners_.reserve(64);
}

void ObjScanner::scanLine(const char* p, const char* end)
{
    if (++lines_ % 4096 == 0)
        throwIfCanceled(cancel_);
    p = skipSeparators(p, end);
    if (p == end)
        return;
    const char kind = *p++;
    if (p < end && !isSeparator(*p))
        return;
    if (kind == 'v')
        scanVertex(p, end);
    else if (kind == 'f')
        scanFace(p, end);
}

void ObjScanner::scanVertex(const char* p, const char* end)
{
    float xyz[3];
    for (float& value : xyz) {
        p = skipSeparators(p, end);
        const char* stop = tokenEnd(p, end);
        std::string_view token(p, std::size_t(stop - p));
        p = stop;
        if (!token.empty() && token.front() == '+')
            token.remove_prefix(1);
        if (!parseDecimal(token, value) || !(std::fabs(value) < kCoordinateLimit))
            throw std::runtime_error("Invalid OBJ coordinate");
    }
    if (geometry_.vertices.size() >= kMaxListEntries)
        throw std::runtime_error("Mesh exceeds 32-bit geometry representation");
    geometry_.vertices.push_back(Vertex{QVector3D(xyz[0], xyz[1], xyz[2]), QVector3D()});
}

void ObjScanner::scanFace(const char* p, const char* end)
{
    corners_.clear();
    const std::size_t vertexCount = geometry_.vertices.size();
    for (;;) {
        p = skipSeparators(p, end);
        if (p == end || *p == '#')
            break;
        const char* stop = tokenEnd(p, end);
        std::uint32_t index = 0;
        if (!resolveCorner(p, stop, vertexCount, index) || corners_.size() >= kMaxCorners) {
            ++geometry_.skippedFaces;
            return;
        }
        corners_.push_back(index);
        p = stop;
    }
    if (corners_.size() == 3)
        geometry_.appendTriangle(corners_[0], corners_[1], corners_[2]);
    else
        geometry_.appendPolygonSkipping(corners_);
}

Result readObjFile(QIODevice& file, const CancelFlag& cancel)
{
    Result result;
    auto geometry = makeGeometry();
    Sha256Stream stream;
    QElapsedTimer timer;
    timer.start();
    std::int64_t hashNs = 0;

    ObjScanner scanner(*geometry, cancel);
    // The buffer holds the carried start of an unfinished line followed by the chunk just read.
    std::vector<char> buffer;
    std::size_t carried = 0;
    for (;;) {
        throwIfCanceled(cancel);
        std::size_t request = kChunkBytes;
        // A small file needs no full-sized chunk buffer.
        if (!file.isSequential())
            request = std::size_t(std::clamp<qint64>(file.bytesAvailable(), 1, qint64(kChunkBytes)));
        if (buffer.size() < carried + request)
            buffer.resize(carried + request);
        const qint64 got = file.read(buffer.data() + carried, qint64(request));
        if (got < 0)
            throw std::runtime_error("OBJ read failed");
        if (got == 0)
            break;
        const auto hashStart = std::chrono::steady_clock::now();
        stream.update(QByteArrayView(buffer.data() + carried, qsizetype(got)));
        hashNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - hashStart)
                      .count();

        const char* data = buffer.data();
        const char* end = data + carried + std::size_t(got);
        // Only the new bytes can hold a line feed; the carried ones were searched before.
        const char* search = data + carried;
        const char* lineStart = data;
        while (const void* found = std::memchr(search, '\n', std::size_t(end - search))) {
            const char* feed = static_cast<const char*>(found);
            // Only a line carried over from earlier chunks can be this long.
            if (std::size_t(feed - lineStart) > kMaxTextLineBytes)
                throw std::runtime_error("OBJ line exceeds 64 MiB");
            scanner.scanLine(lineStart, feed);
            lineStart = feed + 1;
            search = lineStart;
        }
        carried = std::size_t(end - lineStart);
        if (carried > kMaxTextLineBytes)
            throw std::runtime_error("OBJ line exceeds 64 MiB");
        if (carried > 0 && lineStart != data)
            std::memmove(buffer.data(), lineStart, carried);
    }
    if (carried > 0)
        scanner.scanLine(buffer.data(), buffer.data() + carried);
    throwIfCanceled(cancel);
    result.sha256 = stream.hex();
    result.details.insert(QStringLiteral("hashMs"), double(hashNs) / 1e6);
    result.details.insert(QStringLiteral("parseMs"), elapsedMs(timer));

    timer.restart();
    geometry->finalize(cancel, false);
    result.details.insert(QStringLiteral("normalsMs"), elapsedMs(timer));
    timer.restart();
    geometry->ensureLookup(cancel);
    result.details.insert(QStringLiteral("lookupMs"), elapsedMs(timer));

    result.objects.append(makeMeshObject(geometry, deviceBaseName(file), QStringLiteral("reference")));
    return result;
}

namespace {

QByteArrayView view(std::string_view token)
{
    return QByteArrayView(token.data(), qsizetype(token.size()));
}

// A 1-based or negative (relative) index of the editable reading, resolved against `count` items.
std::uint32_t resolveEditableIndex(std::string_view text, std::size_t count)
{
    bool ok = false;
    const qlonglong value = view(text).toLongLong(&ok, 10);
    if (!ok || value == 0)
        throw InvalidPolygon("Invalid OBJ index");
    const std::int64_t resolved = value > 0 ? std::int64_t(value) - 1 : std::int64_t(count) + std::int64_t(value);
    if (resolved < 0 || std::uint64_t(resolved) >= count)
        throw InvalidPolygon("OBJ index out of range");
    return std::uint32_t(resolved);
}

} // namespace

Result readEditableObj(QIODevice& file, const QString& path, Sha256Stream& stream, const CancelFlag& cancel)
{
    Result result;
    auto geometry = makeGeometry();
    auto topology = makeTopology();
    std::vector<std::pair<double, double>> textureCoordinates;
    std::vector<double> cornerCoordinates;
    bool cornerNamedTexture = false;

    ByteSource source(file, &stream, "OBJ read failed");
    std::vector<std::string_view> tokens;
    Polygon polygon;
    std::vector<std::pair<double, double>> faceCoordinates;
    std::string_view line;
    for (;;) {
        throwIfCanceled(cancel);
        if (!source.readLine(line, kMaxTextLineBytes, "OBJ line exceeds 64 MiB"))
            break;
        splitTokens(line, tokens);
        if (tokens.empty() || tokens.front().front() == '#')
            continue;
        const std::string_view kind = tokens.front();
        if (kind == "v") {
            if (tokens.size() < 4)
                throw std::runtime_error("Invalid OBJ vertex");
            float xyz[3];
            for (int i = 0; i < 3; ++i) {
                bool ok = false;
                xyz[i] = view(tokens[std::size_t(i) + 1]).toFloat(&ok);
                if (!ok || !std::isfinite(xyz[i]) || !(std::fabs(xyz[i]) < kCoordinateLimit))
                    throw std::runtime_error("Invalid OBJ coordinate");
            }
            geometry->vertices.push_back(Vertex{QVector3D(xyz[0], xyz[1], xyz[2]), QVector3D()});
        } else if (kind == "vt") {
            if (tokens.size() < 2)
                throw std::runtime_error("Invalid OBJ texture coordinate");
            double uv[2] = {0.0, 0.0};
            for (std::size_t i = 1; i < 3 && i < tokens.size() && tokens[i].front() != '#'; ++i) {
                bool ok = false;
                uv[i - 1] = view(tokens[i]).toDouble(&ok);
                if (!ok || !std::isfinite(uv[i - 1]))
                    throw std::runtime_error("Invalid OBJ texture coordinate");
            }
            textureCoordinates.emplace_back(uv[0], uv[1]);
        } else if (kind == "f") {
            polygon.clear();
            faceCoordinates.clear();
            for (std::size_t i = 1; i < tokens.size() && tokens[i].front() != '#'; ++i) {
                const std::string_view token = tokens[i];
                const std::size_t slash = token.find('/');
                polygon.push_back(resolveEditableIndex(token.substr(0, slash), geometry->vertices.size()));
                std::pair<double, double> uv{0.0, 0.0};
                if (slash != std::string_view::npos) {
                    std::string_view rest = token.substr(slash + 1);
                    rest = rest.substr(0, rest.find('/'));
                    if (!rest.empty()) {
                        uv = textureCoordinates[resolveEditableIndex(rest, textureCoordinates.size())];
                        cornerNamedTexture = true;
                    }
                }
                faceCoordinates.push_back(uv);
            }
            const std::vector<std::uint32_t> corners = appendTargetPolygon(*geometry, *topology, polygon);
            for (std::uint32_t corner : corners) {
                cornerCoordinates.push_back(faceCoordinates[corner].first);
                cornerCoordinates.push_back(faceCoordinates[corner].second);
            }
        }
        if (geometry->vertices.size() > kMaxListEntries || geometry->indices.size() > kMaxListEntries)
            throw std::runtime_error("Mesh exceeds 32-bit geometry representation");
    }

    geometry->finalize(cancel, true);
    Object object;
    object.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    object.name = baseNameOf(path);
    object.role = QStringLiteral("target");
    object.geometry = geometry;
    object.topology = topology;
    if (cornerNamedTexture) {
        QJsonArray coordinates;
        for (double value : cornerCoordinates)
            coordinates.append(value);
        QJsonObject layer;
        layer.insert(QStringLiteral("id"), QStringLiteral("uv0"));
        layer.insert(QStringLiteral("name"), QStringLiteral("UVMap"));
        layer.insert(QStringLiteral("coordinates"), coordinates);
        layer.insert(QStringLiteral("constraints"), QJsonArray());
        topology->uvLayers.append(layer);
    }
    object.completeTopology();
    result.objects.append(object);
    return result;
}

} // namespace Retopo
