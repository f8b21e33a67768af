// glTF 2.0 / GLB reading behind the cgltf-compatible C interface.
#include "cgltf.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// A small JSON document model. Files are untrusted, so nesting depth is bounded and every
// lookup checks the kind of value it finds.

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    Json();
    Json(const Json&);
    Json(Json&&) noexcept;
    Json& operator=(const Json&);
    Json& operator=(Json&&) noexcept;
    ~Json();

    const Json* get(std::string_view key) const;
};

// The special members are defaulted out of line: the member pairs need Json to be complete.
Json::Json() = default;
Json::Json(const Json&) = default;
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(const Json&) = default;
Json& Json::operator=(Json&&) noexcept = default;
Json::~Json() = default;

const Json* Json::get(std::string_view key) const
{
    if (kind != Object)
        return nullptr;
    for (const auto& m : members)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

class JsonParser {
public:
    JsonParser(const char* p, size_t n) : s(p), end(p + n) {}

    bool parseDocument(Json& out)
    {
        skipSpace();
        if (!parseValue(out, 0))
            return false;
        skipSpace();
        return s == end;
    }

private:
    const char* s;
    const char* end;
    static constexpr int maxDepth = 256;

    void skipSpace()
    {
        while (s < end && (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r'))
            ++s;
    }

    bool literal(const char* word)
    {
        size_t n = std::strlen(word);
        if (size_t(end - s) < n || std::memcmp(s, word, n) != 0)
            return false;
        s += n;
        return true;
    }

    static void appendUtf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    bool hex4(uint32_t& v)
    {
        if (end - s < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *s++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    bool parseString(std::string& out)
    {
        if (s >= end || *s != '"')
            return false;
        ++s;
        while (s < end) {
            char c = *s++;
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (s >= end)
                return false;
            char e = *s++;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    uint32_t low = 0;
                    if (end - s < 6 || s[0] != '\\' || s[1] != 'u')
                        return false;
                    s += 2;
                    if (!hex4(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    return false;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool parseNumber(double& out)
    {
        const char* start = s;
        if (s < end && *s == '-')
            ++s;
        while (s < end && ((*s >= '0' && *s <= '9') || *s == '.' || *s == 'e' || *s == 'E'
                           || *s == '+' || *s == '-'))
            ++s;
        auto r = std::from_chars(start, s, out);
        return r.ec == std::errc() && r.ptr == s;
    }

    bool parseValue(Json& out, int depth)
    {
        if (depth > maxDepth || s >= end)
            return false;
        char c = *s;
        if (c == '{') {
            ++s;
            out.kind = Json::Object;
            skipSpace();
            if (s < end && *s == '}') {
                ++s;
                return true;
            }
            while (true) {
                skipSpace();
                std::string key;
                if (!parseString(key))
                    return false;
                skipSpace();
                if (s >= end || *s != ':')
                    return false;
                ++s;
                skipSpace();
                Json value;
                if (!parseValue(value, depth + 1))
                    return false;
                out.members.emplace_back(std::move(key), std::move(value));
                skipSpace();
                if (s < end && *s == ',') {
                    ++s;
                    continue;
                }
                if (s < end && *s == '}') {
                    ++s;
                    return true;
                }
                return false;
            }
        }
        if (c == '[') {
            ++s;
            out.kind = Json::Array;
            skipSpace();
            if (s < end && *s == ']') {
                ++s;
                return true;
            }
            while (true) {
                skipSpace();
                Json value;
                if (!parseValue(value, depth + 1))
                    return false;
                out.items.push_back(std::move(value));
                skipSpace();
                if (s < end && *s == ',') {
                    ++s;
                    continue;
                }
                if (s < end && *s == ']') {
                    ++s;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            out.kind = Json::String;
            return parseString(out.text);
        }
        if (c == 't' && literal("true")) {
            out.kind = Json::Bool;
            out.boolean = true;
            return true;
        }
        if (c == 'f' && literal("false")) {
            out.kind = Json::Bool;
            return true;
        }
        if (c == 'n' && literal("null")) {
            out.kind = Json::Null;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            out.kind = Json::Number;
            return parseNumber(out.number);
        }
        return false;
    }
};

// ---------------------------------------------------------------------------------------------
// Storage behind one cgltf_data: the public struct comes first so the pointer handed out is the
// storage's address.

struct Storage {
    cgltf_data data{};
    std::vector<std::unique_ptr<char[]>> strings;
    std::vector<char*> extensionsUsed, extensionsRequired;
    std::vector<cgltf_mesh> meshes;
    std::vector<std::vector<cgltf_primitive>> primitives;
    std::vector<std::vector<cgltf_attribute>> attributes;
    std::vector<std::vector<cgltf_morph_target>> targets;
    std::vector<cgltf_material> materials;
    std::vector<cgltf_accessor> accessors;
    std::vector<cgltf_buffer_view> views;
    std::vector<cgltf_buffer> buffers;
    std::vector<cgltf_image> images;
    std::vector<cgltf_texture> textures;
    std::vector<cgltf_sampler> samplers;
    std::vector<cgltf_skin> skins;
    std::vector<cgltf_animation> animations;
    std::vector<cgltf_node> nodes;
    std::vector<std::vector<cgltf_node*>> nodeChildren;
    std::vector<cgltf_scene> scenes;
    std::vector<std::vector<cgltf_node*>> sceneNodes;
    std::string json;
    std::vector<unsigned char> bin;

    char* keep(const std::string& text)
    {
        auto copy = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(copy.get(), text.c_str(), text.size() + 1);
        strings.push_back(std::move(copy));
        return strings.back().get();
    }
};

Storage* storageOf(cgltf_data* data) { return reinterpret_cast<Storage*>(data); }

struct BuildError {
    cgltf_result result;
};

[[noreturn]] void fail(cgltf_result r = cgltf_result_invalid_gltf) { throw BuildError{r}; }

class Builder {
public:
    Builder(Storage& st, const Json& root) : st(st), root(root) {}

    void build()
    {
        if (root.kind != Json::Object)
            fail();
        const Json* asset = root.get("asset");
        if (!asset || asset->kind != Json::Object)
            fail();
        if (const Json* v = asset->get("version"); v && v->kind == Json::String
            && !v->text.empty() && v->text[0] == '1')
            fail(cgltf_result_legacy_gltf);

        size_t nBuffers = count("buffers"), nViews = count("bufferViews"),
               nAccessors = count("accessors"), nImages = count("images"),
               nSamplers = count("samplers"), nTextures = count("textures"),
               nMaterials = count("materials"), nMeshes = count("meshes"), nNodes = count("nodes"),
               nScenes = count("scenes"), nSkins = count("skins"),
               nAnimations = count("animations");
        st.buffers.assign(nBuffers, cgltf_buffer{});
        st.views.assign(nViews, cgltf_buffer_view{});
        st.accessors.assign(nAccessors, cgltf_accessor{});
        st.images.assign(nImages, cgltf_image{});
        st.samplers.assign(nSamplers, cgltf_sampler{});
        st.textures.assign(nTextures, cgltf_texture{});
        st.materials.assign(nMaterials, cgltf_material{});
        st.meshes.assign(nMeshes, cgltf_mesh{});
        st.primitives.resize(nMeshes);
        st.nodes.assign(nNodes, cgltf_node{});
        st.nodeChildren.resize(nNodes);
        st.scenes.assign(nScenes, cgltf_scene{});
        st.sceneNodes.resize(nScenes);
        st.skins.assign(nSkins, cgltf_skin{});
        st.animations.assign(nAnimations, cgltf_animation{});

        stringList("extensionsUsed", st.extensionsUsed);
        stringList("extensionsRequired", st.extensionsRequired);

        for (size_t i = 0; i < nBuffers; ++i)
            buffer(item("buffers", i), st.buffers[i]);
        for (size_t i = 0; i < nViews; ++i)
            view(item("bufferViews", i), st.views[i]);
        for (size_t i = 0; i < nAccessors; ++i)
            accessor(item("accessors", i), st.accessors[i]);
        for (size_t i = 0; i < nImages; ++i)
            image(item("images", i), st.images[i]);
        for (size_t i = 0; i < nSamplers; ++i)
            sampler(item("samplers", i), st.samplers[i]);
        for (size_t i = 0; i < nTextures; ++i)
            texture(item("textures", i), st.textures[i]);
        for (size_t i = 0; i < nMaterials; ++i)
            material(item("materials", i), st.materials[i]);
        for (size_t i = 0; i < nMeshes; ++i)
            mesh(item("meshes", i), i);
        for (size_t i = 0; i < nNodes; ++i)
            node(item("nodes", i), i);
        for (size_t i = 0; i < nScenes; ++i)
            scene(item("scenes", i), i);
        for (size_t i = 0; i < nSkins; ++i)
            st.skins[i].name = optName(item("skins", i));
        for (size_t i = 0; i < nAnimations; ++i)
            st.animations[i].name = optName(item("animations", i));
        linkParents();

        cgltf_data& d = st.data;
        if (const Json* s = root.get("scene"))
            d.scene = &st.scenes[index(s, nScenes)];
        d.buffers = st.buffers.data(), d.buffers_count = nBuffers;
        d.buffer_views = st.views.data(), d.buffer_views_count = nViews;
        d.accessors = st.accessors.data(), d.accessors_count = nAccessors;
        d.images = st.images.data(), d.images_count = nImages;
        d.samplers = st.samplers.data(), d.samplers_count = nSamplers;
        d.textures = st.textures.data(), d.textures_count = nTextures;
        d.materials = st.materials.data(), d.materials_count = nMaterials;
        d.meshes = st.meshes.data(), d.meshes_count = nMeshes;
        d.nodes = st.nodes.data(), d.nodes_count = nNodes;
        d.scenes = st.scenes.data(), d.scenes_count = nScenes;
        d.skins = st.skins.data(), d.skins_count = nSkins;
        d.animations = st.animations.data(), d.animations_count = nAnimations;
        d.extensions_used = st.extensionsUsed.data();
        d.extensions_used_count = st.extensionsUsed.size();
        d.extensions_required = st.extensionsRequired.data();
        d.extensions_required_count = st.extensionsRequired.size();
    }

private:
    Storage& st;
    const Json& root;

    size_t count(const char* key) const
    {
        const Json* a = root.get(key);
        if (!a)
            return 0;
        if (a->kind != Json::Array)
            fail();
        return a->items.size();
    }

    const Json& item(const char* key, size_t i) const
    {
        const Json& v = root.get(key)->items[i];
        if (v.kind != Json::Object)
            fail();
        return v;
    }

    static size_t index(const Json* v, size_t limit)
    {
        if (!v || v->kind != Json::Number || !(v->number >= 0) || v->number >= double(limit)
            || v->number != std::floor(v->number))
            fail();
        return size_t(v->number);
    }

    static int integer(const Json& obj, const char* key, int fallback)
    {
        double v = number(obj, key, fallback);
        if (!(v >= double(INT_MIN)) || !(v <= double(INT_MAX)))
            fail();
        return int(v);
    }

    static double number(const Json& obj, const char* key, double fallback)
    {
        const Json* v = obj.get(key);
        if (!v)
            return fallback;
        if (v->kind != Json::Number)
            fail();
        return v->number;
    }

    static size_t size(const Json& obj, const char* key, size_t fallback, bool required = false)
    {
        const Json* v = obj.get(key);
        if (!v) {
            if (required)
                fail();
            return fallback;
        }
        if (v->kind != Json::Number || !(v->number >= 0) || v->number > 9007199254740992.0
            || v->number != std::floor(v->number))
            fail();
        return size_t(v->number);
    }

    char* optString(const Json& obj, const char* key)
    {
        const Json* v = obj.get(key);
        if (!v)
            return nullptr;
        if (v->kind != Json::String)
            fail();
        return st.keep(v->text);
    }

    char* optName(const Json& obj) { return optString(obj, "name"); }

    static void floats(const Json& obj, const char* key, float* out, size_t n, bool& present)
    {
        const Json* v = obj.get(key);
        present = false;
        if (!v)
            return;
        if (v->kind != Json::Array || v->items.size() != n)
            fail();
        for (size_t i = 0; i < n; ++i) {
            if (v->items[i].kind != Json::Number)
                fail();
            out[i] = float(v->items[i].number);
        }
        present = true;
    }

    static const Json* extension(const Json& obj, const char* name)
    {
        const Json* e = obj.get("extensions");
        return e ? e->get(name) : nullptr;
    }

    void stringList(const char* key, std::vector<char*>& out)
    {
        const Json* a = root.get(key);
        if (!a)
            return;
        if (a->kind != Json::Array)
            fail();
        for (const Json& v : a->items) {
            if (v.kind != Json::String)
                fail();
            out.push_back(st.keep(v.text));
        }
    }

    void buffer(const Json& j, cgltf_buffer& b)
    {
        b.name = optName(j);
        b.size = size(j, "byteLength", 0, true);
        b.uri = optString(j, "uri");
    }

    void view(const Json& j, cgltf_buffer_view& v)
    {
        v.name = optName(j);
        v.buffer = &st.buffers[index(j.get("buffer"), st.buffers.size())];
        v.offset = size(j, "byteOffset", 0);
        v.size = size(j, "byteLength", 0, true);
        v.stride = size(j, "byteStride", 0);
        v.has_meshopt_compression = extension(j, "EXT_meshopt_compression") != nullptr
            || extension(j, "KHR_meshopt_compression") != nullptr;
    }

    static cgltf_component_type componentType(const Json* v)
    {
        if (!v || v->kind != Json::Number || !(v->number >= 0 && v->number <= 65535))
            fail();
        switch (int(v->number)) {
        case 5120: return cgltf_component_type_r_8;
        case 5121: return cgltf_component_type_r_8u;
        case 5122: return cgltf_component_type_r_16;
        case 5123: return cgltf_component_type_r_16u;
        case 5125: return cgltf_component_type_r_32u;
        case 5126: return cgltf_component_type_r_32f;
        default: fail();
        }
    }

    static cgltf_type type(const Json* v)
    {
        if (!v || v->kind != Json::String)
            fail();
        static const std::pair<const char*, cgltf_type> names[] = {
            {"SCALAR", cgltf_type_scalar}, {"VEC2", cgltf_type_vec2}, {"VEC3", cgltf_type_vec3},
            {"VEC4", cgltf_type_vec4}, {"MAT2", cgltf_type_mat2}, {"MAT3", cgltf_type_mat3},
            {"MAT4", cgltf_type_mat4}};
        for (const auto& n : names)
            if (v->text == n.first)
                return n.second;
        fail();
    }

    void accessor(const Json& j, cgltf_accessor& a)
    {
        a.name = optName(j);
        a.component_type = componentType(j.get("componentType"));
        a.type = type(j.get("type"));
        a.count = size(j, "count", 0, true);
        a.offset = size(j, "byteOffset", 0);
        if (const Json* n = j.get("normalized"); n && n->kind == Json::Bool)
            a.normalized = n->boolean;
        if (const Json* v = j.get("bufferView"))
            a.buffer_view = &st.views[index(v, st.views.size())];
        a.stride = (a.buffer_view && a.buffer_view->stride) ? a.buffer_view->stride
                                                            : cgltf_calc_size(a.type, a.component_type);
        size_t n = cgltf_num_components(a.type);
        bool present = false;
        if (j.get("min") && j.get("min")->kind == Json::Array && j.get("min")->items.size() == n) {
            floats(j, "min", a.min, n, present);
            a.has_min = present;
        }
        if (j.get("max") && j.get("max")->kind == Json::Array && j.get("max")->items.size() == n) {
            floats(j, "max", a.max, n, present);
            a.has_max = present;
        }
        if (const Json* sp = j.get("sparse")) {
            if (sp->kind != Json::Object)
                fail();
            a.is_sparse = 1;
            a.sparse.count = size(*sp, "count", 0, true);
            const Json* ind = sp->get("indices");
            const Json* val = sp->get("values");
            if (!ind || !val || ind->kind != Json::Object || val->kind != Json::Object)
                fail();
            a.sparse.indices_buffer_view = &st.views[index(ind->get("bufferView"), st.views.size())];
            a.sparse.indices_byte_offset = size(*ind, "byteOffset", 0);
            a.sparse.indices_component_type = componentType(ind->get("componentType"));
            a.sparse.values_buffer_view = &st.views[index(val->get("bufferView"), st.views.size())];
            a.sparse.values_byte_offset = size(*val, "byteOffset", 0);
        }
    }

    void image(const Json& j, cgltf_image& im)
    {
        im.name = optName(j);
        im.uri = optString(j, "uri");
        im.mime_type = optString(j, "mimeType");
        if (const Json* v = j.get("bufferView"))
            im.buffer_view = &st.views[index(v, st.views.size())];
    }

    void sampler(const Json& j, cgltf_sampler& s)
    {
        s.name = optName(j);
        s.mag_filter = integer(j, "magFilter", 0);
        s.min_filter = integer(j, "minFilter", 0);
        s.wrap_s = integer(j, "wrapS", 10497);
        s.wrap_t = integer(j, "wrapT", 10497);
    }

    void texture(const Json& j, cgltf_texture& t)
    {
        t.name = optName(j);
        if (const Json* v = j.get("source"))
            t.image = &st.images[index(v, st.images.size())];
        if (const Json* v = j.get("sampler"))
            t.sampler = &st.samplers[index(v, st.samplers.size())];
    }

    void textureView(const Json* j, const char* scaleKey, cgltf_texture_view& tv)
    {
        tv.scale = 1.0f;
        if (!j)
            return;
        if (j->kind != Json::Object)
            fail();
        tv.texture = &st.textures[index(j->get("index"), st.textures.size())];
        tv.texcoord = integer(*j, "texCoord", 0);
        if (scaleKey)
            tv.scale = float(number(*j, scaleKey, 1.0));
        if (const Json* tr = extension(*j, "KHR_texture_transform")) {
            if (tr->kind != Json::Object)
                fail();
            tv.has_transform = 1;
            tv.transform.scale[0] = tv.transform.scale[1] = 1.0f;
            bool present = false;
            floats(*tr, "offset", tv.transform.offset, 2, present);
            floats(*tr, "scale", tv.transform.scale, 2, present);
            tv.transform.rotation = float(number(*tr, "rotation", 0));
            if (tr->get("texCoord")) {
                tv.transform.has_texcoord = 1;
                tv.transform.texcoord = integer(*tr, "texCoord", 0);
            }
        }
    }

    void material(const Json& j, cgltf_material& m)
    {
        m.name = optName(j);
        cgltf_pbr_metallic_roughness& pbr = m.pbr_metallic_roughness;
        for (float& f : pbr.base_color_factor)
            f = 1.0f;
        pbr.metallic_factor = 1.0f;
        pbr.roughness_factor = 1.0f;
        pbr.base_color_texture.scale = 1.0f;
        pbr.metallic_roughness_texture.scale = 1.0f;
        if (const Json* p = j.get("pbrMetallicRoughness")) {
            if (p->kind != Json::Object)
                fail();
            m.has_pbr_metallic_roughness = 1;
            bool present = false;
            floats(*p, "baseColorFactor", pbr.base_color_factor, 4, present);
            pbr.metallic_factor = float(number(*p, "metallicFactor", 1.0));
            pbr.roughness_factor = float(number(*p, "roughnessFactor", 1.0));
            textureView(p->get("baseColorTexture"), nullptr, pbr.base_color_texture);
            textureView(p->get("metallicRoughnessTexture"), nullptr, pbr.metallic_roughness_texture);
        }
        textureView(j.get("occlusionTexture"), "strength", m.occlusion_texture);
        m.has_pbr_specular_glossiness = extension(j, "KHR_materials_pbrSpecularGlossiness") != nullptr;
        m.alpha_cutoff = float(number(j, "alphaCutoff", 0.5));
        if (const Json* a = j.get("alphaMode")) {
            if (a->kind != Json::String)
                fail();
            if (a->text == "MASK")
                m.alpha_mode = cgltf_alpha_mode_mask;
            else if (a->text == "BLEND")
                m.alpha_mode = cgltf_alpha_mode_blend;
        }
        if (const Json* d = j.get("doubleSided"); d && d->kind == Json::Bool)
            m.double_sided = d->boolean;
    }

    void attributeList(const Json* j, std::vector<cgltf_attribute>& out)
    {
        if (!j)
            return;
        if (j->kind != Json::Object)
            fail();
        for (const auto& [key, value] : j->members) {
            cgltf_attribute a{};
            a.name = st.keep(key);
            a.data = &st.accessors[index(&value, st.accessors.size())];
            std::string base = key;
            auto us = key.find('_');
            if (us != std::string::npos && us > 0) {
                base = key.substr(0, us);
                int n = 0;
                auto r = std::from_chars(key.data() + us + 1, key.data() + key.size(), n);
                if (r.ec == std::errc() && r.ptr == key.data() + key.size())
                    a.index = n;
            }
            if (key == "POSITION")
                a.type = cgltf_attribute_type_position;
            else if (key == "NORMAL")
                a.type = cgltf_attribute_type_normal;
            else if (key == "TANGENT")
                a.type = cgltf_attribute_type_tangent;
            else if (base == "TEXCOORD")
                a.type = cgltf_attribute_type_texcoord;
            else if (base == "COLOR")
                a.type = cgltf_attribute_type_color;
            else if (base == "JOINTS")
                a.type = cgltf_attribute_type_joints;
            else if (base == "WEIGHTS")
                a.type = cgltf_attribute_type_weights;
            else if (!key.empty() && key[0] == '_')
                a.type = cgltf_attribute_type_custom;
            else
                a.type = cgltf_attribute_type_invalid;
            out.push_back(a);
        }
    }

    void mesh(const Json& j, size_t meshIndex)
    {
        cgltf_mesh& m = st.meshes[meshIndex];
        m.name = optName(j);
        const Json* prims = j.get("primitives");
        if (!prims || prims->kind != Json::Array)
            fail();
        auto& list = st.primitives[meshIndex];
        list.assign(prims->items.size(), cgltf_primitive{});
        for (size_t p = 0; p < prims->items.size(); ++p) {
            const Json& pj = prims->items[p];
            if (pj.kind != Json::Object)
                fail();
            cgltf_primitive& prim = list[p];
            double mode = number(pj, "mode", 4);
            static const cgltf_primitive_type modes[] = {
                cgltf_primitive_type_points, cgltf_primitive_type_lines,
                cgltf_primitive_type_line_loop, cgltf_primitive_type_line_strip,
                cgltf_primitive_type_triangles, cgltf_primitive_type_triangle_strip,
                cgltf_primitive_type_triangle_fan};
            prim.type = (mode >= 0 && mode <= 6 && mode == std::floor(mode)) ? modes[int(mode)]
                                                                             : cgltf_primitive_type_invalid;
            if (const Json* v = pj.get("indices"))
                prim.indices = &st.accessors[index(v, st.accessors.size())];
            if (const Json* v = pj.get("material"))
                prim.material = &st.materials[index(v, st.materials.size())];
            st.attributes.emplace_back();
            attributeList(pj.get("attributes"), st.attributes.back());
            prim.attributes = st.attributes.back().data();
            prim.attributes_count = st.attributes.back().size();
            if (const Json* t = pj.get("targets")) {
                if (t->kind != Json::Array)
                    fail();
                st.targets.emplace_back(t->items.size(), cgltf_morph_target{});
                auto& targets = st.targets.back();
                for (size_t k = 0; k < t->items.size(); ++k) {
                    st.attributes.emplace_back();
                    attributeList(&t->items[k], st.attributes.back());
                    targets[k].attributes = st.attributes.back().data();
                    targets[k].attributes_count = st.attributes.back().size();
                }
                prim.targets = targets.data();
                prim.targets_count = targets.size();
            }
            prim.has_draco_mesh_compression = extension(pj, "KHR_draco_mesh_compression") != nullptr;
        }
        m.primitives = list.data();
        m.primitives_count = list.size();
    }

    void node(const Json& j, size_t i)
    {
        cgltf_node& n = st.nodes[i];
        n.name = optName(j);
        if (const Json* v = j.get("mesh"))
            n.mesh = &st.meshes[index(v, st.meshes.size())];
        n.scale[0] = n.scale[1] = n.scale[2] = 1.0f;
        n.rotation[3] = 1.0f;
        for (int k = 0; k < 4; ++k)
            n.matrix[k * 5] = 1.0f;
        bool present = false;
        floats(j, "translation", n.translation, 3, present);
        n.has_translation = present;
        floats(j, "rotation", n.rotation, 4, present);
        n.has_rotation = present;
        floats(j, "scale", n.scale, 3, present);
        n.has_scale = present;
        floats(j, "matrix", n.matrix, 16, present);
        n.has_matrix = present;
        n.has_mesh_gpu_instancing = extension(j, "EXT_mesh_gpu_instancing") != nullptr;
        if (const Json* c = j.get("children")) {
            if (c->kind != Json::Array)
                fail();
            for (const Json& k : c->items)
                st.nodeChildren[i].push_back(&st.nodes[index(&k, st.nodes.size())]);
        }
        n.children = st.nodeChildren[i].data();
        n.children_count = st.nodeChildren[i].size();
    }

    void scene(const Json& j, size_t i)
    {
        st.scenes[i].name = optName(j);
        if (const Json* c = j.get("nodes")) {
            if (c->kind != Json::Array)
                fail();
            for (const Json& k : c->items)
                st.sceneNodes[i].push_back(&st.nodes[index(&k, st.nodes.size())]);
        }
        st.scenes[i].nodes = st.sceneNodes[i].data();
        st.scenes[i].nodes_count = st.sceneNodes[i].size();
    }

    // Every node has at most one parent and the hierarchy has no cycle; later code walks parent
    // chains without further checks.
    void linkParents()
    {
        for (auto& n : st.nodes)
            for (size_t c = 0; c < n.children_count; ++c) {
                cgltf_node* child = n.children[c];
                if (child->parent || child == &n)
                    fail();
                child->parent = &n;
            }
        for (auto& n : st.nodes) {
            size_t steps = 0;
            for (cgltf_node* p = n.parent; p; p = p->parent)
                if (++steps > st.nodes.size())
                    fail();
        }
    }
};

uint32_t readLe32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// ---------------------------------------------------------------------------------------------
// Buffer loading.

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

// Decodes exactly `size` bytes; fewer available bytes or a bad character is an error.
cgltf_result decodeBase64(const char* text, size_t size, void** out)
{
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (!bytes)
        return cgltf_result_out_of_memory;
    uint32_t buffer = 0;
    int bits = 0;
    size_t written = 0;
    const char* p = text;
    while (written < size) {
        unsigned char c = static_cast<unsigned char>(*p);
        int v = base64Value(c);
        if (v < 0) {
            std::free(bytes);
            return cgltf_result_io_error;
        }
        ++p;
        buffer = (buffer << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes[written++] = static_cast<unsigned char>((buffer >> bits) & 0xFF);
        }
    }
    *out = bytes;
    return cgltf_result_success;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& uri)
{
    std::string out;
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size()) {
            int hi = hexValue(uri[i + 1]), lo = hexValue(uri[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += uri[i];
    }
    return out;
}

// Resolves a relative buffer URI against the glTF file's folder, or returns an empty path when
// the URI could reach anything outside that folder.
std::string resolveInsideFolder(const std::string& uri, const char* gltfPath)
{
    namespace fs = std::filesystem;
    std::string rel = percentDecode(uri);
    if (rel.empty() || rel.find('\0') != std::string::npos)
        return {};
    if (rel[0] == '/' || rel[0] == '\\' || (rel.size() > 1 && rel[1] == ':'))
        return {};
    size_t start = 0;
    while (start <= rel.size()) {
        size_t stop = rel.find_first_of("/\\", start);
        if (stop == std::string::npos)
            stop = rel.size();
        if (rel.compare(start, stop - start, "..") == 0 && stop - start == 2)
            return {};
        start = stop + 1;
    }
    std::error_code ec;
    fs::path folder = fs::path(gltfPath ? gltfPath : "").parent_path();
    if (folder.empty())
        folder = ".";
    fs::path realFolder = fs::canonical(folder, ec);
    if (ec)
        return {};
    fs::path realFile = fs::canonical(folder / fs::path(rel), ec);
    if (ec)
        return {};
    std::string f = realFolder.string(), r = realFile.string();
    if (!f.empty() && f.back() != '/')
        f += '/';
    if (r.size() <= f.size() || r.compare(0, f.size(), f) != 0)
        return {};
    return r;
}

cgltf_result defaultRead(const cgltf_memory_options*, const cgltf_file_options*, const char* path,
                         cgltf_size* size, void** data)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return cgltf_result_file_not_found;
    cgltf_size expected = size ? *size : 0;
    if (std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return cgltf_result_io_error;
    }
    long length = std::ftell(f);
    if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return cgltf_result_io_error;
    }
    cgltf_size actual = cgltf_size(length);
    if (expected > 0 && actual < expected) {
        std::fclose(f);
        return cgltf_result_data_too_short;
    }
    void* bytes = std::malloc(actual ? actual : 1);
    if (!bytes) {
        std::fclose(f);
        return cgltf_result_out_of_memory;
    }
    size_t got = std::fread(bytes, 1, actual, f);
    std::fclose(f);
    if (got != actual) {
        std::free(bytes);
        return cgltf_result_io_error;
    }
    if (size)
        *size = actual;
    *data = bytes;
    return cgltf_result_success;
}

// ---------------------------------------------------------------------------------------------
// Element access.

const unsigned char* viewBytes(const cgltf_buffer_view* view, size_t* available)
{
    if (!view)
        return nullptr;
    if (view->data) {
        *available = view->size;
        return static_cast<const unsigned char*>(view->data);
    }
    const cgltf_buffer* b = view->buffer;
    if (!b || !b->data || view->offset > b->size || view->size > b->size - view->offset)
        return nullptr;
    *available = view->size;
    return static_cast<const unsigned char*>(b->data) + view->offset;
}

// The address of element `index`, or null when any byte of it lies outside its view.
const unsigned char* elementAt(const cgltf_buffer_view* view, size_t offset, size_t stride,
                               size_t index, size_t elementSize)
{
    size_t available = 0;
    const unsigned char* base = viewBytes(view, &available);
    if (!base || offset > available)
        return nullptr;
    if (stride && index > (available - offset) / stride)
        return nullptr;
    size_t at = offset + stride * index;
    if (at > available || elementSize > available - at)
        return nullptr;
    return base + at;
}

float readComponent(const unsigned char* p, cgltf_component_type type, bool normalized)
{
    switch (type) {
    case cgltf_component_type_r_8: {
        int8_t v = static_cast<int8_t>(p[0]);
        return normalized ? std::max(float(v) / 127.0f, -1.0f) : float(v);
    }
    case cgltf_component_type_r_8u:
        return normalized ? float(p[0]) / 255.0f : float(p[0]);
    case cgltf_component_type_r_16: {
        int16_t v = static_cast<int16_t>(uint16_t(p[0] | (p[1] << 8)));
        return normalized ? std::max(float(v) / 32767.0f, -1.0f) : float(v);
    }
    case cgltf_component_type_r_16u: {
        uint16_t v = uint16_t(p[0] | (p[1] << 8));
        return normalized ? float(v) / 65535.0f : float(v);
    }
    case cgltf_component_type_r_32u:
        return float(readLe32(p));
    case cgltf_component_type_r_32f: {
        uint32_t bits = readLe32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    default:
        return 0.0f;
    }
}

size_t readUnsigned(const unsigned char* p, cgltf_component_type type)
{
    switch (type) {
    case cgltf_component_type_r_8: return size_t(int8_t(p[0]));
    case cgltf_component_type_r_8u: return p[0];
    case cgltf_component_type_r_16: return size_t(int16_t(uint16_t(p[0] | (p[1] << 8))));
    case cgltf_component_type_r_16u: return uint16_t(p[0] | (p[1] << 8));
    case cgltf_component_type_r_32u: return readLe32(p);
    case cgltf_component_type_r_32f: {
        // Float indices are unusual; anything that is not a representable count reads as 0.
        float f = readComponent(p, type, false);
        return (f >= 0.0f && f < 4294967296.0f) ? size_t(f) : 0;
    }
    default: return 0;
    }
}

// Reads one element whose layout follows glTF's column alignment for small matrices.
bool readElement(const unsigned char* p, cgltf_type type, cgltf_component_type ctype,
                 bool normalized, float* out, size_t outSize)
{
    size_t n = cgltf_num_components(type);
    size_t cs = cgltf_component_size(ctype);
    if (n == 0 || cs == 0 || outSize < n)
        return false;
    if (type == cgltf_type_mat2 && cs == 1) {
        for (int k = 0; k < 4; ++k)
            out[k] = readComponent(p + (k / 2) * 4 + (k % 2), ctype, normalized);
        return true;
    }
    if (type == cgltf_type_mat3 && cs < 4) {
        size_t column = cs == 1 ? 4 : 8;
        for (int k = 0; k < 9; ++k)
            out[k] = readComponent(p + (k / 3) * column + (k % 3) * cs, ctype, normalized);
        return true;
    }
    for (size_t k = 0; k < n; ++k)
        out[k] = readComponent(p + k * cs, ctype, normalized);
    return true;
}

void multiply(const float* a, const float* b, float* out)
{
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    std::memcpy(out, r, sizeof r);
}

void localTransform(const cgltf_node* n, float* m)
{
    if (n->has_matrix) {
        std::memcpy(m, n->matrix, 16 * sizeof(float));
        return;
    }
    float x = n->rotation[0], y = n->rotation[1], z = n->rotation[2], w = n->rotation[3];
    const float* s = n->scale;
    m[0] = (1 - 2 * y * y - 2 * z * z) * s[0];
    m[1] = (2 * x * y + 2 * z * w) * s[0];
    m[2] = (2 * x * z - 2 * y * w) * s[0];
    m[3] = 0;
    m[4] = (2 * x * y - 2 * z * w) * s[1];
    m[5] = (1 - 2 * x * x - 2 * z * z) * s[1];
    m[6] = (2 * y * z + 2 * x * w) * s[1];
    m[7] = 0;
    m[8] = (2 * x * z + 2 * y * w) * s[2];
    m[9] = (2 * y * z - 2 * x * w) * s[2];
    m[10] = (1 - 2 * x * x - 2 * y * y) * s[2];
    m[11] = 0;
    m[12] = n->translation[0];
    m[13] = n->translation[1];
    m[14] = n->translation[2];
    m[15] = 1;
}

bool viewInBuffer(const cgltf_buffer_view* v)
{
    return v->buffer && v->offset <= v->buffer->size && v->size <= v->buffer->size - v->offset;
}

bool accessorInView(const cgltf_buffer_view* view, size_t offset, size_t stride, size_t count,
                    size_t elementSize)
{
    if (!view || count == 0)
        return true;
    if (offset > view->size || elementSize > view->size - offset)
        return false;
    if (count > 1 && (stride == 0 || (view->size - offset - elementSize) / stride < count - 1))
        return false;
    return true;
}

} // namespace

extern "C" {

cgltf_size cgltf_num_components(cgltf_type type)
{
    switch (type) {
    case cgltf_type_scalar: return 1;
    case cgltf_type_vec2: return 2;
    case cgltf_type_vec3: return 3;
    case cgltf_type_vec4: return 4;
    case cgltf_type_mat2: return 4;
    case cgltf_type_mat3: return 9;
    case cgltf_type_mat4: return 16;
    default: return 0;
    }
}

cgltf_size cgltf_component_size(cgltf_component_type component_type)
{
    switch (component_type) {
    case cgltf_component_type_r_8:
    case cgltf_component_type_r_8u: return 1;
    case cgltf_component_type_r_16:
    case cgltf_component_type_r_16u: return 2;
    case cgltf_component_type_r_32u:
    case cgltf_component_type_r_32f: return 4;
    default: return 0;
    }
}

cgltf_size cgltf_calc_size(cgltf_type type, cgltf_component_type component_type)
{
    cgltf_size cs = cgltf_component_size(component_type);
    if (type == cgltf_type_mat2 && cs == 1)
        return 8;
    if (type == cgltf_type_mat3 && (cs == 1 || cs == 2))
        return 12 * cs;
    return cs * cgltf_num_components(type);
}

cgltf_result cgltf_parse(const cgltf_options* options, const void* data, cgltf_size size,
                         cgltf_data** out_data)
{
    if (!options || !out_data || (!data && size))
        return cgltf_result_invalid_options;
    *out_data = nullptr;
    if (size < 4)
        return cgltf_result_data_too_short;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    bool glb = std::memcmp(bytes, "glTF", 4) == 0;
    if (options->type == cgltf_file_type_glb && !glb)
        return cgltf_result_unknown_format;

    auto st = std::make_unique<Storage>();
    const char* jsonText = reinterpret_cast<const char*>(bytes);
    size_t jsonSize = size;
    if (glb && options->type != cgltf_file_type_gltf) {
        if (size < 20)
            return cgltf_result_data_too_short;
        uint32_t version = readLe32(bytes + 4);
        uint32_t total = readLe32(bytes + 8);
        if (version != 2)
            return version < 2 ? cgltf_result_legacy_gltf : cgltf_result_unknown_format;
        if (total > size)
            return cgltf_result_data_too_short;
        uint32_t jsonLength = readLe32(bytes + 12);
        if (readLe32(bytes + 16) != 0x4E4F534A)
            return cgltf_result_unknown_format;
        if (total < 20 || jsonLength > total - 20)
            return cgltf_result_data_too_short;
        jsonText = reinterpret_cast<const char*>(bytes + 20);
        jsonSize = jsonLength;
        size_t at = 20 + size_t(jsonLength);
        if (at + 8 <= total) {
            uint32_t binLength = readLe32(bytes + at);
            uint32_t binType = readLe32(bytes + at + 4);
            if (binType != 0x004E4942)
                return cgltf_result_unknown_format;
            if (binLength > total - at - 8)
                return cgltf_result_data_too_short;
            st->bin.assign(bytes + at + 8, bytes + at + 8 + binLength);
            st->data.bin = st->bin.data();
            st->data.bin_size = st->bin.size();
        }
        st->data.file_type = cgltf_file_type_glb;
    } else {
        st->data.file_type = cgltf_file_type_gltf;
    }

    st->json.assign(jsonText, jsonSize);
    st->data.json = st->json.c_str();
    st->data.json_size = st->json.size();
    Json root;
    try {
        JsonParser parser(st->json.data(), st->json.size());
        if (!parser.parseDocument(root))
            return cgltf_result_invalid_json;
        Builder(*st, root).build();
    } catch (const BuildError& e) {
        return e.result;
    } catch (const std::bad_alloc&) {
        return cgltf_result_out_of_memory;
    }
    st->data.memory = options->memory;
    st->data.file = options->file;
    *out_data = &st.release()->data;
    return cgltf_result_success;
}

cgltf_result cgltf_load_buffers(const cgltf_options* options, cgltf_data* data,
                                const char* gltf_path)
{
    if (!options || !data)
        return cgltf_result_invalid_options;
    if (data->buffers_count && !data->buffers[0].data && !data->buffers[0].uri && data->bin) {
        if (data->bin_size < data->buffers[0].size)
            return cgltf_result_data_too_short;
        data->buffers[0].data = const_cast<void*>(data->bin);
        data->buffers[0].data_free_method = cgltf_data_free_method_none;
    }
    for (cgltf_size i = 0; i < data->buffers_count; ++i) {
        cgltf_buffer& b = data->buffers[i];
        if (b.data || !b.uri)
            continue;
        std::string uri = b.uri;
        if (uri.compare(0, 5, "data:") == 0) {
            size_t comma = uri.find(',');
            if (comma == std::string::npos || comma < 7
                || uri.compare(comma - 7, 7, ";base64") != 0)
                return cgltf_result_unknown_format;
            void* bytes = nullptr;
            cgltf_result r = decodeBase64(b.uri + comma + 1, b.size, &bytes);
            if (r != cgltf_result_success)
                return r;
            b.data = bytes;
            b.data_free_method = cgltf_data_free_method_memory_free;
            continue;
        }
        if (uri.find("://") != std::string::npos || !gltf_path)
            return cgltf_result_unknown_format;
        std::string path = resolveInsideFolder(uri, gltf_path);
        if (path.empty())
            return cgltf_result_file_not_found;
        auto read = options->file.read ? options->file.read : defaultRead;
        cgltf_size got = b.size;
        void* bytes = nullptr;
        cgltf_result r = read(&options->memory, &options->file, path.c_str(), &got, &bytes);
        if (r != cgltf_result_success)
            return r;
        if (got < b.size) {
            if (options->file.release)
                options->file.release(&options->memory, &options->file, bytes, got);
            else
                std::free(bytes);
            return cgltf_result_data_too_short;
        }
        b.data = bytes;
        b.data_free_method = cgltf_data_free_method_file_release;
        data->file = options->file;
    }
    return cgltf_result_success;
}

cgltf_result cgltf_validate(cgltf_data* data)
{
    if (!data)
        return cgltf_result_invalid_options;
    for (cgltf_size i = 0; i < data->buffer_views_count; ++i) {
        const cgltf_buffer_view& v = data->buffer_views[i];
        if (!viewInBuffer(&v))
            return cgltf_result_data_too_short;
    }
    for (cgltf_size i = 0; i < data->accessors_count; ++i) {
        const cgltf_accessor& a = data->accessors[i];
        size_t element = cgltf_calc_size(a.type, a.component_type);
        if (element == 0)
            return cgltf_result_invalid_gltf;
        if (a.buffer_view && a.stride && a.stride < element)
            return cgltf_result_invalid_gltf;
        if (!accessorInView(a.buffer_view, a.offset, a.stride, a.count, element))
            return cgltf_result_data_too_short;
        if (a.is_sparse) {
            const cgltf_accessor_sparse& s = a.sparse;
            size_t is = cgltf_component_size(s.indices_component_type);
            if (s.count > a.count || is == 0 || s.indices_component_type == cgltf_component_type_r_8
                || s.indices_component_type == cgltf_component_type_r_16
                || s.indices_component_type == cgltf_component_type_r_32f)
                return cgltf_result_invalid_gltf;
            if (!accessorInView(s.indices_buffer_view, s.indices_byte_offset, is, s.count, is)
                || !accessorInView(s.values_buffer_view, s.values_byte_offset, element, s.count, element))
                return cgltf_result_data_too_short;
            // With the data loaded, the indices must rise strictly and stay below the count.
            size_t previous = 0;
            for (size_t k = 0; k < s.count; ++k) {
                const unsigned char* p = elementAt(s.indices_buffer_view, s.indices_byte_offset, is, k, is);
                if (!p)
                    break;
                size_t idx = readUnsigned(p, s.indices_component_type);
                if (idx >= a.count || (k > 0 && idx <= previous))
                    return cgltf_result_invalid_gltf;
                previous = idx;
            }
        }
    }
    for (cgltf_size m = 0; m < data->meshes_count; ++m) {
        const cgltf_mesh& mesh = data->meshes[m];
        for (cgltf_size p = 0; p < mesh.primitives_count; ++p) {
            const cgltf_primitive& prim = mesh.primitives[p];
            if (prim.has_draco_mesh_compression)
                continue;
            if (prim.attributes_count == 0)
                continue;
            cgltf_size vertices = prim.attributes[0].data->count;
            for (cgltf_size a = 1; a < prim.attributes_count; ++a)
                if (prim.attributes[a].data->count != vertices)
                    return cgltf_result_invalid_gltf;
            if (const cgltf_accessor* ind = prim.indices) {
                if (ind->type != cgltf_type_scalar
                    || (ind->component_type != cgltf_component_type_r_8u
                        && ind->component_type != cgltf_component_type_r_16u
                        && ind->component_type != cgltf_component_type_r_32u))
                    return cgltf_result_invalid_gltf;
                if (ind->is_sparse)
                    continue;
                size_t cs = cgltf_component_size(ind->component_type);
                for (cgltf_size k = 0; k < ind->count; ++k) {
                    const unsigned char* q = elementAt(ind->buffer_view, ind->offset, ind->stride, k, cs);
                    if (!q)
                        break;
                    if (readUnsigned(q, ind->component_type) >= vertices)
                        return cgltf_result_data_too_short;
                }
            }
        }
    }
    return cgltf_result_success;
}

void cgltf_free(cgltf_data* data)
{
    if (!data)
        return;
    for (cgltf_size i = 0; i < data->buffers_count; ++i) {
        cgltf_buffer& b = data->buffers[i];
        if (b.data_free_method == cgltf_data_free_method_file_release) {
            if (data->file.release)
                data->file.release(&data->memory, &data->file, b.data, b.size);
            else
                std::free(b.data);
        } else if (b.data_free_method == cgltf_data_free_method_memory_free) {
            std::free(b.data);
        }
        b.data = nullptr;
    }
    delete storageOf(data);
}

void cgltf_node_transform_world(const cgltf_node* node, cgltf_float* out_matrix)
{
    float m[16];
    localTransform(node, m);
    for (const cgltf_node* p = node->parent; p; p = p->parent) {
        float pm[16];
        localTransform(p, pm);
        multiply(pm, m, m);
    }
    std::memcpy(out_matrix, m, sizeof m);
}

cgltf_bool cgltf_accessor_read_float(const cgltf_accessor* accessor, cgltf_size index,
                                     cgltf_float* out, cgltf_size element_size)
{
    if (!accessor || accessor->is_sparse || index >= accessor->count)
        return 0;
    size_t n = cgltf_num_components(accessor->type);
    if (n == 0 || element_size < n)
        return 0;
    if (!accessor->buffer_view) {
        for (size_t k = 0; k < n; ++k)
            out[k] = 0.0f;
        return 1;
    }
    size_t size = cgltf_calc_size(accessor->type, accessor->component_type);
    const unsigned char* p = elementAt(accessor->buffer_view, accessor->offset, accessor->stride, index, size);
    if (!p)
        return 0;
    return readElement(p, accessor->type, accessor->component_type, accessor->normalized, out, element_size);
}

cgltf_size cgltf_accessor_read_index(const cgltf_accessor* accessor, cgltf_size index)
{
    if (!accessor || accessor->is_sparse || !accessor->buffer_view || index >= accessor->count)
        return 0;
    size_t cs = cgltf_component_size(accessor->component_type);
    const unsigned char* p = elementAt(accessor->buffer_view, accessor->offset, accessor->stride, index, cs);
    return p ? readUnsigned(p, accessor->component_type) : 0;
}

cgltf_size cgltf_accessor_unpack_floats(const cgltf_accessor* accessor, cgltf_float* out,
                                        cgltf_size float_count)
{
    if (!accessor)
        return 0;
    size_t n = cgltf_num_components(accessor->type);
    if (n == 0)
        return 0;
    if (accessor->count > SIZE_MAX / n)
        return 0;
    size_t available = accessor->count * n;
    if (!out)
        return available;
    float_count = std::min(float_count, available);
    size_t elements = float_count / n;
    size_t size = cgltf_calc_size(accessor->type, accessor->component_type);
    for (size_t i = 0; i < elements; ++i) {
        if (!accessor->buffer_view) {
            for (size_t k = 0; k < n; ++k)
                out[i * n + k] = 0.0f;
            continue;
        }
        const unsigned char* p = elementAt(accessor->buffer_view, accessor->offset, accessor->stride, i, size);
        if (!p || !readElement(p, accessor->type, accessor->component_type, accessor->normalized, out + i * n, n))
            return 0;
    }
    if (accessor->is_sparse) {
        const cgltf_accessor_sparse& s = accessor->sparse;
        size_t is = cgltf_component_size(s.indices_component_type);
        for (size_t k = 0; k < s.count; ++k) {
            const unsigned char* ip = elementAt(s.indices_buffer_view, s.indices_byte_offset, is, k, is);
            const unsigned char* vp = elementAt(s.values_buffer_view, s.values_byte_offset, size, k, size);
            if (!ip || !vp || is == 0)
                return 0;
            size_t target = readUnsigned(ip, s.indices_component_type);
            if (target >= accessor->count)
                return 0;
            if (target >= elements)
                continue;
            if (!readElement(vp, accessor->type, accessor->component_type, accessor->normalized,
                             out + target * n, n))
                return 0;
        }
    }
    return elements * n;
}

} // extern "C"
