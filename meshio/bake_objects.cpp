#include "meshio/bake_objects.h"

#include "geometry/corner_normals.h"
#include "geometry/topology_geometry.h"
#include "geometry/carry_over.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QVector4D>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Retopo {

namespace {

constexpr std::uint32_t kCheckEvery = 4096;
constexpr std::uint32_t kMaxEditableVertices = 2147483647u;

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

[[noreturn]] void badData(const char* what)
{
    fail(std::string("Invalid Bake mesh data: ") + what);
}

// Cancellation and progress, once per document object and once per 4096 elements of the long loops.
class Ticker {
public:
    Ticker(const CancelFlag& cancel, const std::function<void()>& progress)
        : cancel_(cancel)
        , progress_(progress)
    {
    }
    void operator()() const
    {
        throwIfCanceled(cancel_);
        if (progress_)
            progress_();
    }
    void every(std::uint64_t i) const
    {
        if (i % kCheckEvery == 0)
            (*this)();
    }

private:
    const CancelFlag& cancel_;
    const std::function<void()>& progress_;
};

// Read access to one view whose layout has been checked against the mesh's buffer, so that every
// element below `count` and component below `components` lies inside it.
struct View {
    const char* base = nullptr;
    std::int64_t count = 0;
    int components = 0;
    bool byteSized = false;

    std::uint32_t uint(std::uint64_t element, int component = 0) const
    {
        const std::uint64_t index = element * std::uint64_t(components) + std::uint64_t(component);
        if (byteSized)
            return static_cast<unsigned char>(base[index]);
        std::uint32_t value;
        std::memcpy(&value, base + index * 4, sizeof value);
        return value;
    }
    float real(std::uint64_t element, int component) const
    {
        float value;
        std::memcpy(&value, base + (element * std::uint64_t(components) + std::uint64_t(component)) * 4, sizeof value);
        return value;
    }
    QVector3D vec3(std::uint64_t element) const { return {real(element, 0), real(element, 1), real(element, 2)}; }
};

enum class ViewKind { Float, Integer };

// Whether the view lies inside the buffer with a known component type. The document reader checks this
// already, but documents are also assembled elsewhere, and the accessors of a mesh trust their caller.
bool insideBuffer(const Bake::Mesh& mesh, const Bake::MeshView& view)
{
    const bool byteSized = view.componentType == QLatin1String("uint8");
    if (!byteSized && view.componentType != QLatin1String("uint32") && view.componentType != QLatin1String("float32"))
        return false;
    const std::int64_t size = mesh.data.size();
    if (view.byteOffset < 0 || view.count < 0 || view.componentCount < 1 || view.componentCount > 4
        || view.byteOffset > size || view.count > size)
        return false;
    const std::int64_t bytes = view.count * view.componentCount * (byteSized ? 1 : 4);
    return bytes <= size - view.byteOffset;
}

View viewOf(const Bake::Mesh& mesh, const Bake::MeshView& view)
{
    return View{mesh.data.constData() + view.byteOffset, view.count, view.componentCount,
                view.componentType == QLatin1String("uint8")};
}

bool hasLayout(const Bake::Mesh& mesh, const Bake::MeshView& view, std::int64_t count, int components, ViewKind kind)
{
    return insideBuffer(mesh, view) && view.count == count && view.componentCount == components
        && (kind == ViewKind::Integer || view.componentType == QLatin1String("float32"));
}

// A view the conversion reads: it must exist, fit the buffer and hold exactly `count` elements of
// `components` components. Float views must be float32; integer views may be of any of the three types.
View requireView(const Bake::Mesh& mesh, const QString& name, std::int64_t count, int components, ViewKind kind)
{
    const auto it = mesh.views.constFind(name);
    if (it == mesh.views.constEnd())
        fail("Missing Bake mesh view: " + name.toStdString());
    if (!hasLayout(mesh, *it, count, components, kind))
        fail("Invalid Bake mesh view: " + name.toStdString());
    return viewOf(mesh, *it);
}

// The views every object's conversion reads, with their counts checked against the mesh's.
struct MeshViews {
    View positions;
    View cornerVertices;
    View cornerNormals;
    View faceOffsets;
    View triangleCorners;
    std::uint32_t vertexCount = 0;
    std::uint32_t cornerCount = 0;
    std::uint32_t faceCount = 0;
    std::uint32_t triangleCount = 0;

