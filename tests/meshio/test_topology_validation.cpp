#include "meshio/topology_validation.h"

#include "geometry/topology.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// A quad (0, 1, 2, 3) and a triangle (1, 4, 2): 5 vertices, 2 faces, 7 corners, every optional key valid.
QJsonObject validDocument()
{
    QJsonObject doc;
    doc["positions"] = QJsonArray{QJsonArray{0, 0, 0}, QJsonArray{1, 0, 0}, QJsonArray{1, 1, 0},
                                  QJsonArray{0, 1, 0}, QJsonArray{2, 0.5, 0.25}};
    doc["edges"] = QJsonArray{QJsonArray{0, 1}, QJsonArray{1, 2}, QJsonArray{2, 3}, QJsonArray{3, 0},
                              QJsonArray{1, 4}, QJsonArray{4, 2}};
    doc["faces"] = QJsonArray{QJsonArray{0, 1, 2, 3}, QJsonArray{1, 4, 2}};
    doc["vertexIds"] = QJsonArray{"v0", "v1", "v2", "v3", "v4"};
    doc["faceIds"] = QJsonArray{"f0", "f1"};
    QJsonArray normals;
    for (int c = 0; c < 7; ++c) {
        normals.append(0);
        normals.append(0);
        normals.append(1);
    }
    doc["cornerNormals"] = normals;
    doc["materialNames"] = QJsonArray{"Paint", "Metal"};
    doc["faceMaterialSlots"] = QJsonArray{1, 0};
    doc["faceSmooth"] = QJsonArray{true, false};
    doc["sharpEdges"] = QJsonArray{QJsonArray{3, 0}, QJsonArray{1, 4}};
    QJsonArray imported;
    for (int c = 0; c < 7; ++c)
        imported.append(c % 2 == 0);
    doc["cornerNormalImported"] = imported;
    QJsonArray uv;
    for (int c = 0; c < 14; ++c)
        uv.append(c * 0.125);
    doc["uvLayers"] = QJsonArray{QJsonObject{{"id", "uv0"}, {"name", "Main"}, {"coordinates", uv},
                                             {"constraints", QJsonArray{QJsonObject{{"cornerA", 0}, {"cornerB", 1}}}}}};
    return doc;
}

// Replaces entry `index` of the array under `key` (a nested path is not needed by these cases).
void setEntry(QJsonObject& doc, const char* key, qsizetype index, const QJsonValue& value)
{
    QJsonArray array = doc[key].toArray();
    array[index] = value;
    doc[key] = array;
}

void appendEntry(QJsonObject& doc, const char* key, const QJsonValue& value)
{
    QJsonArray array = doc[key].toArray();
    array.append(value);
    doc[key] = array;
}

void setInner(QJsonObject& doc, const char* key, qsizetype index, qsizetype inner, const QJsonValue& value)
{
    QJsonArray array = doc[key].toArray();
    QJsonArray entry = array[index].toArray();
    entry[inner] = value;
    array[index] = entry;
    doc[key] = array;
}

void setLayerKey(QJsonObject& doc, qsizetype layer, const char* key, const QJsonValue& value)
{
    QJsonArray layers = doc["uvLayers"].toArray();
    QJsonObject object = layers[layer].toObject();
    object[key] = value;
    layers[layer] = object;
    doc["uvLayers"] = layers;
}

std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no failure)";
}

struct InvalidCase {
    const char* what;
    std::function<void(QJsonObject&)> change;
    const char* message;
};

