// The workspace's built-in smoke check for automated runs. It drives the real workspace (loading,
// dropping files, the UV model exchange, a project save) and writes its verdict with its evidence into
// the smoke folder. Every step runs on the GUI thread and either schedules the next one or reports;
// a run ends with exactly one "browser-result.json".

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_smoke.h"

#include "meshio/mesh_source.h"
#include "meshio/retopo_scene.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_uv.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cmath>

namespace Retopo {

namespace {

// Writes the object as compact JSON; true only when every byte was written and committed.
bool writeJsonFile(const QString& path, const QJsonObject& object)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

// A small text or JSON file of the smoke folder; empty when it cannot be read.
QByteArray readSmokeFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.read(16 * 1024 * 1024);
}

// What a step reports when the stage it hands over to is not part of this build.
const char* const regressionUnavailable = "Retopo editor regression stage is unavailable";
const char* const surfaceTestUnavailable = "Retopo surface self-test is unavailable";

} // namespace

WorkspaceSmoke::WorkspaceSmoke(Workspace& hub)
    : hub(hub)
{
}

struct WorkspaceSmoke::SmokeRun {
    QString folder;
    QJsonObject verdict;        // the view's diagnostics, taken when the main run ends
    QJsonObject surfaceResult;  // the surface run's result object
    QJsonObject expected;       // the workspace document the roundtrips must give back
    QJsonObject expectedUV;     // the UV lab's document when the snapshot was written
    QJsonObject savedView;      // the view state restored after the camera benchmark
    QJsonArray samples;         // camera benchmark samples
    QPointer<QTimer> timer;
    int ticks = 0;
    bool repeated = false;
    bool ended = false;

    QString file(const QString& name) const { return QDir(folder).filePath(name); }
};

Result WorkspaceSmoke::smokeInputJob(const QString& folder, const CancelFlag& cancel)
{
    QString path = QString::fromUtf8(readSmokeFile(QDir(folder).filePath(QStringLiteral("input-path.txt")))).trimmed();
    if (path.isEmpty())
        path = QDir(folder).filePath(QStringLiteral("input.obj"));
    return loadMeshSource(path, QStringLiteral("reference"), cancel);
}

std::shared_ptr<WorkspaceSmoke::SmokeRun> WorkspaceSmoke::newSmokeRun(const QString& folder) const
{
    auto run = std::make_shared<SmokeRun>();
    run->folder = folder;
    return run;
}

void WorkspaceSmoke::start(const QString& directory)
{
    const std::shared_ptr<SmokeRun> run = newSmokeRun(directory);
    QPointer<Workspace> self(&hub);

    const QString surfaceProject = QString::fromUtf8(readSmokeFile(run->file(QStringLiteral("surface-project.txt")))).trimmed();
    if (!surfaceProject.isEmpty()) {
        hub.projects->openTarvox(
            surfaceProject,
            [self, run](const QString& error) {
                if (self)
                    self->smoke->smokeSurfaceOpenedStep(run, error);
            },
            false);
        return;
    }

    const bool first = !std::exchange(smokeFirstCallDone, true);
    if (first) {
        if (hub.viewport->material != 2) {
            smokeRunner(run, QStringLiteral("Fresh RETOPO must default to Blender Clay Studio"));
            return;
        }
        const QJsonDocument uvInput = QJsonDocument::fromJson(readSmokeFile(run->file(QStringLiteral("uv-input.json"))));
        if (uvInput.isObject()) {
            hub.uv->restoreUV(uvInput.object(), [self, run](const QString& error) {
                if (self)
                    self->smoke->smokeUVRestoredStep(run, error);
            });
            return;
        }
    }

    const QString folder = run->folder;
    hub.jobs->run([folder](CancelFlag cancel) { return smokeInputJob(folder, cancel); },
                  [self, run](Result& result) {
                      if (self)
                          self->smoke->smokeTargetOverlayStep(run, result);
                  },
                  QStringLiteral("Loading geometry and building surface lookup..."));
}

void WorkspaceSmoke::startSmokeTimer(const std::shared_ptr<SmokeRun>& run, int intervalMs,
                                     void (WorkspaceSmoke::*step)(const std::shared_ptr<SmokeRun>&))
{
    stopSmokeTimer(run);
    run->ticks = 0;
    run->timer = new QTimer(&hub);
    QPointer<Workspace> self(&hub);
    QObject::connect(run->timer, &QTimer::timeout, &hub, [this, self, run, step] {
        if (self && !run->ended)
            (this->*step)(run);
    });
    run->timer->start(intervalMs);
}

