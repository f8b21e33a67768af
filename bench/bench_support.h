#pragma once

// What several benchmark programs share: a reporter that keeps each benchmark's time per iteration, so a
// program can print ratios between rows of the same run, and the noisy sphere they measure on.

#include "geometry/geometry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Bench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> milliseconds; // per iteration, by benchmark name
};

// A latitude-longitude sphere with a noisy radius, open at the poles so no triangle is degenerate.
inline std::shared_ptr<Retopo::Geometry> noisySphere(int targetTriangles)
{
    const int rings = int(std::sqrt(targetTriangles / 4.0)) + 1;
    const int segments = 2 * rings;
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    auto geometry = Retopo::makeGeometry();
    geometry->vertices.reserve(std::size_t(rings + 1) * segments);
    const double pi = 3.14159265358979323846;
    for (int r = 0; r <= rings; ++r) {
        const double theta = pi * (r + 0.5) / (rings + 1);
        for (int s = 0; s < segments; ++s) {
            const double phi = 2 * pi * s / segments;
            const double radius = 1.0 + noise(random);
            geometry->addVertex(radius * std::sin(theta) * std::cos(phi), radius * std::sin(theta) * std::sin(phi),
                                radius * std::cos(theta));
        }
    }
    geometry->indices.reserve(std::size_t(rings) * segments * 6);
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const auto a = std::uint32_t(r * segments + s);
            const auto b = std::uint32_t(r * segments + (s + 1) % segments);
            const std::uint32_t c = a + segments, d = b + segments;
            geometry->indices.insert(geometry->indices.end(), {a, c, d, a, d, b});
        }
    geometry->finalize({}, false);
    return geometry;
}

} // namespace Bench