TEST(ValidateTopology, RejectsEachBrokenRuleWithItsMessage)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<InvalidCase> cases = {
        {"edges missing", [](QJsonObject& d) { d.remove("edges"); }, "Invalid editable topology"},
        {"faces an object", [](QJsonObject& d) { d["faces"] = QJsonObject(); }, "Invalid editable topology"},
        {"positions a string", [](QJsonObject& d) { d["positions"] = "x"; }, "Invalid editable topology"},
        {"position of two", [](QJsonObject& d) { setEntry(d, "positions", 1, QJsonArray{1, 2}); }, "Invalid vertex"},
        {"position not an array", [](QJsonObject& d) { setEntry(d, "positions", 1, 3); }, "Invalid vertex"},
        {"coordinate beyond 1e12", [](QJsonObject& d) { setInner(d, "positions", 0, 2, 1e13); }, "Invalid coordinate"},
        {"coordinate infinite", [&](QJsonObject& d) { setInner(d, "positions", 0, 0, inf); }, "Invalid coordinate"},
        {"coordinate a string", [](QJsonObject& d) { setInner(d, "positions", 0, 1, "0"); }, "Invalid coordinate"},
        {"edge of three", [](QJsonObject& d) { setEntry(d, "edges", 2, QJsonArray{0, 1, 2}); }, "Invalid edge"},
        {"edge index = V", [](QJsonObject& d) { setInner(d, "edges", 0, 1, 5); }, "Invalid topology index"},
        {"edge index 1.5", [](QJsonObject& d) { setInner(d, "edges", 0, 1, 1.5); }, "Invalid topology index"},
        {"edge index string", [](QJsonObject& d) { setInner(d, "edges", 0, 1, "1"); }, "Invalid topology index"},
        {"edge index bool", [](QJsonObject& d) { setInner(d, "edges", 0, 0, true); }, "Invalid topology index"},
        {"edge index negative", [](QJsonObject& d) { setInner(d, "edges", 0, 0, -1); }, "Invalid topology index"},
        {"edge collapsed", [](QJsonObject& d) { setEntry(d, "edges", 3, QJsonArray{2, 2}); }, "Collapsed edge"},
        {"face of two", [](QJsonObject& d) { setEntry(d, "faces", 1, QJsonArray{1, 4}); },
         "Editable faces must have 3..4096 corners"},
        {"face of 4097",
         [](QJsonObject& d) {
             QJsonArray big;
             for (int i = 0; i < 4097; ++i)
                 big.append(i);
             setEntry(d, "faces", 1, big);
         },
         "Editable faces must have 3..4096 corners"},
        {"face index = V", [](QJsonObject& d) { setInner(d, "faces", 1, 1, 5); }, "Invalid topology index"},
        {"face repeats a vertex", [](QJsonObject& d) { setEntry(d, "faces", 0, QJsonArray{0, 1, 2, 1}); },
         "Repeated face vertex"},
        {"vertexIds one short", [](QJsonObject& d) { d["vertexIds"] = QJsonArray{"a", "b", "c", "d"}; },
         "Invalid source identity count"},
        {"vertexIds not an array", [](QJsonObject& d) { d["vertexIds"] = "v"; }, "Invalid source identity count"},
        {"faceIds repeated", [](QJsonObject& d) { d["faceIds"] = QJsonArray{"f", "f"}; }, "Invalid source identity"},
        {"faceIds empty string", [](QJsonObject& d) { setEntry(d, "faceIds", 1, ""); }, "Invalid source identity"},
        {"vertexIds number", [](QJsonObject& d) { setEntry(d, "vertexIds", 2, 7); }, "Invalid source identity"},
        {"cornerNormals short", [](QJsonObject& d) { d["cornerNormals"] = QJsonArray{0, 0, 1}; },
         "Invalid corner normals count"},
        {"cornerNormals string", [](QJsonObject& d) { setEntry(d, "cornerNormals", 4, "1"); }, "Invalid corner normal"},
        {"cornerNormals tiny triple",
         [](QJsonObject& d) {
             setEntry(d, "cornerNormals", 3, 1e-11);
             setEntry(d, "cornerNormals", 4, 0);
             setEntry(d, "cornerNormals", 5, 0);
         },
         "Zero corner normal"},
        {"slots one per face missing", [](QJsonObject& d) { d["faceMaterialSlots"] = QJsonArray{0}; },
         "Invalid material face count"},
        {"slot beyond names", [](QJsonObject& d) { setEntry(d, "faceMaterialSlots", 0, 2); }, "Invalid material slot"},
        {"slot fractional", [](QJsonObject& d) { setEntry(d, "faceMaterialSlots", 0, 0.5); }, "Invalid material slot"},
        {"slot without names", [](QJsonObject& d) { d.remove("materialNames"); }, "Invalid material slot"},
        {"faceSmooth short", [](QJsonObject& d) { d["faceSmooth"] = QJsonArray{true}; }, "Invalid smooth face count"},
        {"faceSmooth number", [](QJsonObject& d) { setEntry(d, "faceSmooth", 1, 0); }, "Invalid smooth face"},
        {"sharp edge of one", [](QJsonObject& d) { setEntry(d, "sharpEdges", 1, QJsonArray{1}); }, "Invalid sharp edge"},
        {"sharp edge index = V", [](QJsonObject& d) { setEntry(d, "sharpEdges", 1, QJsonArray{1, 5}); },
         "Invalid topology index"},
        {"sharp edge is a quad diagonal", [](QJsonObject& d) { setEntry(d, "sharpEdges", 1, QJsonArray{0, 2}); },
         "Sharp edge absent from topology"},
        {"provenance short", [](QJsonObject& d) { d["cornerNormalImported"] = QJsonArray{true}; },
         "Invalid normal provenance count"},
        {"provenance number", [](QJsonObject& d) { setEntry(d, "cornerNormalImported", 6, 1); },
         "Invalid normal provenance"},
        {"layer id repeated",
         [](QJsonObject& d) {
             QJsonArray layers = d["uvLayers"].toArray();
             layers.append(layers[0]);
             d["uvLayers"] = layers;
         },
         "Invalid UV layer identity"},
        {"layer id empty", [](QJsonObject& d) { setLayerKey(d, 0, "id", ""); }, "Invalid UV layer identity"},
        {"layer not an object", [](QJsonObject& d) { d["uvLayers"] = QJsonArray{5}; }, "Invalid UV layer identity"},
        {"layer coordinates short", [](QJsonObject& d) { setLayerKey(d, 0, "coordinates", QJsonArray{0, 0}); },
         "Invalid corner UV count"},
        {"layer coordinate null",
         [](QJsonObject& d) {
             QJsonArray uv = d["uvLayers"].toArray()[0].toObject()["coordinates"].toArray();
             uv[13] = QJsonValue::Null;
             setLayerKey(d, 0, "coordinates", uv);
         },
         "Invalid UV coordinate"},
    };
    for (const InvalidCase& c : cases) {
        QJsonObject doc = validDocument();
        c.change(doc);
        EXPECT_EQ(failureOf([&] { Retopo::validateTopology(doc); }), c.message) << c.what;
    }
}

