#include "project/project_document.h"

#include "bake/model/layers.h"
#include "bake/model/project_io.h"
#include "project/bake_scene.h"
#include "project/bake_sections.h"
#include "project/store/images.h"
#include "project/paint_sections.h"
#include "project/section_budget.h"
#include "retopo/model/scene_organization.h"

#include <QJsonArray>

#include <cmath>
#include <limits>
#include <new>

namespace TarvoxProject {

namespace {

const QString formatName = QStringLiteral("Tarvox_Project");

int intOr(const QJsonValue& value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // Converting a double outside the int range is undefined, so the range is checked first.
    if (!std::isfinite(number) || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()) || number != std::floor(number))
        return fallback;
    return int(number);
}

QJsonObject stripPaintHistory(QJsonObject project, bool emptyHistory)
{
    QJsonArray groups = project.value(QLatin1String("groups")).toArray();
    for (qsizetype i = 0; i < groups.size(); ++i) {
        QJsonObject group = groups.at(i).toObject();
        QJsonObject state = group.value(QLatin1String("state")).toObject();
        if (state.value(QLatin1String("paint")).isObject()) {
            QJsonObject paint = state.value(QLatin1String("paint")).toObject();
            if (emptyHistory) {
                paint.insert(QStringLiteral("undo"), QJsonArray());
                paint.insert(QStringLiteral("redo"), QJsonArray());
            } else {
                paint.remove(QStringLiteral("undo"));
                paint.remove(QStringLiteral("redo"));
            }
            state.insert(QStringLiteral("paint"), paint);
        }
        group.insert(QStringLiteral("state"), state);
        groups.replace(i, group);
    }
    project.insert(QStringLiteral("groups"), groups);
    return project;
}

bool hasUdimContent(const Bake::Document& document)
{
    return !document.tileMaps.isEmpty() || !document.currentTileMaps.isEmpty();
}

} // namespace

bool isKnownLab(const QString& lab)
{
    return lab == QLatin1String("uv") || lab == QLatin1String("retopo") || lab == QLatin1String("bake")
           || lab == QLatin1String("paint") || lab == QLatin1String("sculpt");
}

void save(const QString& path, const Snapshot& snapshot, const CancelFlag& cancel, WrittenLookups* lookups)
{
    // Checks that need no file come first, so a refused snapshot writes nothing. A file whose
    // active lab the reader does not know could never be opened again.
    require(isKnownLab(snapshot.metadata.value(QLatin1String("active")).toString()), "Unknown project laboratory");
    if (snapshot.metadata.contains(QLatin1String("retopoSceneOrganization"))) {
        const QString error = Retopo::parseSceneOrganization(
            snapshot.metadata.value(QLatin1String("retopoSceneOrganization")).toObject(), snapshot.objects, true);
        if (!error.isEmpty())
            throw std::runtime_error("Invalid Retopo folders or role archive");
    }
    require(!snapshot.paintScene || snapshot.paint, "Paint scene without document");

    int version = 1;
    if (snapshot.paintScene)
        version = snapshot.paintResources ? 6 : 5;
    else if (snapshot.paint)
        version = 4;
    else if (snapshot.bake && snapshot.bake->usesSelfBase())
        version = 3;
    else if (snapshot.bake && snapshot.bake->cleanup)
        version = 2;

    Writer writer(path, cancel);
    QJsonObject root;
    root.insert(QStringLiteral("format"), formatName);
    root.insert(QStringLiteral("metadata"), writer.pack(snapshot.metadata, 0));
    root.insert(QStringLiteral("objects"), writeObjects(writer, snapshot.objects, lookups, cancel));

    QJsonObject uv = snapshot.uv;
    if (!uv.isEmpty()) {
        QJsonObject project = uv.value(QLatin1String("project")).toObject();
        const QJsonValue sourceFbx = project.value(QLatin1String("sourceFBX"));
        if (sourceFbx.isString()) {
            const auto bytes = QByteArray::fromBase64Encoding(sourceFbx.toString().toLatin1(),
                                                              QByteArray::AbortOnBase64DecodingErrors);
            require(bool(bytes), "Invalid UV source FBX");
            root.insert(QStringLiteral("sourceFBX"), writer.writeBlob(*bytes));
            project.remove(QStringLiteral("sourceFBX"));
        } else if (snapshot.uvSourceFbx) {
            root.insert(QStringLiteral("sourceFBX"), writer.writeBlob(*snapshot.uvSourceFbx));
        }
        uv.insert(QStringLiteral("project"), stripPaintHistory(project, false));
    }
    root.insert(QStringLiteral("uv"), writer.pack(uv, 0));

    if (snapshot.bake)
        root.insert(QStringLiteral("bake"), writeScene(writer, snapshot.bake, cancel));
    if (snapshot.paintScene) {
        root.insert(QStringLiteral("paintScene"), writeScene(writer, snapshot.paintScene, cancel));
        root.insert(QStringLiteral("paintView"), writer.pack(snapshot.paintView, 0));
    }
    root.insert(QStringLiteral("maps"), writeBakedMaps(writer, snapshot.bakedMaps, cancel));
    if (snapshot.bake && snapshot.bake->cleanup)
        root.insert(QStringLiteral("bakeCleanup"), writeCleanup(writer, *snapshot.bake, cancel));
    root.insert(QStringLiteral("bakeView"), writer.pack(snapshot.bakeView, 0));
    if (snapshot.paintResources && snapshot.paintScene)
        root.insert(QStringLiteral("paintResources"), writePaintResources(writer, *snapshot.paintResources));
    if (snapshot.bake && snapshot.bake->layers) {
        version = 7;
        root.insert(QStringLiteral("bakeLayers"), writeLayers(writer, *snapshot.bake, cancel));
    }
    if (snapshot.paint)
        root.insert(QStringLiteral("paint"), Paint::writeDocumentState(writer, *snapshot.paint, cancel));
    if (!snapshot.sculptPayload.isEmpty()) {
        root.insert(QStringLiteral("sculptBaseVersion"), version);
        version = 8;
        root.insert(QStringLiteral("sculpt"), writer.writeBlob(snapshot.sculptPayload));
    }
    quint64 udimBudget = 0;
    if (snapshot.bake && hasUdimContent(*snapshot.bake)) {
        const QJsonArray tiles = writeUdimMaps(writer, *snapshot.bake, udimBudget, cancel);
        if (!tiles.isEmpty()) {
            root.insert(QStringLiteral("udimBaseVersion"), version);
            version = 9;
            root.insert(QStringLiteral("bakeUdimMaps"), tiles);
        }
    }
    if (snapshot.bake) {
        const QJsonArray evidence = writeScaleEvidence(writer, snapshot.bake->scaleEvidence, udimBudget, cancel);
        if (snapshot.bake->outputScales() || !evidence.isEmpty()) {
            root.insert(QStringLiteral("scaleBaseVersion"), version);
            version = 10;
            root.insert(QStringLiteral("bakeScaleEvidence"), evidence);
        }
    }
    root.insert(QStringLiteral("version"), version);
    // A file the reader would refuse is not written: the previous file stays instead.
    checkSections(root);
    writer.commit(root);
}

