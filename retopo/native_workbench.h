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

#include <functional>

class QFrame;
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

    void applyComposition(const QJsonObject& document) { composition = document; }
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
