#include "app/bake_eye_report.h"

#include "app/shared/widget_visibility.h"
#include "app/window.h"
#include "bake/workspace.h"
#include "retopo/workspace/workspace.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>

namespace BakeEyeReport {

Probe::Probe(QObject* parent)
    : QObject(parent)
{
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [this] { sample(QStringLiteral("timer")); });
}

void Probe::sample(const QString& phase)
{
    if (samples.size() >= maxSamples) {
        full = true;
        timer.stop();
        return;
    }
    if (!report)
        return;
    QJsonObject entry = report(false);
    const QJsonObject last = samples.isEmpty() ? QJsonObject() : samples.last().toObject();
    if (samples.isEmpty() || entry.value(QStringLiteral("footer")) != last.value(QStringLiteral("footer"))
        || entry.value(QStringLiteral("footerVisible")) != last.value(QStringLiteral("footerVisible"))) {
        const QJsonObject layers = report(true).value(QStringLiteral("layers")).toObject();
        entry.insert(QStringLiteral("domainUpdating"), layers.value(QStringLiteral("updating")));
        entry.insert(QStringLiteral("domainStatus"), layers.value(QStringLiteral("status")));
    }
    entry.insert(QStringLiteral("phase"), phase);
    entry.insert(QStringLiteral("elapsedMs"), double(clock.isValid() ? clock.elapsed() : 0));
    samples.append(entry);
}

} // namespace BakeEyeReport

namespace {

const QString eyePrefix = QStringLiteral("bakeLayerEye_");
const QString rowPrefix = QStringLiteral("bakeLayerRow_");

QJsonObject describe(const QWidget* widget)
{
    return QtUi::widgetVisibilityJson(widget);
}

QJsonObject eyeReport(Window* window, BakeEyeReport::Probe* probe, bool withLayers)
{
    if (!window || !window->labHub || !window->labHub->bakeWorkspace)
        return {{QStringLiteral("available"), false}};
    Bake::Workspace* bake = window->labHub->bakeWorkspace;
    QWidget* workbench = bake->workbench.data();
    QWidget* viewport = bake->viewport.data();
    const QString target = probe ? probe->targetLayerId : QString();
    const QStringList scrollNames{QStringLiteral("bakeLayersList"), QStringLiteral("bakeScroll")};

    QJsonObject widgets{{QStringLiteral("root"), describe(window)},
                        {QStringLiteral("workspace"), describe(workbench)},
                        {QStringLiteral("viewport"), describe(viewport)}};
    QJsonArray scrolls;
    QJsonArray splitters;
    QString footer;
    bool footerVisible = false;
    if (workbench) {
        QJsonArray candidates;
        for (QPushButton* button : workbench->findChildren<QPushButton*>(eyePrefix + target))
            candidates.append(describe(button));
        widgets.insert(QStringLiteral("eyeCandidates"), candidates);
        widgets.insert(QStringLiteral("layersSection"), describe(workbench->findChild<QWidget*>(QStringLiteral("bakeLayersPanel"))));
        QWidget* actionBar = workbench->findChild<QWidget*>(QStringLiteral("bakeLayersActionBar"));
        widgets.insert(QStringLiteral("layersActionBar"), describe(actionBar));
        widgets.insert(QStringLiteral("layersBody"), describe(actionBar ? actionBar->parentWidget() : nullptr));
        for (const QString& name : scrollNames) {
            auto* area = workbench->findChild<QScrollArea*>(name);
            if (!area)
                continue;
            widgets.insert(name, describe(area));
            widgets.insert(name + QStringLiteral("Viewport"), describe(area->viewport()));
            scrolls.append(QJsonObject{{QStringLiteral("id"), name},
                                       {QStringLiteral("horizontal"), area->horizontalScrollBar()->value()},
                                       {QStringLiteral("vertical"), area->verticalScrollBar()->value()},
                                       {QStringLiteral("horizontalMaximum"), area->horizontalScrollBar()->maximum()},
                                       {QStringLiteral("verticalMaximum"), area->verticalScrollBar()->maximum()}});
        }
        widgets.insert(QStringLiteral("targetEye"), describe(workbench->findChild<QPushButton*>(eyePrefix + target)));
        widgets.insert(QStringLiteral("targetRow"), describe(workbench->findChild<QWidget*>(rowPrefix + target)));
        for (QSplitter* splitter : workbench->findChildren<QSplitter*>()) {
            QJsonArray sizes;
            for (int size : splitter->sizes())
                sizes.append(size);
            splitters.append(QJsonObject{{QStringLiteral("id"), splitter->objectName()}, {QStringLiteral("sizes"), sizes}});
        }
        if (auto* status = workbench->findChild<QLabel*>(QStringLiteral("bakeLayersStatus"))) {
            footer = status->text();
            footerVisible = status->isVisible();
        }
    }
    QWidget* focus = QApplication::focusWidget();
    QWidget* top = window->window();
    QJsonObject result{{QStringLiteral("widgets"), widgets},
                       {QStringLiteral("scrolls"), scrolls},
                       {QStringLiteral("splitters"), splitters},
                       {QStringLiteral("available"), workbench != nullptr},
                       {QStringLiteral("activeLab"), window->currentLabId()},
                       {QStringLiteral("footer"), footer},
                       {QStringLiteral("footerVisible"), footerVisible},
                       {QStringLiteral("focusObject"), focus ? focus->objectName() : QString()},
                       {QStringLiteral("rootActive"), window->isActiveWindow()},
                       {QStringLiteral("rootPid"), QString::number(QCoreApplication::applicationPid())},
                       {QStringLiteral("rootWindowId"), QString::number(quint64(top->internalWinId()), 16)},
                       // The Bake workspace holds no document yet, so there is nothing that could
                       // have stayed the same.
                       {QStringLiteral("documentSameAsBefore"), false},
                       {QStringLiteral("meshesSameAsBefore"), false},
                       // The Bake view keeps no view state yet.
                       {QStringLiteral("camera"), QJsonObject()}};
    if (withLayers) {
        // Bake layers are not built: no layer state is reported, and no maps were accepted.
        result.insert(QStringLiteral("selectedRow"), describe(nullptr));
        result.insert(QStringLiteral("selectedEye"), describe(nullptr));
        result.insert(QStringLiteral("acceptedMapHashes"), QJsonObject());
    }
    return result;
}

} // namespace

BakeEyeReport::Probe* makeBakeEyeReportProbe(Window* window)
{
    auto* probe = new BakeEyeReport::Probe(window);
    const QPointer<Window> guarded(window);
    const QPointer<BakeEyeReport::Probe> self(probe);
    probe->report = [guarded, self](bool withLayers) { return eyeReport(guarded.data(), self.data(), withLayers); };
    probe->eyeButton = [guarded](const QString& layerId) -> QPointer<QPushButton> {
        if (!guarded || !guarded->labHub || guarded->currentLabId() != QLatin1String("bake"))
            return nullptr;
        Bake::Workspace* bake = guarded->labHub->bakeWorkspace;
        QWidget* workbench = bake ? bake->workbench.data() : nullptr;
        return workbench ? workbench->findChild<QPushButton*>(eyePrefix + layerId) : nullptr;
    };
    // The snapshot remembers the Bake document and its meshes; the workspace holds none yet.
    probe->snapshot = [] {};
    return probe;
}
