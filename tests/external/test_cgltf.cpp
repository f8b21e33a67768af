// Tests of the in-house glTF / GLB reader: accessor decoding, buffers from data URIs, GLB chunks
// and files beside the glTF, refusal of buffer paths that leave the file's folder, validation and
// damaged input.
#include "cgltf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct DataDeleter {
    void operator()(cgltf_data* d) const { cgltf_free(d); }
};
using DataPtr = std::unique_ptr<cgltf_data, DataDeleter>;

std::string base64(const std::string& bytes)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += table[v >> 18], out += table[(v >> 12) & 63], out += table[(v >> 6) & 63], out += table[v & 63];
    }
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += table[v >> 18], out += table[(v >> 12) & 63], out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += table[v >> 18], out += table[(v >> 12) & 63], out += table[(v >> 6) & 63], out += '=';
    }
    return out;
}

template <class T> std::string bytesOf(const std::vector<T>& v)
{
    std::string s(v.size() * sizeof(T), '\0');
    std::memcpy(s.data(), v.data(), s.size());
    return s;
}

DataPtr parse(const std::string& text, cgltf_result* result = nullptr)
{
    cgltf_options o{};
    cgltf_data* d = nullptr;
    cgltf_result r = cgltf_parse(&o, text.data(), text.size(), &d);
    if (result)
        *result = r;
    return DataPtr(r == cgltf_result_success ? d : nullptr);
}

// A document with one buffer given as a data URI and the accessor JSON supplied by the caller.
std::string withBuffer(const std::string& buffer, const std::string& views, const std::string& accessors,
                       const std::string& extra = "")
{
    return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(buffer.size())
        + R"(,"uri":"data:application/octet-stream;base64,)" + base64(buffer) + R"("}],"bufferViews":[)" + views
        + R"(],"accessors":[)" + accessors + "]" + extra + "}";
}

DataPtr loaded(const std::string& text)
{
    DataPtr d = parse(text);
    if (!d)
        return d;
    cgltf_options o{};
    if (cgltf_load_buffers(&o, d.get(), "/nonexistent/model.gltf") != cgltf_result_success)
        return nullptr;
    return d;
}

