// FBX (binary and ASCII) and OBJ/MTL loading behind the ufbx-compatible C interface.
#include "ufbx.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct LoadError {
    ufbx_error_type type;
    std::string description;
    std::string info;
};

[[noreturn]] void fail(ufbx_error_type type, const char* description, std::string info = {})
{
    throw LoadError{type, description, std::move(info)};
}

// Asks the load's progress callback whether to go on while the bytes are parsed and the scene is built,
// not only while the file is read: once per check(), and once every 8,192 calls of step() in a loop
// over nodes, values, corners or faces. A cancel fails the load with "Cancelled".
class Poll {
public:
    Poll(const ufbx_load_opts& opts, uint64_t total) : opts(opts), total(total) {}

    void step()
    {
        if (++steps % 8192 == 0)
            check();
    }
    void check() const
    {
        if (!opts.progress_cb.fn)
            return;
        ufbx_progress progress{total, total};
        if (opts.progress_cb.fn(opts.progress_cb.user, &progress) == UFBX_PROGRESS_CANCEL)
            fail(UFBX_ERROR_CANCELLED, "Cancelled");
    }

private:
    const ufbx_load_opts& opts;
    uint64_t total;
    uint64_t steps = 0;
};

// ---------------------------------------------------------------------------------------------
// Scene storage: the public scene comes first so the pointer handed out is the storage's address.

struct SceneStorage {
    ufbx_scene scene{};
    std::vector<std::shared_ptr<void>> arrays;
    std::vector<std::unique_ptr<ufbx_node>> nodes;
    std::vector<std::unique_ptr<ufbx_mesh>> meshes;
    std::vector<std::unique_ptr<ufbx_material>> materials;
    std::vector<std::unique_ptr<ufbx_texture>> textures;
    std::vector<std::unique_ptr<ufbx_video>> videos;
    std::vector<unsigned char> fileBytes;
    uint32_t nextElementId = 0;

    template <class T> T* keep(std::vector<T>&& v)
    {
        auto holder = std::make_shared<std::vector<T>>(std::move(v));
        T* data = holder->data();
        arrays.push_back(holder);
        return data;
    }

    template <class L, class T> L list(std::vector<T>&& v)
    {
        L l{};
        l.count = v.size();
        l.data = v.empty() ? nullptr : keep(std::move(v));
        return l;
    }

    ufbx_string str(const std::string& s)
    {
        std::vector<char> v(s.begin(), s.end());
        v.push_back('\0');
        ufbx_string out{};
        out.length = s.size();
        out.data = keep(std::move(v));
        return out;
    }

    ufbx_node* newNode(const std::string& name)
    {
        nodes.push_back(std::make_unique<ufbx_node>());
        ufbx_node* n = nodes.back().get();
        n->name = str(name);
        n->element_id = nextElementId++;
        n->typed_id = uint32_t(nodes.size() - 1);
        return n;
    }
    ufbx_mesh* newMesh(const std::string& name)
    {
        meshes.push_back(std::make_unique<ufbx_mesh>());
        ufbx_mesh* m = meshes.back().get();
        m->name = str(name);
        m->element_id = nextElementId++;
        m->typed_id = uint32_t(meshes.size() - 1);
        return m;
    }
    ufbx_material* newMaterial(const std::string& name)
    {
        materials.push_back(std::make_unique<ufbx_material>());
        ufbx_material* m = materials.back().get();
        m->name = str(name);
        m->element_id = nextElementId++;
        m->typed_id = uint32_t(materials.size() - 1);
        return m;
    }
    ufbx_texture* newTexture(const std::string& name)
    {
        textures.push_back(std::make_unique<ufbx_texture>());
        ufbx_texture* t = textures.back().get();
        t->name = str(name);
        t->element_id = nextElementId++;
        t->typed_id = uint32_t(textures.size() - 1);
        return t;
    }
    ufbx_video* newVideo(const std::string& name)
    {
        videos.push_back(std::make_unique<ufbx_video>());
        ufbx_video* v = videos.back().get();
        v->name = str(name);
        v->element_id = nextElementId++;
        v->typed_id = uint32_t(videos.size() - 1);
        return v;
    }

    template <class L, class T> L pointerList(const std::vector<std::unique_ptr<T>>& owned)
    {
        std::vector<T*> v;
        for (const auto& p : owned)
            v.push_back(p.get());
        return list<L>(std::move(v));
    }

    void publish()
    {
        scene.nodes = pointerList<ufbx_node_list>(nodes);
        scene.meshes = pointerList<ufbx_mesh_list>(meshes);
        scene.materials = pointerList<ufbx_material_list>(materials);
        scene.textures = pointerList<ufbx_texture_list>(textures);
        scene.videos = pointerList<ufbx_video_list>(videos);
        scene.root_node = nodes.empty() ? nullptr : nodes.front().get();
    }
};

// ---------------------------------------------------------------------------------------------
// Matrix helpers (affine 3x4, column-major).

ufbx_matrix identity()
{
    ufbx_matrix m{};
    m.m00 = m.m11 = m.m22 = 1.0;
    return m;
}

ufbx_matrix mul(const ufbx_matrix& a, const ufbx_matrix& b)
{
    ufbx_matrix r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 3; ++row) {
            double s = c == 3 ? a.cols[3].v[row] : 0.0;
            for (int k = 0; k < 3; ++k)
                s += a.cols[k].v[row] * b.cols[c].v[k];
            r.cols[c].v[row] = s;
        }
    return r;
}

ufbx_matrix translation(const ufbx_vec3& t)
{
    ufbx_matrix m = identity();
    m.cols[3] = t;
    return m;
}

ufbx_matrix scaling(const ufbx_vec3& s)
{
    ufbx_matrix m{};
    m.m00 = s.x, m.m11 = s.y, m.m22 = s.z;
    return m;
}

ufbx_vec3 vec3(double x, double y, double z)
{
    ufbx_vec3 v{};
    v.x = x, v.y = y, v.z = z;
    return v;
}

ufbx_vec3 neg(const ufbx_vec3& v) { return vec3(-v.x, -v.y, -v.z); }

ufbx_matrix axisRotation(int axis, double degrees)
{
    double r = degrees * 3.14159265358979323846 / 180.0;
    double c = std::cos(r), s = std::sin(r);
    ufbx_matrix m = identity();
    int a = (axis + 1) % 3, b = (axis + 2) % 3;
    m.cols[a].v[a] = c;
    m.cols[a].v[b] = s;
    m.cols[b].v[a] = -s;
    m.cols[b].v[b] = c;
    return m;
}

// Euler angles in degrees; the order names the axes in the order they are applied.
ufbx_matrix eulerRotation(const ufbx_vec3& angles, int order)
{
    static const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
    const int* o = orders[(order >= 0 && order < 6) ? order : 0];
    ufbx_matrix m = identity();
    for (int k = 0; k < 3; ++k)
        m = mul(axisRotation(o[k], angles.v[o[k]]), m);
    return m;
}

// Inverse of a rotation (its transpose).
ufbx_matrix transposed3(const ufbx_matrix& m)
{
    ufbx_matrix r{};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r.cols[c].v[row] = m.cols[row].v[c];
    return r;
}

bool validAxes(const ufbx_coordinate_axes& a)
{
    if (a.right >= UFBX_COORDINATE_AXIS_UNKNOWN || a.up >= UFBX_COORDINATE_AXIS_UNKNOWN
        || a.front >= UFBX_COORDINATE_AXIS_UNKNOWN || a.right < 0 || a.up < 0 || a.front < 0)
        return false;
    int r = a.right / 2, u = a.up / 2, f = a.front / 2;
    return r != u && u != f && r != f;
}

ufbx_vec3 axisVector(ufbx_coordinate_axis a)
{
    ufbx_vec3 v = vec3(0, 0, 0);
    v.v[a / 2] = (a % 2) ? -1.0 : 1.0;
    return v;
}

// The matrix that takes the source axes onto the target axes.
ufbx_matrix axisConversion(const ufbx_coordinate_axes& from, const ufbx_coordinate_axes& to)
{
    ufbx_matrix src{}, dst{};
    src.cols[0] = axisVector(from.right), src.cols[1] = axisVector(from.up), src.cols[2] = axisVector(from.front);
    dst.cols[0] = axisVector(to.right), dst.cols[1] = axisVector(to.up), dst.cols[2] = axisVector(to.front);
    return mul(dst, transposed3(src));
}

// ---------------------------------------------------------------------------------------------
// FBX document model shared by the binary and ASCII parsers.

struct FValue {
    char type = 0; // 'I' integer, 'D' number, 'S' string, 'A' numeric array, 'R' raw bytes
    int64_t i = 0;
    double d = 0.0;
    std::string s;
    std::vector<double> arr;
    // Compressed array waiting to be inflated.
    const unsigned char* packed = nullptr;
    size_t packedSize = 0;
    uint32_t arrayLength = 0;
    uint32_t encoding = 0;
    char arrayType = 0;
    bool pending = false;
};

struct FNode {
    std::string name;
    std::vector<FValue> props;
    std::vector<FNode> children;

    const FNode* child(std::string_view key) const
    {
        for (const auto& c : children)
            if (c.name == key)
                return &c;
        return nullptr;
    }
};

// Enumerations and flags read from a file: out-of-range numbers become -1 (never used as-is).
int toInt(double v)
{
    return (v >= -2147483648.0 && v <= 2147483647.0) ? int(v) : -1;
}

double numberOf(const FValue& v)
{
    if (v.type == 'I')
        return double(v.i);
    if (v.type == 'D')
        return v.d;
    return 0.0;
}

int64_t integerOf(const FValue& v)
{
    if (v.type == 'I')
        return v.i;
    if (v.type == 'D' && std::isfinite(v.d) && std::fabs(v.d) < 9.2e18)
        return int64_t(v.d);
    return 0;
}

struct Limits {
    size_t memoryLimit = 0; // bytes of decoded arrays allowed in total; 0: none
    size_t used = 0;
    void charge(size_t bytes)
    {
        if (memoryLimit && (bytes > memoryLimit || used > memoryLimit - bytes))
            fail(UFBX_ERROR_MEMORY_LIMIT, "Memory limit exceeded");
        used += bytes;
    }
};

// ---- Binary FBX

class BinaryParser {
public:
    BinaryParser(const unsigned char* data, size_t size, Limits& limits, Poll& poll)
        : p(data), size(size), limits(limits), poll(poll)
    {
    }

    uint32_t version = 0;

