// The ancestry a deletion gives its new geometry, so the view can update its buffers incrementally.

#include "retopo/model/deletion_ancestry.h"

#include <vector>

namespace Retopo {

namespace {

std::vector<std::uint32_t> compose(const std::vector<std::uint32_t>& older, const std::vector<std::uint32_t>& through)
{
    std::vector<std::uint32_t> composed;
    composed.reserve(through.size());
    for (const std::uint32_t index : through)
        composed.push_back(older[index]);
    return composed;
}

} // namespace

void recordDeletionAncestry(Geometry& after, const std::shared_ptr<const Geometry>& before)
{
    after.source = before;
    if (!before)
        return;

    const auto carry = [&](const std::weak_ptr<const Geometry>& reference, const std::vector<std::uint32_t>& vertexMap,
                           const std::vector<std::uint32_t>& triangleMap) {
        if (after.ancestors.size() >= 3 || reference.expired() || vertexMap.size() != before->vertexCount()
            || triangleMap.size() != before->triangleCount())
            return;
        after.ancestors.push_back(GeometryAncestor{reference, compose(vertexMap, after.sourceVertices),
                                                   compose(triangleMap, after.sourceTriangles)});
    };

    carry(before->source, before->sourceVertices, before->sourceTriangles);
    for (const GeometryAncestor& ancestor : before->ancestors)
        carry(ancestor.geometry, ancestor.vertexMap, ancestor.triangleMap);
}

} // namespace Retopo
