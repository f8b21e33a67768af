#include "meshio/retopo_scene.h"

#include "geometry/topology_geometry.h"
#include "geometry/transforms.h"
#include "meshio/mesh_document.h"
#include "meshio/mesh_source.h"
#include "meshio/topology_validation.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Retopo {

namespace {

#define KEY(name) QStringLiteral(name)

const QString emptySource = QStringLiteral("@empty");
const QString referenceRole = QStringLiteral("reference");
const QString targetRole = QStringLiteral("target");
const char* const changedSource =
    "Source file changed; existing scene preserved. Import it explicitly as a new reference.";

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

bool isAffine(const QMatrix4x4& m)
{
    return m(3, 0) == 0.0f && m(3, 1) == 0.0f && m(3, 2) == 0.0f && m(3, 3) == 1.0f;
}

// 16 finite numbers, row by row. The matrix holds floats, so a number beyond float range is refused
// as well: it would turn into an infinity on the object.
QMatrix4x4 matrixOf16(const QJsonValue& value)
{
    const QJsonArray entries = value.toArray();
    if (entries.size() != 16)
        fail("Invalid source transform");
    QMatrix4x4 m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const QJsonValue entry = entries.at(4 * r + c);
            const double number = entry.toDouble();
            if (!entry.isDouble() || !std::isfinite(number) || !std::isfinite(float(number)))
                fail("Invalid source transform");
            m(r, c) = float(number);
        }
    }
    return m;
}

// An entry's sourceTransform where an empty (or absent) array means "keep what the object has".
bool savedTransform(const QJsonObject& entry, QMatrix4x4& matrix)
{
    const QJsonValue value = entry.value(QLatin1String("sourceTransform"));
    if (value.toArray().isEmpty())
        return false;
    matrix = matrixOf16(value);
    return true;
}

// A saved transform may be any finite matrix; one that would carry the loaded mesh beyond the range
// the mesh readers accept (or overflow a float on the way) is refused before anything is built, so no
// infinity reaches the Geometry and its surface lookup.
void checkPlacedRange(const Geometry* geometry, const QMatrix4x4& m)
{
    if (!geometry || geometry->vertices.empty())
        return;
    double lo[3] = {1e300, 1e300, 1e300};
    double hi[3] = {-1e300, -1e300, -1e300};
    for (const Vertex& vertex : geometry->vertices) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], double(vertex.position[a]));
            hi[a] = std::max(hi[a], double(vertex.position[a]));
        }
    }
    constexpr double largestTerm = 1e30;
    constexpr double largestCoordinate = 1e12;
    for (int r = 0; r < 3; ++r) {
        // Each coordinate is affine in the position, so its extremes lie at corners of the box.
        double low = m(r, 3);
        double high = m(r, 3);
        for (int c = 0; c < 3; ++c) {
            const double a = double(m(r, c)) * lo[c];
            const double b = double(m(r, c)) * hi[c];
            if (!(std::abs(a) < largestTerm && std::abs(b) < largestTerm))
                fail("Coordinate range unsupported");
            low += std::min(a, b);
            high += std::max(a, b);
        }
        if (!(std::abs(low) < largestCoordinate && std::abs(high) < largestCoordinate))
            fail("Coordinate range unsupported");
    }
}

