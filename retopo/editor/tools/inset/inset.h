#pragma once

// The interactive inset (I) of the selected faces, and the scripted "insetFaces" command.

#include "geometry/topology.h"
#include "retopo/editor/editor_tool.h"
#include "retopo/ops/inset_faces.h"

#include <QPointF>
#include <QString>

#include <memory>
#include <set>

class QEvent;
class QJsonObject;

namespace Retopo {

class Geometry;

// Options of an inset (the keys of the "insetFaces" command carry the same names).
using InsetOptions = InsetParameters;

namespace Tools {

class Inset : public EditorTool
{
public:
    using EditorTool::EditorTool;

    // The gesture: I starts it on the selected faces, the mouse or typed values set the thickness (Ctrl: the
    // depth), B, I and O toggle boundary, individual and outset, Enter or a left click applies, Escape or a
    // right click cancels. The editor's insetActive says whether it runs. True when the event was consumed.
    bool event(QEvent* event);
    // Ends the gesture, committing the shown inset or putting the base back.
    void endDrag(bool apply);
    // The inset computed again from its base and shown on the target, with the readout in the status line.
    void updatePreview();
    bool applyAllowed = false;
    QString typedInput;
    std::set<int> faces;
    Topology base;
    std::shared_ptr<Topology> topology;
    std::shared_ptr<Geometry> geometry;
    QString objectId;
    QPointF startPos;
    double scale = 1e-9;
    InsetOptions options;

    // The "insetFaces" topology command; empty on success, else the result code. `result` may be null.
    QString operation(const QJsonObject& command, QJsonObject* result);
};

} // namespace Tools

} // namespace Retopo
