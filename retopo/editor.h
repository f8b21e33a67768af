#pragma once

// The Retopo editor. Its tools are not built yet; it keeps the flag its blocking operations set and
// whether the view lets it take input.

#include <QJsonObject>
#include <QObject>

namespace Retopo {

class Editor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool blockingWork = false;
    bool hasBlockingWork() const { return blockingWork; }

    // Input is refused while the hub prepares a lab.
    bool interactive = true;
    void setInteractive(bool on) { interactive = on; }
    // No tool exists yet, so there is no tool options panel to refresh.
    void updateToolOptionsPanel() {}
    // Which edit functions can run now: none until the tools exist.
    QJsonObject editAvailability() const { return {}; }
    // The editor's status record: empty until the tools exist.
    QJsonObject statusJson() const { return {}; }
};

} // namespace Retopo