    void parse(std::vector<FNode>& top)
    {
        if (size < 27)
            fail(UFBX_ERROR_TRUNCATED_FILE, "Truncated file");
        version = le32(23);
        if (version < 7000)
            fail(UFBX_ERROR_UNSUPPORTED_VERSION, "Unsupported version");
        wide = version >= 7500;
        size_t pos = 27;
        parseList(pos, size, top, 0, true);
    }

private:
    const unsigned char* p;
    size_t size;
    Limits& limits;
    Poll& poll;
    bool wide = false;

    uint32_t le32(size_t at) const
    {
        return uint32_t(p[at]) | (uint32_t(p[at + 1]) << 8) | (uint32_t(p[at + 2]) << 16) | (uint32_t(p[at + 3]) << 24);
    }
    uint64_t le64(size_t at) const { return uint64_t(le32(at)) | (uint64_t(le32(at + 4)) << 32); }

    void need(size_t pos, size_t n, size_t end) const
    {
        if (pos > end || n > end - pos)
            fail(UFBX_ERROR_TRUNCATED_FILE, "Truncated file");
    }

    void parseList(size_t& pos, size_t end, std::vector<FNode>& out, int depth, bool top)
    {
        if (depth > 64)
            fail(UFBX_ERROR_UNKNOWN, "Nodes nested too deeply");
        size_t header = wide ? 25 : 13;
        while (true) {
            poll.step();
            // The top-level list, like every child list, ends with a null record; a file cut
            // before it is truncated.
            need(pos, header, end);
            uint64_t endOffset = wide ? le64(pos) : le32(pos);
            uint64_t numProps = wide ? le64(pos + 8) : le32(pos + 4);
            uint64_t propLength = wide ? le64(pos + 16) : le32(pos + 8);
            size_t nameLength = p[pos + (wide ? 24 : 12)];
            if (endOffset == 0) {
                pos += header;
                return;
            }
            if (endOffset <= pos || endOffset > end)
                fail(UFBX_ERROR_TRUNCATED_FILE, "Bad node end offset");
            size_t nodeEnd = size_t(endOffset);
            size_t at = pos + header;
            need(at, nameLength, nodeEnd);
            FNode node;
            node.name.assign(reinterpret_cast<const char*>(p + at), nameLength);
            at += nameLength;
            need(at, size_t(std::min<uint64_t>(propLength, SIZE_MAX)), nodeEnd);
            size_t propEnd = at + size_t(propLength);
            if (numProps > propLength)
                fail(UFBX_ERROR_UNKNOWN, "Bad property count");
            node.props.reserve(size_t(numProps));
            for (uint64_t k = 0; k < numProps; ++k)
                node.props.push_back(parseValue(at, propEnd));
            if (at != propEnd)
                fail(UFBX_ERROR_UNKNOWN, "Bad property list length");
            if (propEnd < nodeEnd) {
                size_t childPos = propEnd;
                parseList(childPos, nodeEnd, node.children, depth + 1, false);
            }
            pos = nodeEnd;
            out.push_back(std::move(node));
            if (!top && pos == end)
                return;
        }
    }

    FValue parseValue(size_t& at, size_t end)
    {
        need(at, 1, end);
        char t = char(p[at++]);
        FValue v;
        auto scalar = [&](size_t n) { need(at, n, end); size_t a = at; at += n; return a; };
        switch (t) {
        case 'C': v.type = 'I', v.i = p[scalar(1)] ? 1 : 0; break;
        case 'Y': {
            size_t a = scalar(2);
            v.type = 'I', v.i = int16_t(uint16_t(p[a] | (p[a + 1] << 8)));
            break;
        }
        case 'I': v.type = 'I', v.i = int32_t(le32(scalar(4))); break;
        case 'L': v.type = 'I', v.i = int64_t(le64(scalar(8))); break;
        case 'F': {
            uint32_t bits = le32(scalar(4));
            float f;
            std::memcpy(&f, &bits, 4);
            v.type = 'D', v.d = f;
            break;
        }
        case 'D': {
            uint64_t bits = le64(scalar(8));
            std::memcpy(&v.d, &bits, 8);
            v.type = 'D';
            break;
        }
        case 'S':
        case 'R': {
            size_t n = le32(scalar(4));
            need(at, n, end);
            v.type = t == 'S' ? 'S' : 'R';
            v.s.assign(reinterpret_cast<const char*>(p + at), n);
            at += n;
            break;
        }
        // 'c' arrays (character data, written by exporters in embedded media and user properties) have
        // 1-byte elements like 'b'.
        case 'f': case 'd': case 'l': case 'i': case 'b': case 'c': {
            size_t h = scalar(12);
            uint32_t length = le32(h), encoding = le32(h + 4), packedLength = le32(h + 8);
            need(at, packedLength, end);
            size_t elem = (t == 'd' || t == 'l') ? 8 : (t == 'b' || t == 'c' ? 1 : 4);
            v.type = 'A';
            v.arrayType = t;
            v.arrayLength = length;
            v.packed = p + at;
            v.packedSize = packedLength;
            v.encoding = encoding;
            if (encoding == 0) {
                if (uint64_t(length) * elem != packedLength)
                    fail(UFBX_ERROR_UNKNOWN, "Bad array length");
            } else if (encoding == 1) {
                // Deflate cannot expand data by more than about 1032:1; a larger claim is a lie
                // that would only make us allocate for nothing.
                if (uint64_t(length) * elem > uint64_t(packedLength) * 1032 + 64)
                    fail(UFBX_ERROR_UNKNOWN, "Bad array length");
            } else {
                fail(UFBX_ERROR_UNKNOWN, "Unknown array encoding");
            }
            limits.charge(size_t(length) * sizeof(double));
            v.pending = true;
            at += packedLength;
            break;
        }
        default:
            fail(UFBX_ERROR_UNKNOWN, "Unknown property type");
        }
        return v;
    }
};

// Turns a packed (raw or zlib) array into numbers. Runs on pool threads: touches only `v`.
bool decodeArray(FValue& v)
{
    char t = v.arrayType;
    size_t elem = (t == 'd' || t == 'l') ? 8 : (t == 'b' || t == 'c' ? 1 : 4);
    size_t bytes = size_t(v.arrayLength) * elem;
    std::vector<unsigned char> raw;
    const unsigned char* src = v.packed;
    if (v.encoding == 1) {
        raw.resize(bytes ? bytes : 1);
        uLongf outLength = uLongf(bytes);
        if (uncompress(raw.data(), &outLength, v.packed, uLong(v.packedSize)) != Z_OK || outLength != bytes)
            return false;
        src = raw.data();
    } else if (bytes != v.packedSize) {
        return false;
    }
    v.arr.resize(v.arrayLength);
    for (size_t k = 0; k < v.arrayLength; ++k) {
        const unsigned char* q = src + k * elem;
        uint64_t bits = 0;
        for (size_t b = 0; b < elem; ++b)
            bits |= uint64_t(q[b]) << (8 * b);
        switch (t) {
        case 'b': v.arr[k] = q[0] ? 1.0 : 0.0; break;
        case 'c': v.arr[k] = double(q[0]); break;
        case 'i': v.arr[k] = double(int32_t(uint32_t(bits))); break;
        case 'l': v.arr[k] = double(int64_t(bits)); break;
        case 'f': { uint32_t b32 = uint32_t(bits); float f; std::memcpy(&f, &b32, 4); v.arr[k] = f; break; }
        default: { double d; std::memcpy(&d, &bits, 8); v.arr[k] = d; break; }
        }
    }
    v.pending = false;
    v.packed = nullptr;
    return true;
}

void collectPending(std::vector<FNode>& nodes, std::vector<FValue*>& out)
{
    for (auto& n : nodes) {
        for (auto& v : n.props)
            if (v.pending)
                out.push_back(&v);
        collectPending(n.children, out);
    }
}

struct DecodeBatch {
    std::vector<FValue*>* values;
    std::vector<char>* ok;
};

} // namespace

extern "C" void ufbx_thread_pool_run_task(ufbx_thread_pool_context ctx, uint32_t index)
{
    auto* batch = reinterpret_cast<DecodeBatch*>(ctx);
    if (!batch || index >= batch->values->size())
        return;
    (*batch->ok)[index] = decodeArray(*(*batch->values)[index]) ? 1 : 0;
}

namespace {

void decodeAll(std::vector<FNode>& top, const ufbx_thread_opts& threads, Poll& poll)
{
    std::vector<FValue*> pending;
    collectPending(top, pending);
    std::vector<char> ok(pending.size(), 0);
    DecodeBatch batch{&pending, &ok};
    auto ctx = reinterpret_cast<ufbx_thread_pool_context>(&batch);
    if (threads.pool.run_fn && threads.pool.wait_fn && pending.size() > 1) {
        threads.pool.run_fn(threads.pool.user, ctx, 0, 0, uint32_t(pending.size()));
        threads.pool.wait_fn(threads.pool.user, ctx, 0, uint32_t(pending.size()));
    } else {
        for (size_t k = 0; k < pending.size(); ++k) {
            poll.check();
            ufbx_thread_pool_run_task(ctx, uint32_t(k));
        }
    }
    for (char c : ok)
        if (!c)
            fail(UFBX_ERROR_UNKNOWN, "Bad compressed array");
}

// ---- ASCII FBX

class AsciiParser {
public:
    AsciiParser(const char* data, size_t size, Poll& poll) : s(data), end(data + size), poll(poll) {}

    void parse(std::vector<FNode>& top) { parseNodes(top, 0, true); }

private:
    const char* s;
    const char* end;
    Poll& poll;

    void skipSpace(bool newlines)
    {
        while (s < end) {
            if (*s == ';') {
                while (s < end && *s != '\n')
                    ++s;
            } else if (*s == ' ' || *s == '\t' || *s == '\r' || (newlines && *s == '\n')) {
                ++s;
            } else {
                break;
            }
        }
    }

    static bool nameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '|' || c == '-';
    }

    void parseNodes(std::vector<FNode>& out, int depth, bool top)
    {
        if (depth > 64)
            fail(UFBX_ERROR_UNKNOWN, "Nodes nested too deeply");
        while (true) {
            skipSpace(true);
            if (s >= end) {
                if (top)
                    return;
                fail(UFBX_ERROR_TRUNCATED_FILE, "Truncated file");
            }
            if (*s == '}') {
                if (top)
                    fail(UFBX_ERROR_UNKNOWN, "Unexpected '}'");
                ++s;
                return;
            }
            FNode node;
            while (s < end && nameChar(*s))
                node.name += *s++;
            if (node.name.empty() || s >= end || *s != ':')
                fail(UFBX_ERROR_UNKNOWN, "Expected a node name");
            ++s;
            parseValues(node, depth);
            out.push_back(std::move(node));
        }
    }

