// Applying a published Retopo state to the workbench: enabling, status texts, shortcut texts and the
// placement of the viewport tool docks.

#include "retopo/inspector/native_workbench.h"
#include "retopo/inspector/scene_tree.h"
#include "retopo/inspector/snap_control.h"

#include "app/shared/fixed_blocks.h"
#include "app/shared/inspector_grid.h"
#include "app/shared/operation_overlay.h"
#include "app/shared/small_widgets.h"
#include "app/shared/stable_busy_buttons.h"
#include "app/shared/status_line.h"
#include "app/shared/translation.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "ui/shortcut_rules.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>

#include <limits>

namespace Retopo {

namespace {

// The display text of an English status message: a known outcome prefix is translated on its own.
QString statusDisplayText(const QString& text)
{
    for (const char* prefix : {"Done: ", "Failed: ", "Cancelled: ", "Warning: "}) {
        const QLatin1String start(prefix);
        if (text.startsWith(start))
            return translateText(start) + statusDisplayText(text.mid(start.size()));
    }
    return translateText(text);
}

const QStringList& previewKeyTexts()
{
    static const QStringList texts{
        QStringLiteral("Bake preview: wait for the current operation, then hold F1"),
        QStringLiteral("Baked relief preview · release F1 to edit"),
        QStringLiteral("Preparing bake preview... First preparation builds the High cache; keep holding F1 to view"),
        QStringLiteral("Previous preview is stopping; release and hold F1 again"),
        QStringLiteral("Select a Low mesh to preview (hold F1)"),
        QStringLiteral("Select a visible Low mesh to preview (hold F1)"),
    };
    return texts;
}


} // namespace

QString shortcutDisplayText(const QString& keyText)
{
    return keyText;
}

QString bakePreviewHint(const QString& displayText, const QString& sourceText, const QString& keyText)
{
    if (!previewKeyTexts().contains(sourceText))
        return displayText;
    QString text = displayText;
    return text.replace(QStringLiteral("F1"), keyText.isEmpty() ? translateText(QStringLiteral("Show Bake")) : keyText);
}

QString operationStatusText(const QJsonObject& processStatus)
{
    if (!processStatus.contains(QStringLiteral("operation")))
        return statusDisplayText(processStatus.value(QStringLiteral("text")).toString());
    static const char* const prefixes[] = {"", "", "Done: ", "Failed: ", "Cancelled: ", "Warning: "};
    const int kind = processStatus.value(QStringLiteral("kind")).toInt();
    const QString prefix = kind >= 2 && kind <= 5 ? translateText(QLatin1String(prefixes[kind])) : QString();
    QString text = prefix + statusDisplayText(processStatus.value(QStringLiteral("operation")).toString());
    const QString detail = processStatus.value(QStringLiteral("detail")).toString();
    if (!detail.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(" · ")) + statusDisplayText(detail);
    const QString cancellation = processStatus.value(QStringLiteral("cancellation")).toString();
    if (processStatus.value(QStringLiteral("active")).toBool() && !cancellation.isEmpty())
        text += QStringLiteral(" · ") + translateText(cancellation);
    return text.isEmpty() ? translateText(QStringLiteral("Ready")) : text;
}

void NativeWorkbench::update(const QJsonObject& state)
{
    Editor* editor = viewport ? viewport->editor.data() : nullptr;
    const bool busy = state.value(QStringLiteral("busy")).toBool();
    const bool preparing = state.value(QStringLiteral("preparing")).toBool();
    const bool idle = !busy && !preparing;

    // 1.-3.
    QtUi::StableBusyButtons::setBusy(this, !idle || (editor && editor->hasBlockingWork()));
    syncAllToolCopies();

    // 4.-6.
    commandsBlocked = true;
    lastState = state;
    updateSceneTree(state);
    for (const auto& listener : std::as_const(stateListeners))
        listener(state);
    if (snapControl && viewport)
        snapControl->setSnapState(viewport->snapToGeometry, viewport->snapTarget);

    // 7.-8.
    const QJsonObject keys = LabKeys::load(QStringLiteral("retopo"));
    const QString keyText = shortcutDisplayText(keys.value(QStringLiteral("F1")).toString());
    for (auto it = sectionRegistry.cbegin(); it != sectionRegistry.cend(); ++it)
        if (it.key() != QLatin1String("scene") && it.value().panel)
            it.value().panel->setEnabled(idle);
    enableToolBlocks();
    for (QWidget* widget : {devSection, symmetrySettings.data(), sceneBody})
        if (widget)
            widget->setEnabled(idle);

    // 9. Status line.
    const QJsonObject preview = state.value(QStringLiteral("bakePreview")).toObject();
    const QString status = state.value(QStringLiteral("status")).toString();
    const bool statusFromPreview = state.value(QStringLiteral("status")) == preview.value(QStringLiteral("status"));
    const QString text = statusFromPreview ? bakePreviewHint(statusDisplayText(status), status, keyText) : statusDisplayText(status);
    const QJsonObject process = state.value(QStringLiteral("processStatus")).toObject();
    if (statusLine) {
        statusLine->applyOperationStatus(process);
        const int kind = process.value(QStringLiteral("kind")).toInt();
        if (kind != 0) {
            QString t = operationStatusText(process);
            if (process.value(QStringLiteral("operation")).toString() == QLatin1String("Bake preview"))
                t = bakePreviewHint(t, process.value(QStringLiteral("detail")).toString(), keyText);
            statusLine->setMessage(t, kind);
        } else {
            statusLine->setMessage(text, !state.value(QStringLiteral("preparationError")).toString().isEmpty() ? 3
                                             : !idle                                                      ? 1
                                                                                                          : 0);
        }
    }

    // 10. The preview button's look.
    if (showBakeButton) {
        const char* bakeState = preview.value(QStringLiteral("busy")).toBool()    ? "loading"
            : preview.value(QStringLiteral("ready")).toBool()                     ? "ready"
            : statusFromPreview && preview.value(QStringLiteral("statusLevel")).toString() == QLatin1String("error") ? "error"
                                                                                                                    : "idle";
        showBakeButton->setProperty("bakeState", QLatin1String(bakeState));
    }

    // 11. Loading.
    if (viewport) {
        if (loadingMesh) {
            loadingMesh->move((viewport->width() - loadingMesh->width()) / 2, (viewport->height() - loadingMesh->height()) / 2);
            loadingMesh->hide();
        }
        const bool meshLoading = !idle
            && (preparing || status.contains(QLatin1String("load"), Qt::CaseInsensitive)
                || status.contains(QLatin1String("geometry"), Qt::CaseInsensitive));
        if (viewport->property("meshLoading").toBool() != meshLoading) {
            viewport->setProperty("meshLoading", meshLoading);
            viewport->QWidget::update();
        }
        if (loadingMesh)
            loadingMesh->raise();
    }
    if (progressBar)
        progressBar->hide();
    if (cancelButton)
        cancelButton->hide();

    // 12. Selection-dependent actions.
    const QJsonArray objects = state.value(QStringLiteral("objects")).toArray();
    const QJsonObject view = state.value(QStringLiteral("view")).toObject();
    const int selectedIndex = view.value(QStringLiteral("selected")).toInt(-1);
    const QJsonObject selected = selectedIndex >= 0 && selectedIndex < objects.size() ? objects.at(selectedIndex).toObject()
                                                                                       : QJsonObject();
    const bool selectedIsTarget = selected.value(QStringLiteral("role")).toString() == QLatin1String("target");
    bool referenceContext = selected.value(QStringLiteral("role")).toString() == QLatin1String("reference");
    const QString parentId = selected.value(QStringLiteral("parentId")).toString();
    for (qsizetype i = 0; !referenceContext && !parentId.isEmpty() && i < objects.size(); ++i) {
        const QJsonObject object = objects.at(i).toObject();
        referenceContext = object.value(QStringLiteral("id")).toString() == parentId
            && object.value(QStringLiteral("role")).toString() == QLatin1String("reference");
    }
    const bool selectedVisible = selected.value(QStringLiteral("visible")).toBool();
    const auto enable = [this](const char* command, bool on) {
        if (QPushButton* button = actionButtons.value(QLatin1String(command)))
            button->setEnabled(on);
    };
    enable("createMesh", idle && referenceContext);
    if (auto* sceneCreate = findChild<QPushButton*>(QStringLiteral("retopoScene_createMesh")))
        sceneCreate->setEnabled(idle && referenceContext);
    enable("deleteChild", idle && selectedIsTarget);
    if (showBakeButton) {
        showBakeButton->setEnabled(idle && selectedIsTarget && referenceContext && selectedVisible);
        showBakeButton->setDown(preview.value(QStringLiteral("held")).toBool());
    }
    const bool anyAxis = view.value(QStringLiteral("symmetryX")).toBool() || view.value(QStringLiteral("symmetryY")).toBool()
        || view.value(QStringLiteral("symmetryZ")).toBool();
    const bool symmetryOn = idle && selectedIsTarget && selectedVisible && anyAxis
        && !(viewport && viewport->sceneLockedIds.contains(selected.value(QStringLiteral("id")).toString()));
    enable("makeSymmetry", symmetryOn);
    enable("deleteSymmetry", symmetryOn);
    if (symmetryButton) {
        QPushButton* make = actionButtons.value(QStringLiteral("makeSymmetry"));
        symmetryButton->setEnabled(make && make->isEnabled() && !(editor && editor->hasBlockingWork()));
    }
    enable("autoRetopo", idle && referenceContext);
    enable("isolate", idle && !selected.isEmpty());

    // 13. Function availability.
    const QJsonObject functions = state.value(QStringLiteral("functions")).toObject();
    const bool available = idle && !(editor && editor->hasBlockingWork()) && functions.value(QStringLiteral("available")).toBool();
    const bool editorFree = idle && !(editor && editor->isBusy());
    QString reason;
    if (!available) {
        const QString disabled = functions.value(QStringLiteral("disabledReason")).toString();
        reason = translateText(disabled.isEmpty() ? QStringLiteral("Unavailable") : disabled);
    }
    for (auto it = functionSettingsPanels.cbegin(); it != functionSettingsPanels.cend(); ++it) {
        QWidget* button = functionButtons.value(it.key());
        const bool free = it.key() == QLatin1String("snapToGeometry") || it.key() == QLatin1String("mergeEnabled");
        const bool on = free ? editorFree : available;
        if (it.value())
            it.value()->setEnabled(on);
        if (!button)
            continue;
        button->setEnabled(on);
        if (!free) {
            button->setAccessibleDescription(reason);
            button->setToolTip(button->accessibleName() + (reason.isEmpty() ? QString() : QLatin1Char('\n') + reason));
        }
    }

    // 14.-16.
    updateSceneActions(state);
    updateStatus(keys);
    if (devSection)
        devSection->setVisible(state.value(QStringLiteral("development")).toBool());
    if (diagnosticsLabel)
        diagnosticsLabel->setText(QString::fromUtf8(
            QJsonDocument(state.value(QStringLiteral("diagnostics")).toObject()).toJson(QJsonDocument::Indented)));

    // 17.-19.
    commandsBlocked = false;
    // Rows only change their expansion behind the tree's signals while it is rebuilt.
    if (sceneRebuilt)
        for (QTreeWidgetItem* item : std::as_const(sceneItems))
            item->setData(0, SceneExpandedRole, item->isExpanded());
    placeToolDocks();
}

void NativeWorkbench::updateStatus()
{
    updateStatus(LabKeys::load(QStringLiteral("retopo")));
}

void NativeWorkbench::updateStatus(const QJsonObject& keys)
{
    const std::pair<const char*, const char*> labelled[] = {{"createMesh", "Shift+A"}, {"deleteChild", "Shift+D"}};
    for (const auto& [command, defaultKey] : labelled) {
        QPushButton* button = actionButtons.value(QLatin1String(command));
        if (!button)
            continue;
        const QString key = shortcutDisplayText(keys.value(QLatin1String(defaultKey)).toString());
        const QString label = translateText(QLatin1String(command) == QLatin1String("createMesh")
                                                ? QStringLiteral("Create Retopo Mesh")
                                                : QStringLiteral("Delete Retopo Mesh"));
        button->setText(key.isEmpty() ? label : label + QStringLiteral("\n(") + key + QLatin1Char(')'));
    }
    if (!showBakeButton)
        return;
    const QString f1 = shortcutDisplayText(keys.value(QStringLiteral("F1")).toString());
    const QJsonObject preview = lastState.value(QStringLiteral("bakePreview")).toObject();
    QString hint = translateText(
        preview.value(QStringLiteral("busy")).toBool()
            ? QStringLiteral("Preparing bake preview in the background. Hold F1 or this button to show it when ready.")
        : preview.value(QStringLiteral("ready")).toBool()
            ? QStringLiteral("Bake preview ready. Hold F1 or this button; release to edit.")
            : QStringLiteral("Hold F1 or this button to prepare and show the baked relief preview."));
    const QString showBake = translateText(QStringLiteral("Show Bake"));
    const QString name = f1.isEmpty() ? showBake : showBake + QStringLiteral(" (") + f1 + QLatin1Char(')');
    showBakeButton->setAccessibleName(name);
    showBakeButton->setToolTip(name + QLatin1Char('\n') + hint.replace(QStringLiteral("F1"), f1.isEmpty() ? showBake : f1));
}

QString NativeWorkbench::statusText() const
{
    const Editor* editor = viewport ? viewport->editor.data() : nullptr;
    const QWidget* focus = QApplication::focusWidget();
    const bool editing = qobject_cast<const QLineEdit*>(focus) && isAncestorOf(focus);
    if (lastState.value(QStringLiteral("busy")).toBool() || lastState.value(QStringLiteral("preparing")).toBool()
        || (editor && editor->isBusy()) || QApplication::activePopupWidget() || QApplication::mouseButtons() != Qt::NoButton
        || editing)
        return QStringLiteral("BUSY");
    return {};
}

bool NativeWorkbench::isInputBlocked() const
{
    if (lastState.value(QStringLiteral("busy")).toBool() || lastState.value(QStringLiteral("preparing")).toBool()
        || lastState.value(QStringLiteral("bakePreview")).toObject().value(QStringLiteral("held")).toBool())
        return true;
    if (!viewport)
        return false;
    if (viewport->hasBakePreviewForActive() || (viewport->isBusy() && !viewport->hasValidFramebuffer()))
        return true;
    // A button pressed in the view and still held.
    if (QApplication::mouseButtons() != Qt::NoButton && viewport->underMouse())
        return true;
    return viewport->editor && viewport->editor->isBusy();
}

void NativeWorkbench::enableToolBlocks()
{
    const bool idle = !lastState.value(QStringLiteral("busy")).toBool() && !lastState.value(QStringLiteral("preparing")).toBool();
    const bool flag = idle && (!viewport || !viewport->isBusy() || viewport->hasValidFramebuffer());
    for (const CustomToolBlock& block : std::as_const(customToolBlocks))
        if (block.panel)
            block.panel->setEnabled(flag);
}

void NativeWorkbench::placeToolDocks()
{
    if (!docksActive || !dockViewport)
        return;
    QWidget* view = dockViewport;
    inputBlockedSeen = isInputBlocked();
    const QRect r = view->rect();
    QList<QRect> obstacles;
    if (!inputBlockedSeen && view->isVisible()) {
        const int w = std::min(r.width(), 84);
        const int h = std::min(r.height(), 84);
        const qint64 x = qint64(r.x()) + r.width() - w;
        const qint64 y = qint64(r.y()) + r.height() - h;
        const bool fits = x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max()
            && y >= std::numeric_limits<int>::min() && y <= std::numeric_limits<int>::max();
        obstacles << (r.isEmpty() || !fits ? QRect() : QRect(int(x), int(y), w, h));
    }
    for (QWidget* widget : {static_cast<QWidget*>(showBakeButton), dockToolOptions.data()}) {
        if (widget && widget->isVisibleTo(view->window()) && widget->isVisible())
            obstacles << QRect(widget->mapTo(view->window(), QPoint(0, 0)) - view->mapTo(view->window(), QPoint(0, 0)),
                               widget->size())
                             .intersected(r);
    }
    std::array<int, 3> counts{};
    for (int side = 0; side < 3; ++side)
        counts[size_t(side)] = toolDocks[size_t(side)].widget && toolDocks[size_t(side)].visible && toolDocks[size_t(side)].grid
            ? toolDocks[size_t(side)].grid->count()
            : 0;
    const std::array<QRect, 3> rects = QtUi::ViewportToolDocks::layoutDocks(r, counts, QtUi::gridUnit, obstacles);
    for (int side = 0; side < 3; ++side) {
        QWidget* dock = toolDocks[size_t(side)].widget;
        if (!dock)
            continue;
        const QRect rect = rects[size_t(side)];
        if (rect.isEmpty()) {
            dock->hide();
            continue;
        }
        QWidget* parent = dock->parentWidget();
        dock->setGeometry(QRect(parent ? view->mapTo(parent, rect.topLeft()) : rect.topLeft(), rect.size()));
        QRegion mask;
        for (int j = 0; j < counts[size_t(side)]; ++j)
            mask += side == 2 ? QRect(2 + 40 * j, 2, 36, 36) : QRect(2, 2 + 40 * j, 36, 36);
        if (dock->mask() != mask)
            dock->setMask(mask);
        dock->raise();
        dock->show();
    }
}

} // namespace Retopo
