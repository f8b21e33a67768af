#pragma once

// Embree scenes over our geometry, for the benchmarks that compare with it (only in programs built with
// TARVOX_HAVE_EMBREE).

#include "geometry/geometry.h"

#include <embree3/rtcore.h>

#include <cstdint>

namespace Bench {

inline RTCDevice embreeDevice()
{
    static RTCDevice device = rtcNewDevice(nullptr);
    return device;
}

// A committed scene of the geometry's triangles. The vertex records start with the position and are 24
// bytes long, so Embree reads them in place.
inline RTCScene embreeScene(const Retopo::Geometry& geometry)
{
    RTCScene scene = rtcNewScene(embreeDevice());
    RTCGeometry triangles = rtcNewGeometry(embreeDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(triangles, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, geometry.vertices.data(), 0,
                               sizeof(Retopo::Vertex), geometry.vertexCount());
    rtcSetSharedGeometryBuffer(triangles, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, geometry.indices.data(), 0,
                               3 * sizeof(std::uint32_t), geometry.triangleCount());
    rtcCommitGeometry(triangles);
    rtcAttachGeometry(scene, triangles);
    rtcReleaseGeometry(triangles);
    rtcCommitScene(scene);
    return scene;
}

} // namespace Bench
