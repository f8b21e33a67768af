#pragma once

// The transform gizmo: its per-object frame, handles, pivot and drag.

#include "geometry/topology.h"
#include "retopo/editor/editor_tool.h"

#include <QJsonObject>
#include <QPointF>
#include <QPolygonF>
#include <QQuaternion>
#include <QString>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QColor;
class QComboBox;
class QEvent;
class QIcon;
class QLabel;
class QPainter;
class QToolButton;
class QVBoxLayout;

namespace Retopo::Tools {

class Gizmo : public EditorTool
{
public:
    using EditorTool::EditorTool;

    // The gizmo's per-object frame.
    struct Frame {
        QVector3D position;
        QQuaternion orientation;
        bool placed = false;
        std::set<std::uint32_t> selection;
        bool selectionSet = false;
    };
    // A Ctrl+click pivot pick: the vertex, edge or face under the cursor with a point, normal and tangent.
    struct Pick {
        std::vector<std::uint32_t> vertices;
        QVector3D position, normal, tangent;
        bool valid = false;
    };
    // The remembered settings (the tool state's "gizmo" object and the automation's gizmo keys).
    struct Settings {
        int space = 0; // "world", "object", "surface", "custom"
        bool sticky = false, editPivot = false, surface = false;
    } settings;

    std::map<QString, Frame> frames;
    int hovered = -1, activeHandle = -1;
    QPointF cursor{-1, -1};
    float armLength = 1.0f; // the world length of an 85-pixel arm at the pivot, measured while no drag runs
    bool ctrlDown = false, altDown = false;
    // Drag state (the editor's gizmoDragActive tells whether one runs).
    bool dragPivotOnly = false, dragValid = false;
    QPointF dragStart, dragPoint;
    Qt::KeyboardModifiers dragModifiers;
    QString typedText;
    QString dragObjectId;
    QJsonObject dragSettings;
    Frame dragFrame;
    Topology dragTopology;
    std::vector<std::uint32_t> dragVertices;
    // Options panel widgets.
    QComboBox* spaceCombo = nullptr;
    QCheckBox* editPivotCheck = nullptr;
    QCheckBox* surfaceCheck = nullptr;
    QToolButton* lockButton = nullptr;
    QLabel* statusLabel = nullptr;

    void paintHandles(QPainter& painter, const std::array<QColor, 3>& axisColors,
                      const std::array<QPolygonF, 15>& handles, bool withoutHighlight) const;
    static QIcon optionIcon(int kind);
    static void styleOptionButton(QAbstractButton* button, const QString& text);
    bool setSpace(int space);
    bool planeOffset(const QPointF& screen, const QVector3D& normal, const QVector3D& planePoint,
                     QVector3D& offset) const;
    void paint(QPainter& painter);
    // The target's frame, placed on (or, with recenter, moved to) the centre of the selection or mesh.
    Frame& activeFrame(bool recenter);
    std::array<QPolygonF, 15> screenHandles(const Frame* frame = nullptr);
    int pickHandle(const QPointF& point);
    Pick pickPivot(const QPointF& point);
    void setPivotFromPick(const Pick& pick);
    void buildOptions(QVBoxLayout* layout);
    QJsonObject settingsJson() const;
    void applySettings(const QJsonObject& state);
    bool setOptions(bool editPivot, bool surface, bool repaint);
    bool setSticky(bool sticky, bool repaint);
    void showSpace(int space);
    bool pivotCommand(int command);
    void recordHistory(const QString& objectId, const QJsonObject& before, const QJsonObject& after);
    bool event(QEvent* event);
    bool startDrag(int handle, const QPointF& point, bool pivotOnly);
    void updateDrag(const QPointF& point, Qt::KeyboardModifiers modifiers);
    void finish(bool commit);
    void setWidgetsEnabled(bool enabled);
};

} // namespace Retopo::Tools