    explicit MeshViews(const Bake::Mesh& mesh)
        : vertexCount(mesh.vertexCount)
        , cornerCount(mesh.cornerCount)
        , faceCount(mesh.faceCount)
        , triangleCount(mesh.triangleCount)
    {
        positions = requireView(mesh, QStringLiteral("positions"), vertexCount, 3, ViewKind::Float);
        cornerVertices = requireView(mesh, QStringLiteral("cornerVertices"), cornerCount, 1, ViewKind::Integer);
        cornerNormals = requireView(mesh, QStringLiteral("cornerNormals"), cornerCount, 3, ViewKind::Float);
        faceOffsets = requireView(mesh, QStringLiteral("faceOffsets"), std::int64_t(faceCount) + 1, 1, ViewKind::Integer);
        triangleCorners = requireView(mesh, QStringLiteral("triangleCorners"), triangleCount, 3, ViewKind::Integer);

        // Face offsets start at 0, end at the corner count and give every face at least three corners,
        // so each face's corner range lies inside the corner views.
        if (faceOffsets.uint(0) != 0 || faceOffsets.uint(faceCount) != cornerCount)
            badData("face offsets");
        for (std::uint32_t f = 0; f < faceCount; ++f)
            if (faceOffsets.uint(f + 1) < faceOffsets.uint(f) || faceOffsets.uint(f + 1) - faceOffsets.uint(f) < 3)
                badData("face offsets");
    }

