#pragma once

// Role conversions of scene objects: a High becoming an editable Low under another High, a Low becoming
// a High of its own, and the Low names those conversions choose.

#include "geometry/object.h"

#include <QJsonObject>
#include <QString>

#include <vector>

namespace Retopo {

// The Low name a High name suggests: "Rock_high" and "Rock.hp.001" give "Rock_low" and "Rock.001_low",
// any other name gains "_low".
QString defaultLowName(const QString& highName);
// The proposal, or when another object (by id) has it in any letter case, the first free
// "Name_2_low" (a Low suffix stays last) or "Name_2", "Name_3" and so on.
QString uniqueLowName(const QString& proposal, const std::vector<Object>& objects, const QString& id);
// Turns the object into an editable Low (role "target") under `parentId`, restoring the topology and
// Low name of its role archive when its surface is unchanged, and records a new archive. The object
// and the organization change only on success; returns the result code ("" on success).
QString convertToLow(QJsonObject& organization, Object& object, const QString& parentId,
                     const std::vector<Object>& objects);
// Turns a Low into a High of its own (its topology archived, its name without the Low suffix,
// made unique among `objects`); the Low and the organization change only on success.
QString convertToReference(QJsonObject& organization, Object& low, const std::vector<Object>& objects);

} // namespace Retopo