    void parseValues(FNode& node, int depth)
    {
        while (true) {
            poll.step();
            skipSpace(false);
            if (s >= end || *s == '\n' || *s == '}')
                return;
            if (*s == '{') {
                ++s;
                parseNodes(node.children, depth + 1, false);
                return;
            }
            if (*s == ',') {
                ++s;
                skipSpace(true);
                continue;
            }
            if (*s == '*') {
                ++s;
                node.props.push_back(parseArray());
                continue;
            }
            node.props.push_back(parseScalar());
        }
    }

    FValue parseScalar()
    {
        FValue v;
        if (*s == '"') {
            ++s;
            const char* start = s;
            while (s < end && *s != '"')
                ++s;
            if (s >= end)
                fail(UFBX_ERROR_TRUNCATED_FILE, "Truncated file");
            std::string text(start, s);
            ++s;
            size_t q;
            while ((q = text.find("&quot;")) != std::string::npos)
                text.replace(q, 6, "\"");
            v.type = 'S';
            v.s = std::move(text);
            return v;
        }
        const char* start = s;
        while (s < end && *s != ',' && *s != '\n' && *s != '\r' && *s != ' ' && *s != '\t' && *s != '{' && *s != '}')
            ++s;
        std::string_view token(start, size_t(s - start));
        if (token.empty())
            fail(UFBX_ERROR_UNKNOWN, "Expected a value");
        int64_t i = 0;
        auto ri = std::from_chars(token.data(), token.data() + token.size(), i);
        if (ri.ec == std::errc() && ri.ptr == token.data() + token.size()) {
            v.type = 'I';
            v.i = i;
            return v;
        }
        double d = 0.0;
        auto rd = std::from_chars(token.data(), token.data() + token.size(), d);
        if (rd.ec == std::errc() && rd.ptr == token.data() + token.size()) {
            v.type = 'D';
            v.d = d;
            return v;
        }
        v.type = 'S'; // bare words such as T, Y or W
        v.s = std::string(token);
        return v;
    }

    FValue parseArray()
    {
        FValue count = parseScalar();
        if (count.type != 'I' || count.i < 0)
            fail(UFBX_ERROR_UNKNOWN, "Bad array count");
        skipSpace(true);
        if (s >= end || *s != '{')
            fail(UFBX_ERROR_UNKNOWN, "Expected an array");
        ++s;
        skipSpace(true);
        if (s < end && *s == 'a') {
            ++s;
            skipSpace(true);
            if (s >= end || *s != ':')
                fail(UFBX_ERROR_UNKNOWN, "Expected an array");
            ++s;
        }
        FValue v;
        v.type = 'A';
        while (true) {
            poll.step();
            skipSpace(true);
            if (s >= end)
                fail(UFBX_ERROR_TRUNCATED_FILE, "Truncated file");
            if (*s == '}') {
                ++s;
                break;
            }
            if (*s == ',') {
                ++s;
                continue;
            }
            const char* start = s;
            while (s < end && *s != ',' && *s != '}' && *s != '\n' && *s != '\r' && *s != ' ' && *s != '\t')
                ++s;
            double d = 0.0;
            auto r = std::from_chars(start, s, d);
            if (r.ec != std::errc() || r.ptr != s)
                fail(UFBX_ERROR_UNKNOWN, "Bad array value");
            v.arr.push_back(d);
        }
        return v;
    }
};

// ---------------------------------------------------------------------------------------------
// Layer element mapping.

struct Mapping {
    bool ok = false;
    std::vector<uint32_t> indices; // one per corner, each below the value count
};

Mapping mapLayer(const std::string& mapping, const std::string& reference, size_t valueCount,
                 const std::vector<double>* indexArray, const std::vector<uint32_t>& vertexIndices,
                 const std::vector<uint32_t>& cornerFace, Poll& poll)
{
    Mapping m;
    if (valueCount == 0)
        return m;
    bool indexed = reference == "IndexToDirect" || reference == "Index";
    if (indexed && !indexArray)
        return m;
    auto lookup = [&](size_t k) -> uint32_t {
        double raw = double(k);
        if (indexed) {
            if (k >= indexArray->size())
                return uint32_t(valueCount - 1);
            raw = (*indexArray)[k];
        }
        if (!(raw >= 0) || raw >= double(valueCount))
            return uint32_t(valueCount - 1);
        return uint32_t(raw);
    };
    size_t n = vertexIndices.size();
    m.indices.resize(n);
    if (mapping == "ByPolygonVertex") {
        for (size_t i = 0; i < n; ++i) {
            poll.step();
            m.indices[i] = lookup(i);
        }
    } else if (mapping == "ByVertex" || mapping == "ByVertice" || mapping == "ByControlPoint") {
        for (size_t i = 0; i < n; ++i) {
            poll.step();
            m.indices[i] = lookup(vertexIndices[i]);
        }
    } else if (mapping == "ByPolygon") {
        for (size_t i = 0; i < n; ++i) {
            poll.step();
            m.indices[i] = lookup(cornerFace[i]);
        }
    } else if (mapping == "AllSame") {
        for (size_t i = 0; i < n; ++i)
            m.indices[i] = lookup(0);
    } else {
        return m;
    }
    m.ok = true;
    return m;
}

std::string stringChild(const FNode& n, const char* key)
{
    const FNode* c = n.child(key);
    return (c && !c->props.empty() && c->props[0].type == 'S') ? c->props[0].s : std::string();
}

const std::vector<double>* arrayChild(const FNode& n, const char* key)
{
    const FNode* c = n.child(key);
    return (c && !c->props.empty() && c->props[0].type == 'A') ? &c->props[0].arr : nullptr;
}

template <class V> V makeVec(const std::vector<double>& a, size_t k);
template <> ufbx_vec2 makeVec<ufbx_vec2>(const std::vector<double>& a, size_t k)
{
    ufbx_vec2 v{};
    v.x = a[k * 2], v.y = a[k * 2 + 1];
    return v;
}
template <> ufbx_vec3 makeVec<ufbx_vec3>(const std::vector<double>& a, size_t k) { return vec3(a[k * 3], a[k * 3 + 1], a[k * 3 + 2]); }
template <> ufbx_vec4 makeVec<ufbx_vec4>(const std::vector<double>& a, size_t k)
{
    ufbx_vec4 v{};
    v.x = a[k * 4], v.y = a[k * 4 + 1], v.z = a[k * 4 + 2], v.w = a[k * 4 + 3];
    return v;
}

// ---------------------------------------------------------------------------------------------
// Mesh assembly shared by FBX and OBJ.

struct MeshData {
    std::vector<ufbx_vec3> vertices;
    std::vector<uint32_t> vertexIndices;
    std::vector<ufbx_face> faces;
};

ufbx_vec3 weightedNormal(const ufbx_vec3* values, size_t valueCount, const uint32_t* indices,
                         size_t indexCount, ufbx_face face)
{
    ufbx_vec3 n = vec3(0, 0, 0);
    if (face.num_indices < 3 || size_t(face.index_begin) + face.num_indices > indexCount)
        return n;
    auto at = [&](uint32_t i) {
        uint32_t v = indices[i];
        return v < valueCount ? values[v] : vec3(0, 0, 0);
    };
    ufbx_vec3 a = at(face.index_begin);
    for (uint32_t k = 1; k + 1 < face.num_indices; ++k) {
        ufbx_vec3 b = at(face.index_begin + k), c = at(face.index_begin + k + 1);
        ufbx_vec3 e1 = vec3(b.x - a.x, b.y - a.y, b.z - a.z), e2 = vec3(c.x - a.x, c.y - a.y, c.z - a.z);
        n.x += e1.y * e2.z - e1.z * e2.y;
        n.y += e1.z * e2.x - e1.x * e2.z;
        n.z += e1.x * e2.y - e1.y * e2.x;
    }
    return n;
}

void finishMesh(SceneStorage& st, ufbx_mesh* mesh, MeshData&& data, bool generateNormals, Poll& poll)
{
    mesh->num_vertices = data.vertices.size();
    mesh->num_indices = data.vertexIndices.size();
    mesh->num_faces = data.faces.size();
    size_t triangles = 0, maxTriangles = 0;
    poll.check();
    for (const ufbx_face& f : data.faces)
        if (f.num_indices >= 3) {
            triangles += f.num_indices - 2;
            maxTriangles = std::max<size_t>(maxTriangles, f.num_indices - 2);
        }
    mesh->num_triangles = triangles;
    mesh->max_face_triangles = maxTriangles;

    if (generateNormals && !mesh->vertex_normal.exists && !data.vertices.empty()) {
        std::vector<ufbx_vec3> normals(data.vertices.size(), vec3(0, 0, 0));
        for (const ufbx_face& f : data.faces) {
            poll.step();
            ufbx_vec3 n = weightedNormal(data.vertices.data(), data.vertices.size(), data.vertexIndices.data(),
                                         data.vertexIndices.size(), f);
            for (uint32_t k = 0; k < f.num_indices; ++k) {
                ufbx_vec3& t = normals[data.vertexIndices[f.index_begin + k]];
                t.x += n.x, t.y += n.y, t.z += n.z;
            }
        }
        for (ufbx_vec3& n : normals) {
            poll.step();
            double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            if (len > 0 && std::isfinite(len))
                n = vec3(n.x / len, n.y / len, n.z / len);
            else
                n = vec3(0, 0, 0);
        }
        mesh->vertex_normal.exists = true;
        mesh->vertex_normal.values = st.list<ufbx_vec3_list>(std::move(normals));
        mesh->vertex_normal.indices = st.list<ufbx_uint32_list>(std::vector<uint32_t>(data.vertexIndices));
        mesh->generated_normals = true;
    }

    mesh->faces = st.list<ufbx_face_list>(std::move(data.faces));
    mesh->vertices = st.list<ufbx_vec3_list>(std::move(data.vertices));
    mesh->vertex_indices = st.list<ufbx_uint32_list>(std::move(data.vertexIndices));
    mesh->vertex_position.exists = true;
    mesh->vertex_position.values = mesh->vertices;
    mesh->vertex_position.indices = mesh->vertex_indices;
    if (mesh->uv_sets.count)
        mesh->vertex_uv = mesh->uv_sets.data[0].vertex_uv;
    if (mesh->color_sets.count)
        mesh->vertex_color = mesh->color_sets.data[0].vertex_color;
}

// ---------------------------------------------------------------------------------------------
// FBX scene building.

struct Props {
    std::map<std::string, const FNode*, std::less<>> byName;

