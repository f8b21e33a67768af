#include "sculpt/workspace.h"

#include <QVBoxLayout>

namespace Sculpt {

Workspace::Workspace(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("sculptStatusSplitter"));
    layout->addWidget(splitter);
}

} // namespace Sculpt
