#include "bake/engine/inputs.h"
#include "engine_fixtures.h"

#include <gtest/gtest.h>

using namespace Bake;
using namespace EngineFixtures;

TEST(BakeInputs, TraceSourcesFollowGroupsSourcesAndContactMaps)
{
    Document document;
    document.settings = Bake::settingsJson();
    document.groups = {group("on"), group("off", false), group("self", true, "self"), group("broken")};
    document.groups[3].status = "incomplete";
    document.objects = {object("onHigh", "high", "on"),     object("onLow", "low", "on"),
                        object("offHigh", "high", "off"),   object("selfHigh", "high", "self"),
                        object("selfLow", "low", "self"),   object("brokenHigh", "high", "broken"),
                        object("orphan", "high", "nowhere")};
    struct Case {
        int object;
        bool traced, high;
    };
    const std::vector<Case> cases{{0, true, true},  {1, false, false}, {2, false, false}, {3, false, true},
                                  {4, true, false}, {5, false, true},  {6, false, false}};
    for (const Case& c : cases) {
        const Document::Object& o = document.objects[c.object];
        EXPECT_EQ(isTraceSource(document, o), c.traced) << o.name.toStdString();
        EXPECT_EQ(isHighObject(document, o), c.high) << o.name.toStdString();
        EXPECT_EQ(objectNeedsTree(document, o), c.traced) << o.name.toStdString();
    }

    // A disabled group named for this run takes part; an incomplete one never does.
    document.bakeGroupNames = QStringList{"off", "broken"};
    EXPECT_TRUE(isTraceSource(document, document.objects[2]));
    EXPECT_FALSE(isTraceSource(document, document.objects[5]));

    // With a contact map every High of an enabled group needs a tree, complete or not.
    EXPECT_FALSE(needsContactAo(document));
    document.settings.insert("maps", mapsEnabling({"mixed_ao"}));
    EXPECT_TRUE(needsContactAo(document));
    EXPECT_TRUE(objectNeedsTree(document, document.objects[5]));
    EXPECT_TRUE(objectNeedsTree(document, document.objects[3]));
    EXPECT_FALSE(objectNeedsTree(document, document.objects[1]));
}

TEST(BakeInputs, CacheKeyNamesOneLoadedBuffer)
{
    const auto mesh = triangleMesh();
    const QByteArray key = inputCacheKey(*mesh, nullptr);
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(inputCacheKey(*mesh, nullptr), key);

    // The same content in another buffer is another input.
    Mesh copy = *mesh;
    copy.data = QByteArray(mesh->data.constData(), mesh->data.size());
    EXPECT_NE(inputCacheKey(copy, nullptr), key);

    // Sharing the buffer with a differently built view hash gives the same key.
    Mesh rebuilt = *mesh;
    rebuilt.views.clear();
    for (const char* name : {"triangleCorners", "positions", "cornerVertices"})
        rebuilt.views.insert(name, mesh->views.value(name));
    EXPECT_EQ(inputCacheKey(rebuilt, nullptr), key);
    rebuilt.uvView = "uv1";
    EXPECT_NE(inputCacheKey(rebuilt, nullptr), key);

    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(errorOf([&] { inputCacheKey(*mesh, cancel); }), "Canceled");
}

TEST(BakeInputs, CacheEntryStaysOnlyWhileEverythingMatches)
{
    auto document = pairDocument();
    const Document::Object& high = document->objects[0];
    QHash<const Mesh*, QByteArray> keys{{high.mesh.get(), inputCacheKey(*high.mesh, nullptr)}};
    const QByteArray key = keys.value(high.mesh.get());
    EXPECT_TRUE(isCacheEntryCurrent(*document, 0, high.mesh.get(), key, high.matrix, keys));
    EXPECT_FALSE(isCacheEntryCurrent(*document, 5, high.mesh.get(), key, high.matrix, keys));
    EXPECT_FALSE(isCacheEntryCurrent(*document, 1, high.mesh.get(), key, high.matrix, keys)); // a Low
    EXPECT_FALSE(isCacheEntryCurrent(*document, 0, high.mesh.get(), QByteArray("old"), high.matrix, keys));
    EXPECT_FALSE(isCacheEntryCurrent(*document, 0, high.mesh.get(), key, high.matrix, {}));
    QMatrix4x4 moved;
    moved.translate(1, 0, 0);
    EXPECT_FALSE(isCacheEntryCurrent(*document, 0, high.mesh.get(), key, moved, keys));
}

TEST(BakeInputs, SearchDistanceAndRadiusFloors)
{
    auto document = pairDocument();
    document->objects[0].boundsMax = QVector3D(3, 4, 0);
    EXPECT_FLOAT_EQ(highSearchDistance(*document), 10.0f);
    document->groups[0].enabled = false;
    EXPECT_FLOAT_EQ(highSearchDistance(*document), 1e-6f);

    // Every traced vertex at the scene centre: half the scene diagonal instead.
    auto centred = pairDocument();
    auto point = std::make_shared<Mesh>(*triangleMesh());
    QByteArray zeros(36, '\0');
    point->data.replace(0, 36, zeros);
    centred->objects[0].mesh = point;
    centred->boundsMin = QVector3D(-1, -1, -1);
    centred->boundsMax = QVector3D(1, 1, 1);
    EXPECT_FLOAT_EQ(boundingRadius(*centred, nullptr), std::sqrt(3.0f));
    centred->referenceRadius = 2.5f;
    EXPECT_FLOAT_EQ(boundingRadius(*centred, nullptr), 2.5f);

    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(errorOf([&] { boundingRadius(*pairDocument(), cancel); }), "Canceled");
}

TEST(BakeInputs, MaterialSlotsReadTheSameInBothModes)
{
    auto mesh = std::make_shared<Mesh>(*triangleMesh());
    // Three triangles over two faces, and a face pointing past the slot view.
    const std::uint32_t faces[3] = {1, 0, 7};
    const std::uint32_t slotValues[2] = {4, 9};
    const qsizetype facesOffset = mesh->data.size();
    mesh->data.append(reinterpret_cast<const char*>(faces), sizeof faces);
    const qsizetype slotsOffset = mesh->data.size();
    mesh->data.append(reinterpret_cast<const char*>(slotValues), sizeof slotValues);
    mesh->views.insert("triangleFaces", MeshView{facesOffset, 3, 1, "uint32"});
    mesh->views.insert("faceMaterialSlots", MeshView{slotsOffset, 2, 1, "uint32"});
    Document::Object o = object("high", "high", "g", mesh);
    for (bool slow : {false, true}) {
        const MaterialSlotLookup lookup = MaterialSlotLookup::forObject(o, slow);
        EXPECT_EQ(lookup.slotOf(0), 9u) << slow;
        EXPECT_EQ(lookup.slotOf(1), 4u) << slow;
        EXPECT_EQ(lookup.slotOf(2), 0u) << slow;
        EXPECT_EQ(lookup.slotOf(3), 0u) << slow;
    }
    const MaterialSlotLookup without = MaterialSlotLookup::forObject(object("plain", "high", "g"));
    EXPECT_EQ(without.slotOf(0), 0u);
}