    explicit Props(const FNode* objectNode)
    {
        if (!objectNode)
            return;
        const FNode* p70 = objectNode->child("Properties70");
        if (!p70)
            return;
        for (const FNode& p : p70->children)
            if (p.name == "P" && !p.props.empty() && p.props[0].type == 'S')
                byName[p.props[0].s] = &p;
    }

    const FNode* find(std::string_view name) const
    {
        auto it = byName.find(name);
        return it == byName.end() ? nullptr : it->second;
    }
    bool has(std::string_view name) const { return find(name) != nullptr; }
    double number(std::string_view name, double fallback) const
    {
        const FNode* p = find(name);
        return (p && p->props.size() > 4) ? numberOf(p->props[4]) : fallback;
    }
    ufbx_vec3 vector(std::string_view name, ufbx_vec3 fallback) const
    {
        const FNode* p = find(name);
        if (!p || p->props.size() < 7)
            return fallback;
        return vec3(numberOf(p->props[4]), numberOf(p->props[5]), numberOf(p->props[6]));
    }
    std::string text(std::string_view name) const
    {
        const FNode* p = find(name);
        return (p && p->props.size() > 4 && p->props[4].type == 'S') ? p->props[4].s : std::string();
    }
};

// "Name\0\1Class" (binary) or "Class::Name" (ASCII) -> Name
std::string objectName(const FNode& obj)
{
    if (obj.props.size() < 2 || obj.props[1].type != 'S')
        return {};
    const std::string& s = obj.props[1].s;
    size_t sep = s.find(std::string("\0\1", 2));
    if (sep != std::string::npos)
        return s.substr(0, sep);
    size_t colons = s.find("::");
    if (colons != std::string::npos)
        return s.substr(colons + 2);
    return s;
}

