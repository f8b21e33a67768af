#pragma once

// The automation of the Retopo view, its tools and its topology: the automation interface and the
// workspace's own panels read and change the Retopo view and editor through these routines, and each
// change names the revision token its caller last read.

#include <QJsonObject>
#include <QString>

namespace Retopo {

class Workspace;

class WorkspaceAutomation
{
public:
    explicit WorkspaceAutomation(Workspace& hub);

    // The view's camera, display options and size with a revision token, and whether it is busy and
    // ready. `error` (may be null) is cleared and receives the error code; the state is empty on an error.
    QJsonObject viewState(QString* error = nullptr);
    // Frames, orbits, picks a standard view or sets a display option; empty on success. `changed`
    // (may be null) tells whether the view's revision token changed.
    QString applyViewCommand(const QJsonObject& command, bool* changed = nullptr);
    // The editor's automation state with its revision token under "revision"; never fails.
    QJsonObject editorState();
    // Hands a tool command to the editor; empty on success.
    QString toolCommand(const QJsonObject& command);
    // Runs a topology operation on the active object; `result` (may be null) receives its result object.
    QString topologyCommand(const QJsonObject& command, QJsonObject* result = nullptr);
    // One page of the active object's topology; empty on failure, with the code in `error` (may be null).
    QJsonObject readTopology(const QJsonObject& request, QString* error = nullptr);
    // A job, a project operation or a lab preparation holds the workspace, or a lab switch is pending.
    bool automationOccupied() const;

private:
    bool viewBusy();

    Workspace& hub;
};

} // namespace Retopo
