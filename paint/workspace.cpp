#include "paint/workspace.h"

#include <QVBoxLayout>

namespace Paint {

Workspace::Workspace(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("paintStatusSplitter"));
    layout->addWidget(splitter);
}

} // namespace Paint