std::string objectSubclass(const FNode& obj)
{
    return (obj.props.size() > 2 && obj.props[2].type == 'S') ? obj.props[2].s : std::string();
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool isAbsolute(const std::string& p)
{
    return !p.empty() && (p[0] == '/' || p[0] == '\\' || (p.size() > 1 && p[1] == ':'));
}

class FbxBuilder {
public:
    FbxBuilder(SceneStorage& st, const ufbx_load_opts& opts, std::vector<FNode>& top, Poll& poll)
        : st(st), opts(opts), top(top), poll(poll)
    {
    }

    void build()
    {
        const FNode* objects = findTop("Objects");
        const FNode* global = findTop("GlobalSettings");
        Props gs(global);
        ufbx_coordinate_axes axes{};
        auto axis = [&](const char* a, const char* sign, int fallbackAxis) {
            int ax = toInt(gs.number(a, fallbackAxis));
            int sg = toInt(gs.number(sign, 1));
            if (ax < 0 || ax > 2)
                return UFBX_COORDINATE_AXIS_UNKNOWN;
            return ufbx_coordinate_axis(ax * 2 + (sg < 0 ? 1 : 0));
        };
        axes.right = axis("CoordAxis", "CoordAxisSign", 0);
        axes.up = axis("UpAxis", "UpAxisSign", 1);
        axes.front = axis("FrontAxis", "FrontAxisSign", 2);
        st.scene.settings.axes = axes;
        double unitScale = gs.number("UnitScaleFactor", 1.0);
        if (!(unitScale > 0) || !std::isfinite(unitScale))
            unitScale = 1.0;
        st.scene.settings.unit_meters = unitScale * 0.01;

        ufbx_node* root = st.newNode("");
        root->is_root = true;
        root->node_to_parent = conversion(axes, st.scene.settings.unit_meters);

        std::unordered_map<int64_t, ufbx_node*> nodesById;
        std::unordered_map<int64_t, ufbx_mesh*> meshesById;
        std::unordered_map<int64_t, ufbx_material*> materialsById;
        std::unordered_map<int64_t, ufbx_texture*> texturesById;
        std::unordered_map<int64_t, ufbx_video*> videosById;
        std::unordered_map<ufbx_node*, const FNode*> nodeObjects;
        std::unordered_map<ufbx_material*, const FNode*> materialObjects;
        std::vector<std::pair<ufbx_mesh*, const FNode*>> geometries;
        nodesById[0] = root;

        if (objects)
            for (const FNode& obj : objects->children) {
                poll.step();
                if (obj.props.empty())
                    continue;
                int64_t id = integerOf(obj.props[0]);
                std::string name = objectName(obj);
                if (obj.name == "Model") {
                    ufbx_node* n = st.newNode(name);
                    nodesById[id] = n;
                    nodeObjects[n] = &obj;
                } else if (obj.name == "Geometry" && objectSubclass(obj) == "Mesh") {
                    ufbx_mesh* m = st.newMesh(name);
                    meshesById[id] = m;
                    geometries.emplace_back(m, &obj);
                } else if (obj.name == "Material") {
                    ufbx_material* m = st.newMaterial(name);
                    materialsById[id] = m;
                    materialObjects[m] = &obj;
                } else if (obj.name == "Texture" || obj.name == "LayeredTexture") {
                    ufbx_texture* t = st.newTexture(name);
                    t->type = obj.name == "Texture" ? UFBX_TEXTURE_FILE : UFBX_TEXTURE_LAYERED;
                    texturesById[id] = t;
                    readTexture(obj, t);
                } else if (obj.name == "Video") {
                    ufbx_video* v = st.newVideo(name);
                    videosById[id] = v;
                    readVideo(obj, v);
                }
            }

        std::unordered_map<ufbx_node*, std::vector<ufbx_material*>> nodeMaterials;
        std::unordered_map<ufbx_material*, std::vector<std::pair<std::string, ufbx_texture*>>> materialTextures;
        if (const FNode* conns = findTop("Connections"))
            for (const FNode& c : conns->children) {
                poll.step();
                if (c.name != "C" || c.props.size() < 3)
                    continue;
                int64_t child = integerOf(c.props[1]), parent = integerOf(c.props[2]);
                std::string prop = (c.props.size() > 3 && c.props[3].type == 'S') ? c.props[3].s : std::string();
                auto pn = nodesById.find(parent);
                if (auto cn = nodesById.find(child); cn != nodesById.end() && pn != nodesById.end()) {
                    if (cn->second != root && cn->second != pn->second && !cn->second->parent)
                        cn->second->parent = pn->second;
                } else if (auto mesh = meshesById.find(child); mesh != meshesById.end() && pn != nodesById.end()) {
                    if (!pn->second->mesh && pn->second != root)
                        pn->second->mesh = mesh->second;
                } else if (auto mat = materialsById.find(child); mat != materialsById.end() && pn != nodesById.end()) {
                    if (pn->second != root)
                        nodeMaterials[pn->second].push_back(mat->second);
                } else if (auto tex = texturesById.find(child); tex != texturesById.end()) {
                    if (auto pm = materialsById.find(parent); pm != materialsById.end())
                        materialTextures[pm->second].emplace_back(prop, tex->second);
                } else if (auto vid = videosById.find(child); vid != videosById.end()) {
                    if (auto pt = texturesById.find(parent); pt != texturesById.end() && !pt->second->video) {
                        pt->second->video = vid->second;
                        if (!opts.ignore_embedded)
                            pt->second->content = vid->second->content;
                    }
                }
            }

        // Break any parent cycle by hanging the node under the root.
        for (auto& owned : st.nodes) {
            ufbx_node* n = owned.get();
            if (n == root)
                continue;
            if (!n->parent)
                n->parent = root;
            size_t steps = 0;
            for (ufbx_node* p = n->parent; p; p = p->parent)
                if (++steps > st.nodes.size()) {
                    n->parent = root;
                    break;
                }
        }
        std::unordered_map<ufbx_node*, std::vector<ufbx_node*>> children;
        for (auto& owned : st.nodes)
            if (owned->parent)
                children[owned->parent].push_back(owned.get());
        for (auto& owned : st.nodes) {
            owned->children = st.list<ufbx_node_list>(std::vector<ufbx_node*>(children[owned.get()]));
            owned->materials = st.list<ufbx_material_list>(std::vector<ufbx_material*>(nodeMaterials[owned.get()]));
        }

        for (auto& [m, obj] : materialObjects)
            readMaterial(*obj, m, materialTextures[m]);

        for (auto& [mesh, obj] : geometries) {
            const ufbx_node* user = nullptr;
            for (auto& owned : st.nodes)
                if (owned->mesh == mesh) {
                    user = owned.get();
                    break;
                }
            if (user)
                mesh->materials = user->materials;
            readGeometry(*obj, mesh);
        }

        // Transforms, parents before children (the node list is in file order, so resolve lazily).
        std::unordered_map<ufbx_node*, int> done;
        std::unordered_map<ufbx_node*, ufbx_vec3> localScale;
        for (auto& owned : st.nodes)
            if (owned.get() != root) {
                Props props(nodeObjects[owned.get()]);
                owned->node_to_parent = localTransform(props);
                owned->geometry_to_node = geometryTransform(props);
                localScale[owned.get()] = props.vector("Lcl Scaling", vec3(1, 1, 1));
                inheritType[owned.get()] = toInt(props.number("InheritType", 0));
            }
        root->geometry_to_node = identity();
        for (auto& owned : st.nodes)
            resolveWorld(owned.get(), localScale, done);
    }

private:
    SceneStorage& st;
    const ufbx_load_opts& opts;
    std::vector<FNode>& top;
    Poll& poll;
    std::unordered_map<ufbx_node*, int> inheritType;

    const FNode* findTop(const char* name) const
    {
        for (const FNode& n : top)
            if (n.name == name)
                return &n;
        return nullptr;
    }

    ufbx_matrix conversion(const ufbx_coordinate_axes& axes, double unitMeters) const
    {
        ufbx_matrix m = identity();
        if (validAxes(opts.target_axes) && validAxes(axes))
            m = axisConversion(axes, opts.target_axes);
        if (opts.target_unit_meters > 0 && unitMeters > 0) {
            double s = unitMeters / opts.target_unit_meters;
            m = mul(m, scaling(vec3(s, s, s)));
        }
        return m;
    }

    static ufbx_matrix localTransform(const Props& p)
    {
        ufbx_vec3 zero = vec3(0, 0, 0), one = vec3(1, 1, 1);
        ufbx_vec3 t = p.vector("Lcl Translation", zero), r = p.vector("Lcl Rotation", zero), s = p.vector("Lcl Scaling", one);
        ufbx_vec3 roff = p.vector("RotationOffset", zero), rp = p.vector("RotationPivot", zero);
        ufbx_vec3 soff = p.vector("ScalingOffset", zero), sp = p.vector("ScalingPivot", zero);
        ufbx_matrix pre = eulerRotation(p.vector("PreRotation", zero), 0);
        ufbx_matrix post = eulerRotation(p.vector("PostRotation", zero), 0);
        ufbx_matrix rot = eulerRotation(r, toInt(p.number("RotationOrder", 0)));
        // T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1
        ufbx_matrix m = translation(t);
        m = mul(m, translation(roff));
        m = mul(m, translation(rp));
        m = mul(m, pre);
        m = mul(m, rot);
        m = mul(m, transposed3(post));
        m = mul(m, translation(neg(rp)));
        m = mul(m, translation(soff));
        m = mul(m, translation(sp));
        m = mul(m, scaling(s));
        m = mul(m, translation(neg(sp)));
        return m;
    }

    static ufbx_matrix geometryTransform(const Props& p)
    {
        ufbx_matrix m = translation(p.vector("GeometricTranslation", vec3(0, 0, 0)));
        m = mul(m, eulerRotation(p.vector("GeometricRotation", vec3(0, 0, 0)), 0));
        return mul(m, scaling(p.vector("GeometricScaling", vec3(1, 1, 1))));
    }

    void resolveWorld(ufbx_node* n, std::unordered_map<ufbx_node*, ufbx_vec3>& localScale,
                      std::unordered_map<ufbx_node*, int>& done)
    {
        // Iterative: collect the unresolved chain up to the first resolved ancestor.
        std::vector<ufbx_node*> chain;
        for (ufbx_node* p = n; p && !done[p]; p = p->parent)
            chain.push_back(p);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            ufbx_node* c = *it;
            if (!c->parent) {
                c->node_to_world = c->node_to_parent;
            } else {
                ufbx_matrix parentWorld = c->parent->node_to_world;
                if (inheritType[c] == 2 && !c->parent->is_root) {
                    // The node's translation still moves in the scaled parent space; only the
                    // rest of its transform drops the parent's own scaling.
                    ufbx_vec3 ps = localScale[c->parent];
                    auto inv = [](double v) { return (v != 0 && std::isfinite(v)) ? 1.0 / v : 1.0; };
                    ufbx_matrix linear = c->node_to_parent;
                    linear.cols[3] = vec3(0, 0, 0);
                    ufbx_matrix m = mul(parentWorld, translation(c->node_to_parent.cols[3]));
                    m = mul(m, scaling(vec3(inv(ps.x), inv(ps.y), inv(ps.z))));
                    c->node_to_world = mul(m, linear);
                } else {
                    c->node_to_world = mul(parentWorld, c->node_to_parent);
                }
            }
            c->geometry_to_world = mul(c->node_to_world, c->geometry_to_node);
            done[c] = 1;
        }
    }

    std::string resolvedPath(const std::string& relative, const std::string& absolute) const
    {
        std::string base(opts.filename.data ? opts.filename.data : "", opts.filename.data ? opts.filename.length : 0);
        if (!relative.empty())
            return isAbsolute(relative) || base.empty() ? relative : folderOf(base) + relative;
        return absolute;
    }

    void readVideo(const FNode& obj, ufbx_video* v)
    {
        std::string rel = stringChild(obj, "RelativeFilename"), abs = stringChild(obj, "Filename");
        if (abs.empty())
            abs = stringChild(obj, "FileName");
        v->relative_filename = st.str(rel);
        v->absolute_filename = st.str(abs);
        v->filename = st.str(resolvedPath(rel, abs));
        if (!opts.ignore_embedded)
            if (const FNode* c = obj.child("Content"); c && !c->props.empty() && c->props[0].type == 'R') {
                const std::string& bytes = c->props[0].s;
                v->content.data = st.keep(std::vector<char>(bytes.begin(), bytes.end()));
                v->content.size = bytes.size();
                if (!v->content.size)
                    v->content.data = nullptr;
            }
    }

    void readTexture(const FNode& obj, ufbx_texture* t)
    {
        Props p(&obj);
        std::string rel = stringChild(obj, "RelativeFilename"), abs = stringChild(obj, "FileName");
        t->relative_filename = st.str(rel);
        t->absolute_filename = st.str(abs);
        t->filename = st.str(resolvedPath(rel, abs));
        t->uv_set = st.str(p.text("UVSet") == "default" ? std::string() : p.text("UVSet"));
        t->wrap_u = toInt(p.number("WrapModeU", 0)) == 1 ? UFBX_WRAP_CLAMP : UFBX_WRAP_REPEAT;
        t->wrap_v = toInt(p.number("WrapModeV", 0)) == 1 ? UFBX_WRAP_CLAMP : UFBX_WRAP_REPEAT;
        ufbx_vec3 tr = p.vector("Translation", vec3(0, 0, 0)), ro = p.vector("Rotation", vec3(0, 0, 0)),
                  sc = p.vector("Scaling", vec3(1, 1, 1));
        t->has_uv_transform = tr.x != 0 || tr.y != 0 || tr.z != 0 || ro.x != 0 || ro.y != 0 || ro.z != 0
            || sc.x != 1 || sc.y != 1 || sc.z != 1;
    }

    static void setValue(ufbx_material_map& map, const Props& p, const char* name, int components)
    {
        const FNode* prop = p.find(name);
        if (!prop || prop->props.size() < size_t(4 + components))
            return;
        for (int k = 0; k < components; ++k)
            map.value_vec4.v[k] = numberOf(prop->props[size_t(4 + k)]);
        map.value_int = (std::fabs(map.value_real) < 9.2e18) ? int64_t(map.value_real) : 0;
        map.value_components = uint8_t(components);
        map.has_value = true;
    }

    void readMaterial(const FNode& obj, ufbx_material* m,
                      const std::vector<std::pair<std::string, ufbx_texture*>>& textures)
    {
        Props p(&obj);
        setValue(m->fbx.diffuse_color, p, p.has("DiffuseColor") ? "DiffuseColor" : "Diffuse", 3);
        setValue(m->fbx.diffuse_factor, p, "DiffuseFactor", 1);
        setValue(m->fbx.transparency_factor, p, "TransparencyFactor", 1);
        setValue(m->pbr.opacity, p, "Opacity", 1);
        for (const auto& [prop, tex] : textures) {
            ufbx_material_map* map = nullptr;
            if (prop == "DiffuseColor" || prop == "Diffuse")
                map = &m->fbx.diffuse_color;
            else if (prop == "DiffuseFactor")
                map = &m->fbx.diffuse_factor;
            else if (prop == "TransparencyFactor")
                map = &m->fbx.transparency_factor;
            if (map && !map->texture) {
                map->texture = tex;
                map->texture_enabled = true;
            }
        }
        m->pbr.base_color = m->fbx.diffuse_color;
        m->pbr.base_factor = m->fbx.diffuse_factor;
    }

    void readGeometry(const FNode& obj, ufbx_mesh* mesh)
    {
        MeshData data;
        const std::vector<double>* verts = arrayChild(obj, "Vertices");
        const std::vector<double>* polys = arrayChild(obj, "PolygonVertexIndex");
        if (verts) {
            if (verts->size() % 3 != 0)
                fail(UFBX_ERROR_UNKNOWN, "Bad vertex array");
            data.vertices.reserve(verts->size() / 3);
            for (size_t k = 0; k < verts->size() / 3; ++k) {
                poll.step();
                data.vertices.push_back(makeVec<ufbx_vec3>(*verts, k));
            }
        }
        std::vector<uint32_t> cornerFace;
        if (polys) {
            if (polys->size() > UINT32_MAX)
                fail(UFBX_ERROR_MEMORY_LIMIT, "Too many indices");
            data.vertexIndices.reserve(polys->size());
            uint32_t begin = 0;
            for (size_t k = 0; k < polys->size(); ++k) {
                poll.step();
                double raw = (*polys)[k];
                bool last = raw < 0;
                double v = last ? -raw - 1 : raw;
                if (!(v >= 0) || v >= double(data.vertices.size()))
                    fail(UFBX_ERROR_BAD_INDEX, "Bad vertex index");
                data.vertexIndices.push_back(uint32_t(v));
                cornerFace.push_back(uint32_t(data.faces.size()));
                if (last || k + 1 == polys->size()) {
                    data.faces.push_back(ufbx_face{begin, uint32_t(k + 1 - begin)});
                    begin = uint32_t(k + 1);
                }
            }
        }

        auto layerElements = [&](const char* name) {
            std::vector<const FNode*> out;
            for (const FNode& c : obj.children)
                if (c.name == name)
                    out.push_back(&c);
            std::stable_sort(out.begin(), out.end(), [](const FNode* a, const FNode* b) {
                int64_t ia = a->props.empty() ? 0 : integerOf(a->props[0]);
                int64_t ib = b->props.empty() ? 0 : integerOf(b->props[0]);
                return ia < ib;
            });
            return out;
        };
        auto mapped = [&](const FNode& layer, const char* valuesKey, const char* indexKey, const char* indexKey2,
                          size_t components, auto&& values) -> Mapping {
            const std::vector<double>* raw = arrayChild(layer, valuesKey);
            if (!raw)
                return {};
            const std::vector<double>* index = arrayChild(layer, indexKey);
            if (!index && indexKey2)
                index = arrayChild(layer, indexKey2);
            size_t count = raw->size() / components;
            Mapping m = mapLayer(stringChild(layer, "MappingInformationType"), stringChild(layer, "ReferenceInformationType"),
                                 count, index, data.vertexIndices, cornerFace, poll);
            if (m.ok)
                for (size_t k = 0; k < count; ++k) {
                    poll.step();
                    values.push_back(makeVec<typename std::decay_t<decltype(values)>::value_type>(*raw, k));
                }
            return m;
        };

        auto normalsLayers = layerElements("LayerElementNormal");
        if (!normalsLayers.empty()) {
            std::vector<ufbx_vec3> values;
            Mapping m = mapped(*normalsLayers[0], "Normals", "NormalsIndex", "NormalIndex", 3, values);
            if (m.ok) {
                mesh->vertex_normal.exists = true;
                mesh->vertex_normal.values = st.list<ufbx_vec3_list>(std::move(values));
                mesh->vertex_normal.indices = st.list<ufbx_uint32_list>(std::move(m.indices));
            }
        }

        std::vector<ufbx_uv_set> uvSets;
        for (const FNode* layer : layerElements("LayerElementUV")) {
            std::vector<ufbx_vec2> values;
            Mapping m = mapped(*layer, "UV", "UVIndex", nullptr, 2, values);
            ufbx_uv_set set{};
            set.name = st.str(stringChild(*layer, "Name"));
            set.index = uint32_t(uvSets.size());
            if (m.ok) {
                set.vertex_uv.exists = true;
                set.vertex_uv.values = st.list<ufbx_vec2_list>(std::move(values));
                set.vertex_uv.indices = st.list<ufbx_uint32_list>(std::move(m.indices));
            }
            uvSets.push_back(set);
        }
        mesh->uv_sets = st.list<ufbx_uv_set_list>(std::move(uvSets));

        std::vector<ufbx_color_set> colorSets;
        for (const FNode* layer : layerElements("LayerElementColor")) {
            std::vector<ufbx_vec4> values;
            Mapping m = mapped(*layer, "Colors", "ColorIndex", nullptr, 4, values);
            ufbx_color_set set{};
            set.name = st.str(stringChild(*layer, "Name"));
            set.index = uint32_t(colorSets.size());
            if (m.ok) {
                set.vertex_color.exists = true;
                set.vertex_color.values = st.list<ufbx_vec4_list>(std::move(values));
                set.vertex_color.indices = st.list<ufbx_uint32_list>(std::move(m.indices));
            }
            colorSets.push_back(set);
        }
        mesh->color_sets = st.list<ufbx_color_set_list>(std::move(colorSets));

        size_t faceCount = data.faces.size();
        auto perFace = [&](const FNode& layer, const char* key, std::vector<double>& out) {
            const std::vector<double>* raw = arrayChild(layer, key);
            std::string mapping = stringChild(layer, "MappingInformationType");
            if (!raw || raw->empty())
                return false;
            out.assign(faceCount, 0.0);
            if (mapping == "AllSame") {
                std::fill(out.begin(), out.end(), (*raw)[0]);
                return true;
            }
            if (mapping != "ByPolygon")
                return false;
            for (size_t f = 0; f < faceCount; ++f) {
                poll.step();
                out[f] = f < raw->size() ? (*raw)[f] : raw->back();
            }
            return true;
        };
        auto materialLayers = layerElements("LayerElementMaterial");
        std::vector<double> slots;
        if (!materialLayers.empty() && perFace(*materialLayers[0], "Materials", slots)) {
            size_t materialCount = mesh->materials.count;
            std::vector<uint32_t> faceMaterial(faceCount, 0);
            for (size_t f = 0; f < faceCount; ++f) {
                poll.step();
                double v = slots[f];
                // Keep every slot inside the node's material list.
                faceMaterial[f] = (v >= 0 && v < double(materialCount)) ? uint32_t(v) : 0;
            }
            mesh->face_material = st.list<ufbx_uint32_list>(std::move(faceMaterial));
        }
        auto smoothingLayers = layerElements("LayerElementSmoothing");
        std::vector<double> smooth;
        if (!smoothingLayers.empty() && perFace(*smoothingLayers[0], "Smoothing", smooth)) {
            auto holder = std::make_shared<std::vector<char>>(faceCount);
            bool* out = reinterpret_cast<bool*>(holder->data());
            for (size_t f = 0; f < faceCount; ++f) {
                poll.step();
                out[f] = smooth[f] != 0;
            }
            st.arrays.push_back(holder);
            mesh->face_smoothing.data = faceCount ? out : nullptr;
            mesh->face_smoothing.count = faceCount;
        }
        finishMesh(st, mesh, std::move(data), opts.generate_missing_normals, poll);
    }
};

