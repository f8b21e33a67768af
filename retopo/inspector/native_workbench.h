#pragma once

// The Retopo lab's workbench: the Retopo view in its view column, with a status bar at its foot, and
// the inspector beside it, laid out in the half-unit inspector grid: the Scene tree with its action
// bar, the Tools, Functions and General sections and the development settings. It keeps no scene data:
// it shows the states the Retopo workspace publishes and sends every user action back as one named
// command through `runCommand`.

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include "app/shared/retopo_presentation.h"
#include "app/shared/settings_lease.h"

#include <QJsonArray>
#include <QList>

#include <functional>

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QToolButton;
class QLabel;
class QPushButton;
class QProgressBar;
class QScrollArea;
class QSplitter;
class QTreeWidgetItem;
class QVBoxLayout;
class QHBoxLayout;
class QBoxLayout;

namespace QtUi {
class LoadingMesh;
class StatusDock;
class StatusLine;
class WorkbenchSplitter;
namespace Grid {
class InspectorGridLayout;
}
} // namespace QtUi

namespace Retopo {

class Viewport;
class SceneTree;
class SnapControl;
class SceneHeightGrip;

// "retopo-scene-" + the action id: the composition's cell id of a scene action button.
QString sceneCellId(const QString& actionId);
// The display text with every "F1" replaced by the bound preview key when the source text is one of
// the bake-preview texts that name that key; otherwise the display text unchanged.
QString bakePreviewHint(const QString& displayText, const QString& sourceText, const QString& keyText);
// The one-line text of a published operation status ("Done: ...", "Failed: ...", detail, cancel hint).
QString operationStatusText(const QJsonObject& processStatus);
// The key text as the status texts show it; empty for an unbound key.
QString shortcutDisplayText(const QString& keyText);

class NativeWorkbench : public QWidget
{
    Q_OBJECT
public:
    // The viewport (may be null) is placed into the view column and becomes a child of the workbench.
    explicit NativeWorkbench(Viewport* viewport = nullptr, QWidget* parent = nullptr);
    ~NativeWorkbench() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Callbacks; each is called only when set.
    // Told the status height (half units) the user chose by dragging the status dock.
    std::function<void(int)> statusHalfUnitsChanged;
    // The one path by which the inspector's controls send commands to the Retopo workspace.
    std::function<void(const QString& command, const QJsonObject& args)> commandHandler;
    // A tool chosen on the shelf or one of its copies.
    std::function<void(int toolNumber)> selectTool;
    std::function<QList<QtUi::FunctionEntry>()> functionEntries;
    std::function<QString(const QString& actionId)> onFrameAction;
    std::function<QJsonObject(const QString& parameterId)> parameterState;
    std::function<bool(const QString& key, int value, const QString& token)> setParameter;
    std::function<void()> onHidden;

    // The viewport tool docks: left, right and bottom.
    struct ToolDock
    {
        QPointer<QWidget> widget;
        QtUi::Grid::InspectorGridLayout* grid = nullptr;
        bool visible = false;
    };
    std::array<ToolDock, 3> toolDocks;
    QPointer<QWidget> dockToolOptions;
    QPointer<QWidget> dockViewport;
    bool docksActive = false;     // installed as the application's event filter
    bool refreshPending = false;  // a dock placement is queued
    bool inputBlockedSeen = false; // isInputBlocked() at the last placement

    QtUi::StatusDock* statusDock = nullptr;
    QPointer<Viewport> viewport;
    SnapControl* snapControl = nullptr;
    // The scene tree; mesh files may be dropped onto it (the workspace's filter takes them).
    QPointer<SceneTree> sceneTree;
    QtUi::WorkbenchSplitter* splitter = nullptr;
    QtUi::StatusLine* statusLine = nullptr;
    QtUi::LoadingMesh* loadingMesh = nullptr;
    QLabel* diagnosticsLabel = nullptr;
    QPushButton* sceneHeading = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* showBakeButton = nullptr;
    QPointer<QPushButton> symmetryButton;
    QProgressBar* progressBar = nullptr;
    SceneHeightGrip* sceneGrip = nullptr;
    QScrollArea* inspector = nullptr;