QString digestOf(const QJsonObject& document)
{
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// The fields every branch copies from the entry.
Object savedObject(const QJsonObject& entry)
{
    Object object;
    object.id = entry.value(QLatin1String("id")).toString();
    object.name = entry.value(QLatin1String("name")).toString();
    object.role = entry.value(QLatin1String("role")).toString();
    object.source = entry.value(QLatin1String("source")).toString();
    object.sha256 = entry.value(QLatin1String("sha256")).toString();
    object.sourceObject = entry.value(QLatin1String("sourceObject")).toString();
    object.parentId = entry.value(QLatin1String("parentId")).toString();
    object.visible = entry.value(QLatin1String("visible")).toBool(true);
    return object;
}

std::shared_ptr<QJsonObject> embeddedCopy(const QJsonObject& embedded, const QString& source)
{
    const QJsonValue document = embedded.value(source);
    if (!document.isObject())
        return {};
    return std::make_shared<QJsonObject>(document.toObject());
}

class SceneReader {
public:
    SceneReader(const QJsonObject& document, const CancelFlag& cancel)
        : document_(document)
        , cancel_(cancel)
        , embedded_(document.value(QLatin1String("embedded")).toObject())
        , roleArchives_(document.value(QLatin1String("sceneOrganization"))
                            .toObject()
                            .value(QLatin1String("roleArchives"))
                            .toObject())
    {
    }

    void read(Result& result)
    {
        const QJsonValue objects = document_.value(QLatin1String("objects"));
        if (document_.value(QLatin1String("version")).toInt(0) != 1 || !objects.isArray())
            fail("Unsupported RETOPO scene");
        const QJsonArray entries = objects.toArray();
        QSet<QString> ids;
        for (const QJsonValue& value : entries) {
            throwIfCanceled(cancel_);
            const QJsonObject entry = value.toObject();
            const QString id = entry.value(QLatin1String("id")).toString();
            const QString role = entry.value(QLatin1String("role")).toString();
            if (id.isEmpty() || ids.contains(id))
                fail("Invalid or duplicate object ID");
            ids.insert(id);
            if (role != targetRole && role != referenceRole)
                fail("Invalid object role");

            if (entry.value(QLatin1String("retopoSurface")).isObject())
                result.objects.append(retainedSurface(entry));
            else if (entry.value(QLatin1String("deferredReference")).toBool())
                result.objects.append(deferredReference(entry));
            else if (entry.value(QLatin1String("emptyMesh")).toBool())
                result.objects.append(emptyMesh(entry));
            else
                result.objects.append(loadedSource(entry, result));
        }
        originalAxes(entries, result);
        checkHierarchy(result);
    }

private:
    Object retainedSurface(const QJsonObject& entry)
    {
        Object object = savedObject(entry);
        if (object.role != referenceRole || !roleArchives_.contains(object.id))
            fail("Unowned retained Retopo surface");
        object.geometry = validateRetainedSurface(entry.value(QLatin1String("retopoSurface")).toObject());
        object.geometry->ensureLookup(cancel_);
        object.localFrame = localSymmetryFrame(entry.value(QLatin1String("localFrame")));
        object.sourceTransform = localSymmetryFrame(entry.value(QLatin1String("sourceTransform")));
        object.sourceUpAxis = entry.value(QLatin1String("sourceUpAxis")).toInt(-1);
        object.sourceUpSign = entry.value(QLatin1String("sourceUpSign")).toInt(1);
        object.embedded = embeddedCopy(embedded_, object.source);
        return object;
    }

    Object deferredReference(const QJsonObject& entry)
    {
        Object object = savedObject(entry);
        if (object.role != referenceRole || object.source.startsWith(QLatin1Char('@'))
            || entry.value(QLatin1String("topology")).isObject())
            fail("Invalid deferred reference");
        object.geometry = makeGeometry();
        object.deferredReference = true;
        object.sourceTransform = matrixOf16(entry.value(QLatin1String("sourceTransform")));
        object.localFrame = localSymmetryFrame(entry.value(QLatin1String("localFrame")));
        return object;
    }

    Object emptyMesh(const QJsonObject& entry)
    {
        Object object = savedObject(entry);
        if (object.role != targetRole || object.source != emptySource)
            fail("Invalid empty mesh");
        // The empty mesh has no source identity to keep.
        object.sha256.clear();
        object.sourceObject.clear();
        const QJsonValue topology = entry.value(QLatin1String("topology"));
        object.topology = topology.isObject() ? validateTopology(topology.toObject()) : makeTopology();
        object.geometry = geometryFromTopology(*object.topology, false);
        savedTransform(entry, object.sourceTransform);
        object.localFrame = localSymmetryFrame(entry.value(QLatin1String("localFrame")));
        return object;
    }

    const Result& load(const QString& source, const QString& role)
    {
        if (source == cachedSource_)
            return cached_;
        // A failed load must not leave the previous source's objects behind the new name.
        cachedSource_ = source;
        cached_ = Result();
        cachedDigest_.clear();
        if (embedded_.contains(source)) {
            const QJsonObject document = embedded_.value(source).toObject();
            cached_ = readMeshDocument(document, role, cancel_);
            cachedDigest_ = digestOf(document);
            const auto shared = std::make_shared<QJsonObject>(document);
            for (Object& object : cached_.objects) {
                object.source = source;
                object.sha256 = cachedDigest_;
                object.embedded = shared;
            }
        } else {
            cached_ = loadMeshSource(source, role, cancel_);
            if (!cached_.objects.isEmpty())
                cachedDigest_ = cached_.objects.front().sha256;
        }
        return cached_;
    }

    Object loadedSource(const QJsonObject& entry, Result& result)
    {
        const QString source = entry.value(QLatin1String("source")).toString();
        const QString role = entry.value(QLatin1String("role")).toString();
        const QString sourceObject = entry.value(QLatin1String("sourceObject")).toString();
        const QString digest = entry.value(QLatin1String("sha256")).toString();
        const Result& loaded = load(source, role);

        QString problem;
        const Object* found = nullptr;
        if (!loaded.message.isEmpty()) {
            // A canceled load ends the reading; it says nothing about the source.
            throwIfCanceled(cancel_);
            problem = source + QStringLiteral(": ") + loaded.message;
        } else {
            for (const Object& object : loaded.objects) {
                if (object.sourceObject == sourceObject) {
                    found = &object;
                    break;
                }
            }
            // A source whose bytes changed may also have lost the object: that is a changed source.
            if (!found && (loaded.objects.isEmpty() || cachedDigest_ == digest))
                fail("Source object missing");
            if (!found || found->sha256 != digest)
                problem = QString::fromUtf8(changedSource);
        }
        if (!problem.isEmpty())
            return withoutSource(entry, problem, result);

        Object copy = *found;
        copy.parentId = entry.value(QLatin1String("parentId")).toString();
        copy.id = entry.value(QLatin1String("id")).toString();
        copy.role = role;
        copy.name = entry.value(QLatin1String("name")).toString();
        copy.visible = entry.value(QLatin1String("visible")).toBool(true);
        const QJsonValue topology = entry.value(QLatin1String("topology"));
        if (topology.isObject()) {
            copy.topology = validateTopology(topology.toObject());
            copy.geometry = geometryFromTopology(*copy.topology, false);
        }
        QMatrix4x4 saved;
        if (savedTransform(entry, saved)) {
            if (copy.topology)
                copy.sourceTransform = saved;
            else
                copy = placeLoadedObject(copy, saved, cancel_);
        }
        if (entry.contains(QLatin1String("localFrame")))
            copy.localFrame = localSymmetryFrame(entry.value(QLatin1String("localFrame")));
        return copy;
    }

    // An entry whose source cannot give its object back. A saved Topology is all a Low needs; a
    // reference is kept as the entry says, without a mesh and marked, so that one changed High does
    // not cost the whole scene and saving again keeps the entry. Anything else has nothing to keep.
    Object withoutSource(const QJsonObject& entry, const QString& problem, Result& result)
    {
        const QJsonValue topology = entry.value(QLatin1String("topology"));
        Object object = savedObject(entry);
        if (topology.isObject()) {
            object.topology = validateTopology(topology.toObject());
            object.geometry = geometryFromTopology(*object.topology, false);
        } else if (object.role == referenceRole) {
            object.geometry = makeGeometry();
            object.sourceProblem = problem;
            QJsonArray stale = result.details.value(QLatin1String("staleReferences")).toArray();
            stale.append(object.id);
            result.details.insert(KEY("staleReferences"), stale);
        } else {
            throw std::runtime_error(problem.toStdString());
        }
        object.embedded = embeddedCopy(embedded_, object.source);
        savedTransform(entry, object.sourceTransform);
        object.localFrame = localSymmetryFrame(entry.value(QLatin1String("localFrame")));
        return object;
    }

    static void originalAxes(const QJsonArray& entries, Result& result)
    {
        QHash<QString, QJsonObject> withAxes;
        for (const QJsonValue& value : entries) {
            const QJsonObject entry = value.toObject();
            const QString id = entry.value(QLatin1String("id")).toString();
            if (entry.contains(QLatin1String("sourceUpAxis")) && !withAxes.contains(id))
                withAxes.insert(id, entry);
        }
        for (Object& object : result.objects) {
            const auto entry = withAxes.constFind(object.id);
            if (entry == withAxes.constEnd())
                continue;
            const int axis = entry->value(QLatin1String("sourceUpAxis")).toInt(-1);
            const int sign = entry->value(QLatin1String("sourceUpSign")).toInt(1);
            if (axis < -1 || axis > 2 || (sign != -1 && sign != 1))
                fail("Invalid original axes");
            object.sourceUpAxis = axis;
            object.sourceUpSign = sign;
        }
    }

    // Every parent chain must end at a root. A chain that reached a root once is remembered, so a
    // long chain is walked once rather than once per member.
    static void checkHierarchy(const Result& result)
    {
        QHash<QString, QString> parents;
        for (const Object& object : result.objects)
            parents.insert(object.id, object.parentId);
        QSet<QString> rooted;
        const qsizetype limit = result.objects.size();
        for (const Object& object : result.objects) {
            QList<QString> walked;
            qsizetype steps = 0;
            for (QString parent = object.parentId; !parent.isEmpty() && !rooted.contains(parent);) {
                const auto next = parents.constFind(parent);
                if (next == parents.constEnd())
                    fail("Missing parent object");
                if (++steps > limit)
                    fail("Cyclic scene hierarchy");
                walked.append(parent);
                parent = *next;
            }
            for (const QString& id : walked)
                rooted.insert(id);
            rooted.insert(object.id);
        }
    }

    const QJsonObject& document_;
    const CancelFlag& cancel_;
    const QJsonObject embedded_;
    const QJsonObject roleArchives_;
    QString cachedSource_;
    Result cached_;
    QString cachedDigest_;
};

} // namespace