void WorkspaceSmoke::stopSmokeTimer(const std::shared_ptr<SmokeRun>& run)
{
    if (run->timer) {
        run->timer->stop();
        run->timer->deleteLater();
    }
    run->timer = nullptr;
}

void WorkspaceSmoke::smokeRunner(const std::shared_ptr<SmokeRun>& run, const QString& error)
{
    if (run->ended)
        return;
    stopSmokeTimer(run);
    run->verdict = hub.viewport->diagnostics();
    if (!error.isEmpty()) {
        run->ended = true;
        run->verdict.insert(QStringLiteral("ok"), false);
        run->verdict.insert(QStringLiteral("error"), error);
        writeJsonFile(run->file(QStringLiteral("browser-result.json")), run->verdict);
        return;
    }
    QPointer<Workspace> self(&hub);
    // The smoke project is written beside the evidence; the user's project path and recent list stay.
    hub.projects->saveTarvox(
        run->file(QStringLiteral("smoke.tarvox")),
        [self, run](const QString& failure) {
            if (self)
                self->smoke->smokeProjectSaveStep(run, failure);
        },
        true, true);
}

void WorkspaceSmoke::smokeProjectSaveStep(const std::shared_ptr<SmokeRun>& run, const QString& error)
{
    if (run->ended)
        return;
    run->ended = true;
    bool saved = false;
    if (error.isEmpty()) {
        QFile file(run->file(QStringLiteral("smoke.tarvox")));
        saved = file.open(QIODevice::ReadOnly) && file.read(8) == QByteArrayLiteral("TARVOX\r\n");
    }
    run->verdict.insert(QStringLiteral("ok"), saved);
    run->verdict.insert(QStringLiteral("projectSave"), saved);
    run->verdict.insert(QStringLiteral("error"),
                        saved ? QString() : (error.isEmpty() ? QStringLiteral("Native project save failed") : error));
    writeJsonFile(run->file(QStringLiteral("browser-result.json")), run->verdict);
}

// ---- Main run ----

void WorkspaceSmoke::smokeTargetOverlayStep(const std::shared_ptr<SmokeRun>& run, Result& result)
{
    if (!result.message.isEmpty() || result.objects.isEmpty()) {
        smokeRunner(run, result.message.isEmpty() ? QStringLiteral("Input mesh holds no object") : result.message);
        return;
    }
    std::vector<Object> objects(result.objects.begin(), result.objects.end());
    Object overlay = result.objects.first();
    overlay.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    overlay.role = QStringLiteral("target");
    overlay.name = QStringLiteral("Target overlay");
    overlay.parentId.clear();
    overlay.ensureTopology();
    objects.push_back(overlay);
    // The overlay's name carries no Low suffix: its role is recorded so the view keeps it a Low.
    QJsonObject organization = hub.viewport->organization;
    QJsonObject explicitRoles = organization.value(QLatin1String("explicitRoles")).toObject();
    explicitRoles.insert(overlay.id, QStringLiteral("target"));
    organization.insert(QStringLiteral("explicitRoles"), explicitRoles);
    hub.viewport->organization = organization;
    hub.viewport->upAxis = 2;
    hub.viewport->upSign = 1;
    hub.viewport->setObjects(std::move(objects));
    hub.publish();
    hub.viewport->setViewPreset(2);
    hub.viewport->material = 1;
    hub.labs->activate(true);
    QPointer<Workspace> self(&hub);
    QTimer::singleShot(1200, &hub, [self, run] {
        if (self)
            self->smoke->smokeEditorRegression(run);
    });
}

void WorkspaceSmoke::smokeEditorRegression(const std::shared_ptr<SmokeRun>& run)
{
    // The editor's regression scenarios are not part of this build: the run says so instead of
    // passing without them.
    smokeRunner(run, QString::fromLatin1(regressionUnavailable));
}

void WorkspaceSmoke::smokeStartLoad(const std::shared_ptr<SmokeRun>& run)
{
    run->expected = hub.projects->workspaceDocument();
    startSmokeTimer(run, 50, &WorkspaceSmoke::smokeLoadStep);
}

