#pragma once

// Small scenes for the editor tests: a view looking at the origin from +Z with Y up, a flat reference
// square in the z = 0 plane, and a target object holding a given Topology.

#include "geometry/object.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <memory>

namespace EditorFixture {

// A view of the given size that is never shown on screen, looking at the origin from +Z.
inline std::unique_ptr<Retopo::Viewport> makeView(int width = 400, int height = 300, float distance = 5.0f)
{
    auto view = std::make_unique<Retopo::Viewport>();
    new Retopo::Editor(view.get()); // attaches itself to the view, which owns it
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(width, height);
    view->upAxis = 1;
    view->upSign = 1;
    view->yaw = 1.5707964f;
    view->pitch = 0;
    view->distance = distance;
    view->pivot = QVector3D();
    return view;
}

// Two triangles covering [-half, half]^2 at height z, facing +Z, with a built surface lookup.
inline std::shared_ptr<Retopo::Geometry> square(float half, float z = 0.0f)
{
    auto geometry = Retopo::makeGeometry();
    geometry->addVertex(-half, -half, z);
    geometry->addVertex(half, -half, z);
    geometry->addVertex(half, half, z);
    geometry->addVertex(-half, half, z);
    geometry->appendTriangle(0, 1, 2);
    geometry->appendTriangle(0, 2, 3);
    geometry->finalize(Retopo::CancelFlag(), true);
    return geometry;
}

inline Retopo::Object reference(std::shared_ptr<Retopo::Geometry> geometry)
{
    Retopo::Object object;
    object.id = QStringLiteral("high");
    object.role = QStringLiteral("reference");
    object.geometry = std::move(geometry);
    return object;
}

inline Retopo::Object target(const Retopo::Topology& topology)
{
    Retopo::Object object;
    object.id = QStringLiteral("low");
    object.role = QStringLiteral("target");
    object.parentId = QStringLiteral("high");
    object.topology = std::make_shared<Retopo::Topology>(topology);
    object.geometry = Retopo::geometryFromTopology(topology, false);
    return object;
}

} // namespace EditorFixture