TEST(GltfAccessors, ComponentTypesDecodeToFloats)
{
    struct Case {
        const char* label;
        std::string bytes;
        int componentType;
        const char* type;
        bool normalized;
        std::vector<float> expected;
    } cases[] = {
        {"byte normalized", bytesOf<int8_t>({-128, -127, 0, 127}), 5120, "VEC4", true, {-1, -1, 0, 1}},
        {"unsigned byte normalized", bytesOf<uint8_t>({0, 51, 255, 0}), 5121, "VEC2", true, {0, 0.2f, 1, 0}},
        {"unsigned byte plain", bytesOf<uint8_t>({0, 7, 255, 1}), 5121, "SCALAR", false, {0, 7, 255, 1}},
        {"short normalized", bytesOf<int16_t>({-32768, 32767}), 5122, "SCALAR", true, {-1, 1}},
        {"short plain", bytesOf<int16_t>({-5, 300}), 5122, "VEC2", false, {-5, 300}},
        {"unsigned short normalized", bytesOf<uint16_t>({65535, 0}), 5123, "VEC2", true, {1, 0}},
        {"unsigned int", bytesOf<uint32_t>({4000000000u, 3}), 5125, "SCALAR", false, {4000000000.0f, 3}},
        {"float", bytesOf<float>({1.5f, -2.25f, 3, 0.5f, 0, 1}), 5126, "VEC3", false, {1.5f, -2.25f, 3, 0.5f, 0, 1}},
        {"mat2 of bytes keeps column padding", bytesOf<int8_t>({1, 2, 0, 0, 3, 4, 0, 0}), 5120, "MAT2", false, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string buffer = c.bytes;
        while (buffer.size() % 4)
            buffer.push_back('\0');
        cgltf_type type = cgltf_type_invalid;
        static const std::pair<const char*, cgltf_type> types[] = {{"SCALAR", cgltf_type_scalar}, {"VEC2", cgltf_type_vec2},
            {"VEC3", cgltf_type_vec3}, {"VEC4", cgltf_type_vec4}, {"MAT2", cgltf_type_mat2}};
        for (auto& t : types)
            if (std::string(c.type) == t.first)
                type = t.second;
        size_t n = cgltf_num_components(type);
        size_t count = c.expected.size() / n;
        std::string accessor = R"({"bufferView":0,"componentType":)" + std::to_string(c.componentType) + R"(,"type":")"
            + c.type + R"(","count":)" + std::to_string(count) + (c.normalized ? R"(,"normalized":true})" : "}");
        DataPtr d = loaded(withBuffer(buffer, R"({"buffer":0,"byteLength":)" + std::to_string(buffer.size()) + "}", accessor));
        ASSERT_TRUE(d);
        ASSERT_EQ(cgltf_validate(d.get()), cgltf_result_success);
        const cgltf_accessor* a = &d->accessors[0];
        EXPECT_EQ(a->count, count);
        std::vector<float> out(c.expected.size());
        EXPECT_EQ(cgltf_accessor_unpack_floats(a, nullptr, 0), out.size());
        ASSERT_EQ(cgltf_accessor_unpack_floats(a, out.data(), out.size()), out.size());
        for (size_t k = 0; k < out.size(); ++k)
            EXPECT_NEAR(out[k], c.expected[k], 1e-6f * std::max(1.0f, std::fabs(c.expected[k]))) << k;
        float one[16];
        ASSERT_TRUE(cgltf_accessor_read_float(a, count - 1, one, 16));
        EXPECT_NEAR(one[0], c.expected[(count - 1) * n], 1e-3f);
        EXPECT_FALSE(cgltf_accessor_read_float(a, count, one, 16)); // past the end
        EXPECT_FALSE(cgltf_accessor_read_float(a, 0, one, n - 1)); // room for fewer components
    }
}

TEST(GltfAccessors, SizesOfTypesAndComponents)
{
    EXPECT_EQ(cgltf_num_components(cgltf_type_vec3), 3u);
    EXPECT_EQ(cgltf_num_components(cgltf_type_mat4), 16u);
    EXPECT_EQ(cgltf_component_size(cgltf_component_type_r_16u), 2u);
    EXPECT_EQ(cgltf_component_size(cgltf_component_type_invalid), 0u);
    EXPECT_EQ(cgltf_calc_size(cgltf_type_vec3, cgltf_component_type_r_32f), 12u);
    EXPECT_EQ(cgltf_calc_size(cgltf_type_mat3, cgltf_component_type_r_8), 12u);
    EXPECT_EQ(cgltf_calc_size(cgltf_type_mat3, cgltf_component_type_r_16), 24u);
}

TEST(GltfAccessors, ByteStrideAndIndices)
{
    // Interleaved: position (3 floats) + a padding float, stride 16; indices as unsigned shorts.
    std::string buffer = bytesOf<float>({0, 0, 0, 9, 1, 0, 0, 9, 0, 1, 0, 9}) + bytesOf<uint16_t>({2, 1, 0, 0});
    std::string views = R"({"buffer":0,"byteLength":48,"byteStride":16},{"buffer":0,"byteOffset":48,"byteLength":8})";
    std::string accessors = R"({"bufferView":0,"componentType":5126,"type":"VEC3","count":3},)"
                            R"({"bufferView":1,"componentType":5123,"type":"SCALAR","count":3})";
    std::string meshes = R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])";
    DataPtr d = loaded(withBuffer(buffer, views, accessors, meshes));
    ASSERT_TRUE(d);
    ASSERT_EQ(cgltf_validate(d.get()), cgltf_result_success);
    EXPECT_EQ(d->accessors[0].stride, 16u);
    float p[3];
    ASSERT_TRUE(cgltf_accessor_read_float(&d->accessors[0], 2, p, 3));
    EXPECT_EQ(p[1], 1.0f);
    EXPECT_EQ(cgltf_accessor_read_index(&d->accessors[1], 0), 2u);
    EXPECT_EQ(cgltf_accessor_read_index(&d->accessors[1], 1), 1u);
    const cgltf_primitive& prim = d->meshes[0].primitives[0];
    EXPECT_EQ(prim.type, cgltf_primitive_type_triangles);
    ASSERT_EQ(prim.attributes_count, 1u);
    EXPECT_EQ(prim.attributes[0].type, cgltf_attribute_type_position);
    EXPECT_EQ(prim.indices, &d->accessors[1]);
}

