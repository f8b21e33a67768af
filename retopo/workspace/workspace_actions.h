#pragma once

// The workspace's one command entry: every named action of menus, shortcuts, the inspector, the test
// host and the window passes its gates here and reaches its owner (the editor's and the labs' actions,
// the file actions, the object context menu).

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QWidget;

namespace Retopo {

class Workspace;

class WorkspaceActions
{
public:
    static constexpr const char* editorToolsUnavailable = "Retopo editor tools are unavailable";

    explicit WorkspaceActions(Workspace& hub);

    // Returns true when a case of the handler took the name (even when its gate refused it), false
    // for a name no case knows.
    bool action(const QString& name, const QJsonObject& arguments = {}, QWidget* parent = nullptr);
    // Editor operations the Retopo editor does not offer yet, by name: "applyToolKey" {"key"},
    // "applySymmetryTopology" {"deleteOpposite"}, "startGridFill", "fillFace", "stepFaceRadius"
    // {"direction", "triangle"} and "stepHistory" {"redo"}. The editor installs it once it has them;
    // the answer is the operation's message, empty on success. Without it those actions report
    // editorToolsUnavailable.
    std::function<QString(const QString& operation, const QJsonObject& arguments)> editorOperationHook;
    // Answers for the object context menu (tests, smoke runs): gets the entries' action names with
    // whether each is enabled, in menu order, and returns the chosen one ("" for none).
    std::function<QString(const QList<QPair<QString, bool>>& entries)> objectMenuHook;
    // The window's decimation of a large Low: validated by the editor, run as a job with progress and
    // cancel, committed by the editor when the Low is still the one it started from. False when the
    // request is not a decimation of a large Low (the caller runs it at once).
    bool decimateInBackground(const QJsonObject& command);
    // Set while a scene command hands a scene-level mesh action to the action handler.
    bool sceneCommandForwarding = false;

private:
    // The editor's and the other labs' actions; false for a name they do not know.
    bool labAction(const QString& name, const QJsonObject& arguments, QWidget* parent);
    // The Bake import, the exports and "Reimport selected"; false for a name they do not know.
    bool selectionFileAction(const QString& name, const QJsonObject& arguments, QWidget* parent);
    // The UV file actions ("fileImportUV", "reimportSelectedUV"); false for other names.
    bool uvFileAction(const QString& name, const QJsonObject& arguments, QWidget* parent);
    void objectMenu(int index, QWidget* parent);

    Workspace& hub;
};

} // namespace Retopo
