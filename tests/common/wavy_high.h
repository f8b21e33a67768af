#pragma once

// The High the editor benchmarks measure against: a wavy height field of 1000 x 1000 quads
// (2,000,000 triangles) over [-3, 3]^2, built once per process.

#include "geometry/topology_geometry.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace BenchFixture {

inline std::shared_ptr<Retopo::Geometry> wavyHigh()
{
    static std::shared_ptr<Retopo::Geometry> geometry = [] {
        auto g = Retopo::makeGeometry();
        const int n = 1000;
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x) {
                const double u = -3 + 6.0 * x / n, v = -3 + 6.0 * y / n;
                g->addVertex(u, v, 0.05 * std::sin(3 * u) * std::cos(2 * v));
            }
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::uint32_t a = std::uint32_t(y * (n + 1) + x);
                g->appendTriangle(a, a + 1, a + std::uint32_t(n) + 2);
                g->appendTriangle(a, a + std::uint32_t(n) + 2, a + std::uint32_t(n) + 1);
            }
        g->finalize(Retopo::CancelFlag(), true);
        return g;
    }();
    return geometry;
}

} // namespace BenchFixture
