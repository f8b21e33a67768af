#include "app/startup_hooks.h"

#include "app/shared/shortcut_state.h"
#include "app/window.h"
#include "automation/operation_coordinator.h"
#include "bake/native_workbench.h"
#include "retopo/inspector/native_workbench.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "sculpt/workspace.h"
#include "services/diagnostics_reporting.h"
#include "smoke/host.h"
#include "ui/shortcut_rules.h"
#include "uv/native_workbench.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

namespace Startup {

namespace {
constexpr qsizetype maxJournalBytes = 16384;
}

QtUi::DiagnosticSink makeDiagnosticSink(std::function<void(const QString&, const QString&)> breadcrumb,
                                        std::function<void(const QJsonObject&)> error)
{
    return [breadcrumb = std::move(breadcrumb), error = std::move(error)](const QJsonObject& event) {
        if (event.value(QStringLiteral("action")) == QJsonValue(QStringLiteral("breadcrumb"))) {
            if (breadcrumb)
                breadcrumb(event.value(QStringLiteral("category")).toString(), event.value(QStringLiteral("operation")).toString());
            return;
        }
        if (error)
            error(event);
    };
}

QtUi::DiagnosticSink diagnosticSinkFor(Diagnostics::Reporting* reporting)
{
    return makeDiagnosticSink(
        [reporting](const QString& category, const QString& message) { reporting->addBreadcrumb(category, message); },
        [reporting](const QJsonObject& record) { reporting->captureError(record); });
}

std::function<bool(const QJsonObject&)> makeProfileRecorder(const QString& journalPath, const QString& runToken)
{
    return [journalPath, runToken](const QJsonObject& profile) {
        QJsonObject root;
        if (!ProfileJournal::read(journalPath, runToken, root))
            return false;
        QJsonArray profiles = root.value(QStringLiteral("profiles")).toArray();
        profiles.append(profile);
        root.insert(QStringLiteral("profiles"), profiles);
        if (!ProfileJournal::validate(root, runToken))
            return false;
        const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
        if (text.size() > maxJournalBytes)
            return false;
        QSaveFile file(journalPath);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        if (file.write(text) != text.size()) {
            file.cancelWriting();
            return false;
        }
        return file.commit();
    };
}

QString activeLab(const Window& window)
{
    return Window::currentLabId(window.labHub);
}

void refreshShortcuts(Window& window, Host* host)
{
    if (window.closeFunctionMenuForRefresh)
        window.closeFunctionMenuForRefresh();
    if (window.uvWorkbench) {
        const QJsonObject settings =
            window.uvDocumentLoaded ? window.uvDocumentState.value(QStringLiteral("settings")).toObject() : QJsonObject();
        window.uvWorkbench->applyShortcutLabels(QtUi::shortcutState(settings).value(QStringLiteral("uv")).toObject());
    }
    if (host)
        host->refreshToolShortcutTooltips();
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (auto* uv = qobject_cast<UV::NativeWorkbench*>(widget))
            uv->rebuild({});
    }
}

bool windowBusy(const Window& window)
{
    if (window.shortcutSavesInFlight > 0 || window.closingOnRequest)
        return true;
    const Retopo::Workspace* hub = window.labHub;
    if (hub && (hub->jobRunning || hub->openingProject))
        return true;
    if (window.uvNativeGesture || window.uvNativePress || window.uvBrushStroke || window.uvModelPointer)
        return true;
    if (!hub)
        return false;
    if (hub->viewport->editor && hub->viewport->editor->hasBlockingWork())
        return true;
    if (hub->bakeWorkspace->viewport && hub->bakeWorkspace->viewport->hasPendingWork())
        return true;
    if (hub->paintWorkspace->viewport && hub->paintWorkspace->viewport->isBusy())
        return true;
    if (hub->sculptWorkspace->viewport && hub->sculptWorkspace->viewport->isBusy())
        return true;
    return false;
}

QJsonObject uvShortcutState(const Window& window)
{
    const QJsonObject settings =
        window.uvDocumentLoaded ? window.uvDocumentState.value(QStringLiteral("settings")).toObject() : QJsonObject();
    return QtUi::shortcutState(settings).value(QStringLiteral("uv")).toObject();
}

