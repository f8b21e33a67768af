#include "project/jobs.h"

#include "meshio/deferred_reference.h"
#include "meshio/retopo_scene.h"
#include "project/project_document.h"
#include "project/scene_objects.h"
#include "project/section_budget.h"
#include "retopo/model/scene_organization.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <new>

namespace TarvoxProject {

namespace {

QString messageOf(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// Objects whose lookup was not built keep the reference written for them in the new file; one
// whose carried-over lookup was not written loses its reference into the file now replaced.
void rebindLookups(std::vector<Retopo::Object>& objects, const WrittenLookups& lookups, const QString& target)
{
    const QString canonicalTarget = QFileInfo(target).canonicalFilePath();
    for (std::size_t i = 0; i < objects.size() && i < lookups.size(); ++i) {
        Retopo::Object& object = objects[i];
        if (!object.geometry || object.geometry->hasLookup())
            continue;
        if (!lookups[i].isEmpty()) {
            object.storedLookupPath = target;
            object.storedLookup = lookups[i];
        } else if (!object.storedLookupPath.isEmpty()
                   && QFileInfo(object.storedLookupPath).canonicalFilePath() == canonicalTarget) {
            object.storedLookupPath.clear();
            object.storedLookup = QJsonObject();
        }
    }
}

void finishLookups(std::vector<Retopo::Object>& objects, const CancelFlag& cancel)
{
    for (Retopo::Object& object : objects) {
        if (!object.geometry || object.geometry->indices.empty() || object.geometry->hasLookup())
            continue;
        if (!object.storedLookupPath.isEmpty() && !object.storedLookup.isEmpty()) {
            Retopo::SurfaceLookup lookup = readSurfaceLookup(object.storedLookupPath, object.storedLookup, cancel);
            // A lookup that does not fit its mesh would send queries out of bounds: build one instead.
            if (lookupMatches(*object.geometry, lookup, cancel)) {
                object.geometry->installLookupIfEmpty(std::move(lookup));
                continue;
            }
        }
        object.geometry->ensureLookup(cancel);
    }
}

} // namespace

Retopo::Result saveProjectFile(const QString& path, const std::shared_ptr<Snapshot>& snapshot, bool replace,
                               const std::vector<Retopo::Object>& objects, const CancelFlag& cancel)
{
    Retopo::Result result;
    try {
        Snapshot& state = *snapshot;
        if (state.metadata.contains(QLatin1String("sculptSourceLink")) && !objects.empty()) {
            QJsonObject link = state.metadata.value(QLatin1String("sculptSourceLink")).toObject();
            link.insert(QStringLiteral("baselines"), Retopo::sculptBaselines(objects));
            state.metadata.insert(QStringLiteral("sculptSourceLink"), link);
        }
        WrittenLookups lookups;
        if (replace) {
            save(path, state, cancel, &lookups);
        } else {
            QTemporaryDir staging(QFileInfo(path).absolutePath() + QStringLiteral("/.tarvox-save-XXXXXX"));
            require(staging.isValid(), "Cannot create project staging directory");
            const QString staged = staging.filePath(QStringLiteral("project.tarvox"));
            save(staged, state, cancel, &lookups);
            throwIfCanceled(cancel);
            require(installWithoutReplacing(staged, path), "Cannot install project without replacing an existing file");
        }
        rebindLookups(state.objects, lookups, path);
        result.objects = QList<Retopo::Object>(state.objects.begin(), state.objects.end());
    } catch (const std::exception& error) {
        result.clearObjects();
        result.message = messageOf(error);
    }
    return result;
}

Retopo::Result loadProjectFile(const QString& path, const std::shared_ptr<Snapshot>& snapshot,
                               const CancelFlag& cancel)
{
    Retopo::Result result;
    qint64 referenced = 0;
    try {
        Snapshot loaded = load(path, cancel, &referenced);
        if (loaded.metadata.value(QLatin1String("active")).toString() == QLatin1String("retopo")) {
            Retopo::Result scene;
            scene.objects = QList<Retopo::Object>(loaded.objects.begin(), loaded.objects.end());
            Retopo::Result deferred = Retopo::loadDeferredReference(scene, cancel);
            if (deferred.message == QLatin1String(std::bad_alloc().what()))
                throw std::bad_alloc();
            if (!deferred.message.isEmpty())
                throw std::runtime_error(deferred.message.toStdString());
            loaded.objects.assign(deferred.objects.begin(), deferred.objects.end());
            finishLookups(loaded.objects, cancel);
        }
        // Only a load that succeeded as a whole reaches the labs.
        *snapshot = std::move(loaded);
    } catch (const std::bad_alloc&) {
        // The High meshes and surface lookups of a Retopo scene are built after the reader is done.
        *snapshot = Snapshot();
        result.message = QString::fromStdString(notEnoughMemoryMessage(referenced));
    } catch (const std::exception& error) {
        *snapshot = Snapshot();
        result.message = messageOf(error);
    }
    return result;
}

Retopo::Result restoreRetopoOrganization(const QJsonObject& state, bool retopoActive, const CancelFlag& cancel)
{
    Retopo::Result result;
    try {
        result = Retopo::readRetopoScene(state, cancel);
        if (!result.message.isEmpty())
            return result;
        if (state.contains(QLatin1String("sceneOrganization"))) {
            const QString error = Retopo::parseSceneOrganization(
                state.value(QLatin1String("sceneOrganization")).toObject(), result, true);
            if (!error.isEmpty())
                throw std::runtime_error("Invalid saved Retopo folders or role archive");
        }
        if (retopoActive) {
            Retopo::Result deferred = Retopo::loadDeferredReference(result, cancel);
            if (!deferred.message.isEmpty()) {
                deferred.clearObjects();
                return deferred;
            }
            result.objects = deferred.objects;
            for (Retopo::Object& object : result.objects)
                if (object.geometry && !object.geometry->indices.empty() && !object.geometry->hasLookup())
                    object.geometry->ensureLookup(cancel);
        }
    } catch (const std::exception& error) {
        result.clearObjects();
        result.message = messageOf(error);
    }
    return result;
}

std::shared_ptr<Snapshot> makeSnapshot()
{
    return std::make_shared<Snapshot>();
}

} // namespace TarvoxProject