TEST(GltfAccessors, SparseValuesReplaceTheBase)
{
    // Base: 4 scalars 0..3; sparse: indices 1 and 3 get 10 and 30.
    std::string buffer = bytesOf<float>({0, 1, 2, 3}) + bytesOf<uint16_t>({1, 3}) + bytesOf<float>({10, 30});
    std::string views = R"({"buffer":0,"byteLength":16},{"buffer":0,"byteOffset":16,"byteLength":4},)"
                        R"({"buffer":0,"byteOffset":20,"byteLength":8})";
    std::string sparse = R"({"bufferView":0,"componentType":5126,"type":"SCALAR","count":4,"sparse":{"count":2,)"
                         R"("indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":2}}},)"
                         R"({"componentType":5126,"type":"SCALAR","count":3,"sparse":{"count":1,)"
                         R"("indices":{"bufferView":1,"componentType":5123},"values":{"bufferView":2}}})";
    DataPtr d = loaded(withBuffer(buffer, views, sparse));
    ASSERT_TRUE(d);
    ASSERT_EQ(cgltf_validate(d.get()), cgltf_result_success);
    const cgltf_accessor& a = d->accessors[0];
    EXPECT_TRUE(a.is_sparse);
    EXPECT_EQ(a.sparse.count, 2u);
    EXPECT_EQ(a.sparse.indices_component_type, cgltf_component_type_r_16u);
    float out[4];
    ASSERT_EQ(cgltf_accessor_unpack_floats(&a, out, 4), 4u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 10.0f);
    EXPECT_EQ(out[2], 2.0f);
    EXPECT_EQ(out[3], 30.0f);
    float one;
    EXPECT_FALSE(cgltf_accessor_read_float(&a, 0, &one, 1)); // sparse accessors only unpack
    // Without a buffer view the base is zero.
    float zeroBase[3];
    ASSERT_EQ(cgltf_accessor_unpack_floats(&d->accessors[1], zeroBase, 3), 3u);
    EXPECT_EQ(zeroBase[0], 0.0f);
    EXPECT_EQ(zeroBase[1], 10.0f);

    // Indices that do not rise, or reach past the count, fail validation.
    std::string badIndices = bytesOf<float>({0, 1, 2, 3}) + bytesOf<uint16_t>({3, 1}) + bytesOf<float>({10, 30});
    DataPtr bad = loaded(withBuffer(badIndices, views, sparse));
    ASSERT_TRUE(bad);
    EXPECT_NE(cgltf_validate(bad.get()), cgltf_result_success);
}

