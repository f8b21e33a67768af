#pragma once

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>

namespace Retopo {

// A finite JSON number; anything else throws "Invalid numeric mesh data".
double readMeshNumber(const QJsonValue& value);

// An integral number in 0 ..= 200000000. A value that is not a finite number throws "Invalid numeric
// mesh data"; a negative, too large or fractional one throws "Invalid mesh index".
std::uint32_t readMeshIndex(const QJsonValue& value);

// Turns a "Tarvox_MeshDocument" (version 1) into scene objects, one per document object, each with a
// fresh Geometry and, when `role` is "target", an editable Topology. Never throws: a failure leaves
// the result without objects and with the failure text in `message`.
Result readMeshDocument(const QJsonObject& document, const QString& role, const CancelFlag& cancel);

} // namespace Retopo
