#pragma once

#include "geometry/geometry.h"

// Two triangles sharing the edge 1-2, plus an unused vertex 4.
inline Retopo::GeometryPtr quadWithLooseVertex()
{
    auto geometry = Retopo::makeGeometry();
    geometry->addVertex(0, 0, 0);
    geometry->addVertex(1, 0, 0);
    geometry->addVertex(0, 1, 0);
    geometry->addVertex(1, 1, 0);
    geometry->addVertex(5, 5, 5);
    geometry->appendTriangle(0, 1, 2);
    geometry->appendTriangle(1, 3, 2);
    return geometry;
}