TEST(GltfValidate, RangesOutsideTheirBuffersFail)
{
    std::string buffer = bytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0});
    struct Case {
        const char* label;
        std::string views, accessors, extra;
    } cases[] = {
        {"view past buffer", R"({"buffer":0,"byteOffset":4,"byteLength":36})",
         R"({"bufferView":0,"componentType":5126,"type":"SCALAR","count":1})", ""},
        {"accessor past view", R"({"buffer":0,"byteLength":36})",
         R"({"bufferView":0,"componentType":5126,"type":"VEC3","count":4})", ""},
        {"accessor offset past view", R"({"buffer":0,"byteLength":36})",
         R"({"bufferView":0,"byteOffset":28,"componentType":5126,"type":"VEC3","count":1})", ""},
        {"stride smaller than element", R"({"buffer":0,"byteLength":36,"byteStride":4})",
         R"({"bufferView":0,"componentType":5126,"type":"VEC3","count":2})", ""},
        {"index beyond vertices", R"({"buffer":0,"byteLength":36})",
         R"({"bufferView":0,"componentType":5126,"type":"VEC3","count":3},{"bufferView":0,"byteOffset":12,"componentType":5125,"type":"SCALAR","count":3})",
         R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])"},
        {"attribute counts differ", R"({"buffer":0,"byteLength":36})",
         R"({"bufferView":0,"componentType":5126,"type":"VEC3","count":3},{"bufferView":0,"componentType":5126,"type":"VEC3","count":2})",
         R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1}}]}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DataPtr d = parse(withBuffer(buffer, c.views, c.accessors, c.extra));
        ASSERT_TRUE(d);
        cgltf_options o{};
        ASSERT_EQ(cgltf_load_buffers(&o, d.get(), "/x/y.gltf"), cgltf_result_success);
        EXPECT_NE(cgltf_validate(d.get()), cgltf_result_success);
        // Reads stay inside the data even when validation is skipped.
        std::vector<float> out(64);
        cgltf_accessor_unpack_floats(&d->accessors[0], out.data(), out.size());
        float one[3];
        cgltf_accessor_read_float(&d->accessors[0], d->accessors[0].count - 1, one, 3);
    }
}

TEST(GltfParse, StructureMaterialsAndTransforms)
{
    std::string json = R"({"asset":{"version":"2.0"},"extensionsRequired":["KHR_mesh_quantization"],
      "scene":0,"scenes":[{"nodes":[0]}],
      "nodes":[{"name":"root","translation":[1,2,3],"rotation":[0,0,0.7071067811865476,0.7071067811865476],
                "scale":[2,2,2],"children":[1]},
               {"matrix":[1,0,0,0, 0,1,0,0, 0,0,1,0, 1,0,0,1],"mesh":0,
                "extensions":{"EXT_mesh_gpu_instancing":{}}}],
      "meshes":[{"name":"m","primitives":[{"attributes":{"TEXCOORD_1":0,"COLOR_0":0},"mode":5,"material":0,
                 "targets":[{"POSITION":0}],"extensions":{"KHR_draco_mesh_compression":{}}}]}],
      "accessors":[{"componentType":5126,"type":"VEC2","count":1}],
      "materials":[{"name":"mat","alphaMode":"BLEND",
                    "pbrMetallicRoughness":{"baseColorFactor":[0.1,0.2,0.3,0.4],"roughnessFactor":0.5,
                      "baseColorTexture":{"index":0,"texCoord":1,
                        "extensions":{"KHR_texture_transform":{"scale":[2,2]}}}},
                    "occlusionTexture":{"index":0,"strength":0.25},
                    "extensions":{"KHR_materials_pbrSpecularGlossiness":{}}}],
      "textures":[{"source":0,"sampler":0}],
      "images":[{"uri":"tex%20a.png"}],
      "samplers":[{"wrapS":33071}],
      "animations":[{"channels":[],"samplers":[]}],"skins":[{"joints":[1]}]})";
    cgltf_result r;
    DataPtr d = parse(json, &r);
    ASSERT_TRUE(d) << r;
    ASSERT_EQ(d->extensions_required_count, 1u);
    EXPECT_STREQ(d->extensions_required[0], "KHR_mesh_quantization");
    EXPECT_EQ(d->animations_count, 1u);
    EXPECT_EQ(d->skins_count, 1u);
    ASSERT_EQ(d->scene, &d->scenes[0]);
    EXPECT_EQ(d->scenes[0].nodes[0], &d->nodes[0]);
    const cgltf_node& child = d->nodes[1];
    EXPECT_EQ(child.parent, &d->nodes[0]);
    EXPECT_TRUE(child.has_mesh_gpu_instancing);
    EXPECT_EQ(child.name, nullptr);
    float w[16];
    cgltf_node_transform_world(&child, w);
    // Child origin: parent applied to (1, 0, 0): scale 2, rotate 90 about Z -> (0, 2, 0), + (1, 2, 3).
    EXPECT_NEAR(w[12], 1.0f, 1e-5f);
    EXPECT_NEAR(w[13], 4.0f, 1e-5f);
    EXPECT_NEAR(w[14], 3.0f, 1e-5f);
    EXPECT_NEAR(w[1], 2.0f, 1e-5f); // x axis -> 2 * +Y

    const cgltf_primitive& p = d->meshes[0].primitives[0];
    EXPECT_EQ(p.type, cgltf_primitive_type_triangle_strip);
    EXPECT_TRUE(p.has_draco_mesh_compression);
    EXPECT_EQ(p.targets_count, 1u);
    ASSERT_EQ(p.attributes_count, 2u);
    for (size_t k = 0; k < 2; ++k) {
        if (p.attributes[k].type == cgltf_attribute_type_texcoord)
            EXPECT_EQ(p.attributes[k].index, 1);
        else
            EXPECT_EQ(p.attributes[k].type, cgltf_attribute_type_color);
    }
    const cgltf_material& m = d->materials[0];
    EXPECT_STREQ(m.name, "mat");
    EXPECT_EQ(p.material, &m);
    EXPECT_EQ(m.alpha_mode, cgltf_alpha_mode_blend);
    EXPECT_TRUE(m.has_pbr_specular_glossiness);
    EXPECT_FLOAT_EQ(m.pbr_metallic_roughness.base_color_factor[3], 0.4f);
    EXPECT_FLOAT_EQ(m.pbr_metallic_roughness.metallic_factor, 1.0f);
    EXPECT_FLOAT_EQ(m.pbr_metallic_roughness.roughness_factor, 0.5f);
    EXPECT_TRUE(m.pbr_metallic_roughness.base_color_texture.has_transform);
    EXPECT_EQ(m.pbr_metallic_roughness.base_color_texture.texcoord, 1);
    EXPECT_EQ(m.pbr_metallic_roughness.metallic_roughness_texture.texture, nullptr);
    EXPECT_FLOAT_EQ(m.occlusion_texture.scale, 0.25f);
    const cgltf_texture* t = m.occlusion_texture.texture;
    ASSERT_TRUE(t && t->image && t->sampler);
    EXPECT_STREQ(t->image->uri, "tex%20a.png");
    EXPECT_EQ(t->sampler->wrap_s, 33071);
    EXPECT_EQ(t->sampler->wrap_t, 10497);
}