// ---------------------------------------------------------------------------------------------
// OBJ / MTL.

std::vector<std::string_view> splitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

double parseDouble(std::string_view w, double fallback = 0.0)
{
    double d = fallback;
    if (!w.empty() && w[0] == '+')
        w.remove_prefix(1);
    auto r = std::from_chars(w.data(), w.data() + w.size(), d);
    return r.ec == std::errc() ? d : fallback;
}

std::string restOfLine(std::string_view line, std::string_view keyword)
{
    size_t at = line.find(keyword);
    std::string_view rest = line.substr(at + keyword.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.remove_suffix(1);
    return std::string(rest);
}

class ObjBuilder {
public:
    ObjBuilder(SceneStorage& st, const ufbx_load_opts& opts, Poll& poll) : st(st), opts(opts), poll(poll) {}

    void build(const char* text, size_t size)
    {
        ufbx_node* root = st.newNode("");
        root->is_root = true;
        ufbx_coordinate_axes axes = opts.obj_axes;
        if (!validAxes(axes))
            axes = ufbx_coordinate_axes{UFBX_COORDINATE_AXIS_UNKNOWN, UFBX_COORDINATE_AXIS_UNKNOWN, UFBX_COORDINATE_AXIS_UNKNOWN};
        st.scene.settings.axes = axes;
        st.scene.settings.unit_meters = opts.obj_unit_meters > 0 ? opts.obj_unit_meters : 1.0;
        ufbx_matrix conv = identity();
        if (validAxes(axes) && validAxes(opts.target_axes))
            conv = axisConversion(axes, opts.target_axes);
        if (opts.target_unit_meters > 0 && opts.obj_unit_meters > 0) {
            double s = opts.obj_unit_meters / opts.target_unit_meters;
            conv = mul(conv, scaling(vec3(s, s, s)));
        }
        root->node_to_parent = root->node_to_world = root->geometry_to_world = conv;
        root->geometry_to_node = identity();

        std::string_view all(text, size);
        size_t pos = 0;
        std::string pending;
        while (pos < all.size()) {
            poll.step();
            size_t nl = all.find('\n', pos);
            if (nl == std::string_view::npos)
                nl = all.size();
            std::string_view line = all.substr(pos, nl - pos);
            pos = nl + 1;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!line.empty() && line.back() == '\\') {
                pending.append(line.substr(0, line.size() - 1));
                continue;
            }
            if (!pending.empty()) {
                pending.append(line);
                std::string joined = std::move(pending);
                pending.clear();
                handleLine(joined);
            } else {
                handleLine(line);
            }
        }
        flush();
        std::vector<ufbx_node*> rootChildren;
        for (auto& owned : st.nodes)
            if (owned.get() != root)
                rootChildren.push_back(owned.get());
        root->children = st.list<ufbx_node_list>(std::move(rootChildren));
    }

private:
    SceneStorage& st;
    const ufbx_load_opts& opts;
    Poll& poll;
    std::vector<ufbx_vec3> positions;
    std::vector<ufbx_vec4> colors;
    bool anyColor = false;
    std::vector<ufbx_vec2> uvs;
    std::vector<ufbx_vec3> normals;
    std::map<std::string, ufbx_material*> materialsByName;

    struct Corner {
        uint32_t v, t, n; // UINT32_MAX: missing
    };
    struct Face {
        uint32_t begin, count, material;
        bool smooth;
    };
    std::string currentName;
    std::vector<Corner> corners;
    std::vector<Face> faces;
    std::vector<ufbx_material*> usedMaterials;
    uint32_t currentMaterial = 0;
    bool haveMaterial = false;
    bool smooth = false;

    ufbx_material* material(const std::string& name)
    {
        auto it = materialsByName.find(name);
        if (it != materialsByName.end())
            return it->second;
        ufbx_material* m = st.newMaterial(name);
        materialsByName[name] = m;
        return m;
    }

    uint32_t resolve(std::string_view w, size_t count)
    {
        if (w.empty())
            return UINT32_MAX;
        long long i = 0;
        auto r = std::from_chars(w.data(), w.data() + w.size(), i);
        if (r.ec != std::errc() || i == 0)
            fail(UFBX_ERROR_BAD_INDEX, "Bad index");
        long long idx = i > 0 ? i - 1 : (long long)count + i;
        if (idx < 0 || idx >= (long long)count)
            fail(UFBX_ERROR_BAD_INDEX, "Bad index");
        return uint32_t(idx);
    }

    void handleLine(std::string_view line)
    {
        auto words = splitWords(line);
        if (words.empty() || words[0][0] == '#')
            return;
        std::string_view key = words[0];
        if (key == "v") {
            double x = words.size() > 1 ? parseDouble(words[1]) : 0, y = words.size() > 2 ? parseDouble(words[2]) : 0,
                   z = words.size() > 3 ? parseDouble(words[3]) : 0;
            positions.push_back(vec3(x, y, z));
            ufbx_vec4 c{};
            c.w = 1.0;
            if (words.size() >= 7) {
                c.x = parseDouble(words[4]), c.y = parseDouble(words[5]), c.z = parseDouble(words[6]);
                anyColor = true;
            } else {
                c.x = c.y = c.z = 1.0;
            }
            colors.push_back(c);
        } else if (key == "vt") {
            ufbx_vec2 t{};
            t.x = words.size() > 1 ? parseDouble(words[1]) : 0;
            t.y = words.size() > 2 ? parseDouble(words[2]) : 0;
            uvs.push_back(t);
        } else if (key == "vn") {
            normals.push_back(vec3(words.size() > 1 ? parseDouble(words[1]) : 0, words.size() > 2 ? parseDouble(words[2]) : 0,
                                   words.size() > 3 ? parseDouble(words[3]) : 0));
        } else if (key == "f" || key == "l" || key == "p") {
            Face f{uint32_t(corners.size()), 0, currentMaterial, smooth};
            for (size_t k = 1; k < words.size(); ++k) {
                std::string_view w = words[k];
                size_t s1 = w.find('/');
                std::string_view vs = w.substr(0, s1), ts, ns;
                if (s1 != std::string_view::npos) {
                    std::string_view rest = w.substr(s1 + 1);
                    size_t s2 = rest.find('/');
                    ts = rest.substr(0, s2);
                    if (s2 != std::string_view::npos)
                        ns = rest.substr(s2 + 1);
                }
                uint32_t v = resolve(vs, positions.size());
                if (v == UINT32_MAX)
                    fail(UFBX_ERROR_BAD_INDEX, "Bad index");
                corners.push_back(Corner{v, resolve(ts, uvs.size()), resolve(ns, normals.size())});
                ++f.count;
            }
            if (corners.size() > UINT32_MAX / 2)
                fail(UFBX_ERROR_MEMORY_LIMIT, "Too many indices");
            if (f.count)
                faces.push_back(f);
        } else if (key == "o" || (key == "g" && opts.obj_split_groups)) {
            flush();
            currentName = restOfLine(line, key);
        } else if (key == "usemtl") {
            ufbx_material* m = material(restOfLine(line, key));
            auto it = std::find(usedMaterials.begin(), usedMaterials.end(), m);
            if (it == usedMaterials.end()) {
                usedMaterials.push_back(m);
                it = usedMaterials.end() - 1;
            }
            currentMaterial = uint32_t(it - usedMaterials.begin());
            haveMaterial = true;
        } else if (key == "s") {
            smooth = words.size() > 1 && words[1] != "off" && words[1] != "0";
        } else if (key == "mtllib" && opts.load_external_files) {
            loadMtl(restOfLine(line, key));
        }
    }

    void flush()
    {
        if (faces.empty()) {
            corners.clear();
            return;
        }
        ufbx_node* node = st.newNode(currentName);
        ufbx_mesh* mesh = st.newMesh(currentName);
        node->mesh = mesh;
        node->parent = st.nodes.front().get();
        node->node_to_parent = node->geometry_to_node = identity();
        node->node_to_world = node->geometry_to_world = node->parent->node_to_world;
        node->materials = st.list<ufbx_material_list>(std::vector<ufbx_material*>(usedMaterials));
        mesh->materials = node->materials;

        MeshData data;
        std::unordered_map<uint32_t, uint32_t> localVertex, localUv, localNormal;
        std::vector<ufbx_vec2> uvValues;
        std::vector<ufbx_vec3> normalValues;
        std::vector<ufbx_vec4> colorValues;
        std::vector<uint32_t> uvIdx, nIdx;
        bool anyUv = false, anyNormal = false;
        for (const Corner& c : corners) {
            anyUv |= c.t != UINT32_MAX;
            anyNormal |= c.n != UINT32_MAX;
        }
        auto local = [](std::unordered_map<uint32_t, uint32_t>& map, uint32_t key, auto& values, const auto& source) {
            auto it = map.find(key);
            if (it != map.end())
                return it->second;
            uint32_t id = uint32_t(values.size());
            values.push_back(source[key]);
            map[key] = id;
            return id;
        };
        std::vector<uint32_t> faceMaterial;
        std::vector<char> faceSmooth;
        for (const Face& f : faces) {
            poll.step();
            data.faces.push_back(ufbx_face{uint32_t(data.vertexIndices.size()), f.count});
            faceMaterial.push_back(f.material);
            faceSmooth.push_back(f.smooth ? 1 : 0);
            for (uint32_t k = 0; k < f.count; ++k) {
                const Corner& c = corners[f.begin + k];
                uint32_t v = local(localVertex, c.v, data.vertices, positions);
                if (localVertex.size() > colorValues.size())
                    colorValues.push_back(colors[c.v]);
                data.vertexIndices.push_back(v);
                if (anyUv) {
                    if (c.t == UINT32_MAX) {
                        uvIdx.push_back(uint32_t(uvValues.size()));
                        uvValues.push_back(ufbx_vec2{});
                    } else {
                        uvIdx.push_back(local(localUv, c.t, uvValues, uvs));
                    }
                }
                if (anyNormal) {
                    if (c.n == UINT32_MAX) {
                        nIdx.push_back(uint32_t(normalValues.size()));
                        normalValues.push_back(vec3(0, 0, 0));
                    } else {
                        nIdx.push_back(local(localNormal, c.n, normalValues, normals));
                    }
                }
            }
        }
        if (anyUv) {
            ufbx_uv_set set{};
            set.name = st.str("");
            set.vertex_uv.exists = true;
            set.vertex_uv.values = st.list<ufbx_vec2_list>(std::move(uvValues));
            set.vertex_uv.indices = st.list<ufbx_uint32_list>(std::move(uvIdx));
            mesh->uv_sets = st.list<ufbx_uv_set_list>(std::vector<ufbx_uv_set>{set});
        }
        if (anyNormal) {
            mesh->vertex_normal.exists = true;
            mesh->vertex_normal.values = st.list<ufbx_vec3_list>(std::move(normalValues));
            mesh->vertex_normal.indices = st.list<ufbx_uint32_list>(std::move(nIdx));
        }
        if (anyColor) {
            ufbx_color_set set{};
            set.name = st.str("");
            set.vertex_color.exists = true;
            set.vertex_color.values = st.list<ufbx_vec4_list>(std::move(colorValues));
            set.vertex_color.indices = st.list<ufbx_uint32_list>(std::vector<uint32_t>(data.vertexIndices));
            mesh->color_sets = st.list<ufbx_color_set_list>(std::vector<ufbx_color_set>{set});
        }
        if (haveMaterial)
            mesh->face_material = st.list<ufbx_uint32_list>(std::move(faceMaterial));
        auto holder = std::make_shared<std::vector<char>>(std::move(faceSmooth));
        st.arrays.push_back(holder);
        mesh->face_smoothing.data = reinterpret_cast<bool*>(holder->data());
        mesh->face_smoothing.count = holder->size();
        finishMesh(st, mesh, std::move(data), opts.generate_missing_normals, poll);

        corners.clear();
        faces.clear();
        usedMaterials.clear();
        currentMaterial = 0;
        haveMaterial = false;
    }

    void loadMtl(const std::string& name)
    {
        std::string base(opts.filename.data ? opts.filename.data : "", opts.filename.data ? opts.filename.length : 0);
        std::string path = isAbsolute(name) ? name : folderOf(base) + name;
        std::string text;
        char buffer[65536];
        if (opts.open_file_cb.fn) {
            // The caller decides which files may be opened and hands back a stream over it.
            ufbx_stream stream{};
            ufbx_open_file_info info{};
            info.type = UFBX_OPEN_FILE_OBJ_MTL;
            info.original_filename.data = name.data();
            info.original_filename.size = name.size();
            if (!opts.open_file_cb.fn(opts.open_file_cb.user, &stream, path.c_str(), path.size(), &info)
                || !stream.read_fn) {
                if (stream.close_fn)
                    stream.close_fn(stream.user);
                if (opts.ignore_missing_external_files)
                    return;
                fail(UFBX_ERROR_FILE_NOT_FOUND, "File not found", path);
            }
            bool bad = false;
            while (true) {
                size_t n = stream.read_fn(stream.user, buffer, sizeof buffer);
                if (n == SIZE_MAX || n > sizeof buffer) {
                    bad = true;
                    break;
                }
                if (n == 0)
                    break;
                text.append(buffer, n);
                if (text.size() > (64u << 20))
                    break;
            }
            if (stream.close_fn)
                stream.close_fn(stream.user);
            if (bad)
                fail(UFBX_ERROR_IO, "IO error", path);
        } else {
            FILE* f = std::fopen(path.c_str(), "rb");
            if (!f) {
                if (opts.ignore_missing_external_files)
                    return;
                fail(UFBX_ERROR_FILE_NOT_FOUND, "File not found", path);
            }
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
                text.append(buffer, n);
                if (text.size() > (64u << 20))
                    break;
            }
            std::fclose(f);
        }
        std::string folder = folderOf(path);
        ufbx_material* m = nullptr;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos)
                nl = text.size();
            std::string_view line(text.data() + pos, nl - pos);
            pos = nl + 1;
            auto words = splitWords(line);
            if (words.empty() || words[0][0] == '#')
                continue;
            std::string_view key = words[0];
            if (key == "newmtl") {
                m = material(restOfLine(line, key));
                continue;
            }
            if (!m)
                continue;
            auto real = [&](ufbx_material_map& map, double value) {
                map.value_vec4 = ufbx_vec4{};
                map.value_real = value;
                map.value_components = 1;
                map.has_value = true;
            };
            if (key == "Kd" && words.size() >= 4) {
                ufbx_material_map& map = m->fbx.diffuse_color;
                map.value_vec3 = vec3(parseDouble(words[1]), parseDouble(words[2]), parseDouble(words[3]));
                map.value_components = 3;
                map.has_value = true;
                m->pbr.base_color.value_vec4 = map.value_vec4;
                m->pbr.base_color.value_components = 3;
                m->pbr.base_color.has_value = true;
            } else if (key == "d" && words.size() >= 2) {
                real(m->pbr.opacity, parseDouble(words[1], 1.0));
            } else if (key == "Tr" && words.size() >= 2) {
                real(m->pbr.opacity, 1.0 - parseDouble(words[1], 0.0));
            } else if (key == "Pr" && words.size() >= 2) {
                real(m->pbr.roughness, parseDouble(words[1]));
            } else if (key == "Pm" && words.size() >= 2) {
                real(m->pbr.metalness, parseDouble(words[1]));
            } else if (key.substr(0, 4) == "map_" && words.size() >= 2) {
                ufbx_material_map* map = nullptr;
                if (key == "map_Kd")
                    map = &m->pbr.base_color;
                else if (key == "map_Pr")
                    map = &m->pbr.roughness;
                else if (key == "map_Pm")
                    map = &m->pbr.metalness;
                else if (key == "map_d")
                    map = &m->pbr.opacity;
                if (!map)
                    continue;
                std::string file(words.back());
                ufbx_texture* t = st.newTexture(file);
                t->type = UFBX_TEXTURE_FILE;
                t->relative_filename = st.str(isAbsolute(file) ? std::string() : file);
                t->absolute_filename = st.str(isAbsolute(file) ? file : std::string());
                t->filename = st.str(isAbsolute(file) ? file : folder + file);
                t->uv_set = st.str("");
                map->texture = t;
                map->texture_enabled = true;
                if (key == "map_Kd") {
                    m->fbx.diffuse_color.texture = t;
                    m->fbx.diffuse_color.texture_enabled = true;
                }
            }
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Stream reading.