TEST(ValidateTopology, FirstFailingRuleDecidesTheMessage)
{
    const std::vector<InvalidCase> cases = {
        {"bad vertex before bad edge",
         [](QJsonObject& d) {
             setEntry(d, "edges", 0, QJsonArray{1, 1});
             setEntry(d, "positions", 4, QJsonArray{});
         },
         "Invalid vertex"},
        {"index checked before collapse", [](QJsonObject& d) { setEntry(d, "edges", 0, QJsonArray{9, 9}); },
         "Invalid topology index"},
        {"face entries in order: bad index first", [](QJsonObject& d) { setEntry(d, "faces", 0, QJsonArray{0, 9, 0}); },
         "Invalid topology index"},
        {"face entries in order: repeat first", [](QJsonObject& d) { setEntry(d, "faces", 0, QJsonArray{0, 0, 9}); },
         "Repeated face vertex"},
        {"vertexIds before faceIds",
         [](QJsonObject& d) {
             d["faceIds"] = QJsonArray{"x"};
             setEntry(d, "vertexIds", 1, "v0");
         },
         "Invalid source identity"},
        {"every normal value before any zero triple",
         [](QJsonObject& d) {
             setEntry(d, "cornerNormals", 2, 0); // first triple becomes zero
             setEntry(d, "cornerNormals", 20, "z");
         },
         "Invalid corner normal"},
        {"materials before smooth flags",
         [](QJsonObject& d) {
             d["faceSmooth"] = QJsonArray{};
             setEntry(d, "faceMaterialSlots", 1, -1);
         },
         "Invalid material slot"},
        {"sharp edges before provenance and layers",
         [](QJsonObject& d) {
             d["cornerNormalImported"] = QJsonArray{};
             setLayerKey(d, 0, "id", "");
             setEntry(d, "sharpEdges", 0, QJsonArray{0, 4});
         },
         "Sharp edge absent from topology"},
        {"geometry keys before anything else",
         [](QJsonObject& d) {
             d["vertexIds"] = QJsonArray{};
             d.remove("positions");
         },
         "Invalid editable topology"},
    };
    for (const InvalidCase& c : cases) {
        QJsonObject doc = validDocument();
        c.change(doc);
        EXPECT_EQ(failureOf([&] { Retopo::validateTopology(doc); }), c.message) << c.what;
    }
}