    std::uint32_t vertexOf(std::uint32_t corner) const
    {
        const std::uint32_t vertex = cornerVertices.uint(corner);
        if (vertex >= vertexCount)
            badData("corner vertex out of range");
        return vertex;
    }
    std::uint32_t triangleCorner(std::uint32_t triangle, int k) const
    {
        const std::uint32_t corner = triangleCorners.uint(triangle, k);
        if (corner >= cornerCount)
            badData("triangle corner out of range");
        return corner;
    }
};

QVector3D multiply(const QMatrix3x3& m, const QVector3D& v)
{
    return {m(0, 0) * v.x() + m(0, 1) * v.y() + m(0, 2) * v.z(), m(1, 0) * v.x() + m(1, 1) * v.y() + m(1, 2) * v.z(),
            m(2, 0) * v.x() + m(2, 1) * v.y() + m(2, 2) * v.z()};
}

// The name of one material slot: the manifest's name for a material id; a slot that holds a whole
// material entry (a node's own modified copy of a material) names itself.
QString materialName(const QJsonValue& slot, const QHash<QString, QString>& manifestNames)
{
    if (slot.isObject()) {
        const QJsonObject entry = slot.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        const QString own = entry.value(QLatin1String("name")).toString();
        if (!own.isEmpty())
            return own;
        return manifestNames.value(id, id);
    }
    const QString text = slot.toVariant().toString();
    return manifestNames.value(text, text);
}

QHash<QString, QString> manifestMaterialNames(const QJsonObject& manifest)
{
    QHash<QString, QString> names;
    for (const QJsonValue& value : manifest.value(QLatin1String("materials")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        if (!names.contains(id))
            names.insert(id, entry.value(QLatin1String("name")).toString(id));
    }
    return names;
}

Object baseObject(const Bake::Document& document, const Bake::Document::Object& source, const char* role)
{
    Object object;
    object.id = source.id;
    object.sourceObject = source.id;
    object.name = source.name;
    object.role = QLatin1String(role);
    object.localFrame = source.matrix;
    object.visible = source.visible;
    object.transferLease = document.transferLease;
    return object;
}

QJsonArray convertShapeConstraints(const QJsonValue& value, const std::vector<std::uint32_t>& faceSource,
                                   std::uint32_t faceCount)
{
    if (!value.isArray())
        fail("Invalid UV shape constraints");
    static const QSet<QString> kinds{QStringLiteral("circle"), QStringLiteral("square"), QStringLiteral("triangle"),
                                     QStringLiteral("rectangle"), QStringLiteral("grid")};

    // The Topology faces of one mesh face are consecutive, since faces are appended in mesh-face order.
    std::vector<std::uint64_t> firstFace(std::size_t(faceCount) + 1, 0);
    for (std::uint32_t source : faceSource)
        ++firstFace[std::size_t(source) + 1];
    for (std::size_t f = 0; f < faceCount; ++f)
        firstFace[f + 1] += firstFace[f];

    std::unordered_set<std::uint32_t> named;
    QJsonArray converted;
    for (const QJsonValue& element : value.toArray()) {
        const QJsonObject constraint = element.toObject();
        const QString kind = constraint.value(QLatin1String("kind")).toString();
        const QJsonValue faces = constraint.value(QLatin1String("faces"));
        if (!element.isObject() || constraint.size() != 2 || !kinds.contains(kind) || !faces.isArray()
            || faces.toArray().isEmpty())
            fail("Invalid UV shape constraint");

        std::vector<std::uint64_t> topologyFaces;
        for (const QJsonValue& face : faces.toArray()) {
            const double number = face.toDouble(-1.0);
            if (!face.isDouble() || number != std::floor(number) || number < 0 || number >= double(faceCount)
                || !named.insert(std::uint32_t(number)).second)
                fail("Invalid UV shape face");
            const std::uint32_t f = std::uint32_t(number);
            for (std::uint64_t t = firstFace[f]; t < firstFace[f + 1]; ++t)
                topologyFaces.push_back(t);
        }
        std::sort(topologyFaces.begin(), topologyFaces.end());
        QJsonArray list;
        for (std::uint64_t t : topologyFaces)
            list.append(qint64(t));
        converted.append(QJsonObject{{QStringLiteral("kind"), kind}, {QStringLiteral("faces"), list}});
    }
    return converted;
}

Object convertLow(const Bake::Document& document, const Bake::Document::Object& source, const Ticker& tick)
{
    const Bake::Mesh& mesh = *source.mesh;
    if (mesh.vertexCount > kMaxEditableVertices)
        fail("Editable Low exceeds the geometry index representation");
    const MeshViews views(mesh);
    const std::uint32_t faceCount = views.faceCount;
    const std::uint32_t triangleCount = views.triangleCount;

    Object object = baseObject(document, source, "target");
    auto topology = makeTopology();

    const QHash<QString, QString> manifestNames = manifestMaterialNames(document.source);
    for (const QJsonValue& slot : source.materials)
        topology->materialNames.append(materialName(slot, manifestNames));
    const std::uint32_t materialCount = std::uint32_t(topology->materialNames.size());

    const View triangleFaces = requireView(mesh, QStringLiteral("triangleFaces"), triangleCount, 1, ViewKind::Integer);
    const View faceSmooth = requireView(mesh, QStringLiteral("faceSmooth"), faceCount, 1, ViewKind::Integer);
    const View faceSlots = materialCount > 0
        ? requireView(mesh, QStringLiteral("faceMaterialSlots"), faceCount, 1, ViewKind::Integer)
        : View();

    topology->positions.reserve(views.vertexCount);
    for (std::uint32_t v = 0; v < views.vertexCount; ++v) {
        tick.every(v);
        topology->positions.push_back(source.matrix.map(views.positions.vec3(v)));
    }

    // Faces of more than four corners are taken as the loader triangulated them.
    auto cornersOf = [&](std::uint32_t f) { return views.faceOffsets.uint(f + 1) - views.faceOffsets.uint(f); };
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> ngonTriangles;
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t f = triangleFaces.uint(t);
        if (f >= faceCount)
            badData("triangle face out of range");
        const std::uint32_t a = views.triangleCorner(t, 0), b = views.triangleCorner(t, 1),
                            c = views.triangleCorner(t, 2);
        if (cornersOf(f) > 4) {
            std::vector<std::uint32_t>& list = ngonTriangles[f];
            list.insert(list.end(), {a, b, c});
        }
    }

    const bool mirrored = source.handedness < 0;
    std::vector<std::uint32_t> cornerMap;
    std::vector<std::uint32_t> faceSource;
    cornerMap.reserve(views.cornerCount);
    faceSource.reserve(faceCount);
    Polygon corners;
    auto appendFace = [&](std::uint32_t f) {
        if (mirrored)
            std::reverse(corners.begin(), corners.end());
        Polygon face;
        face.reserve(corners.size());
        for (std::uint32_t c : corners) {
            face.push_back(views.vertexOf(c));
            cornerMap.push_back(c);
            const QVector3D normal = normalizeTolerant(multiply(source.normalMatrix, views.cornerNormals.vec3(c)));
            topology->cornerNormals.append(double(normal.x()));
            topology->cornerNormals.append(double(normal.y()));
            topology->cornerNormals.append(double(normal.z()));
            topology->cornerNormalImported.append(true);
        }
        topology->faces.push_back(std::move(face));
        faceSource.push_back(f);
        topology->faceSmooth.append(faceSmooth.uint(f) != 0);
        if (materialCount > 0) {
            const std::uint32_t slot = faceSlots.uint(f);
            if (slot >= materialCount)
                badData("material slot out of range");
            topology->faceMaterialSlots.append(qint64(slot));
        }
    };
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        tick.every(f);
        const std::uint32_t start = views.faceOffsets.uint(f);
        const std::uint32_t end = views.faceOffsets.uint(f + 1);
        if (end - start < 5) {
            corners.clear();
            for (std::uint32_t c = start; c < end; ++c)
                corners.push_back(c);
            appendFace(f);
            continue;
        }
        const auto ngon = ngonTriangles.find(f);
        if (ngon == ngonTriangles.end())
            continue;
        for (std::size_t k = 0; k + 2 < ngon->second.size(); k += 3) {
            corners.assign(ngon->second.begin() + std::ptrdiff_t(k), ngon->second.begin() + std::ptrdiff_t(k + 3));
            appendFace(f);
        }
    }
    ngonTriangles.clear();

