#include "paint/workspace.h"

#include <QVBoxLayout>

#include <stdexcept>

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

void Workspace::onBakeSourceChanged()
{
    // There is no paint document whose Bake counters could be re-read; the mark is what remains.
    bakeSourceStale = true;
}

void Workspace::connectBakeMaps(const Bake::Workspace::MapHandoff& readiness, const MapSelection& selection,
                                const std::function<QString()>& validate, bool selected)
{
    Q_UNUSED(readiness);
    Q_UNUSED(selection);
    Q_UNUSED(validate);
    Q_UNUSED(selected);
    // Without a paint document the maps would land nowhere: say so instead of reporting them applied.
    throw std::runtime_error("Paint has no document to apply the Bake maps to");
}

} // namespace Paint