bool report(const ufbx_load_opts& opts, uint64_t read, uint64_t total)
{
    if (!opts.progress_cb.fn)
        return true;
    ufbx_progress p{read, total};
    return opts.progress_cb.fn(opts.progress_cb.user, &p) != UFBX_PROGRESS_CANCEL;
}

void readAll(const ufbx_stream& stream, const ufbx_load_opts& opts, std::vector<unsigned char>& out)
{
    if (!stream.read_fn)
        fail(UFBX_ERROR_IO, "IO error");
    uint64_t total = stream.size_fn ? stream.size_fn(stream.user) : 0;
    size_t limit = opts.temp_allocator.memory_limit;
    if (!report(opts, 0, total))
        fail(UFBX_ERROR_CANCELLED, "Cancelled");
    // The reported size is only a hint: reserve at most 256 MiB up front.
    if (total > 0 && (!limit || total <= limit))
        out.reserve(size_t(std::min<uint64_t>(total, uint64_t(256) << 20)) + 1);
    const size_t chunk = 1u << 16;
    while (true) {
        if (limit && out.size() > limit - std::min(limit, chunk))
            fail(UFBX_ERROR_MEMORY_LIMIT, "Memory limit exceeded");
        size_t old = out.size();
        out.resize(old + chunk);
        size_t got = stream.read_fn(stream.user, out.data() + old, chunk);
        if (got == SIZE_MAX || got > chunk)
            fail(UFBX_ERROR_IO, "IO error");
        out.resize(old + got);
        if (got == 0)
            break;
        if (!report(opts, out.size(), total))
            fail(UFBX_ERROR_CANCELLED, "Cancelled");
    }
}