TEST(GltfParse, MalformedDocumentsAreRefused)
{
    struct Case {
        const char* label;
        std::string text;
        cgltf_result expected;
    } cases[] = {
        {"not json", "{\"asset\":", cgltf_result_invalid_json},
        {"trailing garbage", R"({"asset":{"version":"2.0"}} x)", cgltf_result_invalid_json},
        {"no asset", R"({"nodes":[]})", cgltf_result_invalid_gltf},
        {"legacy", R"({"asset":{"version":"1.0"}})", cgltf_result_legacy_gltf},
        {"mesh index out of range", R"({"asset":{"version":"2.0"},"nodes":[{"mesh":3}]})", cgltf_result_invalid_gltf},
        {"two parents", R"({"asset":{"version":"2.0"},"nodes":[{"children":[2]},{"children":[2]},{}]})", cgltf_result_invalid_gltf},
        {"cycle", R"({"asset":{"version":"2.0"},"nodes":[{"children":[1]},{"children":[0]}]})", cgltf_result_invalid_gltf},
        {"self child", R"({"asset":{"version":"2.0"},"nodes":[{"children":[0]}]})", cgltf_result_invalid_gltf},
        {"bad component type", R"({"asset":{"version":"2.0"},"accessors":[{"componentType":5000,"type":"VEC3","count":1}]})", cgltf_result_invalid_gltf},
        {"deep nesting", std::string(100000, '['), cgltf_result_invalid_json},
        {"too short", "{}", cgltf_result_data_too_short},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        cgltf_result r = cgltf_result_success;
        EXPECT_FALSE(parse(c.text, &r));
        EXPECT_EQ(r, c.expected);
    }
}