namespace {

Snapshot loadSections(Reader& reader, const QString& path, const CancelFlag& cancel)
{
    QJsonObject root = reader.root();

    int version = intOr(root.value(QLatin1String("version")), -1);
    bool scaleWrapped = false;
    bool udimWrapped = false;
    if (version == 10) {
        const int base = intOr(root.value(QLatin1String("scaleBaseVersion")), -1);
        require(base >= 1 && base <= 9 && root.value(QLatin1String("bake")).isObject()
                    && root.value(QLatin1String("bakeScaleEvidence")).isArray(),
                "Invalid Bake scale evidence wrapper");
        version = base;
        scaleWrapped = true;
    } else {
        require(!root.contains(QLatin1String("scaleBaseVersion")) && !root.contains(QLatin1String("bakeScaleEvidence")),
                "Unversioned Bake scale evidence");
    }
    if (version == 9) {
        const int base = intOr(root.value(QLatin1String("udimBaseVersion")), -1);
        require(base >= 1 && base <= 8 && root.value(QLatin1String("bakeUdimMaps")).isArray()
                    && root.value(QLatin1String("bake")).isObject(),
                "Invalid UDIM project wrapper");
        version = base;
        udimWrapped = true;
    } else {
        require(!root.contains(QLatin1String("udimBaseVersion")) && !root.contains(QLatin1String("bakeUdimMaps")),
                "Unversioned UDIM project maps");
    }
    QByteArray sculptPayload;
    if (version == 8) {
        require(root.value(QLatin1String("sculpt")).isObject() && root.value(QLatin1String("sculptBaseVersion")).isDouble(),
                "Missing Sculpt payload");
        sculptPayload = reader.readBlob(root.value(QLatin1String("sculpt")).toObject());
        require(!sculptPayload.isEmpty(), "Empty Sculpt payload");
        version = intOr(root.value(QLatin1String("sculptBaseVersion")), 0);
    } else {
        require(!root.contains(QLatin1String("sculpt")), "Unversioned Sculpt payload");
    }
    require(version >= 1 && version <= 7, "Unsupported Tarvox project schema");
    require(version != 2 || root.contains(QLatin1String("bakeCleanup")), "Missing Bake cleanup payload");
    require(root.contains(QLatin1String("bakeLayers")) == (version == 7), "Missing/unversioned Bake layers");
    const bool hasPaint = root.contains(QLatin1String("paint"));
    const bool hasPaintScene = root.contains(QLatin1String("paintScene"));
    const bool hasResources = root.contains(QLatin1String("paintResources"));
    if (version == 7) {
        require(!hasPaintScene || hasPaint, "Paint scene without Paint");
        require(!hasResources || hasPaintScene, "Paint resources without scene");
    } else {
        require(hasPaint == (version >= 4), "Invalid Paint project version");
        require(hasPaintScene == (version >= 5), "Invalid Paint scene version");
        require(hasResources == (version == 6), "Invalid Paint resources version");
    }

    Snapshot snapshot;
    snapshot.sculptPayload = sculptPayload;
    if (!sculptPayload.isEmpty()) {
        auto sculpt = std::make_shared<Sculpt::Document>();
        const QString error = sculpt->restore(sculptPayload, false);
        if (!error.isEmpty())
            throw std::runtime_error(error.toStdString());
        snapshot.sculpt = std::move(sculpt);
    }
    snapshot.metadata = reader.unpack(root.value(QLatin1String("metadata")), 0).toObject();
    require(isKnownLab(snapshot.metadata.value(QLatin1String("active")).toString()), "Unknown project laboratory");
    snapshot.objects = readObjects(reader, root.value(QLatin1String("objects")), path, cancel);
    if (snapshot.metadata.contains(QLatin1String("retopoSceneOrganization"))) {
        const QString error = Retopo::parseSceneOrganization(
            snapshot.metadata.value(QLatin1String("retopoSceneOrganization")).toObject(), snapshot.objects, true);
        if (!error.isEmpty())
            throw std::runtime_error("Invalid Retopo folders or role archive");
    }

    snapshot.uv = reader.unpack(root.value(QLatin1String("uv")), 0).toObject();
    if (!snapshot.uv.isEmpty()) {
        QJsonObject project = snapshot.uv.value(QLatin1String("project")).toObject();
        if (root.contains(QLatin1String("sourceFBX")))
            snapshot.uvSourceFbx = reader.readBlob(root.value(QLatin1String("sourceFBX")).toObject());
        snapshot.uv.insert(QStringLiteral("project"), stripPaintHistory(project, true));
    }

    if (root.value(QLatin1String("bake")).isObject())
        snapshot.bake = readScene(reader, root.value(QLatin1String("bake")), path, cancel);
    quint64 udimBudget = 0;
    if (udimWrapped)
        readUdimMaps(reader, *snapshot.bake, root.value(QLatin1String("bakeUdimMaps")).toArray(), udimBudget, cancel);
    if (scaleWrapped)
        readScaleEvidence(reader, snapshot.bake->scaleEvidence, root.value(QLatin1String("bakeScaleEvidence")).toArray(),
                          udimBudget, cancel);
    if (hasPaintScene) {
        require(hasPaint, "Paint scene without document");
        snapshot.paintScene = readScene(reader, root.value(QLatin1String("paintScene")), path, cancel);
        snapshot.paintView = reader.unpack(root.value(QLatin1String("paintView")), 0).toObject();
    }
    snapshot.bakedMaps = readBakedMaps(reader, root.value(QLatin1String("maps")), cancel);
    if (root.contains(QLatin1String("bakeCleanup")))
        readCleanup(reader, snapshot.bake.get(), root.value(QLatin1String("bakeCleanup")));
    if (root.contains(QLatin1String("bakeLayers")))
        readLayers(reader, snapshot.bake.get(), root.value(QLatin1String("bakeLayers")), cancel);
    if (hasPaint) {
        const QJsonValue paint = root.value(QLatin1String("paint"));
        require(paint.isObject(), "Invalid Paint payload");
        snapshot.paint = std::make_shared<Paint::Snapshot>(
            Paint::parseDocumentState(reader, paint.toObject(), cancel, QString(), Paint::PageStore::Budgets()));
    }
    if (hasResources)
        snapshot.paintResources = readPaintResources(reader, root.value(QLatin1String("paintResources")).toObject());
    if (snapshot.paintScene)
        checkPaintBinding(snapshot);
    snapshot.bakeView = reader.unpack(root.value(QLatin1String("bakeView")), 0).toObject();
    return snapshot;
}

} // namespace

Snapshot load(const QString& path, const CancelFlag& cancel, qint64* referenced)
{
    Reader reader(path, cancel);
    require(reader.root().value(QLatin1String("format")).toString() == formatName, "Unsupported Tarvox project schema");
    // Before any block is decoded: every section within its cap, the reader bounded by what the
    // sections reference, and what the load holds within what the file and the machine allow.
    const qint64 total = limitToSections(reader);
    checkLoadable(reader);
    if (referenced)
        *referenced = total;
    try {
        return loadSections(reader, path, cancel);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(notEnoughMemoryMessage(total));
    }
}

} // namespace TarvoxProject