void installWindowHooks(Window& window, Host* host)
{
    Window* target = &window;
    QPointer<Host> guardedHost(host);
    window.activeLabHook = [target] { return activeLab(*target); };
    window.shortcutRefreshHook = [target, guardedHost] { refreshShortcuts(*target, guardedHost.data()); };
    window.busyHook = [target] { return windowBusy(*target); };
    window.uvShortcutStateHook = [target] { return uvShortcutState(*target); };
}

bool updateOfferMayRun(const ConsentFlags& flags, const Window& window)
{
    return flags.serviceReady && window.uvStartFinished && flags.privacyAnswered;
}

bool userIdle(const Window& window)
{
    if (!window.isVisible() || window.isMinimized() || !window.isActiveWindow())
        return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()
        || QGuiApplication::mouseButtons() != Qt::NoButton)
        return false;
    const Retopo::Workspace* hub = window.labHub;
    if (hub && hub->isBusy())
        return false;
    if (window.hubState.value(QStringLiteral("busy")).toBool() || window.hubState.value(QStringLiteral("preparing")).toBool())
        return false;
    if (hub && hub->bakeWorkspace->isBusy())
        return false;
    if (hub && hub->viewport->editor && hub->viewport->editor->hasBlockingWork())
        return false;
    if (hub && hub->bakeWorkspace->viewport && hub->bakeWorkspace->viewport->isBusy())
        return false;
    if (window.isUVBusy())
        return false;
    if (window.uvRequestInFlight || window.uvGestureFlushInFlight || window.uvModelInputInFlight
        || window.uvDocumentState.value(QStringLiteral("algorithm")).toObject().value(QStringLiteral("running")).toBool())
        return false;
    if (window.operationCoordinator
        && (window.operationCoordinator->hasActiveWork() || window.operationCoordinator->recoveryRequired()))
        return false;
    return true;
}

bool privacyQuestionDue(const ConsentFlags& flags, const Window& window)
{
    return flags.serviceReady && window.uvStateKnown && !QApplication::activeModalWidget() && !flags.privacyAnswered
        && !flags.privacyPending;
}

void privacyStateReply(ConsentFlags& flags, QTimer* privacyTimer, const QJsonObject& result,
                       const std::function<void(const QString&)>& openServicePage)
{
    flags.privacyPending = false;
    if (result.contains(QStringLiteral("error")) || QApplication::activeModalWidget())
        return; // asked again on a later tick
    flags.privacyAnswered = true;
    if (privacyTimer)
        privacyTimer->stop();
    if (result.value(QStringLiteral("consent")) == QJsonValue(QStringLiteral("unknown")) && openServicePage)
        openServicePage(QStringLiteral("privacy"));
}

QJsonObject nativeShortcutReport(const Window& window)
{
    QJsonObject report{{QStringLiteral("activeLab"), activeLab(window)}};
    auto* retopo = window.findChild<Retopo::NativeWorkbench*>();
    auto* create = retopo ? retopo->findChild<QPushButton*>(QStringLiteral("createMesh")) : nullptr;
    if (create)
        report.insert(QStringLiteral("retopoCreateText"), create->text());
    auto* bake = window.findChild<Bake::NativeWorkbench*>();
    auto* frame = bake ? bake->findChild<QPushButton*>(QStringLiteral("bakeMapFrame")) : nullptr;
    if (frame)
        report.insert(QStringLiteral("bakeFrameHint"), frame->toolTip());
    const QJsonValue retopoCreate = LabKeys::load(QStringLiteral("retopo")).value(QStringLiteral("Shift+A"));
    if (!retopoCreate.isUndefined())
        report.insert(QStringLiteral("nativeRetopoCreate"), retopoCreate);
    const QJsonValue bakeFrame = LabKeys::load(QStringLiteral("bake")).value(QStringLiteral("F"));
    if (!bakeFrame.isUndefined())
        report.insert(QStringLiteral("nativeBakeFrame"), bakeFrame);
    report.insert(QStringLiteral("retopoReady"), create != nullptr);
    report.insert(QStringLiteral("bakeReady"), frame != nullptr);
    return report;
}

} // namespace Startup
