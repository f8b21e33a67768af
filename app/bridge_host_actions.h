#pragma once

// The window's side of the bridge host actions that reach the open project: a Project Send into it
// ("projectSend"), the acknowledgement of one ("projectAcknowledge"), the return of the Retopo
// lab's Lows ("export" for "retopo") and a scene sent to open ("import").

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

namespace Retopo {
class Workspace;
}

namespace QtUi {
class BridgeController;
}

namespace BridgeHost {

using Reply = std::function<void(const QJsonObject&)>;

// Answers the action through `reply` exactly once and returns true when it is one of the actions
// above; returns false, without answering, for any other. `targetLab` is the lab a bridged model
// last landed in. A Project Send is admitted only while the controller still holds the bridge
// session of the transfer, which is the session its receipts and live connection are bound to.
bool answerProjectAction(Retopo::Workspace* hub, const QtUi::BridgeController* controller,
                         const std::shared_ptr<QString>& targetLab,
                         const QString& action, const QJsonObject& parameters, const Reply& reply);

// "import": the parameters' `document` goes to the UV lab ("importDocument") for `workspace` "uv", else
// to the Retopo lab's bridge import, with the parameters' `sourceApp` and `targetWorkspace`. The Retopo
// import is answered once its state is no longer "pending" or "opening", checked every 100 ms: {} on
// "ok" (the lab becomes `targetLab`), {"error": the state} otherwise, {"error": "Bridge import timed
// out"} after `maxTicks` checks that still found it waiting.
void answerImport(Retopo::Workspace* hub, const std::shared_ptr<QString>& targetLab, const QJsonObject& parameters,
                  const Reply& reply, int maxTicks = 2400);

} // namespace BridgeHost