void WorkspaceSmoke::smokeLoadStep(const std::shared_ptr<SmokeRun>& run)
{
    // Switching back and forth between the two labs of the pair must leave the scene as it was.
    ++run->ticks;
    hub.labs->activate(run->ticks % 2 == 0);
    if (run->ticks < 20)
        return;
    stopSmokeTimer(run);
    hub.labs->activate(true);
    hub.viewport->yaw += 0.2f;
    hub.viewport->update();
    const QJsonObject expected = run->expected;
    QPointer<Workspace> self(&hub);
    hub.jobs->run([expected](CancelFlag cancel) { return readRetopoScene(expected, cancel); },
                  [self, run](Result& result) {
                      if (self)
                          self->smoke->smokeCameraStep(run, result);
                  },
                  QStringLiteral("Loading geometry and building surface lookup..."));
}

void WorkspaceSmoke::smokeCameraStep(const std::shared_ptr<SmokeRun>& run, Result& result)
{
    if (!result.message.isEmpty()) {
        smokeRunner(run, result.message);
        return;
    }
    hub.viewport->setObjects(std::vector<Object>(result.objects.begin(), result.objects.end()));
    if (!hub.viewport->restoreViewState(run->expected.value(QLatin1String("view")).toObject())) {
        smokeRunner(run, QStringLiteral("Camera roundtrip failed"));
        return;
    }
    hub.publish();
    if (hub.projects->workspaceDocument() != run->expected) {
        smokeRunner(run, QStringLiteral("Scene roundtrip differs"));
        return;
    }
    QPointer<Workspace> self(&hub);
    hub.uv->captureUV([self, run](const QJsonObject& reply, const QString& error) {
        if (self)
            self->smoke->writeWorkspaceSnapshot(run, reply, error);
    });
}

void WorkspaceSmoke::writeWorkspaceSnapshot(const std::shared_ptr<SmokeRun>& run, const QJsonObject& reply,
                                            const QString& error)
{
    if (!error.isEmpty()) {
        smokeRunner(run, error);
        return;
    }
    run->expectedUV = reply;
    const QJsonObject snapshot{{QStringLiteral("format"), QStringLiteral("Tarvox_Workspace")},
                               {QStringLiteral("version"), 1},
                               {QStringLiteral("uv"), reply.isEmpty() ? QJsonValue() : QJsonValue(reply)},
                               {QStringLiteral("retopo"), run->expected},
                               {QStringLiteral("active"), QStringLiteral("retopo")}};
    const QString path = run->file(QStringLiteral("workspace.json"));
    if (!writeJsonFile(path, snapshot)) {
        smokeRunner(run, QStringLiteral("Workspace write failed"));
        return;
    }
    // What is restored is what the file holds, not the object in memory.
    const QJsonObject readBack = QJsonDocument::fromJson(readSmokeFile(path)).object();
    hub.viewport->yaw += 0.3f;
    hub.projects->restoreWorkspaceEnvelope(readBack, {});
    startSmokeTimer(run, 100, &WorkspaceSmoke::smokeRestoreStep);
}

void WorkspaceSmoke::smokeRestoreStep(const std::shared_ptr<SmokeRun>& run)
{
    ++run->ticks;
    if (hub.projects->projectState == QLatin1String("pending") && run->ticks < 1000)
        return;
    stopSmokeTimer(run);
    if (hub.projects->projectState != QLatin1String("ok")) {
        smokeRunner(run, QStringLiteral("Workspace restore: ") + hub.projects->projectState);
        return;
    }
    const QJsonObject actual = hub.projects->workspaceDocument();
    if (actual != run->expected) {
        writeJsonFile(run->file(QStringLiteral("state-actual.json")), actual);
        writeJsonFile(run->file(QStringLiteral("state-expected.json")), run->expected);
        smokeRunner(run, QStringLiteral("Workspace native state differs"));
        return;
    }
    QPointer<Workspace> self(&hub);
    hub.uv->captureUV([self, run](const QJsonObject& reply, const QString& error) {
        if (self)
            self->smoke->smokeUVProjectStep(run, reply, error);
    });
}