TEST(ValidateTopology, AcceptedDocumentReadsBackAsWritten)
{
    const QJsonObject doc = validDocument();
    const auto topology = Retopo::validateTopology(doc);
    ASSERT_EQ(topology->positions.size(), 5u);
    EXPECT_EQ(topology->positions[4], QVector3D(2.0f, 0.5f, 0.25f));
    ASSERT_EQ(topology->faces.size(), 2u);
    EXPECT_EQ(topology->faces[1], (Retopo::Polygon{1, 4, 2}));
    ASSERT_EQ(topology->edges.size(), 6u);
    EXPECT_EQ(topology->edges[4], (std::array<std::uint32_t, 2>{1, 4}));
    // Every key the writer emits comes back unchanged, the extra layer keys included.
    EXPECT_EQ(QJsonDocument(Retopo::topologyToJson(*topology)).toJson(QJsonDocument::Compact),
              QJsonDocument(doc).toJson(QJsonDocument::Compact));
}

TEST(ValidateTopology, AcceptsBoundaryValues)
{
    const std::vector<std::pair<const char*, std::function<void(QJsonObject&)>>> cases = {
        {"coordinate exactly 1e12", [](QJsonObject& d) { setInner(d, "positions", 0, 2, 1e12); }},
        {"index written as 1.0", [](QJsonObject& d) { setInner(d, "edges", 0, 1, 1.0); }},
        {"closing side of the triangle", [](QJsonObject& d) { setEntry(d, "sharpEdges", 1, QJsonArray{2, 1}); }},
        {"identities shared between vertices and faces", [](QJsonObject& d) { setEntry(d, "faceIds", 0, "v0"); }},
        {"no slots with names", [](QJsonObject& d) { d["faceMaterialSlots"] = QJsonArray{}; }},
        {"unnormalised corner normal", [](QJsonObject& d) { setEntry(d, "cornerNormals", 2, 40); }},
        {"loose edge off every face", [](QJsonObject& d) { setEntry(d, "edges", 5, QJsonArray{0, 4}); }},
        {"materialNames not an array",
         [](QJsonObject& d) {
             d["materialNames"] = 3;
             d["faceMaterialSlots"] = QJsonArray{};
         }},
    };
    for (const auto& [what, change] : cases) {
        QJsonObject doc = validDocument();
        change(doc);
        EXPECT_EQ(failureOf([&] { Retopo::validateTopology(doc); }), "(no failure)") << what;
    }

    QJsonObject empty{{"positions", QJsonArray{}}, {"edges", QJsonArray{}}, {"faces", QJsonArray{}}};
    const auto topology = Retopo::validateTopology(empty);
    EXPECT_TRUE(topology->positions.empty() && topology->faces.empty() && topology->uvLayers.isEmpty());
}

QJsonObject validSurface()
{
    // Two triangles over four vertices: position then normal per vertex.
    QJsonArray vertices;
    const double p[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, -2}};
    for (const auto& v : p)
        for (double x : {v[0], v[1], v[2], 0.0, 0.0, 1.0})
            vertices.append(x);
    QJsonArray normals;
    for (int i = 0; i < 6; ++i)
        for (double x : {0.0, 0.0, 1.0})
            normals.append(x);
    return QJsonObject{{"vertices", vertices},
                       {"triangles", QJsonArray{0, 1, 2, 0, 2, 3}},
                       {"edges", QJsonArray{0, 1, 1, 2}},
                       {"normals", normals}};
}

