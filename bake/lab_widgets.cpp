#include "bake/native_workbench.h"

#include <QVBoxLayout>

namespace Bake {

NativeWorkbench::NativeWorkbench(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("bakeStatusSplitter"));
    layout->addWidget(splitter);
}

void NativeWorkbench::applyViewModeImmediately()
{
    // The 2D map view and its layout animation are not built yet: the 3D view is all there is.
    viewMode = 1;
}

} // namespace Bake