void WorkspaceSmoke::smokeUVProjectStep(const std::shared_ptr<SmokeRun>& run, const QJsonObject& reply,
                                        const QString& error)
{
    if (!error.isEmpty()) {
        smokeRunner(run, error);
        return;
    }
    if (reply.value(QLatin1String("project")) != run->expectedUV.value(QLatin1String("project"))) {
        smokeRunner(run, QStringLiteral("Workspace UV project differs"));
        return;
    }
    // A second repaint of an unchanged view must not render again.
    hub.viewport->repaint();
    const std::uint64_t frames = hub.viewport->frames;
    hub.viewport->repaint();
    if (hub.viewport->frames != frames) {
        smokeRunner(run, QStringLiteral("Unchanged viewport rendered again"));
        return;
    }
    run->savedView = hub.viewport->viewState(true);
    run->samples = QJsonArray();
    startSmokeTimer(run, 16, &WorkspaceSmoke::smokeRenderStep);
}

void WorkspaceSmoke::smokeRenderStep(const std::shared_ptr<SmokeRun>& run)
{
    hub.viewport->yaw += 0.01f;
    hub.viewport->pitch = 1.0f;
    const std::uint64_t frames = hub.viewport->frames;
    hub.viewport->repaint();
    if (hub.viewport->frames == frames) {
        smokeRunner(run, QStringLiteral("Camera test did not render a visible frame"));
        return;
    }
    run->samples.append(QJsonObject{{QStringLiteral("submitMs"), hub.viewport->frameSubmitMs},
                                    {QStringLiteral("gpuMs"), hub.viewport->gpuMs}});
    if (run->samples.size() < 36)
        return;
    stopSmokeTimer(run);
    writeJsonFile(run->file(QStringLiteral("render-benchmark.json")),
                  {{QStringLiteral("samples"), run->samples},
                   {QStringLiteral("note"),
                    QStringLiteral("Camera movement; GPU excludes Qt composition. First 3 samples are warmup.")}});
    hub.viewport->restoreViewState(run->savedView);
    hub.viewport->grabFramebuffer().save(run->file(QStringLiteral("retopo-restored.png")));
    hub.grab().save(run->file(QStringLiteral("workspace-ui.png")));
    hub.statusText = QStringLiteral("Native / UV roundtrip and camera gestures verified");
    smokeRunner(run, QString());
}

// ---- First-run UV and drop checks ----

void WorkspaceSmoke::smokeUVRestoredStep(const std::shared_ptr<SmokeRun>& run, const QString& error)
{
    if (!error.isEmpty()) {
        smokeRunner(run, error);
        return;
    }
    hub.uv->useUV();
    startSmokeTimer(run, 100, &WorkspaceSmoke::smokeUseUVStep);
}

bool WorkspaceSmoke::smokeDrop(const QList<QUrl>& urls, bool drop)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint centre(hub.viewport->width() / 2, hub.viewport->height() / 2);
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(hub.viewport, &enter);
    if (!enter.isAccepted() || enter.dropAction() == Qt::IgnoreAction)
        return false;
    if (!drop)
        return true;
    QDropEvent event(QPointF(centre), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(hub.viewport, &event);
    return event.isAccepted() && event.dropAction() != Qt::IgnoreAction;
}

void WorkspaceSmoke::smokeUseUVStep(const std::shared_ptr<SmokeRun>& run)
{
    if (++run->ticks > 200) {
        smokeRunner(run, QStringLiteral("Use UV model failed"));
        return;
    }
    if (hub.jobRunning || hub.viewport->objects.empty())
        return;
    stopSmokeTimer(run);
    for (const Object& object : hub.viewport->objects) {
        if (object.source != QLatin1String("@uv") || object.role != QLatin1String("target")) {
            smokeRunner(run, QStringLiteral("UV render snapshot has incorrect roles"));
            return;
        }
    }
    hub.viewport->setObjects({});
    hub.publish();
    if (smokeDrop({QUrl(QStringLiteral("https://example.com/model.obj"))}, false)) {
        smokeRunner(run, QStringLiteral("Remote file drag was accepted"));
        return;
    }
    if (!smokeDrop({QUrl::fromLocalFile(run->file(QStringLiteral("input.obj")))}, true) || !hub.jobRunning) {
        smokeRunner(run, QStringLiteral("Viewport file drop failed"));
        return;
    }
    run->repeated = false;
    startSmokeTimer(run, 100, &WorkspaceSmoke::smokeDropStep);
}

