#pragma once

// Mesh files brought into the Retopo scene as Highs (references) or editable Lows (targets), files
// dropped onto the Retopo view, and the replacement of one object's mesh ("Reimport selected" and
// automation's "retopo_replace_mesh").

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class QMimeData;
class QWidget;

namespace Retopo {

class Workspace;

class WorkspaceImports
{
public:
    explicit WorkspaceImports(Workspace& hub);

    // Loads the files as "reference" or "target" objects into the Retopo scene as one job.
    void importFiles(const QStringList& paths, const QString& role);
    void importFile(const QString& path, const QString& role) { importFiles(QStringList{path}, role); }
    // The job body: every file in order; the first failure fails the whole import.
    static Result importFilesJob(const QStringList& paths, const QString& role, const CancelFlag& cancel,
                                 int importUpAxis, int sceneUpAxis, int sceneUpSign);
    // One file, converted from its source up axis into the scene's. Never throws.
    static Result loadMeshFiles(const QString& path, const QString& role, const CancelFlag& cancel, int importUpAxis,
                                int sceneUpAxis, int sceneUpSign);
    // One object of a mesh document with exactly one object and one mesh, as an editable Low in the
    // scene's up axis, carrying the document as its embedded source. The message is a code on
    // failure: "AMBIGUOUS_SOURCE" or "INVALID_MESH". Touches no member; may run on a pool thread.
    static Result reimportFromDocument(const QJsonObject& document, int sceneUpAxis, int sceneUpSign,
                                       const CancelFlag& cancel);
    // Merges a finished import into the scene on the GUI thread.
    void finishLoad(Result& result, const QString& role, const QString& parentId);
    QString chooseMeshFile(const QString& role, QWidget* parent);
    // The paths of a drag that may be dropped onto the Retopo view: every URL a local regular file
    // with a mesh suffix, each path once in order of first appearance; empty when any URL fails.
    static QStringList droppedMeshFiles(const QMimeData* data);

    // ---- Replacing one object's mesh ----
    // Automation's "retopo_replace_mesh": the one object of a mesh document in place of the object's
    // geometry. A result code, empty on success.
    QString replaceObjectsCommand(const QString& id, const QJsonObject& document, const QString& expectedRevision);
    // Puts the replacement's geometry in place of the object's, keeping its identity, name, role,
    // parent and visibility. A result code or the refusal text of the operation gate; empty on success.
    QString replaceObjectMesh(const QString& id, Object replacement, const QString& expectedRevision);
    // "Reimport selected": the reimported object (the only one of `objects`) in place of the
    // object's mesh; an error code, empty on success.
    QString applyReimport(const QString& id, const QList<Object>& objects, const QString& expectedRevision);

private:
    QString replacementRefusal() const;

    Workspace& hub;
};

} // namespace Retopo