QJsonObject writeRetopoScene(const QList<Object>& objects)
{
    QJsonArray entries;
    QJsonObject embedded;
    for (const Object& object : objects) {
        QJsonObject entry;
        entry.insert(KEY("id"), object.id);
        entry.insert(KEY("name"), object.name);
        entry.insert(KEY("role"), object.role);
        entry.insert(KEY("source"), object.source);
        entry.insert(KEY("sha256"), object.sha256);
        entry.insert(KEY("sourceObject"), object.sourceObject);
        entry.insert(KEY("parentId"), object.parentId);
        entry.insert(KEY("visible"), object.visible);
        entry.insert(KEY("topology"), object.topology ? QJsonValue(topologyToJson(*object.topology)) : QJsonValue());
        entry.insert(KEY("localFrame"), matrixToJson(object.localFrame));
        entry.insert(KEY("sourceTransform"), matrixToJson(object.sourceTransform));
        entry.insert(KEY("sourceUpAxis"), object.sourceUpAxis);
        entry.insert(KEY("sourceUpSign"), object.sourceUpSign);
        entry.insert(KEY("deferredReference"), object.deferredReference);
        entry.insert(KEY("emptyMesh"), object.source == emptySource);
        entries.append(entry);
        if (object.embedded)
            embedded.insert(object.source, *object.embedded);
    }
    return QJsonObject{{KEY("version"), 1}, {KEY("objects"), entries}, {KEY("embedded"), embedded}};
}

