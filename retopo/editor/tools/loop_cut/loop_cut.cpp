// The Loop Cut as the artist uses it: the hover preview of the tool, Ctrl+wheel for the cut count, the modal
// cut (a press on the tool or Ctrl+R) that slides and applies it, the floating refusal, the preview lines
// over the view and the snap setting.

#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "app/shared/number_edits.h"
#include "app/shared/translation.h"
#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

namespace {

// Where worldToScreen puts a point behind the camera.
bool behindCamera(const QPointF& point)
{
    return point.x() < -1e8;
}

// The floating message of a Loop Cut that cannot be made: it rises and fades over 1800 ms.
class InsertFeedback : public QWidget
{
public:
    explicit InsertFeedback(QWidget* parent)
        : QWidget(parent)
    {
        timer.setInterval(16);
        connect(&timer, &QTimer::timeout, this, [this] { step(); });
    }

    QTimer timer;
    QElapsedTimer elapsed;
    QString text;
    QPoint anchor;
    double progress = 0;

    // Moves the bubble to its anchor, risen by the progress (26 pixels over its life), inside its parent.
    void placeAtAnchor()
    {
        QWidget* owner = parentWidget();
        if (!owner)
            return;
        const int rise = int(std::lround(progress * 26.0));
        const int x = std::clamp(anchor.x(), 0, std::max(0, owner->width() - width()));
        const int y = std::clamp(anchor.y() - rise, 0, std::max(0, owner->height() - height()));
        move(x, y);
    }

    void step()
    {
        progress = std::min(double(elapsed.elapsed()) / 1800.0, 1.0);
        if (QWidget* owner = parentWidget())
            resize(std::min(width(), owner->width()), std::min(height(), owner->height()));
        placeAtAnchor();
        update();
        if (progress >= 1.0) {
            timer.stop();
            hide();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(progress < 0.65 ? 1.0 : std::max(0.0, (1.0 - progress) / 0.35));
        QColor border(QStringLiteral("#f08080"));
        border.setAlpha(110);
        painter.setPen(QPen(border, 1));
        painter.setBrush(QColor(25, 37, 32, 240));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QStringLiteral("#f08080")));
        painter.drawEllipse(QPointF(12, height() / 2.0), 2.5, 2.5);
        painter.setPen(QColor(QStringLiteral("#e6f1eb")));
        painter.drawText(rect().adjusted(22, 7, -8, -7), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    }
};

// Shows a short message at a point of the view that rises and fades over 1800 ms.
void showInsertFeedback(QWidget* view, const QPoint& position, const QString& message)
{
    if (!view || view->width() <= 0 || view->height() <= 0)
        return;
    auto* feedback = static_cast<InsertFeedback*>(
        view->findChild<QWidget*>(QStringLiteral("retopoInsertFeedback"), Qt::FindDirectChildrenOnly));
    if (!feedback) {
        feedback = new InsertFeedback(view);
        feedback->setObjectName(QStringLiteral("retopoInsertFeedback"));
        feedback->setAttribute(Qt::WA_TransparentForMouseEvents);
        feedback->setAttribute(Qt::WA_NoSystemBackground);
        feedback->setFocusPolicy(Qt::NoFocus);
    }
    feedback->text = message;
    feedback->setAccessibleName(message);
    feedback->setProperty("message", message);
    QFont font = view->font();
    font.setPointSize(10);
    font.setWeight(QFont::DemiBold);
    feedback->setFont(font);
    const int margin = std::min(std::min(view->height(), view->width()) / 2, 6);
    const QFontMetrics metrics(font);
    const int width = std::min(metrics.horizontalAdvance(message) + 32, std::max(1, view->width() - 2 * margin));
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, std::max(1, width - 30), 100000), Qt::TextWordWrap, message);
    const int height = std::min(std::max(wrapped.height() + 14, 32), std::max(1, view->height() - 2 * margin));
    feedback->resize(width, height);
    const auto clampInto = [margin](int value, int size, int own) {
        const int high = size - own - margin;
        return high < margin ? margin : std::clamp(value, margin, high);
    };
    feedback->anchor = QPoint(clampInto(position.x() - width / 2, view->width(), width),
                              clampInto(position.y() - height - 16, view->height(), height));
    feedback->progress = 0;
    feedback->elapsed.restart();
    feedback->placeAtAnchor();
    feedback->show();
    feedback->raise();
    feedback->timer.start();
}

} // namespace

