#pragma once

// The callables start-up installs between the program's services and the main window: the
// diagnostic sink, the profile recorder, the window's lab, busy and shortcut hooks, and the
// update offer's and privacy question's tests.

#include "app/shared/diagnostic_sink.h"

#include <QJsonObject>
#include <QString>

#include <functional>

class Host;
class QTimer;
class Window;

namespace Diagnostics {
class Reporting;
}

namespace Startup {

// Breadcrumbs ({"action": "breadcrumb", "category", "operation"}) go to breadcrumb(category,
// operation); every other record goes whole to error().
QtUi::DiagnosticSink makeDiagnosticSink(std::function<void(const QString&, const QString&)> breadcrumb,
                                        std::function<void(const QJsonObject&)> error);
QtUi::DiagnosticSink diagnosticSinkFor(Diagnostics::Reporting* reporting);

// Appends each profile to the test run's journal (read, validate, at most 16384 bytes, atomic
// write); false refuses the profile.
std::function<bool(const QJsonObject&)> makeProfileRecorder(const QString& journalPath, const QString& runToken);

// Window hooks.
QString activeLab(const Window& window);
void refreshShortcuts(Window& window, Host* host);
bool windowBusy(const Window& window);
QJsonObject uvShortcutState(const Window& window);
void installWindowHooks(Window& window, Host* host);

// The shortcut labels the labs show, for a smoke run: "activeLab", "retopoCreateText" and
// "bakeFrameHint" (when the workbench and its button exist), "nativeRetopoCreate" and
// "nativeBakeFrame" (when the key is bound), "retopoReady" and "bakeReady".
QJsonObject nativeShortcutReport(const Window& window);

// Flags of the privacy question and the update offer, owned by start-up.
struct ConsentFlags
{
    bool serviceReady = false;
    bool privacyPending = false;
    bool privacyAnswered = false;
};

// The update offer may run once the service is ready, the UV service finished its start and the
// privacy question was answered.
bool updateOfferMayRun(const ConsentFlags& flags, const Window& window);
// Whether the user is idle enough to be offered an update.
bool userIdle(const Window& window);
// Whether the privacy timer asks now: the service is ready, the UV start-up state is known, no
// modal dialog is open, and the question is neither answered nor out.
bool privacyQuestionDue(const ConsentFlags& flags, const Window& window);
// Handles the reply to "privacy.state".
void privacyStateReply(ConsentFlags& flags, QTimer* privacyTimer, const QJsonObject& result,
                       const std::function<void(const QString&)>& openServicePage);

} // namespace Startup
