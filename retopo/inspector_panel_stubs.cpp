// Least forms of the inspector's panel builders that live in their own files: each keeps the
// workbench complete (the constructor calls them all) and does no more than its caller relies on.

#include "retopo/native_workbench.h"

#include "app/shared/inspector_grid.h"

#include <QLayoutItem>
#include <QVBoxLayout>

namespace Retopo {

void NativeWorkbench::addLoopTools(QVBoxLayout*) {}

void NativeWorkbench::addMeshFunctions(QVBoxLayout*, QVBoxLayout*) {}

void NativeWorkbench::showFunctionSettings(const QString&) {}

void NativeWorkbench::flashFunctionResult(const QString&, bool) {}

void NativeWorkbench::syncAllToolCopies() {}

void NativeWorkbench::applyToolCopyInstances(QtUi::Grid::InspectorGridLayout* grid, const QJsonArray&, const QString&)
{
    // No copies are made yet: a dock keeps an empty grid.
    while (grid && grid->count() > 0)
        delete grid->takeAt(0);
}

void NativeWorkbench::applyComposition(const QJsonObject&) {}

void NativeWorkbench::choice(QVBoxLayout*, const QString&, const QString&, const QStringList&, const QList<int>&) {}

void NativeWorkbench::number(QVBoxLayout*, const QString&, const QString&, double, double, double) {}

void NativeWorkbench::toggle(QVBoxLayout*, const QString&, const QString&, bool) {}

} // namespace Retopo
