// Least forms of the overlay members whose tools are built elsewhere: each draws nothing (or finds no
// preview) until its tool provides the real one.

#include "retopo/editor/editor.h"

namespace Retopo {

void Editor::paintCurvesOverlay(QPainter&) {}

void Editor::paintCurves2Overlay(QPainter&) {}


} // namespace Retopo
