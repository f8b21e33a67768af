// Select all (A, twice within the double-click interval to clear) and the named tool keys that automation
// sends.

#include "retopo/editor/editor.h"

#include "retopo/editor/tools/transform/transform.h"
#include "retopo/view/viewport.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>

namespace Retopo {

void Editor::toggleSelectAll()
{
    Viewport* view = viewport();
    if (!currentTarget() || hasBlockingWork())
        return;
    if (currentTool == NoTool)
        setTool(SelectTool, false, false);
    Object* target = targetObject();
    if (!target || !target->topology)
        return;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const bool second =
        selectAllStamp != 0 && now - selectAllStamp <= QGuiApplication::styleHints()->mouseDoubleClickInterval();
    selectAllStamp = second ? 0 : now;
    selectedVertices.clear();
    selectedEdges.clear();
    highlight = Highlight();
    strokesStepPending = false;
    contoursStepPending = false;
    selectionObjectId = target->id;
    if (!second) {
        const std::size_t count = target->topology->positions.size();
        for (std::size_t v = 0; v < count; ++v)
            if (view->isVertexVisible(*target, std::uint32_t(v)))
                selectedVertices.insert(std::uint32_t(v));
        for (const auto& edge : target->topology->edges)
            if (selectedVertices.contains(edge[0]) && selectedVertices.contains(edge[1]))
                selectedEdges.insert(edgeKey(edge[0], edge[1]));
    }
    rememberSelection();
    view->update();
}

void Editor::applyToolKey(const QString& name)
{
    Viewport* view = viewport();
    static const QString toolLetters = QStringLiteral("QWEBCTDLKUV");
    static const QString transformLetters = QStringLiteral("AGSR");
    const auto keyOf = [](QChar letter) { return Qt::Key_A + (letter.toLatin1() - 'A'); };
    bool sent = false;
    if (name == QLatin1String("Ctrl+R")) {
        if (currentTarget() && !hasBlockingWork()) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier, QString(), false, 1);
            eventFilter(view, &press);
            sent = true;
        }
    } else if (name.size() == 2 && toolLetters.contains(name[0])
               && (name[1] == QLatin1Char('+') || name[1] == QLatin1Char('-'))) {
        QKeyEvent key(name[1] == QLatin1Char('+') ? QEvent::KeyPress : QEvent::KeyRelease, keyOf(name[0]),
                      Qt::NoModifier, QString(), false, 1);
        eventFilter(view, &key);
        sent = true;
    } else if (name.size() == 1 && currentTarget()) {
        QKeyEvent press(QEvent::KeyPress, keyOf(name[0]), Qt::NoModifier, QString(), false, 1);
        if (toolLetters.contains(name[0])) {
            eventFilter(view, &press);
            sent = true;
        } else if (transformLetters.contains(name[0])) {
            transformTool().event(&press);
            sent = true;
        }
    }
    if (sent && viewport())
        viewport()->setFocus(Qt::OtherFocusReason);
}

} // namespace Retopo