void LoopCut::updatePreview(const QPointF& position)
{
    editor.hoverPosition = position;
    failure.clear();
    pendingSegments.clear();
    previewSegments.clear();
    if (!editor.loopCutModalActive) {
        if (editor.currentTool != Editor::LoopCutTool)
            return;
        const Object* target = editor.targetObject();
        if (!target || !target->topology) {
            resultValid = false;
            return;
        }
        baseTopology = *target->topology;
        objectId = target->id;
    }
    if (!sliding)
        hoveredEdge = editor.pickEdge(position, false);
    float slide = 0.5f;
    if (sliding && hoveredEdge >= 0 && std::size_t(hoveredEdge) < baseTopology.edges.size()) {
        const auto& edge = baseTopology.edges[std::size_t(hoveredEdge)];
        if (edge[0] < baseTopology.positions.size() && edge[1] < baseTopology.positions.size()) {
            const QPointF a = editor.projectToScreen(baseTopology.positions[edge[0]]);
            const QPointF b = editor.projectToScreen(baseTopology.positions[edge[1]]);
            const double ex = b.x() - a.x(), ey = b.y() - a.y();
            const double length = ex * ex + ey * ey;
            if (length > 1e-8) {
                const QPointF moved = position - slideStart;
                slide = float((moved.x() * ex + moved.y() * ey) / length + 0.5);
            }
        }
    }
    const bool snap = (editor.loopCutModalActive || editor.currentTool == Editor::LoopCutTool) && referenceSnap;
    resultValid = insertLoop(baseTopology, cutCount, hoveredEdge, slide, snap, resultTopology, createdVertices, &failure,
                             &pendingSegments);
    if (resultValid) {
        previewSegments = std::move(pendingSegments);
        pendingSegments.clear();
    }
    if (countEdit) {
        countEdit->setEnabled(!sliding);
        if (countEdit->value() != cutCount) {
            const QSignalBlocker blocker(countEdit);
            countEdit->setValue(cutCount);
        }
    }
    editor.markOverlayChanged();
}

void LoopCut::begin()
{
    const Object* target = editor.targetObject();
    if (!target || !target->topology || editor.loopCutModalActive)
        return;
    baseTopology = *target->topology;
    objectId = target->id;
    savedSelection = std::set<int>(editor.selectedVertices.begin(), editor.selectedVertices.end());
    editor.loopCutModalActive = true;
    sliding = false;
    cutCount = 1;
    editor.updateToolHint(true);
    Viewport* view = viewport();
    editor.hoverValid = true;
    updatePreview(view->mapFromGlobal(QCursor::pos()));
    if (view->messageCallback)
        view->messageCallback(
            QStringLiteral("Loop cut: hover edge, Ctrl+wheel changes cuts, hold LMB to slide, release applies, Esc cancels"));
}

void LoopCut::end(bool apply, bool recompute)
{
    if (!editor.loopCutModalActive)
        return;
    if (recompute)
        resultValid = insertLoop(baseTopology, cutCount, hoveredEdge, 0.5f, referenceSnap, resultTopology,
                                 createdVertices, &failure, nullptr);
    Object* target = editor.targetObject();
    if (apply && !resultValid)
        showFailure();
    if (apply && resultValid && target && target->topology && target->id == objectId) {
        editor.editBase = baseTopology;
        *target->topology = resultTopology;
        editor.selectedVertices = QSet<std::uint32_t>(createdVertices.begin(), createdVertices.end());
        editor.selectionAnchor = -1;
        editor.commitEdit();
    }
    editor.loopCutModalActive = sliding = resultValid = false;
    previewSegments.clear();
    pendingSegments.clear();
    failure.clear();
    editor.updateToolHint(false);
    viewport()->update();
    if (editor.returnAfterLoopCut) {
        editor.returnAfterLoopCut = false;
        editor.setTool(editor.baseTool >= 0 ? editor.baseTool : editor.currentTool, true, false);
    }
}

bool LoopCut::modalEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        updatePreview(static_cast<QMouseEvent*>(event)->position());
        return true;
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const Qt::KeyboardModifiers modifiers = wheel->modifiers();
        if (!modifiers.testFlag(Qt::ControlModifier))
            return false;
        const int delta = wheel->angleDelta().y();
        if (!sliding && !modifiers.testFlag(Qt::AltModifier) && !modifiers.testFlag(Qt::MetaModifier)
            && delta != 0) {
            const int step = std::abs(delta) >= 120 ? delta / 120 : (delta > 0 ? 1 : -1);
            cutCount = std::clamp(cutCount + step, 1, 16);
            updatePreview(editor.hoverPosition);
        }
        return true;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            end(sliding, true);
            return true;
        }
        if (mouse->button() == Qt::LeftButton) {
            updatePreview(mouse->position());
            if (resultValid) {
                sliding = true;
                slideStart = mouse->position();
                if (viewport()->messageCallback)
                    viewport()->messageCallback(
                        QStringLiteral("Hold LMB to slide; release to apply; RMB centers; Esc cancels"));
            } else {
                showFailure();
            }
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && sliding) {
            updatePreview(mouse->position());
            end(true, false);
        }
        return true;
    }
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape)
            end(false, false);
        else if (key == Qt::Key_Return || key == Qt::Key_Enter)
            end(true, false);
        return true;
    }
    default:
        return false;
    }
}

