#pragma once

// The Retopo lab's Auto Retopo command: the settings dialog, the background job that runs Blender and
// the completion that adds the quad mesh to the scene as a new editable Low.

#include "geometry/object.h"
#include "retopo/workspace/auto_retopo.h"

#include <QPointer>

#include <functional>

class QDialog;
class QLineEdit;

namespace Retopo {

class Workspace;

class WorkspaceAutoRetopo
{
public:
    explicit WorkspaceAutoRetopo(Workspace& hub);

    // The "autoRetopo" action: the settings dialog, whose Generate starts the job.
    void openSettings();
    // Starts the job for the High of the current selection (the High itself or a Low's parent), or refuses.
    void start(const AutoRetopoOptions& options);
    void finish(Result& result, const Object& high);
    void chooseBlenderExecutable();
    // Answers the settings dialog instead of its modal run when installed (tests, smoke runs); the
    // dialog's result code.
    std::function<int(QDialog* dialog)> modalDialogHook;
    QPointer<QDialog> autoRetopoDialog;
    QPointer<QLineEdit> autoRetopoPathEdit;

private:
    Workspace& hub;
};

} // namespace Retopo
