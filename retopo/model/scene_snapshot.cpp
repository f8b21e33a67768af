// The scene revision and the snapshot of what other labs read of the Retopo scene.

#include "retopo/model/scene_snapshot.h"

#include "geometry/topology.h"

namespace Retopo {

SceneSnapshot::Entry::Entry(const Object& object)
    : id(object.id)
    , name(object.name)
    , parentId(object.parentId)
    , role(object.role)
    , visible(object.visible)
    , geometry(object.geometry)
    , topology(object.topology)
    , localFrame(object.localFrame)
    , sourceUpAxis(object.sourceUpAxis)
    , sourceUpSign(object.sourceUpSign)
{
    if (const Topology* t = object.topology.get()) {
        uvLayers = t->uvLayers;
        cornerNormals = t->cornerNormals;
        sharpEdges = t->sharpEdges;
        faceSmooth = t->faceSmooth;
        cornerNormalImported = t->cornerNormalImported;
        materialNames = t->materialNames;
        faceMaterialSlots = t->faceMaterialSlots;
    }
}

bool SceneSnapshot::Entry::operator==(const Entry& other) const
{
    // Cheap fields first: most refreshes find nothing changed, and the arrays are the slow part.
    return id == other.id && name == other.name && parentId == other.parentId && role == other.role
           && visible == other.visible && geometry == other.geometry && topology == other.topology
           && localFrame == other.localFrame && sourceUpAxis == other.sourceUpAxis
           && sourceUpSign == other.sourceUpSign && uvLayers == other.uvLayers
           && cornerNormals == other.cornerNormals && sharpEdges == other.sharpEdges && faceSmooth == other.faceSmooth
           && cornerNormalImported == other.cornerNormalImported && materialNames == other.materialNames
           && faceMaterialSlots == other.faceMaterialSlots;
}

std::int64_t SceneSnapshot::update(const std::vector<Object>& objects, std::uint64_t generation, std::int32_t axis,
                                   std::int32_t sign)
{
    std::vector<Entry> fresh;
    fresh.reserve(objects.size());
    for (const Object& object : objects)
        fresh.emplace_back(object);

    const bool changed = generation != geometryGeneration || axis != upAxis || sign != upSign
                         || fresh.size() != entries.size() || !std::equal(fresh.begin(), fresh.end(), entries.begin());
    if (changed) {
        entries = std::move(fresh);
        geometryGeneration = generation;
        upAxis = axis;
        upSign = sign;
        ++revision;
    }
    return revision;
}

} // namespace Retopo
