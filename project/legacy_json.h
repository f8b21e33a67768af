#pragma once

// Projects saved as plain JSON before the block container existed.

#include "bake/model/result.h"
#include "geometry/object.h"
#include "project/store/container.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace TarvoxProject {

struct LegacyOpen {
    QString path;
    QHash<QString, QString> mapping; // reference as written, or as resolved, -> file chosen by the user
    QJsonObject document;
    QJsonArray missing;              // {source, path}, at most 32
    bool overflow = false;
    Bake::Result bake;
};

// Reads the JSON project named by `state.path` and resolves the file references of its Retopo
// objects. The message is empty on success, "MISSING_REFERENCES" with `missing` filled when files
// must be located, or the error text.
Retopo::Result openLegacyJson(LegacyOpen& state, const CancelFlag& cancel);

} // namespace TarvoxProject
