#pragma once

// The Retopo editor. Its tools, selection and topology operations are not built yet: it keeps the
// active tool, the mesh function settings and the flag its blocking operations set, takes the tool
// commands that concern them, and refuses topology operations and reads, which need its tools. It
// also keeps the state the view draws (component selection, hover highlight, the topology it shows),
// all empty until a tool sets it.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <memory>
#include <utility>

class QPainter;

namespace Retopo {

class Geometry;
class Topology;
class Viewport;
struct Object;

// Whether the value is a JSON number that is finite, whole and within [low, high].
bool isJsonIntegerInRange(const QJsonValue& value, qint32 low, qint32 high);

class Editor : public QObject
{
    Q_OBJECT
public:
    // Tool ids; 0 is no tool.
    enum Tool {
        NoTool = 0, SelectTool = 1, CreateTool = 3, MoveTool = 4, ContoursTool = 5, StrokesTool = 6,
        KnifeTool = 7, RelaxTool = 8, SelectLassoTool = 9, FillHoleTool = 10, DeleteTool = 11,
        CurvesTool = 12, Curve2Tool = 13, GizmoTool = 14, LoopCutTool = 15
    };

    // The editor of the view, which is its parent.
    explicit Editor(Viewport* view);

    // The topology actions that change the Low (a held or running bake preview refuses them).
    static const QSet<QString>& mutatingTopologyActions();

    Viewport* viewport() const;

    bool blockingWork = false;
    // A background job, a preparation, a drag or a modal state of the editor is active.
    bool hasBlockingWork() const { return blockingWork; }
    // Blocking work or any other activity of the editor.
    bool isBusy() const { return hasBlockingWork(); }

    int activeTool = SelectTool;

    // Settings of the mesh functions (flip, decimate, inflate).
    struct FunctionSettings {
        QString flipAxis = QStringLiteral("x");     // "x", "y" or "z"
        QString flipSpace = QStringLiteral("world"); // "world" or "local"
        double decimateRatio = 0.5;                  // 0 to 1
        double inflateDistance = 0.01;               // magnitude at most 1000000
    };
    FunctionSettings functions;

    // The active tool and its settings; the view state carries it under "toolOptions".
    QJsonObject toolState() const;
    // Takes back what toolState gave: the tool when it is a known id, and the function settings.
    void restoreToolState(const QJsonObject& state);
    // The tool settings in the vocabulary of toolCommand.
    QJsonObject automationState() const;
    // "selectTool", "setting", "resetLassoIsolation" or "gizmoAction"; empty on success, else
    // "INVALID_ARGUMENT", "SCOPE_UNSUPPORTED" or "BUSY".
    QString toolCommand(const QJsonObject& command);
    // Runs the named topology action on the active object; empty on success. `result` may be null.
    QString topologyOperation(const QJsonObject& request, QJsonObject* result);
    // One page of the active object's topology or selection; `code` (may be null) receives the result code.
    QJsonObject readTopology(const QJsonObject& request, QString* code);

    // The active object when it is an editable Low (a visible, unlocked "target" with a Topology), else null.
    const Object* currentTarget() const;
    // Whether the tool can work on the scene now.
    bool toolApplies(int tool) const;

    // Input is refused while the hub prepares a lab.
    bool interactive = true;
    void setInteractive(bool on) { interactive = on; }
    // No tool exists yet, so there is no tool options panel to refresh.
    void updateToolOptionsPanel() {}
    // Which edit functions can run now: none until the tools exist.
    QJsonObject editAvailability() const { return {}; }
    // The editor's status record: empty until the tools exist.
    QJsonObject statusJson() const { return {}; }

    // ---- What the view draws of the editor ----
    // Component selection: 0 shows none.
    int selectionMode = 0;
    QSet<std::uint32_t> selectedVertices;
    // What the editor highlights under the cursor on the active target.
    struct Highlight {
        QSet<std::uint32_t> vertices;
        QSet<std::pair<std::uint32_t, std::uint32_t>> edges;
        int face = -1;
        bool warning = false;
        bool isEmpty() const { return face < 0 && vertices.isEmpty() && edges.isEmpty(); }
    };
    Highlight highlight; // set by the tools as the cursor moves
    Highlight hoverHighlight() const { return highlight; }
    // No live drag preview exists without tools.
    bool isLivePreviewOf(const Object&) const { return false; }
    // The topology of the active object that the editor shows (set by its edits; none without tools).
    std::shared_ptr<const Topology> shownTopology;
    bool topologySnapshot(std::shared_ptr<const Topology>& out) const
    {
        out = shownTopology;
        return out != nullptr;
    }
    bool selectionCentre(QVector3D&) const { return false; }
    void paintLoopCut(QPainter&) {}
    void refreshToolAfterSceneChange() {}
    // Told when the view's snapping settings change.
    void snappingChanged() {}
};

} // namespace Retopo