bool LoopCut::event(QEvent* event)
{
    Viewport* view = viewport();
    if (!editor.currentTarget() || view->isAnimating() || view->navigationDrag != 0)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->modifiers().testFlag(Qt::AltModifier)) {
            editor.hoverValid = false; // Alt hands the pointer to the camera
            return false;
        }
        editor.hoverValid = true;
        updatePreview(mouse->position());
        return true;
    }
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const Qt::KeyboardModifiers modifiers = wheel->modifiers();
        if (!modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::AltModifier)
            || modifiers.testFlag(Qt::MetaModifier))
            return false;
        const int delta = wheel->angleDelta().y();
        if (delta == 0)
            return true;
        // A notched wheel steps by its notches, a trackpad's small deltas by one cut each.
        const int step = std::abs(delta) >= 120 ? delta / 120 : (delta > 0 ? 1 : -1);
        cutCount = std::clamp(cutCount + step, 1, 16);
        editor.hoverValid = true;
        updatePreview(wheel->position());
        return true;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->modifiers().testFlag(Qt::AltModifier))
            return false;
        if (mouse->button() == Qt::RightButton)
            return true;
        if (mouse->button() != Qt::LeftButton)
            return false;
        editor.hoverValid = true;
        updatePreview(mouse->position());
        if (resultValid) {
            savedSelection = std::set<int>(editor.selectedVertices.begin(), editor.selectedVertices.end());
            editor.loopCutModalActive = true;
            sliding = true;
            slideStart = mouse->position();
            editor.updateToolHint(true);
        } else {
            showFailure();
        }
        return true;
    }
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        resultValid = false;
        editor.hoverValid = false;
        editor.forceRedraw();
        return true;
    default:
        return false;
    }
}

void LoopCut::cancel()
{
    const bool presented = editor.loopCutModalActive;
    editor.loopCutModalActive = sliding = editor.returnAfterLoopCut = resultValid = false;
    previewSegments.clear();
    pendingSegments.clear();
    failure.clear();
    if (presented)
        editor.updateToolHint(false);
    viewport()->update();
}

void LoopCut::showFailure()
{
    if (failure.isEmpty())
        return;
    const QString text = translateText(failure);
    Viewport* view = viewport();
    showInsertFeedback(view, editor.hoverPosition.toPoint(), text);
    if (view->messageCallback)
        view->messageCallback(text);
}

void LoopCut::paint(QPainter& painter)
{
    Viewport* view = viewport();
    if (!view || !(editor.loopCutModalActive || (editor.currentTool == Editor::LoopCutTool && editor.hoverValid)))
        return;
    // A refused cut shows its hovered edge and cut lines in the warning colour and no hint.
    const std::vector<Segment>& segments = resultValid ? previewSegments : pendingSegments;
    const QColor colour(!resultValid                                ? QStringLiteral("#f08080")
                        : editor.currentTool == Editor::LoopCutTool ? QStringLiteral("#58d6b5")
                                                                    : QStringLiteral("#ffc233"));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    for (const Segment& segment : segments) {
        const QPointF a = editor.projectToScreen(segment.first), b = editor.projectToScreen(segment.second);
        if (behindCamera(a) || behindCamera(b))
            continue;
        painter.drawLine(a, b);
    }
    if (resultValid)
        painter.drawText(QPointF(80, view->height() - 24),
                         QStringLiteral("Loop cut: %1 | Hold LMB: slide | Release: apply | Esc: cancel")
                             .arg(cutCount));
    painter.restore();
}

bool LoopCut::setSnap(bool on)
{
    const bool changed = on != referenceSnap;
    referenceSnap = on;
    if (snapCheck) {
        const QSignalBlocker blocker(snapCheck);
        snapCheck->setChecked(on);
    }
    if (changed)
        viewport()->update();
    return changed;
}

bool LoopCut::insertFailure(QString* output, const char* message)
{
    if (output)
        *output = QString::fromUtf8(message);
    return false;
}

bool LoopCut::insertAt(int edgeIndex, float fraction, Topology& output, std::set<std::uint32_t>& vertices)
{
    const Object* target = editor.targetObject();
    if (!target || !target->topology)
        return false;
    const bool snap = (editor.loopCutModalActive || editor.currentTool == Editor::LoopCutTool) && referenceSnap;
    return insertLoop(*target->topology, cutCount, edgeIndex, fraction, snap, output, vertices, nullptr, nullptr);
}

} // namespace Retopo::Tools
