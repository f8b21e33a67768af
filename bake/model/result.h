#pragma once

#include "bake/model/document.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>

namespace Bake {

// What every Bake load and job returns. On failure the document is empty and `message` says why.
struct Result {
    std::shared_ptr<Document> document;
    QString message; // empty on success
    QJsonObject info;
    QHash<QString, QImage> maps; // baked maps that belong to no UDIM tile
    ScaleEvidence scaleEvidence;
};

} // namespace Bake
