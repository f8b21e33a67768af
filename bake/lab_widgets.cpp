#include "bake/native_workbench.h"
#include "bake/viewport.h"
#include "bake/workspace.h"

#include <QVBoxLayout>

namespace Bake {

Viewport::Viewport(QWidget* parent)
    : QWidget(parent)
{
}

NativeWorkbench::NativeWorkbench(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("bakeStatusSplitter"));
    layout->addWidget(splitter);
}

Workspace::Workspace(QWidget* parent)
    : QWidget(parent)
{
}

} // namespace Bake