Result readRetopoScene(const QJsonObject& document, const CancelFlag& cancel)
{
    Result result;
    try {
        SceneReader(document, cancel).read(result);
    } catch (const std::exception& error) {
        result.clearObjects();
        result.details = QJsonObject();
        result.message = QString::fromUtf8(error.what());
    }
    return result;
}

Object placeLoadedObject(const Object& loaded, const QMatrix4x4& saved, const CancelFlag& cancel)
{
    if (saved == loaded.sourceTransform)
        return loaded;
    bool invertible = false;
    const QMatrix4x4 inverse = loaded.sourceTransform.inverted(&invertible);
    if (!invertible)
        fail("Singular object transform");
    QMatrix4x4 relative = saved * inverse;
    // Rounding must not make an affine step look projective.
    if (isAffine(saved) && isAffine(loaded.sourceTransform))
        relative.setRow(3, QVector4D(0.0f, 0.0f, 0.0f, 1.0f));
    // A non-finite or projective step is left to applyObjectTransform, which names it.
    bool finite = isAffine(relative);
    for (int i = 0; i < 16; ++i)
        finite = finite && std::isfinite(relative.constData()[i]);
    if (finite)
        checkPlacedRange(loaded.geometry.get(), relative);
    Object placed = applyObjectTransform(loaded, relative, cancel);
    placed.sourceTransform = saved;
    return placed;
}

} // namespace Retopo
