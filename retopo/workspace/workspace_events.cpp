// The workspace's application event filter: a camera hand-over interrupted by the user, refused
// input, activity time, the Retopo view's shortcuts and keys, the bake preview's release, and mesh
// files dropped onto the Retopo view or its scene tree.

#include "retopo/workspace/workspace.h"

#include "app/shared/shortcut_state.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/editor/editor.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/view/bake_preview.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_handoff.h"
#include "retopo/workspace/workspace_imports.h"
#include "retopo/workspace/workspace_lookups.h"
#include "retopo/workspace/workspace_publication.h"
#include "sculpt/workspace.h"
#include "uv/viewport_3d.h"

#include <QDialog>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QWindow>

namespace Retopo {

namespace {

bool within(const QWidget* widget, const QWidget* ancestor)
{
    return widget && ancestor && (widget == ancestor || ancestor->isAncestorOf(widget));
}

// "5" and "F" frame the view; they pass while the view prepares or shows a bake preview.
bool isFramingKey(const QKeyEvent& key)
{
    return key.key() == Qt::Key_5 || QtUi::physicalKeyCharacter(key) == Qt::Key_F;
}

} // namespace

void Workspace::releaseBakePreviewOn(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ApplicationDeactivate && type != QEvent::WindowDeactivate && type != QEvent::FocusOut
        && type != QEvent::Show && type != QEvent::KeyRelease)
        return;
    QWidget* labWindow = isRetopoDetached() && inspector ? inspector->window() : window();
    if (type == QEvent::ApplicationDeactivate) {
        bakePreview->cancel();
        return;
    }
    if (type == QEvent::WindowDeactivate) {
        if (labWindow && (watched == labWindow || watched == labWindow->windowHandle()))
            bakePreview->cancel();
        return;
    }
    if ((type == QEvent::FocusOut && watched == viewport) || (type == QEvent::Show && qobject_cast<QDialog*>(watched))) {
        bakePreview->hold(false, false);
        return;
    }
    if (type == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F1 || key->isAutoRepeat())
            return;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (isRetopoDetached() && !(widget && labWindow && widget->window() == labWindow))
            return;
        bakePreview->hold(false, false);
    }
}

bool Workspace::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    auto* widget = qobject_cast<QWidget*>(watched);

    // A camera hand-over still on its way to the shown lab gives way to the user's own input there.
    if (!handoff->target.isEmpty() && widget
        && (type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::Wheel)
        && handoff->target == currentLabId()) {
        const bool inside = within(widget, this) || (isRetopoDetached() && within(widget, inspector.data()))
            || (isBakeDetached() && within(widget, bakeWorkspace->workbench.data()))
            || (isPaintDetached() && within(widget, paintWorkspace))
            || (isSculptDetached() && within(widget, sculptWorkspace))
            || (isUVDetached() && within(widget, uvPresentationRoot));
        if (inside)
            handoff->end(QStringLiteral("user-input"));
    }

    // Input that the host refuses to the Retopo lab never reaches its view or inspector. Releases,
    // Leave and FocusOut still pass, so a gesture that began before the refusal ends normally.
    if (startGate) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::Drop:
        case QEvent::MouseMove: {
            if (type == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
                break;
            QWidget* target = widget ? widget : qobject_cast<QWidget*>(watched->parent());
            if (target && (within(target, viewport) || within(target, inspector.data()))) {
                const QString refusal = startGate(QStringLiteral("retopoInput"), QString());
                if (!refusal.isEmpty()) {
                    event->accept();
                    return true;
                }
            }
            break;
        }
        default:
            break;
        }
    }

    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
        || type == QEvent::KeyPress || type == QEvent::Wheel)
        lookups->noteUserInput();

    const bool retopoOnly = retopoActive && !bakeWorkspace->active && !paintWorkspace->active && !sculptWorkspace->active;

    if (watched == viewport && retopoOnly && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const int code = QtUi::physicalKeyCharacter(*key);
        QString name;
        if (code == Qt::Key_H) {
            if (modifiers == Qt::NoModifier)
                name = QStringLiteral("hideSelected");
            else if (modifiers == Qt::AltModifier)
                name = QStringLiteral("isolate");
            else if (modifiers == Qt::ControlModifier)
                name = QStringLiteral("showAll");
        } else if (code == Qt::Key_S) {
            if (modifiers == Qt::ControlModifier)
                name = QStringLiteral("save");
            else if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
                name = QStringLiteral("saveAs");
        } else if (code == Qt::Key_O && modifiers == Qt::ControlModifier) {
            name = QStringLiteral("open");
        }
        if (!name.isEmpty()) {
            event->accept();
            if (type == QEvent::ShortcutOverride || key->isAutoRepeat())
                return true;
            const bool fileCommand = name == QLatin1String("save") || name == QLatin1String("saveAs")
                || name == QLatin1String("open");
            const bool editorBusy = viewport->editor && viewport->editor->hasBlockingWork();
            if (!fileCommand && (jobRunning || openingProject || labPreparing || viewport->preparing || editorBusy))
                return true;
            if (fileCommand && isRetopoDetached() && retopoWindowCommand)
                retopoWindowCommand(name);
            else
                action(name, QJsonObject());
            return true;
        }
    }

    // While the view prepares, only its framing keys reach it.
    if (watched == viewport && type == QEvent::KeyPress && viewport->preparing
        && !isFramingKey(*static_cast<QKeyEvent*>(event)))
        return true;

    // A view shown while a focus request waits takes the focus then.
    if (type == QEvent::Show && publication->viewFocusPending && widget
        && (widget == viewport || (uvViewport && widget == static_cast<QWidget*>(uvViewport))
            || (uvView && widget == uvView()) || widget == bakeWorkspace->viewport.data()))
        publication->requestViewFocus();

    releaseBakePreviewOn(watched, event);

    if (watched == viewport && retopoOnly && type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const int code = QtUi::physicalKeyCharacter(*key);
        if (modifiers == Qt::ShiftModifier && (code == Qt::Key_A || code == Qt::Key_D)) {
            if (!key->isAutoRepeat())
                action(code == Qt::Key_A ? QStringLiteral("createMesh") : QStringLiteral("deleteChild"), QJsonObject());
            return true;
        }
        if (key->key() == Qt::Key_F1 && modifiers == Qt::NoModifier) {
            if (!key->isAutoRepeat())
                bakePreview->hold(true, false);
            return true;
        }
        if (key->key() == Qt::Key_Escape)
            bakePreview->cancel();
        if (viewport->hasBakePreviewForActive() && !isFramingKey(*key))
            return true;
    }

    if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
        if (!widget || !retopoOnly || !viewport->isVisible() || !within(widget, this))
            return false;
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData() || !drop->mimeData()->hasUrls())
            return false;
        const QPoint global = widget->mapToGlobal(drop->position().toPoint());
        const QRect viewRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
        const bool overTree = inspector && inspector->sceneTreeContains(global);
        if (!viewRect.contains(global) && !overTree)
            return false;
        const QStringList paths = WorkspaceImports::droppedMeshFiles(drop->mimeData());
        if (!paths.isEmpty() && !jobRunning && !openingProject) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            if (type == QEvent::Drop)
                imports->importFiles(paths, QStringLiteral("reference"));
        } else {
            drop->ignore();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Retopo
