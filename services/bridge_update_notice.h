#pragma once

// After the launcher applied a component update, the Blender and Maya bridge add-ons of the new
// version may be newer than the ones the user installed into those programs. The first window of the
// updated version opens the folders of the changed add-ons once per update operation.

#include <QString>

#include <functional>

class QUrl;

namespace QtUi {

// installationRoot is the launcher's folder, programFolder this program's folder, earliestMs the
// oldest update time (ms since the epoch) still worth a notice; openFolder opens a local-file URL
// and answers whether it did. Returns true when the notice for the current update operation is
// settled (given now or earlier, by any process), false when there is nothing to decide yet or
// another process holds "bridge-notification.lock".
bool pendingBridgeUpdateNotice(const QString& installationRoot, const QString& programFolder, qint64 earliestMs,
                               const std::function<bool(const QUrl&)>& openFolder);

} // namespace QtUi
