#pragma once

// The Bake lab's workspace. Its documents and jobs are not built yet; it keeps its view, its
// workbench, the window's callbacks and the flags its jobs set.

#include "bake/native_workbench.h"
#include "bake/viewport.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace Bake {

class Workspace : public QWidget
{
    Q_OBJECT
public:
    explicit Workspace(QWidget* parent = nullptr);

    QPointer<Viewport> viewport;
    QPointer<NativeWorkbench> workbench;

    std::function<QString(const QString&)> windowText;
    std::function<QWidget*()> detachedHost;

    bool jobRunning = false;
    bool uvServiceAvailable = false;

    bool isBusy() const { return jobRunning; }
};

} // namespace Bake
