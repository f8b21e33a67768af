// The window's decimation of a large Low runs as a job: the window stays responsive, the operation
// line shows the progress, and Cancel stops it with the Low untouched.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_actions.h"

#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_automation.h"
#include "retopo/workspace/workspace_jobs.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Retopo {

bool WorkspaceActions::decimateInBackground(const QJsonObject& command)
{
    Editor* editor = hub.viewport ? hub.viewport->editor.data() : nullptr;
    const Object* active = editor ? editor->currentTarget() : nullptr;
    if (!active || !active->topology || active->topology->cornerCount() < Editor::backgroundDecimateCorners)
        return false;
    QJsonObject request = command;
    request.remove(QStringLiteral("objectId"));
    request.remove(QStringLiteral("expectedRevision"));
    Editor::MeshFunctionRequest parsed;
    QString refused = hub.automation->automationOccupied() || hub.currentLabId() != QLatin1String("retopo")
        ? QStringLiteral("BUSY")
        : editor->meshFunctionGate(request, parsed);
    if (!refused.isEmpty()) {
        hub.statusText = refused;
        hub.publish();
        return true;
    }
    const QString objectId = active->id;
    auto input = std::make_shared<const Topology>(*active->topology);
    auto output = std::make_shared<Topology>();
    auto report = std::make_shared<QJsonObject>();
    auto code = std::make_shared<QString>();
    QPointer<Workspace> self(&hub);
    auto lastShown = std::make_shared<std::atomic_int>(-1);
    hub.jobs->run(
        [input, output, report, code, parsed, self, lastShown](CancelFlag cancel) {
            Result result;
            const auto progress = [cancel, self, lastShown](double share) {
                const int percent = int(std::floor(std::clamp(share, 0.0, 1.0) * 100.0));
                Workspace* owner = self.data();
                if (owner && percent / 5 != lastShown->exchange(percent / 5))
                    QMetaObject::invokeMethod(
                        owner,
                        [self, percent] {
                            if (!self || !self->operationProgress.active)
                                return;
                            self->operationProgress.setMessage(self->operationProgress.generation,
                                                               QString::number(percent) + QStringLiteral(" %"));
                            self->publish();
                        },
                        Qt::QueuedConnection);
                return !isCanceled(cancel);
            };
            *code = Editor::runMeshFunction(parsed, *input, QMatrix4x4(), *output, *report, progress);
            if (!code->isEmpty() && *code != QLatin1String("CANCELED"))
                result.message = *code;
            return result;
        },
        [self, input, output, report, code, parsed, objectId](Result& result) {
            if (!self)
                return;
            if (!result.message.isEmpty()) {
                self->statusText = result.message;
                return;
            }
            if (!code->isEmpty())
                return;
            Editor* owner = self->viewport ? self->viewport->editor.data() : nullptr;
            Object* target = owner ? owner->targetObject() : nullptr;
            // The Low changed or lost its place while the job ran: the result no longer applies.
            if (!target || !target->topology || target->id != objectId || owner->isBusy()
                || !Editor::topologiesEqual(*input, *target->topology, true)) {
                result.message = QStringLiteral("STALE_TARGET");
                self->statusText = result.message;
                return;
            }
            QJsonObject outcome;
            const QString committed = owner->finishMeshFunction(parsed, *target, std::move(*output), *report, &outcome);
            if (!committed.isEmpty())
                result.message = committed;
            else
                self->statusText = outcome.value(QStringLiteral("changed")).toBool() ? QStringLiteral("Low mesh decimated")
                                                                                     : QStringLiteral("Mesh unchanged");
        },
        QStringLiteral("Decimating Low mesh"), QStringLiteral("Decimation canceled"));
    return true;
}

} // namespace Retopo