void setError(ufbx_error* error, ufbx_error_type type, const char* description, const std::string& info)
{
    if (!error)
        return;
    *error = ufbx_error{};
    error->type = type;
    error->description.data = description;
    error->description.length = std::strlen(description);
    error->info_length = std::min(info.size(), size_t(UFBX_ERROR_INFO_LENGTH - 1));
    std::memcpy(error->info, info.data(), error->info_length);
    error->info[error->info_length] = '\0';
}

// Descriptions must outlive the call; keep them as static strings.
const char* staticDescription(const std::string& text)
{
    static const char* const known[] = {
        "Cancelled", "IO error", "Memory limit exceeded", "Truncated file", "Unsupported version",
        "Bad node end offset", "Bad property count", "Bad property list length", "Unknown property type",
        "Bad array length", "Unknown array encoding", "Bad compressed array", "Nodes nested too deeply",
        "Unexpected '}'", "Expected a node name", "Expected a value", "Bad array count", "Expected an array",
        "Bad array value", "Bad vertex array", "Too many indices", "Bad vertex index", "Bad index",
        "File not found", "Empty file", "Out of memory", "Unrecognized file format", "Unknown error"};
    for (const char* k : known)
        if (text == k)
            return k;
    return "Unknown error";
}

} // namespace

extern "C" {

ufbx_scene* ufbx_load_stream(const ufbx_stream* stream, const ufbx_load_opts* opts_in, ufbx_error* error)
{
    ufbx_load_opts opts = opts_in ? *opts_in : ufbx_load_opts{};
    auto st = std::make_unique<SceneStorage>();
    try {
        if (!stream)
            fail(UFBX_ERROR_IO, "IO error");
        // The stream is closed once read, also when reading fails.
        struct Closer {
            const ufbx_stream* s;
            ~Closer()
            {
                if (s->close_fn)
                    s->close_fn(s->user);
            }
        };
        {
            Closer closer{stream};
            readAll(*stream, opts, st->fileBytes);
        }
        const std::vector<unsigned char>& bytes = st->fileBytes;
        if (bytes.empty())
            fail(UFBX_ERROR_EMPTY_FILE, "Empty file");
        Limits limits;
        limits.memoryLimit = opts.temp_allocator.memory_limit;
        Poll poll(opts, bytes.size());
        if (opts.file_format == UFBX_FILE_FORMAT_OBJ) {
            ObjBuilder(*st, opts, poll).build(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } else if (opts.file_format == UFBX_FILE_FORMAT_MTL) {
            fail(UFBX_ERROR_UNRECOGNIZED_FILE_FORMAT, "Unrecognized file format");
        } else {
            std::vector<FNode> top;
            static const char magic[] = "Kaydara FBX Binary  ";
            if (bytes.size() >= 21 && std::memcmp(bytes.data(), magic, 21) == 0) {
                BinaryParser parser(bytes.data(), bytes.size(), limits, poll);
                parser.parse(top);
                poll.check();
                decodeAll(top, opts.thread_opts, poll);
            } else {
                // ASCII files carry their version in FBXHeaderExtension/FBXVersion.
                AsciiParser(reinterpret_cast<const char*>(bytes.data()), bytes.size(), poll).parse(top);
                bool found = false;
                for (const FNode& n : top)
                    if (n.name == "FBXHeaderExtension")
                        if (const FNode* v = n.child("FBXVersion"); v && !v->props.empty()) {
                            found = true;
                            if (integerOf(v->props[0]) < 7000)
                                fail(UFBX_ERROR_UNSUPPORTED_VERSION, "Unsupported version");
                        }
                if (!found)
                    fail(UFBX_ERROR_UNRECOGNIZED_FILE_FORMAT, "Unrecognized file format");
            }
            if (!report(opts, bytes.size(), bytes.size()))
                fail(UFBX_ERROR_CANCELLED, "Cancelled");
            FbxBuilder(*st, opts, top, poll).build();
        }
        if (!report(opts, bytes.size(), bytes.size()))
            fail(UFBX_ERROR_CANCELLED, "Cancelled");
        st->publish();
    } catch (const LoadError& e) {
        setError(error, e.type, staticDescription(e.description), e.info);
        return nullptr;
    } catch (const std::bad_alloc&) {
        setError(error, UFBX_ERROR_OUT_OF_MEMORY, "Out of memory", {});
        return nullptr;
    } catch (const std::length_error&) {
        setError(error, UFBX_ERROR_OUT_OF_MEMORY, "Out of memory", {});
        return nullptr;
    }
    if (error)
        *error = ufbx_error{};
    return &st.release()->scene;
}

void ufbx_free_scene(ufbx_scene* scene)
{
    delete reinterpret_cast<SceneStorage*>(scene);
}

size_t ufbx_format_error(char* dst, size_t dst_size, const ufbx_error* error)
{
    if (!dst || dst_size == 0)
        return 0;
    std::string text = "ufbx v0.17.1 error: ";
    if (error && error->description.data)
        text.append(error->description.data, error->description.length);
    else
        text += "Unknown error";
    if (error && error->info_length > 0)
        text += std::string(" (") + std::string(error->info, std::min(error->info_length, size_t(UFBX_ERROR_INFO_LENGTH))) + ")";
    text += "\n";
    size_t n = std::min(text.size(), dst_size - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
    return n;
}

ufbx_vec3 ufbx_transform_position(const ufbx_matrix* m, ufbx_vec3 v)
{
    return vec3(m->m00 * v.x + m->m01 * v.y + m->m02 * v.z + m->m03,
                m->m10 * v.x + m->m11 * v.y + m->m12 * v.z + m->m13,
                m->m20 * v.x + m->m21 * v.y + m->m22 * v.z + m->m23);
}

ufbx_real ufbx_matrix_determinant(const ufbx_matrix* m)
{
    return m->m00 * (m->m11 * m->m22 - m->m12 * m->m21) - m->m01 * (m->m10 * m->m22 - m->m12 * m->m20)
        + m->m02 * (m->m10 * m->m21 - m->m11 * m->m20);
}

ufbx_vec3 ufbx_get_weighted_face_normal(const ufbx_vertex_vec3* positions, ufbx_face face)
{
    if (!positions || !positions->values.data || !positions->indices.data)
        return vec3(0, 0, 0);
    return weightedNormal(positions->values.data, positions->values.count, positions->indices.data,
                          positions->indices.count, face);
}

uint32_t ufbx_triangulate_face(uint32_t* indices, size_t num_indices, const ufbx_mesh* mesh, ufbx_face face)
{
    uint32_t n = face.num_indices;
    if (n < 3 || !indices || num_indices < size_t(n - 2) * 3)
        return 0;
    uint32_t b = face.index_begin;
    if (n == 3) {
        indices[0] = b, indices[1] = b + 1, indices[2] = b + 2;
        return 1;
    }
    const bool usable = mesh && size_t(b) + n <= mesh->vertex_indices.count && mesh->vertices.data;
    auto pos = [&](uint32_t corner) {
        uint32_t v = mesh->vertex_indices.data[corner];
        return v < mesh->vertices.count ? mesh->vertices.data[v] : vec3(0, 0, 0);
    };
    auto fan = [&]() {
        for (uint32_t k = 0; k + 2 < n; ++k) {
            indices[k * 3] = b, indices[k * 3 + 1] = b + k + 1, indices[k * 3 + 2] = b + k + 2;
        }
        return n - 2;
    };
    if (!usable)
        return fan();
    if (n == 4) {
        // Split along the shorter diagonal unless that makes a fold.
        ufbx_vec3 p0 = pos(b), p1 = pos(b + 1), p2 = pos(b + 2), p3 = pos(b + 3);
        auto d2 = [](ufbx_vec3 a, ufbx_vec3 c) {
            return (a.x - c.x) * (a.x - c.x) + (a.y - c.y) * (a.y - c.y) + (a.z - c.z) * (a.z - c.z);
        };
        if (d2(p1, p3) < d2(p0, p2)) {
            uint32_t t[6] = {b + 1, b + 2, b + 3, b + 3, b, b + 1};
            std::memcpy(indices, t, sizeof t);
        } else {
            uint32_t t[6] = {b, b + 1, b + 2, b + 2, b + 3, b};
            std::memcpy(indices, t, sizeof t);
        }
        return 2;
    }
    // Ear clipping in the plane of the face's Newell normal.
    ufbx_vec3 normal = weightedNormal(mesh->vertices.data, mesh->vertices.count, mesh->vertex_indices.data,
                                      mesh->vertex_indices.count, face);
    int drop = 2;
    double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    if (ax >= ay && ax >= az)
        drop = 0;
    else if (ay >= az)
        drop = 1;
    double sign = normal.v[drop] >= 0 ? 1.0 : -1.0;
    int u = (drop + 1) % 3, w = (drop + 2) % 3;
    std::vector<uint32_t> ring(n);
    for (uint32_t k = 0; k < n; ++k)
        ring[k] = b + k;
    auto cross2 = [&](uint32_t a, uint32_t c, uint32_t d) {
        ufbx_vec3 pa = pos(a), pc = pos(c), pd = pos(d);
        return sign * ((pc.v[u] - pa.v[u]) * (pd.v[w] - pa.v[w]) - (pc.v[w] - pa.v[w]) * (pd.v[u] - pa.v[u]));
    };
    uint32_t written = 0;
    size_t guard = 0;
    size_t i = 0;
    while (ring.size() > 3 && guard < size_t(n) * n) {
        ++guard;
        size_t m = ring.size();
        uint32_t a = ring[(i + m - 1) % m], c = ring[i % m], d = ring[(i + 1) % m];
        bool ear = cross2(a, c, d) > 0;
        if (ear)
            for (size_t k = 0; k < m && ear; ++k) {
                uint32_t q = ring[k];
                if (q == a || q == c || q == d)
                    continue;
                if (cross2(a, c, q) >= 0 && cross2(c, d, q) >= 0 && cross2(d, a, q) >= 0)
                    ear = false;
            }
        if (ear || guard > size_t(n) * n / 2) {
            indices[written * 3] = a, indices[written * 3 + 1] = c, indices[written * 3 + 2] = d;
            ++written;
            ring.erase(ring.begin() + long(i % m));
            i = i % ring.size();
        } else {
            i = (i + 1) % m;
        }
    }
    if (ring.size() == 3 && written < n - 2) {
        indices[written * 3] = ring[0], indices[written * 3 + 1] = ring[1], indices[written * 3 + 2] = ring[2];
        ++written;
    }
    if (written != n - 2)
        return fan();
    return written;
}

} // extern "C"
