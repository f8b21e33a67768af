#include "retopo/native_workbench.h"

#include <QVBoxLayout>

namespace Retopo {

NativeWorkbench::NativeWorkbench(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("retopoStatusSplitter"));
    layout->addWidget(splitter);
}

} // namespace Retopo
