#pragma once

// A window started by the launcher of a managed installation: the launcher's restart requests and
// the window actions a bridge peer asks for.

#include <QString>

#include <functional>

class QWidget;

namespace QtUi {

struct WindowPresentation;

// What the 500 ms poll of a managed window remembers between ticks.
struct ManagedWindowPoll
{
    QString windowId;
    // The restart operation this window last acted on; a request is handled once.
    QString handledOperation;
};

// One tick of the poll. A request in installationFolder's "restart-request.json" (at most 64 KiB)
// whose "operation" is a new non-null UUID is honoured only while the updater holds "apply.lock"
// for that same operation and the request's "windows" array names this window. closeWindow closes
// the window and answers whether it is now closing; when it is not, the request is tried again on
// the next tick. Returns true when closeWindow was called.
bool pollRestartRequest(ManagedWindowPoll& poll, const QString& installationFolder,
                        const std::function<bool()>& closeWindow);

// The managed-window file of this window inside folder ("<uuid>.json"): built only from a window id
// that parses as a non-null UUID, empty for any other text, so the id can never name another path.
QString managedWindowFilePath(const QString& folder, const QString& windowId);

// Removes this window's managed-window file when it is a regular file directly inside folder (never
// a link, a folder or anything reached through one). Returns true when a file was removed.
bool removeManagedWindowFile(const QString& folder, const QString& windowId);

// Whether a bridge request's session is the one this window was started for: both non-empty
// UUIDs and equal. A window started without a bridge session accepts no bridge request.
bool isBoundBridgeSession(const QString& windowSession, const QString& requestSession);

// A bridge peer's window action: "focus" brings a minimised window back (full screen when the
// stored presentation says so) and raises and activates it; "request-close" asks closeWindow to close
// it (the window decides whether it may); any other action does nothing.
void bridgeWindowAction(QWidget* window, const WindowPresentation& presentation, const QString& action,
                        const std::function<bool()>& closeWindow);

} // namespace QtUi
