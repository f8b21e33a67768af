#pragma once

// The modal transform (G / S / R and Edge Slide) of the selected vertices.

#include "geometry/topology.h"
#include "retopo/editor/editor_tool.h"

#include <QPointF>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class QCheckBox;
class QEvent;
class QLabel;

namespace Retopo::Tools {

class Transform : public EditorTool
{
public:
    using EditorTool::EditorTool;

    // The running transform (the editor's transformActive): 0 Move, 1 Scale, 2 Rotate, 3 Slide.
    int mode = 0;
    int axis = -1; // -1 free, 0..2 world X, Y, Z
    QString typedText;
    Topology before;
    std::set<std::uint32_t> selection;
    QString objectId;
    QVector3D pivot;
    QPointF startPoint, currentPoint;
    Qt::KeyboardModifiers modifiers;
    std::map<std::uint32_t, std::vector<std::uint32_t>> slideRails;
    QString savedTitle, savedHelp;
    bool savedOpen = false;
    // Options panel widgets (the editor's shell builds the panel).
    QCheckBox* snapCheck = nullptr;
    QLabel* statusLabel = nullptr;

    // Starts a transform of the selected vertices: kind 0 Move, 1 Scale, 2 Rotate.
    void start(int kind);
    // While a transform runs every viewport event comes here first; otherwise the A, G, S, R keys.
    bool event(QEvent* event);
    void finish(bool apply);
    // Recomputes the live positions and the status text from the start positions.
    void updatePreview();
};

} // namespace Retopo::Tools
