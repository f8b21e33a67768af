// Tests of the in-house FBX / OBJ reader: Blender-written binary files, hand-written ASCII files,
// binary files built here (64-bit offsets, compressed arrays), conversions and corrupt input.
#include "ufbx.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct MemoryStream {
    std::string bytes;
    size_t pos = 0;
};

size_t memoryRead(void* user, void* data, size_t size)
{
    auto* s = static_cast<MemoryStream*>(user);
    size_t n = std::min(size, s->bytes.size() - s->pos);
    std::memcpy(data, s->bytes.data() + s->pos, n);
    s->pos += n;
    return n;
}

bool memorySkip(void* user, size_t size)
{
    auto* s = static_cast<MemoryStream*>(user);
    s->pos = std::min(s->bytes.size(), s->pos + size);
    return true;
}

uint64_t memorySize(void* user) { return static_cast<MemoryStream*>(user)->bytes.size(); }

struct SceneDeleter {
    void operator()(ufbx_scene* s) const { ufbx_free_scene(s); }
};
using ScenePtr = std::unique_ptr<ufbx_scene, SceneDeleter>;

ufbx_coordinate_axes zUp() { return {UFBX_COORDINATE_AXIS_POSITIVE_X, UFBX_COORDINATE_AXIS_POSITIVE_Z, UFBX_COORDINATE_AXIS_NEGATIVE_Y}; }
ufbx_coordinate_axes yUp() { return {UFBX_COORDINATE_AXIS_POSITIVE_X, UFBX_COORDINATE_AXIS_POSITIVE_Y, UFBX_COORDINATE_AXIS_POSITIVE_Z}; }

ScenePtr loadBytes(const std::string& bytes, const ufbx_load_opts& opts, ufbx_error* error = nullptr)
{
    MemoryStream m{bytes};
    ufbx_stream s{};
    s.read_fn = memoryRead;
    s.skip_fn = memorySkip;
    s.size_fn = memorySize;
    s.user = &m;
    ufbx_error local{};
    return ScenePtr(ufbx_load_stream(&s, &opts, error ? error : &local));
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string dataPath(const char* name) { return std::string(TARVOX_TEST_DATA) + "/" + name; }

ufbx_load_opts metresZUp()
{
    ufbx_load_opts o{};
    o.target_axes = zUp();
    o.target_unit_meters = 1.0;
    o.file_format = UFBX_FILE_FORMAT_FBX;
    return o;
}

const ufbx_node* nodeNamed(const ufbx_scene* s, const char* name)
{
    for (const ufbx_node* n : s->nodes)
        if (std::string(n->name.data, n->name.length) == name)
            return n;
    return nullptr;
}

std::string str(ufbx_string s) { return std::string(s.data, s.length); }

void expectNear(ufbx_vec3 got, double x, double y, double z, double eps = 1e-5)
{
    EXPECT_NEAR(got.x, x, eps);
    EXPECT_NEAR(got.y, y, eps);
    EXPECT_NEAR(got.z, z, eps);
}

struct Box {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
};

Box worldBox(const ufbx_node* n)
{
    Box b;
    for (size_t k = 0; k < n->mesh->num_vertices; ++k) {
        ufbx_vec3 p = ufbx_transform_position(&n->geometry_to_world, n->mesh->vertices[k]);
        for (int a = 0; a < 3; ++a) {
            b.lo[a] = std::min(b.lo[a], p.v[a]);
            b.hi[a] = std::max(b.hi[a], p.v[a]);
        }
    }
    return b;
}

// ---------------------------------------------------------------------------------------------
// Binary FBX files written by Blender (see data/make_fbx_fixtures.py).

TEST(FbxBinaryBlender, CubeHasEightVerticesSixQuadsAndOneUvSet)
{
    ScenePtr s = loadBytes(readFile(dataPath("cube_uv.fbx")), metresZUp());
    ASSERT_TRUE(s);
    ASSERT_GE(s->nodes.count, 2u);
    EXPECT_TRUE(s->nodes[0]->is_root);
    EXPECT_EQ(s->nodes[0]->typed_id, 0u);
    const ufbx_node* cube = nodeNamed(s.get(), "Cube");
    ASSERT_TRUE(cube && cube->mesh);
    const ufbx_mesh* m = cube->mesh;
    EXPECT_EQ(m->num_vertices, 8u);
    EXPECT_EQ(m->num_faces, 6u);
    EXPECT_EQ(m->num_indices, 24u);
    EXPECT_EQ(m->num_triangles, 12u);
    EXPECT_EQ(m->max_face_triangles, 2u);
    ASSERT_EQ(m->uv_sets.count, 1u);
    EXPECT_EQ(str(m->uv_sets[0].name), "UVMap");
    ASSERT_TRUE(m->vertex_uv.exists);
    ASSERT_EQ(m->vertex_uv.indices.count, m->num_indices);
    for (size_t i = 0; i < m->num_indices; ++i) {
        ASSERT_LT(m->vertex_uv.indices[i], m->vertex_uv.values.count);
        EXPECT_GE(m->vertex_uv[i].x, -1e-6);
        EXPECT_LE(m->vertex_uv[i].x, 1 + 1e-6);
    }
    EXPECT_TRUE(m->vertex_normal.exists);
    Box b = worldBox(cube);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(b.lo[a], -1.0, 1e-5);
        EXPECT_NEAR(b.hi[a], 1.0, 1e-5);
    }
    // The file is Y-up and in centimetres, as the exporter declares.
    EXPECT_EQ(s->settings.axes.up, UFBX_COORDINATE_AXIS_POSITIVE_Y);
    EXPECT_EQ(s->settings.axes.front, UFBX_COORDINATE_AXIS_POSITIVE_Z);
    EXPECT_NEAR(s->settings.unit_meters, 0.01, 1e-12);
    // Element ids are unique.
    EXPECT_NE(cube->element_id, s->nodes[0]->element_id);
    EXPECT_NE(cube->element_id, m->element_id);
}