    // Edges in order of first appearance, oriented as first met.
    std::unordered_set<std::uint64_t> edgeSet;
    edgeSet.reserve(cornerMap.size());
    for (const Polygon& face : topology->faces)
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            if (edgeSet.insert(unorderedPairKey(a, b)).second)
                topology->edges.push_back({a, b});
        }

    // Sharp edges are optional: views that do not fit are ignored, entries naming no face side skipped.
    const auto edges = mesh.views.constFind(QStringLiteral("edges"));
    const auto edgeSharp = mesh.views.constFind(QStringLiteral("edgeSharp"));
    if (edges != mesh.views.constEnd() && edgeSharp != mesh.views.constEnd()
        && edges->componentType == QLatin1String("uint32") && edgeSharp->componentType == QLatin1String("uint8")
        && edges->count == edgeSharp->count && hasLayout(mesh, *edges, edges->count, 2, ViewKind::Integer)
        && hasLayout(mesh, *edgeSharp, edgeSharp->count, 1, ViewKind::Integer)) {
        const View pairs = viewOf(mesh, *edges);
        const View sharp = viewOf(mesh, *edgeSharp);
        for (std::int64_t i = 0; i < sharp.count; ++i) {
            if (sharp.uint(std::uint64_t(i)) == 0)
                continue;
            const std::uint32_t a = pairs.uint(std::uint64_t(i), 0), b = pairs.uint(std::uint64_t(i), 1);
            if (edgeSet.count(unorderedPairKey(a, b)))
                topology->sharpEdges.append(QJsonArray{qint64(a), qint64(b)});
        }
    }

    QJsonArray layers;
    for (const QJsonValue& value : mesh.entry.value(QLatin1String("uvLayers")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString viewName = entry.value(QLatin1String("view")).toString();
        if (!mesh.views.contains(viewName))
            continue;
        const View uv = requireView(mesh, viewName, views.cornerCount, 2, ViewKind::Float);
        QJsonArray coordinates;
        for (std::uint32_t c : cornerMap) {
            coordinates.append(double(uv.real(c, 0)));
            coordinates.append(double(uv.real(c, 1)));
        }
        QJsonObject layer;
        layer.insert(QStringLiteral("id"), viewName);
        layer.insert(QStringLiteral("name"), entry.value(QLatin1String("name")).toString(viewName));
        layer.insert(QStringLiteral("coordinates"), coordinates);
        layer.insert(QStringLiteral("constraints"),
                     convertUvConstraints(entry.value(QLatin1String("constraints")).toArray(), views.cornerCount,
                                          cornerMap));
        if (entry.contains(QLatin1String("shapeConstraints")))
            layer.insert(QStringLiteral("shapeConstraints"),
                         convertShapeConstraints(entry.value(QLatin1String("shapeConstraints")), faceSource, faceCount));
        if (viewName == mesh.uvView)
            layers.prepend(layer);
        else
            layers.append(layer);
    }
    topology->uvLayers = layers;

    object.geometry = geometryFromTopology(*topology, false);
    object.topology = std::move(topology);
    return object;
}

