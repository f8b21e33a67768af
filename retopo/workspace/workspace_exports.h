#pragma once

// The workspace's mesh exports (the Low meshes and the UV mesh of the File menu, and automation's
// exports of a selection of the Retopo scene or of the UV lab's scene), each one job on copies of what
// it reads, and Retopo project files: the Retopo scene alone with copies of its reference files.

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace Retopo {

class Workspace;

class WorkspaceExports
{
public:
    using ExportDone = std::function<void(const QString& error)>;
    // The automation exports of a selection: `done` gets, exactly once while the workspace lives,
    // {"path": the written file, "objectIds": the requested ids in request order} and an empty error
    // on success, else an empty object and the code or message.
    using SelectionExportDone = std::function<void(const QJsonObject& reply, const QString& error)>;
    // Writes a Retopo project document to a path; an empty text or an English message.
    using RetopoWriter =
        std::function<QString(const QString& path, const QJsonObject& document, const CancelFlag& cancel)>;

    static constexpr const char* exportUnavailable = "Mesh export is not available in this build";

    explicit WorkspaceExports(Workspace& hub);

    // The export jobs (the Low meshes "lows", the UV mesh "uvMesh", a selection of the Retopo scene
    // "selection" or of the UV scene "uvSelection"); `done` gets the failure text, empty on success.
    // installMeshExports installs runMeshExport; without a hook the export actions say
    // exportUnavailable before asking for a file.
    std::function<void(const QString& kind, const QJsonObject& request, ExportDone done)> exportJobHook;
    // Installs runMeshExport as exportJobHook; the hub's constructor calls it.
    void installMeshExports();
    // The export jobs behind exportJobHook: "lows" {path, upAxis}, "uvMesh" {path, upAxis, document},
    // "selection" and "uvSelection" {ids, path, overwrite, expectedRevision}. `done` gets the code or
    // message, empty on success, exactly once while the workspace lives.
    void runMeshExport(const QString& kind, const QJsonObject& request, ExportDone done);
    // The selection export's job body: the requested references get their polygons from their role
    // archive or their source, then exportMeshes runs; `outcome` receives its code and written path.
    static Result exportSelectionJob(std::vector<Object> objects, const QStringList& ids,
                                     const QJsonObject& organization, const QString& path, bool overwrite, int upAxis,
                                     int upSign, int exportSetting, std::pair<QString, QString>& outcome,
                                     const CancelFlag& cancel);
    void exportLowsJob(const QString& path, int upAxis, const QString& syncError);
    void exportUVMeshJob(const QString& path, int upAxis, const QJsonObject& reply);
    void exportSceneSelection(const QStringList& ids, const QString& path, bool overwrite,
                              const QString& expectedRevision, SelectionExportDone done);
    void exportUVSceneSelection(const QStringList& ids, const QString& path, bool overwrite,
                                const QString& expectedRevision, SelectionExportDone done);
    // The one end of the UV mesh and Low exports: "Export complete: <path>" or "Export failed: <message>".
    void finishExport(const QString& path, const QString& message);
    bool exportingLows = false; // the File menu's Low export runs

    // ---- Retopo project files ----
    // "Save Retopo project": asks for a ".retopo.json" path and writes the workspace document with
    // copies of its reference files as one job.
    void saveRetopo();
    // Saves the Retopo project's document to path as a job with the writer.
    void saveRetopoTo(const QString& path, const QJsonObject& document, RetopoWriter writer);
    void finishSaveRetopo(Result& result, const QString& path);
    // Writes the Retopo project file and its assets folder; an empty text or an English message.
    static QString writeRetopoProject(const QString& path, QJsonObject document, const CancelFlag& cancel);
    // Copies the buffer files a Bake JSON reference names next to its copy; an empty text or a message.
    static QString writeBakeInputs(const QString& source, const QString& copy, const CancelFlag& cancel);

private:
    Workspace& hub;
};

} // namespace Retopo