TEST(FbxBinaryBlender, ParentRotationAndScaleComposeIntoWorldPlacement)
{
    // Parent at (1, 2, 3), 90 degrees about Z, scale 2; quad of size 1 at (0.5, 0, 0) under it.
    // In Blender's Z-up metres its corners lie at x in {0, 2}, y in {2, 4}, z = 3.
    struct Case {
        const char* label;
        ufbx_coordinate_axes axes;
        double lo[3], hi[3];
    } cases[] = {
        {"z-up", zUp(), {0, 2, 3}, {2, 4, 3}},
        {"y-up", yUp(), {0, 3, -4}, {2, 3, -2}}, // (x, y, z) -> (x, z, -y)
    };
    std::string bytes = readFile(dataPath("quad_parent_material.fbx"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ufbx_load_opts o = metresZUp();
        o.target_axes = c.axes;
        ScenePtr s = loadBytes(bytes, o);
        ASSERT_TRUE(s);
        const ufbx_node* quad = nodeNamed(s.get(), "Quad");
        const ufbx_node* parent = nodeNamed(s.get(), "Parent");
        ASSERT_TRUE(quad && quad->mesh && parent);
        EXPECT_EQ(quad->parent, parent);
        EXPECT_EQ(quad->mesh->num_vertices, 4u);
        EXPECT_EQ(quad->mesh->num_faces, 1u);
        Box b = worldBox(quad);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(b.lo[a], c.lo[a], 1e-5);
            EXPECT_NEAR(b.hi[a], c.hi[a], 1e-5);
        }
        EXPECT_GT(ufbx_matrix_determinant(&quad->geometry_to_world), 0.0);
    }
}

TEST(FbxBinaryBlender, WithoutConversionPositionsStayInFileUnitsAndAxes)
{
    ufbx_load_opts o{};
    ScenePtr s = loadBytes(readFile(dataPath("cube_uv.fbx")), o);
    ASSERT_TRUE(s);
    Box b = worldBox(nodeNamed(s.get(), "Cube"));
    // One metre is 100 file units.
    EXPECT_NEAR(b.hi[0] - b.lo[0], 200.0, 1e-3);
    EXPECT_NEAR(b.hi[1] - b.lo[1], 200.0, 1e-3);
}

TEST(FbxBinaryBlender, MaterialWithImageTextureResolvesAgainstTheFileFolder)
{
    ufbx_load_opts o = metresZUp();
    std::string path = dataPath("quad_parent_material.fbx");
    o.filename = ufbx_string{path.c_str(), path.size()};
    ScenePtr s = loadBytes(readFile(path), o);
    ASSERT_TRUE(s);
    const ufbx_node* quad = nodeNamed(s.get(), "Quad");
    ASSERT_TRUE(quad);
    ASSERT_EQ(quad->materials.count, 1u);
    const ufbx_material* mat = quad->materials[0];
    EXPECT_EQ(str(mat->name), "Painted");
    ASSERT_EQ(quad->mesh->face_material.count, 1u);
    EXPECT_EQ(quad->mesh->face_material[0], 0u);
    const ufbx_texture* t = mat->pbr.base_color.texture;
    ASSERT_TRUE(t);
    EXPECT_TRUE(mat->pbr.base_color.texture_enabled);
    EXPECT_EQ(t->type, UFBX_TEXTURE_FILE);
    EXPECT_FALSE(t->has_uv_transform);
    EXPECT_EQ(str(t->relative_filename), "checker.png");
    EXPECT_EQ(str(t->filename), std::string(TARVOX_TEST_DATA) + "/checker.png");
    EXPECT_TRUE(std::filesystem::exists(str(t->filename)));
}

TEST(FbxBinaryBlender, VertexColoursFollowTheirCorners)
{
    ScenePtr s = loadBytes(readFile(dataPath("tri_colors.fbx")), metresZUp());
    ASSERT_TRUE(s);
    const ufbx_node* tri = nodeNamed(s.get(), "Tri");
    ASSERT_TRUE(tri && tri->mesh);
    const ufbx_mesh* m = tri->mesh;
    ASSERT_TRUE(m->vertex_color.exists);
    ASSERT_EQ(m->color_sets.count, 1u);
    EXPECT_EQ(str(m->color_sets[0].name), "Col");
    ASSERT_EQ(m->num_indices, 3u);
    for (size_t i = 0; i < 3; ++i) {
        ufbx_vec3 p = m->vertices[m->vertex_indices[i]];
        ufbx_vec4 c = m->vertex_color[i];
        // (0,0,0) red, (1,0,0) green, (0,1,0) blue
        int expected = p.x > 0.5 ? 1 : (p.y > 0.5 ? 2 : 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.v[k], k == expected ? 1.0 : 0.0, 1e-3);
        EXPECT_NEAR(c.w, 1.0, 1e-3);
    }
}

TEST(FbxBinaryBlender, EveryPrefixIsRefusedWithAnErrorOrLoadsWhole)
{
    std::string bytes = readFile(dataPath("tri_colors.fbx"));
    ASSERT_GT(bytes.size(), 1000u);
    size_t loaded = 0;
    for (size_t n = 0; n < bytes.size(); ++n) {
        ufbx_error e{};
        ScenePtr s = loadBytes(bytes.substr(0, n), metresZUp(), &e);
        if (s) {
            // Only the footer after the last record may be missing.
            ++loaded;
            const ufbx_node* tri = nodeNamed(s.get(), "Tri");
            ASSERT_TRUE(tri && tri->mesh) << n;
            EXPECT_EQ(tri->mesh->num_vertices, 3u);
        } else {
            EXPECT_NE(e.type, UFBX_ERROR_NONE) << n;
            EXPECT_GT(e.description.length, 0u) << n;
        }
    }
    EXPECT_LT(loaded, 300u);
}

