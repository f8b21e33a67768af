#pragma once

// The Retopo lab's workbench: the Retopo view in its view column, with a status bar at its foot, and
// the inspector beside it, laid out in the half-unit inspector grid. The sections exist with their
// grids; the controls that fill them (scene tree, tools, functions, general settings) come with the
// Retopo inspector.

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

// inspector panels
#include "app/shared/retopo_presentation.h"
#include "app/shared/settings_lease.h"
#include <QJsonArray>
#include <QList>

#include <functional>

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QToolButton;
class QPushButton;
class QProgressBar;
class QScrollArea;
class QSplitter;
class QVBoxLayout;

namespace QtUi {
class StatusDock;
class StatusLine;
class WorkbenchSplitter;
namespace Grid {
class InspectorGridLayout;
}
} // namespace QtUi

namespace Retopo {

class Viewport;
class SnapControl; // inspector panels

class NativeWorkbench : public QWidget
{
    Q_OBJECT
public:
    // The viewport (may be null) is placed into the view column and becomes a child of the workbench.
    explicit NativeWorkbench(Viewport* viewport = nullptr, QWidget* parent = nullptr);
    ~NativeWorkbench() override;

    // Told the status height (half units) the user chose by dragging the status dock.
    std::function<void(int)> statusHalfUnitsChanged;
    // The one path by which the inspector's controls send commands to the Retopo workspace.
    std::function<void(const QString& command, const QJsonObject& args)> commandHandler;
    // A tool chosen on the shelf or one of its copies.
    std::function<void(int toolNumber)> selectTool;

    // The hub's last published state; the panels show it once they exist.
    QJsonObject hubState;
    using QWidget::update;
    void update(const QJsonObject& state) { hubState = state; }

    // The status dock: its last pane is the status bar.
    QSplitter* statusSplitter() const;
    QtUi::WorkbenchSplitter* inspectorSplitter() const { return splitter; }
    QScrollArea* inspectorScroll() const { return inspector; }
    QtUi::StatusLine* operationStatus() const { return statusLine; }
    QtUi::Grid::InspectorGridLayout* functionsGridLayout() const { return functionsGrid; }

    struct Section
    {
        QPointer<QWidget> outer;
        QPointer<QWidget> panel;
        QPointer<QPushButton> heading;
    };
    // "functions", "tools" and "general".
    QHash<QString, Section> sectionRegistry;

    QJsonObject composition;
    bool toolBusy = false; // a tool operation holds the inspector
    bool commandsBlocked = false;

    // "BUSY" while a tool operation runs, else empty.
    QString statusText() const { return toolBusy ? QStringLiteral("BUSY") : QString(); }

    void runCommand(const QString& command, const QJsonObject& args);
    // The scene tree, once the scene panel builds it; null until then. Mesh files may be dropped onto
    // it, so it accepts drops (the workspace's filter decides what is taken).
    QPointer<QWidget> sceneTree;
    // Starts renaming the object in the scene tree when the revision still matches; without a scene
    // tree nothing starts.
    void beginRename(const QString& objectId, const QString& revision) { Q_UNUSED(objectId); Q_UNUSED(revision); }
    // Shows a mesh function's outcome next to its button; the function panel is not built yet.
    void showFunctionResult(const QString& function, bool succeeded) { Q_UNUSED(function); Q_UNUSED(succeeded); }
    // A collapsible section appended to parentLayout; returns the layout of its body. A persisted
    // section keeps its open state under "retopo/qt/panel/" + id.
    QVBoxLayout* section(QVBoxLayout* parentLayout, const QString& title, const QString& id, bool defaultOpen,
                         bool persisted);

    // ---- inspector panels: loop tools, inspector functions, mesh functions, snap control, control
    // builders, composition and tool copies (their definitions live in retopo/inspector_*.cpp) ----
public:
    struct CustomToolBlock
    {
        QPointer<QWidget> outer;
        QPointer<QWidget> panel;
        QPointer<QPushButton> heading;
        QPointer<QtUi::Grid::InspectorGridLayout> grid;
    };

    // Installed by the window: the function catalogue, frame actions and the create parameters (the
    // shell's rewrite declares these too: keep one).
    std::function<QList<QtUi::FunctionEntry>()> functionEntries;
    std::function<QString(const QString& actionId)> onFrameAction;
    std::function<QJsonObject(const QString& parameterId)> parameterState;
    std::function<bool(const QString& key, int value, const QString& token)> setParameter;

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

    // The workbench's members that the panels fill (the shell's rewrite declares them too: keep one).
    SnapControl* snapControl = nullptr;
    QPointer<QPushButton> symmetryButton;
    QPointer<QWidget> symmetrySettings;
    QHash<QString, QPointer<QPushButton>> functionButtons;
    QHash<QString, QPointer<QWidget>> functionSettingsPanels;
    QHash<QString, std::function<QWidget*()>> loopSettingsProviders;
    QList<std::function<void(const QJsonObject&)>> stateListeners;
    QJsonObject lastState;
    QPointer<QToolButton> toolCopy;
    QPointer<QPushButton> toolCopySource;
    QHash<QString, CustomToolBlock> customToolBlocks;
    QPointer<QtUi::Grid::InspectorGridLayout> sceneActionGrid;
    QList<QPointer<QPushButton>> sceneActionButtons;

    // Stand-ins for shell members the panels use (retopo/inspector_panel_attach.cpp): the state update
    // that runs the listeners, the input block of the docks, the dock widgets and their placement.
    void attachInspectorPanels();
    void applyPanelState(const QJsonObject& state);
    bool isInputBlocked() const;
    bool isDockWidget(const QWidget* widget) const;
    QList<QtUi::Grid::InspectorGridLayout*> dockGrids() const;
    void applyDocks(const QList<QJsonObject>& dockBlocks);

private:
    void applySectionOpen(QPushButton* heading, QWidget* body, const QString& captionSource, bool open);

    QPointer<Viewport> viewport;
    QtUi::WorkbenchSplitter* splitter = nullptr;
    QtUi::StatusDock* statusDock = nullptr;
    QtUi::StatusLine* statusLine = nullptr;
    QScrollArea* inspector = nullptr;
    QVBoxLayout* inspectorLayout = nullptr;
    QtUi::Grid::InspectorGridLayout* functionsGrid = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* cancelButton = nullptr;
};

} // namespace Retopo
