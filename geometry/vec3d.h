#pragma once

// Double-precision 3-vectors for the geometric tests that single precision cannot settle (new faces,
// insets): conversion from the mesh's float positions and the few operations those tests need.

#include <QVector3D>

#include <array>

namespace Retopo {

using Vec = std::array<double, 3>;

inline Vec toVec(const QVector3D& p)
{
    return {double(p.x()), double(p.y()), double(p.z())};
}

inline Vec add(const Vec& a, const Vec& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

inline Vec sub(const Vec& a, const Vec& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

inline Vec scale(const Vec& a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}

inline Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double dot(const Vec& a, const Vec& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace Retopo