    struct Section
    {
        QPointer<QWidget> outer;
        QPointer<QWidget> panel;
        QPointer<QPushButton> heading;
    };
    // "scene", "functions", "tools" and "general".
    QHash<QString, Section> sectionRegistry;
    // Custom tool blocks of the composition by block id: their panels follow enableToolBlocks.
    struct CustomToolBlock
    {
        QPointer<QWidget> outer;
        QPointer<QWidget> panel;
        QPointer<QPushButton> heading;
        QPointer<QtUi::Grid::InspectorGridLayout> grid;
    };
    QHash<QString, CustomToolBlock> customToolBlocks;

    QVBoxLayout* inspectorLayout = nullptr;
    QWidget* sceneBody = nullptr;
    QWidget* devSection = nullptr;
    QPointer<QWidget> symmetrySettings;
    QHash<QString, QPointer<QPushButton>> functionButtons;
    QHash<QString, std::function<QWidget*()>> loopSettingsProviders;
    QPointer<QToolButton> toolCopy;
    QPointer<QPushButton> toolCopySource;
    QHash<QString, QPointer<QWidget>> functionSettingsPanels;
    QtUi::Grid::InspectorGridLayout* functionsGrid = nullptr;
    QPointer<QtUi::Grid::InspectorGridLayout> sceneActionGrid;
    QHash<QString, QTreeWidgetItem*> sceneItems;
    QHash<QString, QPushButton*> actionButtons;
    QList<QPointer<QPushButton>> sceneActionButtons;
    QList<std::function<void(const QJsonObject&)>> stateListeners;

    QJsonObject lastState;
    // Not empty while the tree shows sceneParts (the scene parts of the last state shown); emptying it
    // forces the next update to rebuild.
    QByteArray sceneSignature;
    QJsonArray sceneParts;
    bool sceneRebuilt = false; // the last updateSceneTree rebuilt the rows
    QString lastSelectedId;
    QString renameObjectId;
    QString renameRevision;
    quint64 viewRestoreStamp = 0;
    bool commandsBlocked = false; // set while a published state is applied

    // Accessors kept for the window's bindings and the tests.
    QSplitter* statusSplitter() const;
    QtUi::WorkbenchSplitter* inspectorSplitter() const { return splitter; }
    QScrollArea* inspectorScroll() const { return inspector; }
    QtUi::StatusLine* operationStatus() const { return statusLine; }
    QtUi::Grid::InspectorGridLayout* functionsGridLayout() const { return functionsGrid; }

    // Command path and action buttons.
    void runCommand(const QString& command, const QJsonObject& args);
    QPushButton* actionButton(QBoxLayout* layout, const QString& label, const QString& command, const QJsonObject& args);
    void addActionPair(QBoxLayout* layout, const QString& firstLabel, const QString& firstCommand,
                       const QJsonObject& firstArgs, const QString& secondLabel, const QString& secondCommand,
                       const QJsonObject& secondArgs);
    void holdBakePreview(bool held);
    bool sceneTreeContains(const QPoint& screenPoint) const;

    // State update and status.
    using QWidget::update;
    void update(const QJsonObject& state);
    void updateStatus();
    void updateStatus(const QJsonObject& keys);
    QString statusText() const;
    bool isInputBlocked() const;
    void enableToolBlocks();
    void placeToolDocks();

    // Scene panel.
    void updateSceneTree(const QJsonObject& state);
    void sceneItemExpanded(QTreeWidgetItem* item, bool expanded);
    void sceneItemClicked(QTreeWidgetItem* item, int column);
    void sceneItemChanged(QTreeWidgetItem* item, int column);
    void showSceneContextMenu(const QPoint& pos);
    void setSceneVisibility(const QStringList& ids, bool visible);
    void selectSceneObjects(int index, const QJsonArray& ids);
    void beginObjectRename(const QString& objectId, const QString& revision);
    void endObjectRename();

