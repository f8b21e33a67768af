#pragma once

// The Retopo editor. Its tools are not built yet; it keeps the flag its blocking operations set.

#include <QObject>

namespace Retopo {

class Editor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool blockingWork = false;
    bool hasBlockingWork() const { return blockingWork; }
};

} // namespace Retopo