std::string glb(const std::string& json, const std::string& bin)
{
    std::string j = json;
    while (j.size() % 4)
        j.push_back(' ');
    std::string b = bin;
    while (b.size() % 4)
        b.push_back('\0');
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    std::string out = "glTF" + u32(2) + u32(uint32_t(12 + 8 + j.size() + (b.empty() ? 0 : 8 + b.size())));
    out += u32(uint32_t(j.size())) + "JSON" + j;
    if (!b.empty())
        out += u32(uint32_t(b.size())) + std::string("BIN\0", 4) + b;
    return out;
}

TEST(GltfBuffers, GlbBinaryChunkBacksTheFirstBuffer)
{
    std::string bin = bytesOf<float>({1, 2, 3, 4, 5, 6});
    std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":24}],"bufferViews":[{"buffer":0,"byteLength":24}],)"
                       R"("accessors":[{"bufferView":0,"componentType":5126,"type":"VEC3","count":2}]})";
    std::string file = glb(json, bin);
    cgltf_options o{};
    cgltf_data* raw = nullptr;
    ASSERT_EQ(cgltf_parse(&o, file.data(), file.size(), &raw), cgltf_result_success);
    DataPtr d(raw);
    EXPECT_EQ(d->file_type, cgltf_file_type_glb);
    EXPECT_EQ(d->bin_size, 24u);
    ASSERT_EQ(cgltf_load_buffers(&o, d.get(), nullptr), cgltf_result_success);
    ASSERT_EQ(cgltf_validate(d.get()), cgltf_result_success);
    float p[3];
    ASSERT_TRUE(cgltf_accessor_read_float(&d->accessors[0], 1, p, 3));
    EXPECT_EQ(p[2], 6.0f);

    // Every cut of the container fails cleanly (or, at full length, succeeds).
    for (size_t n = 0; n < file.size(); ++n) {
        cgltf_data* cut = nullptr;
        cgltf_result r = cgltf_parse(&o, file.data(), n, &cut);
        EXPECT_NE(r, cgltf_result_success) << n;
        EXPECT_EQ(cut, nullptr);
    }
    // A buffer longer than the binary chunk cannot be backed by it.
    std::string longer = glb(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":64}]})", bin);
    ASSERT_EQ(cgltf_parse(&o, longer.data(), longer.size(), &raw), cgltf_result_success);
    DataPtr d2(raw);
    EXPECT_EQ(cgltf_load_buffers(&o, d2.get(), nullptr), cgltf_result_data_too_short);
}

TEST(GltfBuffers, DataUriBase64)
{
    DataPtr d = parse(withBuffer(bytesOf<float>({7, 8}), R"({"buffer":0,"byteLength":8})",
                                 R"({"bufferView":0,"componentType":5126,"type":"SCALAR","count":2})"));
    ASSERT_TRUE(d);
    cgltf_options o{};
    ASSERT_EQ(cgltf_load_buffers(&o, d.get(), "/any/where.gltf"), cgltf_result_success);
    EXPECT_EQ(static_cast<const float*>(d->buffers[0].data)[1], 8.0f);

    // A data URI shorter than the declared length, or with a bad character, fails.
    std::string shortUri = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":9,"uri":"data:application/octet-stream;base64,AAAA"}]})";
    DataPtr s = parse(shortUri);
    ASSERT_TRUE(s);
    EXPECT_NE(cgltf_load_buffers(&o, s.get(), "/x.gltf"), cgltf_result_success);
    std::string badUri = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":3,"uri":"data:application/octet-stream;base64,A*AA"}]})";
    DataPtr b = parse(badUri);
    ASSERT_TRUE(b);
    EXPECT_NE(cgltf_load_buffers(&o, b.get(), "/x.gltf"), cgltf_result_success);
}