void WorkspaceSmoke::smokeDropStep(const std::shared_ptr<SmokeRun>& run)
{
    if (hub.jobRunning)
        return;
    if (!run->repeated) {
        if (hub.viewport->objects.empty()) {
            smokeRunner(run, QStringLiteral("Viewport drop import failed"));
            return;
        }
        run->repeated = true;
        hub.viewport->setObjects({});
        // QFile::copy never overwrites: a copy left by an earlier run fails here on purpose.
        if (!QFile::copy(run->file(QStringLiteral("input.obj")), run->file(QStringLiteral("drop-copy.obj")))) {
            smokeRunner(run, QStringLiteral("Drop fixture copy failed"));
            return;
        }
        const QUrl input = QUrl::fromLocalFile(run->file(QStringLiteral("input.obj")));
        const QUrl copy = QUrl::fromLocalFile(run->file(QStringLiteral("drop-copy.obj")));
        if (!smokeDrop({input, copy, input}, true) || !hub.jobRunning) {
            smokeRunner(run, QStringLiteral("Repeated viewport file drop failed"));
            return;
        }
        return;
    }
    stopSmokeTimer(run);
    bool passed = hub.viewport->objects.size() == 2 && hub.viewport->activeIndex == 0;
    if (passed) {
        const Object& first = hub.viewport->objects.front();
        passed = first.geometry && hub.viewport->orbitObjectId == first.id;
        if (passed) {
            const QVector3D centre = (first.geometry->bounds.min + first.geometry->bounds.max) * 0.5f;
            passed = hub.viewport->pivot == centre;
        }
    }
    if (!passed) {
        smokeRunner(run, QStringLiteral("Import selection/orbit center failed"));
        return;
    }
    hub.viewport->setObjects({});
    hub.publish();
    start(run->folder);
}

// ---- Surface run ----

void WorkspaceSmoke::smokeSurfaceOpenedStep(const std::shared_ptr<SmokeRun>& run, const QString& error)
{
    if (!error.isEmpty()) {
        smokeWriteSurfaceResult(run, error);
        return;
    }
    hub.labs->activate(true);
    if (hub.viewport->editor)
        hub.viewport->editor->setTool(Editor::CreateTool, false, false);
    QPointer<Workspace> self(&hub);
    QTimer::singleShot(1500, &hub, [self, run] {
        if (self)
            self->smoke->smokeSurfaceTestStep(run);
    });
}

void WorkspaceSmoke::smokeSurfaceTestStep(const std::shared_ptr<SmokeRun>& run)
{
    if (!hub.viewport->isVisible() || hub.viewport->isBusy()) {
        smokeWriteSurfaceResult(run, QStringLiteral("Surface UI not ready"));
        return;
    }
    if (!hub.viewport->editor) {
        smokeWriteSurfaceResult(run, QString::fromLatin1(surfaceTestUnavailable));
        return;
    }
    // The self-test writes its images only into the smoke run's own folder.
    QString error;
    QJsonObject report;
    QPointer<Workspace> self(&hub);
    hub.viewport->editor->surfaceSelfTest(run->folder, report, error);
    if (!self)
        return;
    for (auto it = report.begin(); it != report.end(); ++it)
        run->surfaceResult.insert(it.key(), it.value());
    smokeWriteSurfaceResult(run, error);
}

void WorkspaceSmoke::smokeWriteSurfaceResult(const std::shared_ptr<SmokeRun>& run, const QString& error)
{
    if (run->ended)
        return;
    run->ended = true;
    stopSmokeTimer(run);
    run->surfaceResult.insert(QStringLiteral("ok"), error.isEmpty());
    run->surfaceResult.insert(QStringLiteral("error"), error);
    hub.grab().save(run->file(QStringLiteral("workspace-ui.png")));
    writeJsonFile(run->file(QStringLiteral("browser-result.json")), run->surfaceResult);
}

void WorkspaceSmoke::smokeSendMouseEvent(QEvent::Type type, const QPointF& position, Qt::MouseButton button,
                                         Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    const QPointF local(std::round(position.x()), std::round(position.y()));
    const QPointF global = hub.viewport->mapToGlobal(local);
    QMouseEvent event(type, local, global, button, buttons, modifiers, QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(hub.viewport, &event);
}

} // namespace Retopo
