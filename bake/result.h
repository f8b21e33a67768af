#pragma once

#include "bake/document.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>

namespace Bake {

// Per UDIM tile, per map id: evidence images by output scale.
using ScaleEvidence = QMap<int, QHash<QString, std::shared_ptr<const QMap<double, QImage>>>>;

// What every Bake load and job returns. On failure the document is empty and `message` says why.
struct Result {
    std::shared_ptr<Document> document;
    QString message; // empty on success
    QJsonObject info;
    QHash<QString, QImage> maps; // baked maps that belong to no UDIM tile
    ScaleEvidence scaleEvidence;
};

} // namespace Bake
