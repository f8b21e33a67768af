#pragma once

// The project commands (new, open, save, save as) of ".tarvox" projects and of the JSON projects kept
// before the project container existed, the workspace document they carry, and whether the scene moved
// on from what the project file holds.

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace Bake {
struct Document;
}
namespace Paint {
struct PreviewResources;
struct Snapshot;
} // namespace Paint

namespace Retopo {

class Workspace;

class WorkspaceProjects
{
public:
    // Called exactly once when given: an empty text on success, else the refusal or failure text.
    using Completion = std::function<void(const QString& error)>;

    explicit WorkspaceProjects(Workspace& hub);

    // Host hooks of a project change: the window ties them to its document transaction. Begin
    // answers a token (0 without the hook); End gets "success", "beforeApply" (nothing changed) or
    // "unknown" (the labs may have been touched).
    std::function<quint64(const QString& operation)> projectChangeBegin;
    std::function<void(quint64 token)> projectApplyBegin;
    std::function<void(quint64 token)> projectPartialApplyBegin;
    std::function<void(quint64 token, const QString& outcome)> projectChangeEnd;
    // The window's refusal of a project operation ("open", "save", …); empty when it lets it go on.
    std::function<QString(const QString& operation)> projectActionHook;

    // Creates an empty project in a temporary folder and opens it; the project path stays empty.
    void newProject(Completion completion);
    // Opens a ".tarvox" project; `addRecent` adds the path to the recent projects after success.
    void openTarvox(const QString& path, Completion completion, bool addRecent);
    // Any project path: ".tarvox" (relocations refused) or a legacy JSON project.
    void openProjectFile(const QString& path, Completion completion, const QHash<QString, QString>& relocation = {});
    // Writes the whole project. `replace` writes over an existing file atomically; without it the
    // target must not exist. `keepProjectPath` leaves the project path and recent list alone.
    void saveTarvox(const QString& path, Completion completion, bool replace, bool keepProjectPath);
    // Saves to the project path, or asks for one like saveAs when there is none. The completion, when
    // given, hears the outcome: empty on success, "Save canceled" when no file was chosen, else the
    // refusal or failure text.
    void save(Completion completion = {});
    void saveAs(Completion completion = {});
    // The Save As dialog: the chosen ".tarvox" path (the suffix completed, a completed name that
    // exists only after "Replace file?"), or empty when none was chosen.
    QString chooseProjectSavePath(QWidget* parent);
    // The File ▸ Open dialog.
    void openProjectDialog();
    // Opens a project from the interface: a legacy project whose references moved asks for each
    // missing file (locateMissingReferences) and opens again with what the user chose.
    void openLegacyInteractive(const QString& path, const QHash<QString, QString>& relocation);
    void locateMissingReferences(const QString& code, const QString& path, QHash<QString, QString> relocation);
    // Restores a "Tarvox_Workspace" or "Tarvox_RetopoProject" document as a project change.
    void restoreWorkspaceEnvelope(const QJsonObject& envelope, Completion completion);
    // The window's refusal of a project operation, shown on the status line; empty when the window
    // lets it go on (or installed no hook).
    QString projectHookRefusal(const QString& operation);

    // ---- Unsaved changes ----
    // Whether the scene moved on from what the project file holds: the Retopo scene revision and the
    // Bake lab's document identity are remembered when a project opens, is created or is saved (as
    // they stood when the save took its snapshot). Edits inside the other labs' documents are not
    // tracked here.
    bool hasUnsavedChanges() const;
    void markProjectClean();

    // ---- What a project carries ----
    // The whole Retopo workspace as one document: the scene writer's objects and embedded sources,
    // the scene organization, the view, the shared-scene identity, the UV source binding and the
    // shared Bake settings (when not empty).
    QJsonObject workspaceDocument() const;
    // The workspace section of a saved project.
    QJsonObject projectWorkspaceSection();
    // A saved UV source binding with its origins (a missing origin is a copy of its current form).
    static QJsonObject readUvSourceBinding(const QJsonObject& binding);
    // Whether the UV lab holds anything a project must carry; when not, a save needs no UV service.
    bool uvLabHoldsContent() const;

    QString projectState = QStringLiteral("idle");
    QString projectPath;
    // Set when an open failed after the labs began to change: the labs no longer match the file at
    // the project path, so Save asks for a path until a project is opened again.
    bool saveAsRequired = false;
    QJsonArray missingReferences;
    bool missingReferencesOverflow = false;
    // State that a lab has not adopted yet, written back unchanged by the next save.
    QByteArray pendingSculptPayload;
    std::shared_ptr<Paint::Snapshot> pendingPaintSnapshot;
    std::shared_ptr<Bake::Document> pendingPaintScene;
    std::shared_ptr<Paint::PreviewResources> pendingPaintResources;
    QJsonObject pendingPaintSettings;
    // Links between the Retopo scene and the UV lab, kept with the project.
    QJsonObject uvSourceBinding;
    QJsonObject uvLinkDocument;
    QByteArray uvLinkBytes;
    qint64 uvLinkRevision = 0;
    QJsonObject bridgeScene;
    bool uvInitialized = false;
    bool retopoInitialized = false;
    bool bakeInitialized = false;

private:
    struct OpenRequest;
    struct LegacyRequest;
    void finishOpen(const std::shared_ptr<OpenRequest>& request, const QString& text);
    void applyOpenedProject(const std::shared_ptr<OpenRequest>& request, const QString& uvError);
    void validateOpenedProject(const std::shared_ptr<OpenRequest>& request);
    void finishSave(quint64 token, const QString& path, bool keepProjectPath, const Completion& completion,
                    const QString& text);
    // Whether a save or open is refused now; the refusal text, empty when accepted.
    QString projectRefusal(const QString& operation, const QString& busyText);
    void openLegacyProject(const QString& path, Completion completion, const QHash<QString, QString>& relocation);
    void finishLegacyBeforeApply(const std::shared_ptr<LegacyRequest>& request, const QString& text);
    void finishLegacyUV(const std::shared_ptr<LegacyRequest>& request, const QString& error);
    void restoreLegacyEnvelope(const QJsonObject& envelope, const std::shared_ptr<LegacyRequest>& request);
    void applyLegacyRetopo(const std::shared_ptr<LegacyRequest>& request, const QString& error);
    void finishEnvelope(const std::shared_ptr<LegacyRequest>& request, const QString& text);

    Workspace& hub;
    std::int64_t cleanSceneRevision = -1; // -1: no project state taken yet (a fresh start)
    quint64 cleanBakeDocument = 0;
    std::int64_t savingSceneRevision = -1;
    quint64 savingBakeDocument = 0;
};

} // namespace Retopo
