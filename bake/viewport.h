#pragma once

// The Bake view, also the base of the paint and sculpt views. Its drawing is not built yet; it
// keeps the work flags its jobs set.

#include <QWidget>

namespace Bake {

class Viewport : public QWidget
{
    Q_OBJECT
public:
    explicit Viewport(QWidget* parent = nullptr);

    bool pendingWork = false; // preparation or upload still waiting
    bool busy = false;        // a view job runs

    bool hasPendingWork() const { return pendingWork; }
    bool isBusy() const { return busy; }
};

} // namespace Bake
