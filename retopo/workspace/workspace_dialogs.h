#pragma once

// The workspace's file dialogs and questions, attached to the right window (the detached Retopo or UV
// lab's window when it has one), with the hooks that answer them in tests and smoke runs.

#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace Retopo {

class Workspace;

class WorkspaceDialogs
{
public:
    explicit WorkspaceDialogs(Workspace& hub);

    // The detached Retopo lab's window, or null when the lab is not detached.
    QWidget* detachedLabWindow() const;
    // Runs `dialog` on the workspace, or on `expectedParent` while it is still the detached lab's window;
    // empty when that window changed, another dialog is open or the workspace went meanwhile.
    QString chooseFile(QWidget* expectedParent, const std::function<QString(QWidget*)>& dialog);
    // Gives the focus back to the shown lab's view once the dialog's window is active again.
    void restoreFocusAfterDialog(QWidget* parent);
    // The UV lab's dialog parent: its window when the UV lab is detached, else the workspace.
    QWidget* uvDialogParent();

    // File dialogs of the workspace. The hooks, when installed (tests, smoke runs), answer instead of
    // the system dialogs: `save` tells a save dialog from an open dialog; `selectedFilter` (may be
    // null) receives the chosen filter.
    std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                          bool save, QString* selectedFilter)>
        fileDialogHook;
    std::function<bool(QWidget* parent, const QString& path)> replaceQuestionHook;
    QString askOpenFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter);
    QString askSaveFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                        QString* selectedFilter = nullptr);
    // "Replace file?": true only for Yes.
    bool confirmReplace(const QString& path, QWidget* parent);
    // A save dialog's path with the selected filter's suffix ("GLB (*.glb)" gives ".glb") when it has none.
    static QString completeSuffix(const QString& path, const QString& selectedFilter);

    bool modalDialogOpen = false; // a file or settings dialog of the workspace is open

private:
    void refocusActiveLabView(QPointer<QWidget> window, QPointer<QWidget> view, bool detached);

    Workspace& hub;
};

} // namespace Retopo
