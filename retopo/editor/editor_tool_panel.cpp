// The one refresh of the tool shelf and the tool options panel (which buttons are enabled and shown, the
// base-tool look of a held tool, pending tool work whose object went away, whether shelf and panel show),
// and the panel's size and place over the view.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/grid_fill/grid_fill.h"
#include "retopo/editor/tools/knife/knife.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "app/shared/translation.h"
#include "retopo/editor/tool_info_popup.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tools/gizmo/gizmo.h"
#include "retopo/editor/tools/select/select.h"
#include "retopo/editor/tools/transform/transform.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace Retopo {

void Editor::updateToolOptionsPanel()
{
    Viewport* view = viewport();
    if (!view)
        return;
    // Whether an operation that started on objectId lost its object: the active object changed or hid.
    const auto objectGone = [view](const QString& objectId) {
        if (view->activeIndex < 0 || std::size_t(view->activeIndex) >= view->objects.size())
            return true;
        const Object& active = view->objects[std::size_t(view->activeIndex)];
        return active.id != objectId || !active.visible;
    };

    // A gizmo drag or transform never outlives the object it started on.
    if (gizmoDragActive || transformActive) {
        const Object* target = targetObject();
        const QString id = target ? target->id : QString();
        if (gizmoDragActive && id != gizmoTool().dragObjectId)
            gizmoTool().finish(false);
        if (transformActive && id != transformTool().objectId)
            transformTool().finish(false);
    }

    // A Grid Fill or knife whose Low is no longer the active object ends without commit.
    if (gridFillActive && objectGone(gridFillTool().targetId))
        gridFillTool().finish(false);
    if (knifeActive && objectGone(knifeTool().targetId))
        knifeTool().finish(false);

    // A loop tools preview of another object, or of a topology that changed since, ends unapplied.
    if (loopPreviewActive) {
        bool stale = objectGone(loopTargetId);
        if (!stale) {
            const Object& active = view->objects[std::size_t(view->activeIndex)];
            stale = !active.topology || !sameStoredTopology(loopOriginalTopology, *active.topology);
        }
        if (stale)
            closeLoopTools();
    }

    const QPointer<Editor> self(this);
    warmPositionPreview();
    if (!self)
        return;

    // Shelf buttons: the held tool's base look and the dimmed temporary tool.
    if (toolShelf) {
        for (QPushButton* button : toolShelf->findChildren<QPushButton*>()) {
            const bool base = baseTool >= 0 && button->property("toolId").toInt() == baseTool;
            if (button->property("baseActive").toBool() != base) {
                button->setProperty("baseActive", base);
                const QIcon icon = (base ? button->property("baseIcon") : button->property("normalIcon")).value<QIcon>();
                if (button->property("fixedInspectorSvg").toString().isEmpty())
                    button->setIcon(icon);
                else
                    button->setProperty("fixedInspectorCanonicalIcon", icon);
                button->style()->unpolish(button);
                button->style()->polish(button);
                button->update();
            }
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect()))
                effect->setOpacity(button->isChecked() && baseTool >= 0 && !base ? 0.5 : 1.0);
        }
    }

    // A selection brush stroke or gizmo drag whose object is not the target ends without applying.
    Object* target = targetObject();
    selectTool().endCircleStrokeOffTarget(target);
    if (gizmoDragActive && !target)
        gizmoDragActive = false;
    if (!self)
        return;

    // Collapse.
    if (optionsScroll && optionsToggle) {
        const bool wasVisible = !optionsScroll->isHidden();
        optionsScroll->setVisible(!panelCollapsed);
        optionsToggle->setArrowType(panelCollapsed ? Qt::RightArrow : Qt::DownArrow);
        const QString text = translateText(panelCollapsed ? QStringLiteral("Expand tool options")
                                                          : QStringLiteral("Collapse tool options"));
        optionsToggle->setToolTip(text);
        optionsToggle->setAccessibleName(text);
        if (wasVisible == panelCollapsed)
            layoutToolPanels();
    }

    // Pending work whose object went away ends without applying.
    if (brushStrokeActive && objectGone(brushTool().strokeObjectId))
        brushTool().endStroke(false);
    if (!self)
        return;
    if (loopCutModalActive && objectGone(loopCutTool().objectId)) {
        loopCutTool().end(false, false);
        if (!self)
            return;
        ++view->overlayGeneration;
        view->update();
    }
    if (placementActive && objectGone(createTool().placement.objectId))
        createTool().cancelPlacement();
    if (!self)
        return;

    target = targetObject();
    if (!target) {
        pointerGestureActive = false;
        areaSelectActive = false;
        subtractAreaActive = false;
        highlight = Highlight();
    }
    bool surfacePresent = false;
    for (const Object& object : view->objects)
        if (object.visible && object.geometry && !object.geometry->vertices.empty())
            surfacePresent = true;

    // Without a Low only Select and Select Lasso work; any other tool falls back to Select.
    if (!target && currentTool != NoTool && currentTool != SelectTool && currentTool != SelectLassoTool) {
        setTool(SelectTool, false, false);
        return;
    }

    if (QWidget* advanced = inspectorShelfHost
            ? inspectorShelfHost->findChild<QWidget*>(QStringLiteral("retopoBrushAdvanced"))
            : nullptr)
        advanced->setVisible(currentTool == MoveTool || currentTool == RelaxTool);
    updateToolAccent();
    if (!self)
        return;

    // Shelf buttons: availability.
    bool shelfChanged = false;
    if (toolShelf) {
        for (QPushButton* button : toolShelf->findChildren<QPushButton*>()) {
            const QString name = button->objectName();
            const bool enabled = target
                || (surfacePresent && (name == QLatin1String("retopoEditTool") || name == QLatin1String("retopoLassoTool")));
            button->setEnabled(enabled);
            const bool show = (shelfInInspector || enabled) && !button->property("uiInspectorReserveWhenHidden").toBool();
            if (button->isHidden() == show) {
                button->setVisible(show);
                shelfChanged = true;
            }
        }
        if (!shelfInInspector && toolShelf->layout()) {
            const int preferred = toolShelf->layout()->sizeHint().height();
            if (shelfChanged || toolShelf->minimumHeight() != preferred) {
                toolShelf->layout()->activate();
                toolShelf->setFixedHeight(toolShelf->layout()->sizeHint().height());
            }
        }
    }

    // Visibility of the shelf and the panel.
    const bool shelfShown = shelfInInspector || target || surfacePresent;
    if (toolShelf)
        toolShelf->setVisible(shelfShown);
    if (toolOptions) {
        const bool panelShown = shelfShown
            && ((target && currentTool != NoTool) || (!target && surfacePresent && currentTool == SelectLassoTool))
            && toolOptionsOpen && !loopPanelOpen;
        toolOptions->setVisible(panelShown);
        if (panelShown)
            updateToolSummary();
    }
    if (infoPopup && !(toolOptions && toolOptions->isVisible()))
        infoPopup->hide();
}