TEST(FbxBinaryBlender, FlippedBytesNeverCrash)
{
    std::string bytes = readFile(dataPath("cube_uv.fbx"));
    for (size_t at = 0; at < bytes.size(); at += 7) {
        std::string broken = bytes;
        broken[at] = char(broken[at] ^ 0xFF);
        ufbx_error e{};
        ScenePtr s = loadBytes(broken, metresZUp(), &e);
        if (!s) {
            EXPECT_GT(e.description.length, 0u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Binary FBX written here: 32- and 64-bit record layouts, raw and compressed arrays.

class BinaryWriter {
public:
    explicit BinaryWriter(uint32_t version) : version(version)
    {
        out.append("Kaydara FBX Binary  ", 20);
        out.push_back('\0');
        out.push_back('\x1a');
        out.push_back('\0');
        put32(version);
    }

    struct Prop {
        std::string bytes;
    };
    static Prop i64(int64_t v) { Prop p{"L"}; put(p.bytes, uint64_t(v), 8); return p; }
    static Prop i32(int32_t v) { Prop p{"I"}; put(p.bytes, uint32_t(v), 4); return p; }
    static Prop f64(double v) { uint64_t b; std::memcpy(&b, &v, 8); Prop p{"D"}; put(p.bytes, b, 8); return p; }
    static Prop text(const std::string& s) { Prop p{"S"}; put(p.bytes, s.size(), 4); p.bytes += s; return p; }
    static Prop doubles(const std::vector<double>& v, bool compress)
    {
        std::string raw(v.size() * 8, '\0');
        std::memcpy(raw.data(), v.data(), raw.size());
        return array('d', v.size(), raw, compress);
    }
    static Prop ints(const std::vector<int32_t>& v, bool compress)
    {
        std::string raw(v.size() * 4, '\0');
        std::memcpy(raw.data(), v.data(), raw.size());
        return array('i', v.size(), raw, compress);
    }
    static Prop array(char type, size_t count, const std::string& raw, bool compress, uint32_t claimedCount = 0)
    {
        std::string payload = raw;
        if (compress) {
            uLongf n = compressBound(uLong(raw.size()));
            payload.assign(n, '\0');
            compress2(reinterpret_cast<Bytef*>(payload.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                      uLong(raw.size()), 6);
            payload.resize(n);
        }
        Prop p{std::string(1, type)};
        put(p.bytes, claimedCount ? claimedCount : count, 4);
        put(p.bytes, compress ? 1 : 0, 4);
        put(p.bytes, payload.size(), 4);
        p.bytes += payload;
        return p;
    }

    void begin(const std::string& name, const std::vector<Prop>& props)
    {
        std::string body;
        for (const Prop& p : props)
            body += p.bytes;
        stack.push_back(out.size());
        size_t w = wide() ? 8 : 4;
        put(out, 0, w); // end offset, patched in end()
        put(out, props.size(), w);
        put(out, body.size(), w);
        out.push_back(char(name.size()));
        out += name;
        out += body;
        childCount.push_back(0);
    }
    void end(bool hasChildren)
    {
        if (hasChildren)
            out.append(wide() ? 25 : 13, '\0');
        size_t at = stack.back();
        stack.pop_back();
        childCount.pop_back();
        std::string offset;
        put(offset, out.size(), wide() ? 8 : 4);
        out.replace(at, offset.size(), offset);
    }
    void leaf(const std::string& name, const std::vector<Prop>& props)
    {
        begin(name, props);
        end(false);
    }
    std::string finish()
    {
        out.append(wide() ? 25 : 13, '\0');
        out.append(160, '\0'); // footer padding
        return out;
    }

private:
    uint32_t version;
    std::string out;
    std::vector<size_t> stack;
    std::vector<int> childCount;
    bool wide() const { return version >= 7500; }
    static void put(std::string& s, uint64_t v, size_t n)
    {
        for (size_t k = 0; k < n; ++k)
            s.push_back(char((v >> (8 * k)) & 0xFF));
    }
    void put32(uint32_t v) { put(out, v, 4); }
};

// `extra`: properties of one more leaf record inside the model, for property types the quad does not use.
std::string buildBinaryQuad(uint32_t version, bool compress, double lclX,
                            const std::vector<BinaryWriter::Prop>& extra = {})
{
    using W = BinaryWriter;
    W w(version);
    w.begin("GlobalSettings", {});
    w.begin("Properties70", {});
    w.leaf("P", {W::text("UpAxis"), W::text("int"), W::text("Integer"), W::text(""), W::i32(2)});
    w.leaf("P", {W::text("FrontAxis"), W::text("int"), W::text("Integer"), W::text(""), W::i32(1)});
    w.leaf("P", {W::text("FrontAxisSign"), W::text("int"), W::text("Integer"), W::text(""), W::i32(-1)});
    w.leaf("P", {W::text("UnitScaleFactor"), W::text("double"), W::text("Number"), W::text(""), W::f64(100.0)});
    w.end(true);
    w.end(true);
    w.begin("Objects", {});
    w.begin("Geometry", {W::i64(10), W::text(std::string("QuadMesh\0\1Geometry", 18)), W::text("Mesh")});
    w.leaf("Vertices", {W::doubles({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, compress)});
    w.leaf("PolygonVertexIndex", {W::ints({0, 1, 2, -4}, compress)});
    w.begin("LayerElementUV", {W::i32(0)});
    w.leaf("Name", {W::text("main")});
    w.leaf("MappingInformationType", {W::text("ByPolygonVertex")});
    w.leaf("ReferenceInformationType", {W::text("IndexToDirect")});
    w.leaf("UV", {W::doubles({0, 0, 1, 0, 1, 1, 0, 1}, compress)});
    w.leaf("UVIndex", {W::ints({0, 1, 2, 3}, compress)});
    w.end(true);
    w.end(true);
    w.begin("Model", {W::i64(20), W::text(std::string("Quad\0\1Model", 11)), W::text("Mesh")});
    w.begin("Properties70", {});
    w.leaf("P", {W::text("Lcl Translation"), W::text("Lcl Translation"), W::text(""), W::text("A"), W::f64(lclX),
                 W::f64(0), W::f64(0)});
    w.end(true);
    if (!extra.empty())
        w.leaf("UserData", extra);
    w.end(true);
    w.end(true);
    w.begin("Connections", {});
    w.leaf("C", {W::text("OO"), W::i64(10), W::i64(20)});
    w.leaf("C", {W::text("OO"), W::i64(20), W::i64(0)});
    w.end(true);
    return w.finish();
}

TEST(FbxBinaryBuilt, RecordLayoutsAndArrayEncodings)
{
    struct Case {
        uint32_t version;
        bool compress;
    } cases[] = {{7400, false}, {7400, true}, {7500, false}, {7500, true}, {7700, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << (c.compress ? " zlib" : " raw"));
        ScenePtr s = loadBytes(buildBinaryQuad(c.version, c.compress, 2.0), metresZUp());
        ASSERT_TRUE(s);
        const ufbx_node* quad = nodeNamed(s.get(), "Quad");
        ASSERT_TRUE(quad && quad->mesh);
        EXPECT_EQ(quad->mesh->num_vertices, 4u);
        EXPECT_EQ(quad->mesh->num_faces, 1u);
        EXPECT_EQ(quad->mesh->faces[0].num_indices, 4u);
        ASSERT_TRUE(quad->mesh->vertex_uv.exists);
        EXPECT_DOUBLE_EQ(quad->mesh->vertex_uv[2].x, 1.0);
        EXPECT_DOUBLE_EQ(quad->mesh->vertex_uv[2].y, 1.0);
        EXPECT_EQ(str(quad->mesh->uv_sets[0].name), "main");
        // Z-up metres file: the vertex (1, 1, 0) lands at x = 2 + 1.
        expectNear(ufbx_transform_position(&quad->geometry_to_world, quad->mesh->vertices[2]), 3, 1, 0);
        EXPECT_EQ(s->settings.axes.up, UFBX_COORDINATE_AXIS_POSITIVE_Z);
        EXPECT_EQ(s->settings.axes.front, UFBX_COORDINATE_AXIS_NEGATIVE_Y);
    }
}

TEST(FbxBinaryBuilt, CharacterArraysReadAsBytes)
{
    const std::string bytes("\x00\x7f\x80\xff user data", 14);
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "zlib" : "raw");
        const auto chars = BinaryWriter::array('c', bytes.size(), bytes, compress);
        ScenePtr s = loadBytes(buildBinaryQuad(7400, compress, 2.0, {chars}), metresZUp());
        ASSERT_TRUE(s);
        const ufbx_node* quad = nodeNamed(s.get(), "Quad");
        ASSERT_TRUE(quad && quad->mesh);
        EXPECT_EQ(quad->mesh->num_faces, 1u);
    }
    // A wrong element count is still refused.
    const auto lying = BinaryWriter::array('c', bytes.size(), bytes, false, uint32_t(bytes.size() + 1));
    ufbx_error error{};
    EXPECT_FALSE(loadBytes(buildBinaryQuad(7400, false, 2.0, {lying}), metresZUp(), &error));
}

TEST(FbxBinaryBuilt, EveryPrefixOfA64BitFileIsRefused)
{
    std::string bytes = buildBinaryQuad(7500, true, 0.0);
    size_t footer = 160;
    for (size_t n = 0; n + footer < bytes.size(); ++n) {
        ufbx_error e{};
        EXPECT_FALSE(loadBytes(bytes.substr(0, n), metresZUp(), &e)) << n;
        EXPECT_NE(e.type, UFBX_ERROR_NONE);
    }
}

TEST(FbxBinaryBuilt, CraftedLengthsAreRefused)
{
    using W = BinaryWriter;
    auto fileWith = [](const W::Prop& prop) {
        W w(7400);
        w.begin("Objects", {});
        w.begin("Geometry", {W::i64(1), W::text(std::string("G\0\1Geometry", 11)), W::text("Mesh")});
        w.leaf("Vertices", {prop});
        w.end(true);
        w.end(true);
        return w.finish();
    };
    std::string raw(24, '\0');
    struct Case {
        const char* label;
        std::string bytes;
    } cases[] = {
        // A raw array whose element count disagrees with its byte length.
        {"raw count", fileWith(W::array('d', 3, raw, false, 1000))},
        // A compressed array that claims far more elements than it inflates to.
        {"zlib count", fileWith(W::array('d', 3, raw, true, 1000))},
        // A compressed array whose claimed size is beyond the memory limit.
        {"zlib bomb", fileWith(W::array('d', 3, raw, true, 0x7FFFFFFF))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ufbx_load_opts o = metresZUp();
        o.temp_allocator.memory_limit = 1u << 20;
        ufbx_error e{};
        EXPECT_FALSE(loadBytes(c.bytes, o, &e));
        EXPECT_GT(e.description.length, 0u);
    }
    // A vertex index beyond the vertex array.
    W w(7400);
    w.begin("Objects", {});
    w.begin("Geometry", {W::i64(1), W::text(std::string("G\0\1Geometry", 11)), W::text("Mesh")});
    w.leaf("Vertices", {W::doubles({0, 0, 0, 1, 0, 0, 0, 1, 0}, false)});
    w.leaf("PolygonVertexIndex", {W::ints({0, 1, -6}, false)});
    w.end(true);
    w.end(true);
    ufbx_error e{};
    EXPECT_FALSE(loadBytes(w.finish(), metresZUp(), &e));
    EXPECT_EQ(e.type, UFBX_ERROR_BAD_INDEX);
}

struct PoolLog {
    int runs = 0, waits = 0;
    uint32_t tasks = 0;
};

void poolRun(void* user, ufbx_thread_pool_context ctx, uint32_t group, uint32_t start, uint32_t count)
{
    auto* log = static_cast<PoolLog*>(user);
    ++log->runs;
    log->tasks += count;
    for (uint32_t i = start; i < start + count; ++i)
        ufbx_thread_pool_run_task(ctx, i);
}

void poolWait(void* user, ufbx_thread_pool_context, uint32_t, uint32_t) { ++static_cast<PoolLog*>(user)->waits; }

TEST(FbxBinaryBuilt, CompressedArraysAreDecodedThroughTheThreadPool)
{
    PoolLog log;
    ufbx_load_opts o = metresZUp();
    o.thread_opts.pool.run_fn = poolRun;
    o.thread_opts.pool.wait_fn = poolWait;
    o.thread_opts.pool.user = &log;
    ScenePtr s = loadBytes(buildBinaryQuad(7500, true, 0.0), o);
    ASSERT_TRUE(s);
    EXPECT_EQ(log.runs, 1);
    EXPECT_EQ(log.waits, 1);
    EXPECT_EQ(log.tasks, 4u); // Vertices, PolygonVertexIndex, UV, UVIndex
    EXPECT_EQ(nodeNamed(s.get(), "Quad")->mesh->num_vertices, 4u);
}

ufbx_progress_result cancelAlways(void*, const ufbx_progress*) { return UFBX_PROGRESS_CANCEL; }

int closes = 0;

TEST(FbxErrors, CancelledProgressAndEmptyInputReportErrors)
{
    ufbx_load_opts o = metresZUp();
    o.progress_cb.fn = cancelAlways;
    ufbx_error e{};
    EXPECT_FALSE(loadBytes(buildBinaryQuad(7400, false, 0.0), o, &e));
    EXPECT_EQ(e.type, UFBX_ERROR_CANCELLED);
    char text[2048];
    size_t n = ufbx_format_error(text, sizeof text, &e);
    EXPECT_EQ(n, std::strlen(text));
    EXPECT_NE(std::string(text).find("Cancelled"), std::string::npos);
    EXPECT_NE(std::string(text).find("ufbx"), std::string::npos);
    char tiny[8];
    EXPECT_EQ(ufbx_format_error(tiny, sizeof tiny, &e), 7u);

    e = ufbx_error{};
    EXPECT_FALSE(loadBytes("", metresZUp(), &e));
    EXPECT_NE(e.type, UFBX_ERROR_NONE);
}

void countClose(void*) { ++closes; }

TEST(FbxErrors, StreamIsClosedOnceWhetherLoadingSucceedsOrFails)
{
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        closes = 0;
        MemoryStream m{buildBinaryQuad(7400, false, 0.0)};
        ufbx_stream s{};
        s.read_fn = memoryRead;
        s.close_fn = countClose;
        s.user = &m;
        ufbx_load_opts o = metresZUp();
        if (cancel)
            o.progress_cb.fn = cancelAlways;
        ufbx_error e{};
        ScenePtr scene(ufbx_load_stream(&s, &o, &e));
        EXPECT_EQ(bool(scene), !cancel);
        EXPECT_EQ(closes, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// ASCII FBX.

std::string asciiFile(const std::string& globals, const std::string& objects, const std::string& connections)
{
    return "; FBX 7.4.0 project file\n"
           "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
           "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n"
        + globals + "\t}\n}\nObjects:  {\n" + objects + "}\nConnections:  {\n" + connections + "}\n";
}

std::string model(int64_t id, const std::string& name, const std::string& props)
{
    return "\tModel: " + std::to_string(id) + ", \"Model::" + name + "\", \"Null\" {\n\t\tVersion: 232\n"
           "\t\tProperties70:  {\n" + props + "\t\t}\n\t\tShading: Y\n\t\tCulling: \"CullingOff\"\n\t}\n";
}

std::string vecProp(const char* name, double x, double y, double z)
{
    return std::string("\t\t\tP: \"") + name + "\", \"Vector3D\", \"Vector\", \"\"," + std::to_string(x) + ","
        + std::to_string(y) + "," + std::to_string(z) + "\n";
}

std::string intProp(const char* name, int v)
{
    return std::string("\t\t\tP: \"") + name + "\", \"enum\", \"\", \"\"," + std::to_string(v) + "\n";
}

TEST(FbxAscii, NodeTransformsComposeInFbxOrder)
{
    struct Case {
        const char* label;
        std::string child, parent;
        ufbx_vec3 point;
        double x, y, z;
    } cases[] = {
        {"translation", vecProp("Lcl Translation", 1, 2, 3), "", {{{1, 0, 0}}}, 2, 2, 3},
        {"rotation z", vecProp("Lcl Rotation", 0, 0, 90), "", {{{1, 0, 0}}}, 0, 1, 0},
        {"xyz order applies x first", vecProp("Lcl Rotation", 90, 90, 0), "", {{{0, 1, 0}}}, 1, 0, 0},
        {"zyx order applies z first", vecProp("Lcl Rotation", 90, 90, 0) + intProp("RotationOrder", 5), "",
         {{{0, 1, 0}}}, 0, 0, 1},
        {"scaling pivot", vecProp("Lcl Scaling", 2, 2, 2) + vecProp("ScalingPivot", 1, 0, 0), "", {{{2, 0, 0}}}, 3, 0, 0},
        {"rotation pivot", vecProp("Lcl Rotation", 0, 0, 90) + vecProp("RotationPivot", 1, 0, 0), "",
         {{{2, 0, 0}}}, 1, 1, 0},
        {"rotation offset", vecProp("RotationOffset", 0, 5, 0), "", {{{0, 0, 0}}}, 0, 5, 0},
        {"pre rotation before rotation", vecProp("PreRotation", 0, 0, 90) + vecProp("Lcl Rotation", 90, 0, 0), "",
         {{{0, 0, 1}}}, 1, 0, 0},
        {"post rotation inverted", vecProp("PostRotation", 0, 0, 90), "", {{{1, 0, 0}}}, 0, -1, 0},
        {"parent chain", vecProp("Lcl Translation", 1, 0, 0),
         vecProp("Lcl Translation", 10, 0, 0) + vecProp("Lcl Scaling", 2, 2, 2), {{{0, 0, 0}}}, 12, 0, 0},
        {"ignore parent scale", vecProp("Lcl Translation", 1, 0, 0) + intProp("InheritType", 2),
         vecProp("Lcl Scaling", 2, 2, 2), {{{1, 0, 0}}}, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string objects = model(100, "Child", c.child) + model(200, "Parent", c.parent);
        std::string conns = "\tC: \"OO\",100,200\n\tC: \"OO\",200,0\n";
        std::string globals = intProp("UpAxis", 2) + intProp("FrontAxis", 1) + intProp("FrontAxisSign", -1)
            + "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",100\n";
        ufbx_error e{};
        ScenePtr s = loadBytes(asciiFile(globals, objects, conns), metresZUp(), &e);
        ASSERT_TRUE(s) << str(e.description);
        const ufbx_node* child = nodeNamed(s.get(), "Child");
        ASSERT_TRUE(child);
        expectNear(ufbx_transform_position(&child->node_to_world, c.point), c.x, c.y, c.z);
    }
}

TEST(FbxAscii, GeometricTransformOnlyMovesTheGeometry)
{
    std::string props = vecProp("Lcl Translation", 1, 0, 0) + vecProp("GeometricTranslation", 0, 0, 5)
        + vecProp("GeometricScaling", 2, 2, 2);
    ScenePtr s = loadBytes(asciiFile("", model(1, "N", props), "\tC: \"OO\",1,0\n"), ufbx_load_opts{});
    ASSERT_TRUE(s);
    const ufbx_node* n = nodeNamed(s.get(), "N");
    expectNear(ufbx_transform_position(&n->node_to_world, {{{0, 0, 0}}}), 1, 0, 0);
    expectNear(ufbx_transform_position(&n->geometry_to_world, {{{1, 0, 0}}}), 3, 0, 5);
}

TEST(FbxAscii, UnitAndAxisConversionFollowTheLoadOptions)
{
    struct Case {
        const char* label;
        std::string globals;
        ufbx_coordinate_axes target;
        double unit;
        double x, y, z;
        ufbx_coordinate_axis up;
    } cases[] = {
        {"y-up cm to z-up m", intProp("UpAxis", 1) + intProp("FrontAxis", 2), zUp(), 1.0, 0.01, -0.03, 0.02,
         UFBX_COORDINATE_AXIS_POSITIVE_Y},
        {"z-up m unchanged",
         intProp("UpAxis", 2) + intProp("FrontAxis", 1) + intProp("FrontAxisSign", -1)
             + "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",100\n",
         zUp(), 1.0, 1, 2, 3, UFBX_COORDINATE_AXIS_POSITIVE_Z},
        {"z-up m to y-up m",
         intProp("UpAxis", 2) + intProp("FrontAxis", 1) + intProp("FrontAxisSign", -1)
             + "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",100\n",
         yUp(), 1.0, 1, 3, -2, UFBX_COORDINATE_AXIS_POSITIVE_Z},
        {"no target keeps file space", intProp("UpAxis", 1) + intProp("UpAxisSign", -1), ufbx_coordinate_axes{}, 0.0,
         1, 2, 3, UFBX_COORDINATE_AXIS_NEGATIVE_Y},
        {"cm to mm", intProp("UpAxis", 1), ufbx_coordinate_axes{}, 0.001, 10, 20, 30, UFBX_COORDINATE_AXIS_POSITIVE_Y},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ufbx_load_opts o{};
        o.target_axes = c.target;
        o.target_unit_meters = c.unit;
        ScenePtr s = loadBytes(asciiFile(c.globals, model(1, "N", vecProp("Lcl Translation", 1, 2, 3)),
                                         "\tC: \"OO\",1,0\n"), o);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->settings.axes.up, c.up);
        expectNear(ufbx_transform_position(&nodeNamed(s.get(), "N")->node_to_world, {{{0, 0, 0}}}), c.x, c.y, c.z);
    }
}

const char* kAsciiMesh = R"(	Geometry: 300, "Geometry::Shape", "Mesh" {
		Vertices: *18 {
			a: 0,0,0,1,0,0,1,1,0,0,1,0,
			2,0,0,2,1,0
		}
		PolygonVertexIndex: *9 {
			a: 0,1,2,-4,1,4,-6,3,-1
		}
		LayerElementNormal: 0 {
			MappingInformationType: "ByPolygonVertex"
			ReferenceInformationType: "Direct"
			Normals: *27 {
				a: 0,0,1,0,0,1,0,0,1,0,0,1,0,0,1,0,0,1,0,0,1,0,0,1,0,0,1
			}
		}
		LayerElementUV: 1 {
			Name: "second"
			MappingInformationType: "ByVertice"
			ReferenceInformationType: "Direct"
			UV: *12 {
				a: 0,0,0.5,0,0.5,0.5,0,0.5,1,0,1,0.5
			}
		}
		LayerElementUV: 0 {
			Name: "first"
			MappingInformationType: "ByPolygonVertex"
			ReferenceInformationType: "IndexToDirect"
			UV: *4 {
				a: 0.25,0.75,0.5,0.5
			}
			UVIndex: *9 {
				a: 0,1,0,1,0,1,0,1,7
			}
		}
		LayerElementColor: 0 {
			Name: "tint"
			MappingInformationType: "AllSame"
			ReferenceInformationType: "Direct"
			Colors: *4 {
				a: 0.1,0.2,0.3,0.4
			}
		}
		LayerElementMaterial: 0 {
			MappingInformationType: "ByPolygon"
			ReferenceInformationType: "IndexToDirect"
			Materials: *3 {
				a: 1,0,9
			}
		}
		LayerElementSmoothing: 0 {
			MappingInformationType: "ByPolygon"
			ReferenceInformationType: "Direct"
			Smoothing: *3 {
				a: 1,0,1
			}
		}
	}
	Material: 400, "Material::Red", "" {
		Properties70:  {
			P: "DiffuseColor", "Color", "", "A",1,0,0
			P: "DiffuseFactor", "Number", "", "A",0.5
			P: "TransparencyFactor", "Number", "", "A",0.25
		}
	}
	Material: 401, "Material::Blue", "" {
		Properties70:  {
			P: "DiffuseColor", "Color", "", "A",0,0,1
		}
	}
	Texture: 500, "Texture::wood", "" {
		Properties70:  {
			P: "UVSet", "KString", "", "", "second"
			P: "WrapModeU", "enum", "", "",1
		}
		FileName: "C:/absolute/wood.png"
		RelativeFilename: "tex\wood.png"
	}
)";

TEST(FbxAscii, LayerElementsMapToCorners)
{
    std::string conns = "\tC: \"OO\",300,1\n\tC: \"OO\",1,0\n\tC: \"OO\",400,1\n\tC: \"OO\",401,1\n"
                        "\tC: \"OP\",500,401, \"DiffuseColor\"\n";
    ufbx_load_opts o{};
    std::string base = "/models/scene.fbx";
    o.filename = ufbx_string{base.c_str(), base.size()};
    ufbx_error e{};
    ScenePtr s = loadBytes(asciiFile("", model(1, "Shape", "") + kAsciiMesh, conns), o, &e);
    ASSERT_TRUE(s) << str(e.description);
    const ufbx_node* n = nodeNamed(s.get(), "Shape");
    ASSERT_TRUE(n && n->mesh);
    const ufbx_mesh* m = n->mesh;
    EXPECT_EQ(m->num_vertices, 6u);
    ASSERT_EQ(m->num_faces, 3u);
    EXPECT_EQ(m->num_indices, 9u);
    EXPECT_EQ(m->faces[1].index_begin, 4u);
    EXPECT_EQ(m->faces[1].num_indices, 3u);
    EXPECT_EQ(m->faces[2].num_indices, 2u); // a line: no triangle
    EXPECT_EQ(m->num_triangles, 3u);

    // UV sets ordered by their layer number; "first" is indexed, "second" per vertex.
    ASSERT_EQ(m->uv_sets.count, 2u);
    EXPECT_EQ(str(m->uv_sets[0].name), "first");
    EXPECT_EQ(str(m->uv_sets[1].name), "second");
    EXPECT_DOUBLE_EQ(m->vertex_uv[1].x, 0.5);
    EXPECT_DOUBLE_EQ(m->vertex_uv[2].y, 0.75);
    EXPECT_LT(m->vertex_uv.indices[8], m->vertex_uv.values.count); // index 7 is out of range: clamped
    const ufbx_vertex_vec2& second = m->uv_sets[1].vertex_uv;
    EXPECT_DOUBLE_EQ(second[5].x, 1.0); // corner 5 is vertex 4
    EXPECT_DOUBLE_EQ(second[5].y, 0.0);

    ASSERT_TRUE(m->vertex_normal.exists);
    EXPECT_FALSE(m->generated_normals);
    EXPECT_DOUBLE_EQ(m->vertex_normal[3].z, 1.0);
    ASSERT_TRUE(m->vertex_color.exists);
    EXPECT_EQ(str(m->color_sets[0].name), "tint");
    EXPECT_DOUBLE_EQ(m->vertex_color[7].w, 0.4);

    ASSERT_EQ(n->materials.count, 2u);
    ASSERT_EQ(m->face_material.count, 3u);
    EXPECT_EQ(m->face_material[0], 1u);
    EXPECT_EQ(m->face_material[1], 0u);
    EXPECT_EQ(m->face_material[2], 0u); // slot 9 does not exist
    ASSERT_EQ(m->face_smoothing.count, 3u);
    EXPECT_TRUE(m->face_smoothing[0]);
    EXPECT_FALSE(m->face_smoothing[1]);

    const ufbx_material* red = n->materials[0];
    EXPECT_EQ(str(red->name), "Red");
    EXPECT_TRUE(red->fbx.diffuse_color.has_value);
    EXPECT_DOUBLE_EQ(red->pbr.base_color.value_vec3.x, 1.0);
    EXPECT_DOUBLE_EQ(red->pbr.base_factor.value_real, 0.5);
    EXPECT_DOUBLE_EQ(red->fbx.transparency_factor.value_real, 0.25);
    EXPECT_FALSE(red->pbr.roughness.has_value);
    EXPECT_NE(red->typed_id, n->materials[1]->typed_id);

    const ufbx_texture* t = n->materials[1]->fbx.diffuse_color.texture;
    ASSERT_TRUE(t);
    EXPECT_EQ(str(t->uv_set), "second");
    EXPECT_EQ(t->wrap_u, UFBX_WRAP_CLAMP);
    EXPECT_EQ(t->wrap_v, UFBX_WRAP_REPEAT);
    EXPECT_EQ(str(t->absolute_filename), "C:/absolute/wood.png");
    EXPECT_EQ(str(t->relative_filename), "tex\\wood.png");
    EXPECT_EQ(str(t->filename), "/models/tex\\wood.png");
}

TEST(FbxAscii, MissingNormalsAreGeneratedOnRequest)
{
    std::string mesh = R"(	Geometry: 300, "Geometry::T", "Mesh" {
		Vertices: *9 {
			a: 0,0,0,1,0,0,0,1,0
		}
		PolygonVertexIndex: *3 {
			a: 0,1,-3
		}
	}
)";
    ufbx_load_opts o{};
    o.generate_missing_normals = true;
    ScenePtr s = loadBytes(asciiFile("", model(1, "T", "") + mesh, "\tC: \"OO\",300,1\n\tC: \"OO\",1,0\n"), o);
    ASSERT_TRUE(s);
    const ufbx_mesh* m = nodeNamed(s.get(), "T")->mesh;
    ASSERT_TRUE(m->vertex_normal.exists);
    EXPECT_TRUE(m->generated_normals);
    expectNear(m->vertex_normal[0], 0, 0, 1);
    EXPECT_FALSE(m->vertex_uv.exists);
    EXPECT_EQ(m->face_material.count, 0u);
}

// Counts the progress calls made once the whole file is read: those of the parse and the scene build.
ufbx_progress_result countAfterRead(void* user, const ufbx_progress* progress)
{
    if (progress->bytes_read == progress->bytes_total)
        ++*static_cast<int*>(user);
    return UFBX_PROGRESS_CONTINUE;
}

TEST(FbxAscii, ParseAndBuildAskWhetherToGoOnAtLeastEvery8192Steps)
{
    // A sheet of 100 x 100 quads: 30,603 coordinates and 40,000 corners to parse, then to build.
    constexpr int side = 100;
    std::string vertices, corners;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            vertices += (vertices.empty() ? "" : ",") + std::to_string(x) + "," + std::to_string(y) + ",0";
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = y * (side + 1) + x;
            corners += (corners.empty() ? "" : ",") + std::to_string(a) + "," + std::to_string(a + 1) + "," +
                       std::to_string(a + side + 2) + "," + std::to_string(-(a + side + 1) - 1);
        }
    const std::string mesh = "\tGeometry: 300, \"Geometry::Sheet\", \"Mesh\" {\n\t\tVertices: *" +
                             std::to_string(3 * (side + 1) * (side + 1)) + " {\n\t\t\ta: " + vertices +
                             "\n\t\t}\n\t\tPolygonVertexIndex: *" + std::to_string(4 * side * side) + " {\n\t\t\ta: " +
                             corners + "\n\t\t}\n\t}\n";
    int calls = 0;
    ufbx_load_opts o = metresZUp();
    o.progress_cb = ufbx_progress_cb{countAfterRead, &calls};
    ScenePtr s = loadBytes(asciiFile("", model(1, "Sheet", "") + mesh, "\tC: \"OO\",300,1\n\tC: \"OO\",1,0\n"), o);
    ASSERT_TRUE(s);
    EXPECT_EQ(nodeNamed(s.get(), "Sheet")->mesh->num_faces, size_t(side * side));
    // At least one look per 8,192 numbers parsed and per 8,192 corners built.
    EXPECT_GE(calls, (70603 + 40000) / 8192);
}

TEST(FbxAscii, MalformedTextIsRefused)
{
    const std::string good = asciiFile("", model(1, "N", ""), "\tC: \"OO\",1,0\n");
    for (size_t n = 0; n < good.size(); n += 3) {
        ufbx_error e{};
        ScenePtr s = loadBytes(good.substr(0, n), ufbx_load_opts{}, &e);
        if (!s) {
            EXPECT_GT(e.description.length, 0u);
        }
    }
    std::vector<std::string> bad = {
        "FBXHeaderExtension: {\n FBXVersion: 6100\n}\n",     // too old
        "Objects: {\n",                                         // unterminated
        "}\n",                                                  // stray brace
        "no colon here\n",                                      // not a node
        "Objects: {\n Geometry: 1, \"Geometry::G\", \"Mesh\" {\n Vertices: *3 { a: 0,0\n",
        std::string(200, '{'),
    };
    for (const std::string& text : bad) {
        ufbx_error e{};
        EXPECT_FALSE(loadBytes(text, ufbx_load_opts{}, &e)) << text;
        EXPECT_NE(e.type, UFBX_ERROR_NONE);
    }
    // A polygon that names a vertex that does not exist.
    std::string mesh = "\tGeometry: 3, \"Geometry::G\", \"Mesh\" {\n\t\tVertices: *3 {\n\t\t\ta: 0,0,0\n\t\t}\n"
                       "\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,0,-9\n\t\t}\n\t}\n";
    ufbx_error e{};
    EXPECT_FALSE(loadBytes(asciiFile("", mesh, ""), ufbx_load_opts{}, &e));
    EXPECT_EQ(e.type, UFBX_ERROR_BAD_INDEX);
}

// ---------------------------------------------------------------------------------------------
// Geometry helpers.

struct MeshFixture {
    std::vector<ufbx_vec3> verts;
    std::vector<uint32_t> idx;
    ufbx_mesh mesh{};

    explicit MeshFixture(std::vector<ufbx_vec3> v) : verts(std::move(v))
    {
        for (uint32_t k = 0; k < verts.size(); ++k)
            idx.push_back(k);
        mesh.vertices = {verts.data(), verts.size()};
        mesh.vertex_indices = {idx.data(), idx.size()};
        mesh.vertex_position.exists = true;
        mesh.vertex_position.values = mesh.vertices;
        mesh.vertex_position.indices = mesh.vertex_indices;
    }
};

double triangleArea(const MeshFixture& f, const uint32_t* t)
{
    ufbx_vec3 a = f.verts[t[0]], b = f.verts[t[1]], c = f.verts[t[2]];
    double z = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return z / 2;
}

TEST(FbxGeometry, TriangulationCoversThePolygonWithOutwardTriangles)
{
    struct Case {
        const char* label;
        std::vector<ufbx_vec3> verts;
        double area;
    } cases[] = {
        {"triangle", {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}}, 0.5},
        {"quad", {{{0, 0, 0}}, {{2, 0, 0}}, {{2, 1, 0}}, {{0, 1, 0}}}, 2.0},
        {"concave arrow", {{{0, 0, 0}}, {{4, 0, 0}}, {{4, 4, 0}}, {{2, 1, 0}}, {{0, 4, 0}}}, 10.0},
        {"hexagon", {{{1, 0, 0}}, {{2, 0, 0}}, {{3, 1, 0}}, {{2, 2, 0}}, {{1, 2, 0}}, {{0, 1, 0}}}, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MeshFixture f(c.verts);
        ufbx_face face{0, uint32_t(c.verts.size())};
        std::vector<uint32_t> tris(3 * (c.verts.size() - 2));
        ASSERT_EQ(ufbx_triangulate_face(tris.data(), tris.size(), &f.mesh, face), c.verts.size() - 2);
        double total = 0;
        for (size_t t = 0; t < tris.size(); t += 3) {
            double a = triangleArea(f, &tris[t]);
            EXPECT_GE(a, 0.0);
            total += a;
        }
        EXPECT_NEAR(total, c.area, 1e-9);
        // Too small an output buffer gives nothing.
        EXPECT_EQ(ufbx_triangulate_face(tris.data(), tris.size() - 1, &f.mesh, face), 0u);
    }
    MeshFixture line({{{0, 0, 0}}, {{1, 0, 0}}});
    uint32_t out[3];
    EXPECT_EQ(ufbx_triangulate_face(out, 3, &line.mesh, ufbx_face{0, 2}), 0u);
}

TEST(FbxGeometry, WeightedNormalAndMatrixHelpers)
{
    MeshFixture f({{{0, 0, 0}}, {{2, 0, 0}}, {{2, 3, 0}}, {{0, 3, 0}}});
    expectNear(ufbx_get_weighted_face_normal(&f.mesh.vertex_position, ufbx_face{0, 4}), 0, 0, 12);
    expectNear(ufbx_get_weighted_face_normal(&f.mesh.vertex_position, ufbx_face{2, 4}), 0, 0, 0); // out of range

    ufbx_matrix m{};
    m.m00 = 2, m.m11 = 3, m.m22 = -1, m.m03 = 1, m.m13 = 2, m.m23 = 3;
    expectNear(ufbx_transform_position(&m, {{{1, 1, 1}}}), 3, 5, 2);
    EXPECT_DOUBLE_EQ(ufbx_matrix_determinant(&m), -6.0);
}

// ---------------------------------------------------------------------------------------------
// OBJ / MTL.

TEST(ObjReader, GroupsMaterialsAndAxes)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("tarvox_obj_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream mtl(dir / "scene.mtl");
        mtl << "newmtl Wood\nKd 0.5 0.25 1\nd 0.75\nPr 0.3\nmap_Kd -bm 1 tex/wood.png\n";
    }
    std::string obj = "mtllib scene.mtl\n"
                      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1 1 0 0\n"
                      "vt 0 0\nvt 1 0\nvt 1 1\n"
                      "vn 0 0 1\n"
                      "g first\nusemtl Wood\nf 1/1/1 2/2/1 3/3/1 4/1/1\n"
                      "g second\nusemtl Missing\nf -5 -4 -1\n";
    std::string path = (dir / "scene.obj").string();
    ufbx_load_opts o{};
    o.file_format = UFBX_FILE_FORMAT_OBJ;
    o.load_external_files = true;
    o.ignore_missing_external_files = true;
    o.obj_split_groups = true;
    o.obj_unit_meters = 1.0;
    o.obj_axes = yUp();
    o.target_axes = zUp();
    o.target_unit_meters = 1.0;
    o.filename = ufbx_string{path.c_str(), path.size()};
    ufbx_error e{};
    ScenePtr s = loadBytes(obj, o, &e);
    ASSERT_TRUE(s) << str(e.description);
    const ufbx_node* first = nodeNamed(s.get(), "first");
    const ufbx_node* second = nodeNamed(s.get(), "second");
    ASSERT_TRUE(first && first->mesh && second && second->mesh);
    EXPECT_EQ(first->mesh->num_vertices, 4u);
    EXPECT_EQ(first->mesh->num_triangles, 2u);
    EXPECT_EQ(second->mesh->num_vertices, 3u);
    ASSERT_TRUE(first->mesh->vertex_uv.exists);
    EXPECT_DOUBLE_EQ(first->mesh->vertex_uv[2].y, 1.0);
    EXPECT_TRUE(first->mesh->vertex_normal.exists);
    EXPECT_FALSE(second->mesh->vertex_uv.exists);
    // Y-up (0, 1, 0) becomes Z-up (0, 0, 1).
    ufbx_vec3 p = first->mesh->vertices[first->mesh->vertex_indices[3]];
    expectNear(ufbx_transform_position(&first->geometry_to_world, p), 0, 0, 1);
    EXPECT_EQ(s->settings.axes.up, UFBX_COORDINATE_AXIS_POSITIVE_Y);
    // Vertex colours given after positions.
    ASSERT_TRUE(second->mesh->vertex_color.exists);

    ASSERT_EQ(first->materials.count, 1u);
    const ufbx_material* wood = first->materials[0];
    EXPECT_EQ(str(wood->name), "Wood");
    EXPECT_DOUBLE_EQ(wood->pbr.base_color.value_vec3.y, 0.25);
    EXPECT_DOUBLE_EQ(wood->pbr.opacity.value_real, 0.75);
    EXPECT_DOUBLE_EQ(wood->pbr.roughness.value_real, 0.3);
    ASSERT_TRUE(wood->pbr.base_color.texture);
    EXPECT_EQ(str(wood->pbr.base_color.texture->relative_filename), "tex/wood.png");
    EXPECT_EQ(str(wood->pbr.base_color.texture->filename), (dir / "tex/wood.png").string());
    ASSERT_EQ(second->materials.count, 1u);
    EXPECT_EQ(str(second->materials[0]->name), "Missing");
    EXPECT_EQ(s->materials.count, 2u);

    e = ufbx_error{};
    EXPECT_FALSE(loadBytes("v 0 0 0\nf 1 2 3\n", o, &e));
    EXPECT_EQ(e.type, UFBX_ERROR_BAD_INDEX);
    fs::remove_all(dir);
}

} // namespace
