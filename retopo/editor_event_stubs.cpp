// Least forms of the Fill Hole tool's entry points, which the event filter calls: each declines the event
// or does nothing until the tool's real members replace them.

#include "retopo/editor.h"

#include <QEvent>

namespace Retopo {

bool Editor::fillModeWheel(QEvent*) { return false; }
bool Editor::insertVertexAt(const QPointF&, Topology&, QSet<std::uint32_t>&) { return false; }
void Editor::fillHoleAtCursor() {}

} // namespace Retopo