void Editor::layoutToolPanels()
{
    Viewport* view = viewport();
    if (!view || !toolShelf || !toolOptions)
        return;
    const int reserve = shelfInInspector ? 16 : toolShelf->width() + 24;
    const int width = std::min(std::max(view->width() - reserve, 180), shelfInInspector ? 296 : 340);
    toolOptions->setFixedWidth(width);
    if (optionsBody && optionsBody->layout() && optionsScroll) {
        QLayout* body = optionsBody->layout();
        body->invalidate();
        const int forWidth = std::max(width - 32, 100);
        int height = std::max(body->hasHeightForWidth() ? body->totalHeightForWidth(forWidth) : 0,
                              body->sizeHint().height());
        height = std::max(height, 0);
        optionsBody->setMinimumHeight(height);
        optionsScroll->setFixedHeight(std::min(height, std::max(view->height() - 76, 32)));
    }
    if (QLayout* layout = toolOptions->layout()) {
        layout->invalidate();
        layout->activate();
    }
    toolOptions->adjustSize();
    if (!panelMoved) {
        if (shelfInInspector)
            toolOptions->move(8, 8);
        else
            toolOptions->move(toolShelf->geometry().right() + 1 + 9, toolShelf->y());
        return;
    }
    // A panel the user moved (or a restored position) stays inside the view. The default place is left
    // alone, so the stored state does not depend on the view's size at the moment it was taken.
    const int x = std::clamp(toolOptions->x(), 0, std::max(0, view->width() - toolOptions->width()));
    const int y = std::clamp(toolOptions->y(), 0, std::max(0, view->height() - toolOptions->height()));
    if (x != toolOptions->x() || y != toolOptions->y())
        toolOptions->move(x, y);
}

} // namespace Retopo