Object convertHigh(const Bake::Document& document, const Bake::Document::Object& source, const Ticker& tick,
                   const CancelFlag& cancel, bool deferLookups)
{
    const Bake::Mesh& mesh = *source.mesh;
    const MeshViews views(mesh);
    View colors;
    const bool hasColors = !mesh.colorView.isEmpty();
    if (hasColors)
        colors = requireView(mesh, mesh.colorView, views.cornerCount, 4, ViewKind::Float);

    auto geometry = makeGeometry();
    geometry->vertices.reserve(views.vertexCount);
    geometry->indices.reserve(std::size_t(views.triangleCount) * 3);
    geometry->cornerNormals.reserve(std::size_t(views.triangleCount) * 3);
    geometry->edges.reserve(std::size_t(views.cornerCount) * 2);
    if (hasColors)
        geometry->cornerColors.reserve(std::size_t(views.triangleCount) * 3);

    const bool identity = source.matrix.isIdentity();
    for (std::uint32_t v = 0; v < views.vertexCount; ++v) {
        tick.every(v);
        const QVector3D p = views.positions.vec3(v);
        geometry->vertices.push_back(Vertex{identity ? p : source.matrix.map(p), QVector3D(0.0f, 0.0f, 0.0f)});
    }

    const bool mirrored = source.handedness < 0;
    for (std::uint32_t t = 0; t < views.triangleCount; ++t) {
        tick.every(t);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t corner = views.triangleCorner(t, mirrored ? 2 - k : k);
            geometry->indices.push_back(views.vertexOf(corner));
            const QVector3D normal = views.cornerNormals.vec3(corner);
            geometry->cornerNormals.push_back(normalizeTolerant(identity ? normal : multiply(source.normalMatrix, normal)));
            if (hasColors)
                geometry->cornerColors.emplace_back(colors.real(corner, 0), colors.real(corner, 1),
                                                    colors.real(corner, 2), colors.real(corner, 3));
        }
    }

    for (std::uint32_t f = 0; f < views.faceCount; ++f) {
        tick.every(f);
        const std::uint32_t start = views.faceOffsets.uint(f);
        const std::uint32_t end = views.faceOffsets.uint(f + 1);
        for (std::uint32_t c = start; c < end; ++c) {
            geometry->edges.push_back(views.vertexOf(c));
            geometry->edges.push_back(views.vertexOf(c + 1 < end ? c + 1 : start));
        }
    }

    geometry->finalize(cancel, !deferLookups);
    Object object = baseObject(document, source, "reference");
    object.geometry = std::move(geometry);
    return object;
}

// Every Low and every further High of a group hangs below the group's first High.
void linkParents(const Bake::Document& document, QList<Object>& objects)
{
    QHash<QString, QString> firstHigh;
    QHash<QString, QString> groupOf;
    for (const Bake::Document::Object& source : document.objects) {
        if (source.role == QLatin1String("high") && !firstHigh.contains(source.group))
            firstHigh.insert(source.group, source.id);
        if (!groupOf.contains(source.id))
            groupOf.insert(source.id, source.group);
    }
    for (Object& object : objects) {
        const auto group = groupOf.constFind(object.id);
        const QString parent = group == groupOf.constEnd() ? QString() : firstHigh.value(*group);
        if (parent != object.id)
            object.parentId = parent;
    }
}

} // namespace

Result objectsFromBakeDocument(const Bake::Document& document, const CancelFlag& cancel, bool deferLookups,
                               const std::function<void()>& progress)
{
    Result result;
    try {
        const Ticker tick(cancel, progress);
        for (const Bake::Document::Object& source : document.objects) {
            tick();
            const bool low = source.role == QLatin1String("low");
            if (!low && source.role != QLatin1String("high"))
                continue;
            if (!source.mesh)
                fail("Missing Bake object mesh");
            result.objects.append(low ? convertLow(document, source, tick)
                                      : convertHigh(document, source, tick, cancel, deferLookups));
        }
        linkParents(document, result.objects);
    } catch (const std::exception& error) {
        result.clearObjects();
        result.message = QString::fromUtf8(error.what());
    }
    return result;
}

} // namespace Retopo
