// The Retopo editor's automation: its state with a revision token, tool commands, topology
// commands and topology reads. The workspace only checks and forwards: it keeps commands away from
// background jobs, lab switches and a held bake preview, and from callers whose token is stale.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_automation.h"

#include "retopo/view/bake_preview.h"
#include "retopo/model/result_codes.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include "app/shared/revision.h"
#include "retopo/workspace/workspace_scene.h"

#include <QSet>

namespace Retopo {

namespace {

const QString notReady = QStringLiteral("WORKSPACE_NOT_READY");
const QString staleRevision = QStringLiteral("STALE_REVISION");

// The topology actions that change the Low; a held or running bake preview refuses them.
bool changesTopology(const QJsonValue& action)
{
    return action.isString() && Editor::mutatingTopologyActions().contains(action.toString());
}

// Whether the command's "objectId" is the very id of the view's active object.
bool namesActiveObject(const Viewport* view, const QJsonObject& command)
{
    if (!view || view->activeIndex < 0 || std::size_t(view->activeIndex) >= view->objects.size())
        return false;
    return command.value(QStringLiteral("objectId")) == QJsonValue(view->objects.at(view->activeIndex).id);
}

Editor* editorOf(const Viewport* view)
{
    return view ? view->editor.data() : nullptr;
}

} // namespace

WorkspaceAutomation::WorkspaceAutomation(Workspace& hub)
    : hub(hub)
{
}

QJsonObject WorkspaceAutomation::editorState()
{
    const Viewport* view = hub.viewport;
    const Editor* editor = editorOf(view);
    QJsonObject state = editor ? editor->automationState() : QJsonObject();
    const QJsonObject revision{
        {QStringLiteral("settings"), state},
        {QStringLiteral("editor"), editor ? editor->toolState() : QJsonObject()},
        {QStringLiteral("sceneRevision"), hub.scene->state().value(QStringLiteral("revision"))},
        {QStringLiteral("isolationRevision"), QString::number(view ? view->isolationGeneration : 0)},
        {QStringLiteral("isolationScene"), QString::number(view ? view->displayGeneration : 0)}};
    state.insert(QStringLiteral("revision"), QtUi::jsonRevision(revision));
    return state;
}

QString WorkspaceAutomation::toolCommand(const QJsonObject& command)
{
    if (command.value(QStringLiteral("expectedRevision")) != editorState().value(QStringLiteral("revision")))
        return staleRevision;
    if (automationOccupied())
        return busyCode;
    if (hub.currentLabId() != QLatin1String("retopo"))
        return notReady;
    QPointer<Workspace> self(&hub);
    if (!hub.canStartOperation(QStringLiteral("retopoTools")))
        return busyCode;
    Editor* editor = self ? editorOf(hub.viewport) : nullptr;
    if (!editor)
        return notReady;
    QJsonObject forwarded = command;
    forwarded.remove(QStringLiteral("expectedRevision"));
    const QString code = editor->toolCommand(forwarded);
    // The editor may run a tool switch that ends with the workspace gone.
    if (!self)
        return notReady;
    if (code.isEmpty())
        hub.publish();
    return code;
}

QString WorkspaceAutomation::topologyCommand(const QJsonObject& command, QJsonObject* result)
{
    if (result)
        *result = QJsonObject();
    if (automationOccupied())
        return busyCode;
    if (changesTopology(command.value(QStringLiteral("action"))) && hub.bakePreview
        && (hub.bakePreview->isRunning() || hub.bakePreview->state().value(QStringLiteral("held")).toBool()))
        return busyCode;
    if (hub.currentLabId() != QLatin1String("retopo"))
        return notReady;
    if (command.value(QStringLiteral("expectedRevision")) != editorState().value(QStringLiteral("revision")))
        return staleRevision;
    if (!namesActiveObject(hub.viewport, command))
        return staleTarget;
    QPointer<Workspace> self(&hub);
    if (!hub.canStartOperation(QStringLiteral("retopoComponents")))
        return busyCode;
    Editor* editor = self ? editorOf(hub.viewport) : nullptr;
    if (!editor)
        return notReady;
    QJsonObject forwarded = command;
    forwarded.remove(QStringLiteral("objectId"));
    forwarded.remove(QStringLiteral("expectedRevision"));
    const QString code = editor->topologyOperation(forwarded, result);
    if (code.isEmpty() && self)
        hub.publish();
    return code;
}

QJsonObject WorkspaceAutomation::readTopology(const QJsonObject& request, QString* error)
{
    if (error)
        error->clear();
    const auto fail = [error](const QString& code) {
        if (error)
            *error = code;
        return QJsonObject();
    };
    if (automationOccupied())
        return fail(busyCode);
    if (hub.currentLabId() != QLatin1String("retopo"))
        return fail(notReady);
    Editor* editor = editorOf(hub.viewport);
    if (editor && editor->hasBlockingWork())
        return fail(busyCode);
    const QJsonValue revision = editorState().value(QStringLiteral("revision"));
    if (request.value(QStringLiteral("expectedRevision")) != revision)
        return fail(staleRevision);
    if (!namesActiveObject(hub.viewport, request))
        return fail(staleTarget);
    if (!editor)
        return fail(notReady);
    QJsonObject forwarded = request;
    forwarded.remove(QStringLiteral("objectId"));
    forwarded.remove(QStringLiteral("expectedRevision"));
    QString code;
    QJsonObject page = editor->readTopology(forwarded, &code);
    if (!code.isEmpty())
        return fail(code);
    page.insert(QStringLiteral("revision"), revision);
    return page;
}

} // namespace Retopo