    // Scene panel chrome.
    void setSceneOpen(bool open);
    void runSceneAction(const QString& id);
    void updateSceneActions(const QJsonObject& state);
    void updateSceneHeight();

    // Viewport tool docks: three dock blocks by side (an empty object: no dock on that side).
    void applyDocks(const std::array<QJsonObject, 3>& blocks);

    // A collapsible section appended to parentLayout; returns the layout of its body. A persisted
    // section keeps its open state under "retopo/qt/panel/" + id.
    QVBoxLayout* section(QVBoxLayout* parentLayout, const QString& title, const QString& id, bool defaultOpen,
                         bool persisted);

    // ---- inspector panels: loop tools, functions, mesh functions, snap control, control builders,
    // composition and tool copies (retopo/inspector_*.cpp, snap_control.cpp) ----
    // The inspector's functions for the custom menus and the function wheel.
    QList<QtUi::FunctionEntry> functionList(bool withLoopTools) const;
    bool runFunction(const QString& id);
    QWidget* functionSettingsWidget(const QString& id);
    void showFunctionSettings(const QString& id);
    void flashFunctionResult(const QString& id, bool succeeded);

    // Bound controls: each sends one command and shows the published value.
    QHBoxLayout* labelledRow(QVBoxLayout* layout, const QString& caption);
    void choice(QVBoxLayout* layout, const QString& caption, const QString& key, const QStringList& labels,
                const QList<int>& values);
    void number(QVBoxLayout* layout, const QString& caption, const QString& key, double maximum, double scale,
                double minimum);
    void toggle(QVBoxLayout* layout, const QString& caption, const QString& key, bool naming);
    QToolButton* makeInspectorChoice(QWidget* parent, const QJsonObject& cell);
    QToolButton* makeToolCopy(QWidget* parent, const QJsonObject& cell, QPushButton* source, const QString& objectName);

    // The composition the UI constructor builds; false (and the previous layout kept) when refused.
    bool applyComposition(const QJsonObject& document);
    static QJsonObject defaultComposition();
    static QJsonArray toolBlocks();
    static QJsonArray mirrorBlocks();
    static QJsonArray sceneBlocks();
    // What the constructor's Retopo preview draws, read from the live widgets.
    ConstructorPresentation compositionCatalogue() const;

    // Tool copies and custom tool blocks.
    QPushButton* findToolSource(const QString& id) const;
    void applyToolCopy(const QJsonObject& instance, QPushButton* source);
    void applyCustomToolBlocks(const QList<QJsonObject>& blocks);
    void applyToolCopyInstances(QtUi::Grid::InspectorGridLayout* grid, const QJsonArray& instances,
                                const QString& copyName);
    QToolButton* makeInspectorActionCopy(QWidget* parent, const QJsonObject& instance, bool docked);
    void syncAllToolCopies();
    static void syncToolCopy(QToolButton* copy, QAbstractButton* source);
    void syncParameterCopy(QToolButton* button);

    void addLoopTools(QVBoxLayout* layout);
    void addMeshFunctions(QVBoxLayout* functionsBody, QVBoxLayout* settingsHost);

    // Whether a widget lies in one of the viewport tool docks, and the docks' grids.
    bool isDockWidget(const QWidget* widget) const;
    QList<QtUi::Grid::InspectorGridLayout*> dockGrids() const;
    // ---- end of the inspector panels ----

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void buildScenePanel();
    void buildStatusBar(QWidget* viewColumn, QFrame* viewPanel);
    void buildViewSettings(QWidget* header, class QHBoxLayout* headerLayout, QVBoxLayout** retopologyTab,
                           QVBoxLayout** threeDTab);
    void applySectionOpen(QPushButton* heading, QWidget* body, const QString& captionSource, bool open);
    void queueDockPlacement();
};

} // namespace Retopo
