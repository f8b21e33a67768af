#pragma once

// The pens and the ring of the editor's overlay pass (retopo/editor/editor_overlay.cpp defines them), shared by
// the tools that draw their own share of the pass.

#include <QPen>

class QColor;
class QPainter;
class QPointF;

namespace Retopo::OverlayPens {

// A square-capped, bevel-joined solid or dashed pen.
QPen solidPen(const QColor& color, double width);
QPen dashedPen(const QColor& color, double width);
// A circle of the radius around the centre, in the painter's pen and brush.
void ring(QPainter& painter, const QPointF& centre, double radius);

} // namespace Retopo::OverlayPens