class GltfFolder : public testing::Test {
protected:
    fs::path root, model;
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("tarvox_gltf_" + std::to_string(::getpid()));
        fs::remove_all(root);
        model = root / "model";
        fs::create_directories(model / "sub");
        write(model / "data.bin");
        write(model / "sub" / "data.bin");
        write(model / "a b.bin");
        write(root / "outside.bin");
        fs::create_symlink(root / "outside.bin", model / "link.bin");
        fs::create_directory_symlink(root, model / "up");
    }
    void TearDown() override { fs::remove_all(root); }
    static void write(const fs::path& p)
    {
        std::ofstream f(p, std::ios::binary);
        std::string bytes = bytesOf<float>({1, 2, 3, 4});
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    cgltf_result load(const std::string& uri, const cgltf_options& o = cgltf_options{})
    {
        std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":16,"uri":")" + uri + R"("}]})";
        DataPtr d = parse(json);
        if (!d)
            return cgltf_result_invalid_gltf;
        cgltf_result r = cgltf_load_buffers(&o, d.get(), (model / "scene.gltf").string().c_str());
        if (r == cgltf_result_success) {
            EXPECT_EQ(static_cast<const float*>(d->buffers[0].data)[3], 4.0f);
        }
        return r;
    }
};

TEST_F(GltfFolder, RelativeBuffersInsideTheFolderLoad)
{
    for (const char* uri : {"data.bin", "sub/data.bin", "./data.bin", "a%20b.bin", "sub%2Fdata.bin"}) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(load(uri), cgltf_result_success);
    }
}

TEST_F(GltfFolder, BuffersOutsideTheFolderAreRefused)
{
    std::string absolute = (root / "outside.bin").string();
    for (std::string uri : {std::string("../outside.bin"), std::string("%2e%2e/outside.bin"), std::string("%2E%2E%2Foutside.bin"),
                            std::string("sub/../../outside.bin"), std::string("sub/../data.bin"), absolute,
                            std::string("%2F") + absolute.substr(1), std::string("..\\\\outside.bin"),
                            std::string("link.bin"), std::string("up/outside.bin"), std::string("missing.bin"),
                            std::string("")}) {
        SCOPED_TRACE(uri);
        cgltf_result r = load(uri);
        EXPECT_TRUE(r == cgltf_result_file_not_found || r == cgltf_result_io_error) << r;
    }
    // Remote locations are not files at all.
    EXPECT_EQ(load("https://example.invalid/a.bin"), cgltf_result_unknown_format);
}

struct ReadLog {
    int reads = 0, releases = 0;
    std::string lastPath;
    cgltf_size expected = 0;
};

cgltf_result countingRead(const cgltf_memory_options*, const cgltf_file_options* file, const char* path,
                          cgltf_size* size, void** data)
{
    auto* log = static_cast<ReadLog*>(file->user_data);
    ++log->reads;
    log->lastPath = path;
    log->expected = *size;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return cgltf_result_file_not_found;
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    *data = std::malloc(bytes.size() ? bytes.size() : 1);
    std::memcpy(*data, bytes.data(), bytes.size());
    *size = bytes.size();
    return cgltf_result_success;
}

void countingRelease(const cgltf_memory_options*, const cgltf_file_options* file, void* data, cgltf_size)
{
    ++static_cast<ReadLog*>(file->user_data)->releases;
    std::free(data);
}

TEST_F(GltfFolder, FileCallbacksReadAndReleaseBuffers)
{
    ReadLog log;
    cgltf_options o{};
    o.file.read = countingRead;
    o.file.release = countingRelease;
    o.file.user_data = &log;
    std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":16,"uri":"sub/data.bin"}]})";
    cgltf_data* raw = nullptr;
    ASSERT_EQ(cgltf_parse(&o, json.data(), json.size(), &raw), cgltf_result_success);
    ASSERT_EQ(cgltf_load_buffers(&o, raw, (model / "scene.gltf").string().c_str()), cgltf_result_success);
    EXPECT_EQ(log.reads, 1);
    EXPECT_EQ(log.expected, 16u);
    EXPECT_EQ(fs::path(log.lastPath).filename(), "data.bin");
    cgltf_free(raw);
    EXPECT_EQ(log.releases, 1);

    // Refused paths never reach the callback.
    log = ReadLog{};
    EXPECT_EQ(load("../outside.bin", o), cgltf_result_file_not_found);
    EXPECT_EQ(log.reads, 0);
}

} // namespace
