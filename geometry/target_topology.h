#pragma once

#include "geometry/object.h"

#include <QString>

#include <memory>

namespace Retopo {

// The object factory of the mesh readers: a fresh id, and a Topology when the role is "target".
Object makeMeshObject(std::shared_ptr<Geometry> geometry, const QString& name, const QString& role,
                      const CancelFlag& cancel = {});

} // namespace Retopo