QJsonArray normalsOf(int count)
{
    QJsonArray normals;
    for (int i = 0; i < 3 * count; ++i)
        normals.append(i % 3 == 2 ? 1 : 0);
    return normals;
}

TEST(ValidateRetainedSurface, RejectsEachBrokenRuleWithItsMessage)
{
    const std::vector<InvalidCase> cases = {
        {"fifth key", [](QJsonObject& d) { d["extra"] = 1; }, "Invalid retained Retopo surface"},
        {"key missing", [](QJsonObject& d) { d.remove("edges"); }, "Invalid retained Retopo surface"},
        {"key renamed", [](QJsonObject& d) { d["edge"] = d.take("edges"); }, "Invalid retained Retopo surface"},
        {"normals not an array", [](QJsonObject& d) { d["normals"] = 0; }, "Invalid retained Retopo surface array"},
        {"vertices not a multiple of 6", [](QJsonObject& d) { appendEntry(d, "vertices", 0); },
         "Invalid retained Retopo surface counts"},
        {"odd edge list", [](QJsonObject& d) { appendEntry(d, "edges", 0); }, "Invalid retained Retopo surface counts"},
        {"counts checked before values",
         [](QJsonObject& d) {
             setEntry(d, "vertices", 0, "x");
             appendEntry(d, "triangles", 0);
         },
         "Invalid retained Retopo surface counts"},
        {"normal coordinate huge", [](QJsonObject& d) { setEntry(d, "vertices", 5, -2e12); },
         "Invalid retained Retopo coordinate"},
        {"triangle index = count", [](QJsonObject& d) { setEntry(d, "triangles", 5, 4); },
         "Invalid retained Retopo index"},
        {"edge index fractional", [](QJsonObject& d) { setEntry(d, "edges", 1, 0.5); }, "Invalid retained Retopo index"},
        {"normal value string", [](QJsonObject& d) { setEntry(d, "normals", 1, "0"); },
         "Invalid retained Retopo coordinate"},
        {"three normals for two triangles", [](QJsonObject& d) { d["normals"] = normalsOf(3); },
         "Invalid retained normal count"},
    };
    for (const InvalidCase& c : cases) {
        QJsonObject doc = validSurface();
        c.change(doc);
        EXPECT_EQ(failureOf([&] { Retopo::validateRetainedSurface(doc); }), c.message) << c.what;
    }
}

TEST(ValidateRetainedSurface, BuildsGeometryWithoutLookup)
{
    for (int normalCount : {0, 2, 6}) {
        QJsonObject doc = validSurface();
        doc["normals"] = normalsOf(normalCount);
        const auto g = Retopo::validateRetainedSurface(doc);
        ASSERT_EQ(g->vertexCount(), 4u);
        EXPECT_EQ(g->vertices[3].position, QVector3D(0, 1, -2));
        EXPECT_EQ(g->vertices[3].normal, QVector3D(0, 0, 1));
        EXPECT_EQ(g->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
        EXPECT_EQ(g->edges, (std::vector<std::uint32_t>{0, 1, 1, 2}));
        EXPECT_EQ(g->cornerNormals.size(), std::size_t(normalCount));
        EXPECT_EQ(g->bounds.min, QVector3D(0, 0, -2));
        EXPECT_EQ(g->bounds.max, QVector3D(1, 1, 0));
        EXPECT_TRUE(g->lookup()->nodes.empty());
    }
    const QJsonObject empty{{"vertices", QJsonArray{}}, {"triangles", QJsonArray{}}, {"edges", QJsonArray{}},
                            {"normals", QJsonArray{}}};
    const auto g = Retopo::validateRetainedSurface(empty);
    EXPECT_EQ(g->vertexCount(), 0u);
    EXPECT_EQ(g->triangleCount(), 0u);
}

} // namespace
