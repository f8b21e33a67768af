#include "mikktspace.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// The order in which equal sort keys are visited decides which welded vertices become neighbours on
// non-manifold edges, so the sorts below are the reference's own (a seeded quicksort).
constexpr unsigned int kSortSeed = 39871946;
constexpr int kCells = 2048;

enum : int { MarkDegenerate = 1, QuadOneDegenTri = 2, GroupWithAny = 4, OrientPreserving = 8 };

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

bool veq(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
Vec3 vadd(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 vsub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 vscale(float s, Vec3 v) { return {s * v.x, s * v.y, s * v.z}; }
float lengthSquared(Vec3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
float length(Vec3 v) { return std::sqrt(lengthSquared(v)); }
Vec3 normalize(Vec3 v) { return vscale(1 / length(v), v); }
float vdot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
bool notZero(float f) { return std::fabs(f) > FLT_MIN; }
bool vNotZero(Vec3 v) { return notZero(v.x) || notZero(v.y) || notZero(v.z); }

struct Group {
    int faceCount = 0;
    int* faces = nullptr;
    int vertexRepresentative = 0;
    bool orientPreserving = false;
};

struct TriInfo {
    int neighbors[3] = {-1, -1, -1};
    Group* assigned[3] = {nullptr, nullptr, nullptr};
    Vec3 os, ot;
    float magS = 0, magT = 0;
    int originalFace = 0;
    int flag = 0;
    int spaceOffset = 0;
    unsigned char vertexNumber[4] = {0, 0, 0, 0};
};

struct TSpace {
    Vec3 os{1, 0, 0};
    float magS = 1;
    Vec3 ot{0, 1, 0};
    float magT = 1;
    int counter = 0;
    bool orient = false;
};

struct Generator {
    const SMikkTSpaceContext* context;

    int face(int index) const { return index >> 2; }
    int vert(int index) const { return index & 3; }
    static int makeIndex(int face, int vert) { return (face << 2) | (vert & 3); }

    Vec3 position(int index) const
    {
        float p[3];
        context->m_pInterface->m_getPosition(context, p, face(index), vert(index));
        return {p[0], p[1], p[2]};
    }
    Vec3 normal(int index) const
    {
        float n[3];
        context->m_pInterface->m_getNormal(context, n, face(index), vert(index));
        return {n[0], n[1], n[2]};
    }
    Vec3 texCoord(int index) const
    {
        float t[2];
        context->m_pInterface->m_getTexCoord(context, t, face(index), vert(index));
        return {t[0], t[1], 1.0f};
    }
};

struct TmpVert {
    float vert[3];
    int index;
};

int findGridCell(float min, float max, float value)
{
    const float cell = kCells * ((value - min) / (max - min));
    if (!(cell >= 0.0f)) // negative, or not a number when all values are equal
        return 0;
    if (cell >= float(kCells))
        return kCells - 1;
    return int(cell);
}

void mergeVertsFast(const Generator& g, std::vector<int>& list, std::vector<TmpVert>& tmp, int left, int right)
{
    float vMin[3], vMax[3];
    for (int c = 0; c < 3; ++c)
        vMin[c] = vMax[c] = tmp[std::size_t(left)].vert[c];
    for (int l = left + 1; l <= right; ++l)
        for (int c = 0; c < 3; ++c) {
            if (vMin[c] > tmp[std::size_t(l)].vert[c])
                vMin[c] = tmp[std::size_t(l)].vert[c];
            if (vMax[c] < tmp[std::size_t(l)].vert[c])
                vMax[c] = tmp[std::size_t(l)].vert[c];
        }
    const float dx = vMax[0] - vMin[0], dy = vMax[1] - vMin[1], dz = vMax[2] - vMin[2];
    int channel = 0;
    if (dy > dx && dy > dz)
        channel = 1;
    else if (dz > dx)
        channel = 2;
    const float separator = 0.5f * (vMax[channel] + vMin[channel]);
    if (!std::isfinite(separator))
        return;

    if (separator >= vMax[channel] || separator <= vMin[channel]) {
        for (int l = left; l <= right; ++l) {
            const int i = tmp[std::size_t(l)].index;
            const int index = list[std::size_t(i)];
            const Vec3 p = g.position(index), n = g.normal(index), t = g.texCoord(index);
            bool notFound = true;
            int l2 = left, i2rec = -1;
            while (l2 < l && notFound) {
                const int i2 = tmp[std::size_t(l2)].index;
                const int index2 = list[std::size_t(i2)];
                i2rec = i2;
                if (veq(p, g.position(index2)) && veq(n, g.normal(index2)) && veq(t, g.texCoord(index2)))
                    notFound = false;
                else
                    ++l2;
            }
            if (!notFound)
                list[std::size_t(i)] = list[std::size_t(i2rec)];
        }
        return;
    }

    int iL = left, iR = right;
    while (iL < iR) {
        bool readyLeft = false, readyRight = false;
        while (!readyLeft && iL < iR) {
            readyLeft = !(tmp[std::size_t(iL)].vert[channel] < separator);
            if (!readyLeft)
                ++iL;
        }
        while (!readyRight && iL < iR) {
            readyRight = tmp[std::size_t(iR)].vert[channel] < separator;
            if (!readyRight)
                --iR;
        }
        if (readyLeft && readyRight) {
            std::swap(tmp[std::size_t(iL)], tmp[std::size_t(iR)]);
            ++iL;
            --iR;
        }
    }
    if (iL == iR) {
        if (tmp[std::size_t(iR)].vert[channel] < separator)
            ++iL;
        else
            --iR;
    }
    if (left < iR)
        mergeVertsFast(g, list, tmp, left, iR);
    if (iL < right)
        mergeVertsFast(g, list, tmp, iL, right);
}

void generateSharedVerticesIndexList(const Generator& g, std::vector<int>& list, int triangles)
{
    Vec3 vMin = g.position(0), vMax = vMin;
    for (int i = 1; i < triangles * 3; ++i) {
        const Vec3 p = g.position(list[std::size_t(i)]);
        if (vMin.x > p.x)
            vMin.x = p.x;
        else if (vMax.x < p.x)
            vMax.x = p.x;
        if (vMin.y > p.y)
            vMin.y = p.y;
        else if (vMax.y < p.y)
            vMax.y = p.y;
        if (vMin.z > p.z)
            vMin.z = p.z;
        else if (vMax.z < p.z)
            vMax.z = p.z;
    }
    const Vec3 dim = vsub(vMax, vMin);
    int channel = 0;
    float fMin = vMin.x, fMax = vMax.x;
    if (dim.y > dim.x && dim.y > dim.z) {
        channel = 1;
        fMin = vMin.y;
        fMax = vMax.y;
    } else if (dim.z > dim.x) {
        channel = 2;
        fMin = vMin.z;
        fMax = vMax.z;
    }
    const auto channelOf = [channel](Vec3 p) { return channel == 0 ? p.x : (channel == 1 ? p.y : p.z); };

    const std::size_t entries = std::size_t(triangles) * 3;
    std::vector<int> table(entries), count(kCells, 0), offsets(kCells, 0), count2(kCells, 0);
    std::vector<int> cells(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        cells[i] = findGridCell(fMin, fMax, channelOf(g.position(list[i])));
        ++count[std::size_t(cells[i])];
    }
    for (int k = 1; k < kCells; ++k)
        offsets[std::size_t(k)] = offsets[std::size_t(k - 1)] + count[std::size_t(k - 1)];
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t cell = std::size_t(cells[i]);
        table[std::size_t(offsets[cell] + count2[cell])] = int(i);
        ++count2[cell];
    }
    std::vector<TmpVert> tmp;
    for (int k = 0; k < kCells; ++k) {
        const int n = count[std::size_t(k)];
        if (n < 2)
            continue;
        tmp.resize(std::size_t(n));
        for (int e = 0; e < n; ++e) {
            const int i = table[std::size_t(offsets[std::size_t(k)] + e)];
            const Vec3 p = g.position(list[std::size_t(i)]);
            tmp[std::size_t(e)] = TmpVert{{p.x, p.y, p.z}, i};
        }
        mergeVertsFast(g, list, tmp, 0, n - 1);
    }
}

struct Edge {
    int array[3]; // i0, i1, face
};

void quickSortEdges(std::vector<Edge>& edges, int left, int right, int channel, unsigned int seed)
{
    const int elements = right - left + 1;
    if (elements < 2)
        return;
    if (elements == 2) {
        if (edges[std::size_t(left)].array[channel] > edges[std::size_t(right)].array[channel])
            std::swap(edges[std::size_t(left)], edges[std::size_t(right)]);
        return;
    }
    const unsigned int shift = seed & 31;
    const unsigned int t = (seed << shift) | (seed >> ((32 - shift) & 31));
    seed = seed + t + 3;
    int iL = left, iR = right;
    const int n = iR - iL + 1;
    const int index = int(seed % unsigned(n));
    const int mid = edges[std::size_t(index + iL)].array[channel];
    do {
        while (edges[std::size_t(iL)].array[channel] < mid)
            ++iL;
        while (edges[std::size_t(iR)].array[channel] > mid)
            --iR;
        if (iL <= iR) {
            std::swap(edges[std::size_t(iL)], edges[std::size_t(iR)]);
            ++iL;
            --iR;
        }
    } while (iL <= iR);
    if (left < iR)
        quickSortEdges(edges, left, iR, channel, seed);
    if (iL < right)
        quickSortEdges(edges, iL, right, channel, seed);
}

void getEdge(int& i0Out, int& i1Out, int& edgeOut, const int* indices, int i0, int i1)
{
    if (indices[0] == i0 || indices[0] == i1) {
        if (indices[1] == i0 || indices[1] == i1) {
            edgeOut = 0;
            i0Out = indices[0];
            i1Out = indices[1];
        } else {
            edgeOut = 2;
            i0Out = indices[2];
            i1Out = indices[0];
        }
    } else {
        edgeOut = 1;
        i0Out = indices[1];
        i1Out = indices[2];
    }
}

void buildNeighbors(std::vector<TriInfo>& infos, const std::vector<int>& list, int triangles)
{
    std::vector<Edge> edges(std::size_t(triangles) * 3);
    for (int f = 0; f < triangles; ++f)
        for (int i = 0; i < 3; ++i) {
            const int i0 = list[std::size_t(f * 3 + i)];
            const int i1 = list[std::size_t(f * 3 + (i < 2 ? i + 1 : 0))];
            edges[std::size_t(f * 3 + i)] = Edge{{std::min(i0, i1), std::max(i0, i1), f}};
        }
    const int entries = triangles * 3;
    quickSortEdges(edges, 0, entries - 1, 0, kSortSeed);
    // As in the reference, the last run of each pass is left as the previous pass ordered it.
    int start = 0;
    for (int i = 1; i < entries; ++i)
        if (edges[std::size_t(start)].array[0] != edges[std::size_t(i)].array[0]) {
            quickSortEdges(edges, start, i - 1, 1, kSortSeed);
            start = i;
        }
    start = 0;
    for (int i = 1; i < entries; ++i)
        if (edges[std::size_t(start)].array[0] != edges[std::size_t(i)].array[0]
            || edges[std::size_t(start)].array[1] != edges[std::size_t(i)].array[1]) {
            quickSortEdges(edges, start, i - 1, 2, kSortSeed);
            start = i;
        }

    for (int i = 0; i < entries; ++i) {
        const int i0 = edges[std::size_t(i)].array[0], i1 = edges[std::size_t(i)].array[1];
        const int f = edges[std::size_t(i)].array[2];
        int i0A, i1A, edgeA, edgeB = 0;
        getEdge(i0A, i1A, edgeA, &list[std::size_t(f * 3)], i0, i1);
        if (infos[std::size_t(f)].neighbors[edgeA] != -1)
            continue;
        int j = i + 1;
        bool notFound = true;
        while (j < entries && i0 == edges[std::size_t(j)].array[0] && i1 == edges[std::size_t(j)].array[1] && notFound) {
            const int t = edges[std::size_t(j)].array[2];
            int i0B, i1B;
            getEdge(i1B, i0B, edgeB, &list[std::size_t(t * 3)], edges[std::size_t(j)].array[0],
                    edges[std::size_t(j)].array[1]);
            if (i0A == i0B && i1A == i1B && infos[std::size_t(t)].neighbors[edgeB] == -1)
                notFound = false;
            else
                ++j;
        }
        if (!notFound) {
            const int t = edges[std::size_t(j)].array[2];
            infos[std::size_t(f)].neighbors[edgeA] = t;
            infos[std::size_t(t)].neighbors[edgeB] = f;
        }
    }
}

void initTriInfo(const Generator& g, std::vector<TriInfo>& infos, const std::vector<int>& list, int triangles)
{
    for (int f = 0; f < triangles; ++f) {
        TriInfo& info = infos[std::size_t(f)];
        for (int i = 0; i < 3; ++i) {
            info.neighbors[i] = -1;
            info.assigned[i] = nullptr;
        }
        info.os = info.ot = Vec3{};
        info.magS = info.magT = 0;
        info.flag |= GroupWithAny;
    }
    for (int f = 0; f < triangles; ++f) {
        TriInfo& info = infos[std::size_t(f)];
        const Vec3 v1 = g.position(list[std::size_t(f * 3)]), v2 = g.position(list[std::size_t(f * 3 + 1)]),
                   v3 = g.position(list[std::size_t(f * 3 + 2)]);
        const Vec3 t1 = g.texCoord(list[std::size_t(f * 3)]), t2 = g.texCoord(list[std::size_t(f * 3 + 1)]),
                   t3 = g.texCoord(list[std::size_t(f * 3 + 2)]);
        const float t21x = t2.x - t1.x, t21y = t2.y - t1.y, t31x = t3.x - t1.x, t31y = t3.y - t1.y;
        const Vec3 d1 = vsub(v2, v1), d2 = vsub(v3, v1);
        const float signedAreaX2 = t21x * t31y - t21y * t31x;
        const Vec3 os = vsub(vscale(t31y, d1), vscale(t21y, d2));
        const Vec3 ot = vadd(vscale(-t31x, d1), vscale(t21x, d2));
        info.flag |= signedAreaX2 > 0 ? OrientPreserving : 0;
        if (notZero(signedAreaX2)) {
            const float absArea = std::fabs(signedAreaX2);
            const float lenOs = length(os), lenOt = length(ot);
            const float sign = (info.flag & OrientPreserving) == 0 ? -1.0f : 1.0f;
            if (notZero(lenOs))
                info.os = vscale(sign / lenOs, os);
            if (notZero(lenOt))
                info.ot = vscale(sign / lenOt, ot);
            info.magS = lenOs / absArea;
            info.magT = lenOt / absArea;
            if (notZero(info.magS) && notZero(info.magT))
                info.flag &= ~GroupWithAny;
        }
    }
    buildNeighbors(infos, list, triangles);
}

// Adds the triangle and its neighbours around the group's vertex, depth first (left before right).
void assignGroup(const std::vector<int>& list, std::vector<TriInfo>& infos, int first, Group* group,
                 std::vector<int>& stack)
{
    stack.clear();
    stack.push_back(first);
    while (!stack.empty()) {
        const int triangle = stack.back();
        stack.pop_back();
        TriInfo& info = infos[std::size_t(triangle)];
        const int* verts = &list[std::size_t(3 * triangle)];
        int i = -1;
        if (verts[0] == group->vertexRepresentative)
            i = 0;
        else if (verts[1] == group->vertexRepresentative)
            i = 1;
        else if (verts[2] == group->vertexRepresentative)
            i = 2;
        if (i < 0 || info.assigned[i] != nullptr)
            continue;
        if ((info.flag & GroupWithAny) != 0 && info.assigned[0] == nullptr && info.assigned[1] == nullptr
            && info.assigned[2] == nullptr) {
            info.flag &= ~OrientPreserving;
            info.flag |= group->orientPreserving ? OrientPreserving : 0;
        }
        if (((info.flag & OrientPreserving) != 0) != group->orientPreserving)
            continue;
        group->faces[group->faceCount++] = triangle;
        info.assigned[i] = group;
        const int left = info.neighbors[i];
        const int right = info.neighbors[i > 0 ? i - 1 : 2];
        if (right >= 0)
            stack.push_back(right);
        if (left >= 0)
            stack.push_back(left);
    }
}

int build4RuleGroups(std::vector<TriInfo>& infos, std::vector<Group>& groups, std::vector<int>& buffer,
                     const std::vector<int>& list, int triangles)
{
    int active = 0, offset = 0;
    std::vector<int> stack;
    for (int f = 0; f < triangles; ++f)
        for (int i = 0; i < 3; ++i) {
            TriInfo& info = infos[std::size_t(f)];
            if ((info.flag & GroupWithAny) != 0 || info.assigned[i] != nullptr)
                continue;
            Group* group = &groups[std::size_t(active++)];
            group->vertexRepresentative = list[std::size_t(f * 3 + i)];
            group->orientPreserving = (info.flag & OrientPreserving) != 0;
            group->faceCount = 0;
            group->faces = &buffer[std::size_t(offset)];
            info.assigned[i] = group;
            group->faces[group->faceCount++] = f;
            const int left = info.neighbors[i];
            const int right = info.neighbors[i > 0 ? i - 1 : 2];
            if (left >= 0)
                assignGroup(list, infos, left, group, stack);
            if (right >= 0)
                assignGroup(list, infos, right, group, stack);
            offset += group->faceCount;
        }
    return active;
}

Vec3 project(Vec3 n, Vec3 v)
{
    Vec3 r = vsub(v, vscale(vdot(n, v), n));
    if (vNotZero(r))
        r = normalize(r);
    return r;
}

TSpace evalTspace(const Generator& g, const std::vector<int>& members, const std::vector<int>& list,
                  const std::vector<TriInfo>& infos, int representative)
{
    TSpace res;
    res.os = res.ot = Vec3{};
    res.magS = res.magT = 0;
    float angleSum = 0;
    for (int f : members) {
        const TriInfo& info = infos[std::size_t(f)];
        if ((info.flag & GroupWithAny) != 0)
            continue;
        int i = -1;
        if (list[std::size_t(3 * f)] == representative)
            i = 0;
        else if (list[std::size_t(3 * f + 1)] == representative)
            i = 1;
        else if (list[std::size_t(3 * f + 2)] == representative)
            i = 2;
        const int index = list[std::size_t(3 * f + i)];
        const Vec3 n = g.normal(index);
        const Vec3 os = project(n, info.os), ot = project(n, info.ot);
        const int i2 = list[std::size_t(3 * f + (i < 2 ? i + 1 : 0))];
        const int i1 = list[std::size_t(3 * f + i)];
        const int i0 = list[std::size_t(3 * f + (i > 0 ? i - 1 : 2))];
        const Vec3 p0 = g.position(i0), p1 = g.position(i1), p2 = g.position(i2);
        const Vec3 v1 = project(n, vsub(p0, p1)), v2 = project(n, vsub(p2, p1));
        float cosine = vdot(v1, v2);
        cosine = cosine > 1 ? 1 : (cosine < -1 ? -1 : cosine);
        const float angle = float(std::acos(double(cosine)));
        res.os = vadd(res.os, vscale(angle, os));
        res.ot = vadd(res.ot, vscale(angle, ot));
        res.magS += angle * info.magS;
        res.magT += angle * info.magT;
        angleSum += angle;
    }
    if (vNotZero(res.os))
        res.os = normalize(res.os);
    if (vNotZero(res.ot))
        res.ot = normalize(res.ot);
    if (angleSum > 0) {
        res.magS /= angleSum;
        res.magT /= angleSum;
    }
    return res;
}

TSpace avgTspace(const TSpace& a, const TSpace& b)
{
    TSpace res;
    if (a.magS == b.magS && a.magT == b.magT && veq(a.os, b.os) && veq(a.ot, b.ot)) {
        res.magS = a.magS;
        res.magT = a.magT;
        res.os = a.os;
        res.ot = a.ot;
    } else {
        res.magS = 0.5f * (a.magS + b.magS);
        res.magT = 0.5f * (a.magT + b.magT);
        res.os = vadd(a.os, b.os);
        res.ot = vadd(a.ot, b.ot);
        if (vNotZero(res.os))
            res.os = normalize(res.os);
        if (vNotZero(res.ot))
            res.ot = normalize(res.ot);
    }
    return res;
}

void generateTspaces(const Generator& g, std::vector<TSpace>& spaces, const std::vector<TriInfo>& infos,
                     std::vector<Group>& groups, int activeGroups, const std::vector<int>& list, float thresholdCos)
{
    std::vector<std::vector<int>> subGroups;
    std::vector<TSpace> subSpaces;
    std::vector<int> members;
    for (int gi = 0; gi < activeGroups; ++gi) {
        const Group* group = &groups[std::size_t(gi)];
        subGroups.clear();
        subSpaces.clear();
        for (int i = 0; i < group->faceCount; ++i) {
            const int f = group->faces[i];
            const TriInfo& info = infos[std::size_t(f)];
            int index = -1;
            if (info.assigned[0] == group)
                index = 0;
            else if (info.assigned[1] == group)
                index = 1;
            else if (info.assigned[2] == group)
                index = 2;
            const int vertexIndex = list[std::size_t(f * 3 + index)];
            const Vec3 n = g.normal(vertexIndex);
            const Vec3 os = project(n, info.os), ot = project(n, info.ot);
            members.clear();
            for (int j = 0; j < group->faceCount; ++j) {
                const int t = group->faces[j];
                const TriInfo& other = infos[std::size_t(t)];
                const Vec3 os2 = project(n, other.os), ot2 = project(n, other.ot);
                const bool any = ((info.flag | other.flag) & GroupWithAny) != 0;
                const bool sameFace = info.originalFace == other.originalFace;
                const float cosS = vdot(os, os2), cosT = vdot(ot, ot2);
                if (any || sameFace || (cosS > thresholdCos && cosT > thresholdCos))
                    members.push_back(t);
            }
            std::sort(members.begin(), members.end());
            std::size_t l = 0;
            while (l < subGroups.size() && subGroups[l] != members)
                ++l;
            if (l == subGroups.size()) {
                subGroups.push_back(members);
                subSpaces.push_back(evalTspace(g, members, list, infos, group->vertexRepresentative));
            }
            TSpace& out = spaces[std::size_t(info.spaceOffset + info.vertexNumber[index])];
            if (out.counter == 1) {
                out = avgTspace(out, subSpaces[l]);
                out.counter = 2;
            } else {
                out = subSpaces[l];
                out.counter = 1;
            }
            out.orient = group->orientPreserving;
        }
    }
}

} // namespace

tbool genTangSpaceDefault(const SMikkTSpaceContext* pContext)
{
    return genTangSpace(pContext, 180.0f);
}

tbool genTangSpace(const SMikkTSpaceContext* pContext, const float fAngularThreshold)
{
    try {
        const SMikkTSpaceInterface* api = pContext->m_pInterface;
        const Generator g{pContext};
        const int faces = api->m_getNumFaces(pContext);
        const float thresholdCos = float(std::cos((fAngularThreshold * float(M_PI)) / 180.0f));
        int triangles = 0;
        for (int f = 0; f < faces; ++f)
            if (api->m_getNumVerticesOfFace(pContext, f) == 3)
                ++triangles;
        if (triangles <= 0)
            return 0;

        std::vector<int> list(std::size_t(triangles) * 3);
        std::vector<TriInfo> infos(static_cast<std::size_t>(triangles));
        int spaceCount = 0;
        {
            int t = 0;
            for (int f = 0; f < faces; ++f) {
                const int verts = api->m_getNumVerticesOfFace(pContext, f);
                if (verts != 3 && verts != 4)
                    continue;
                if (verts == 3) {
                    TriInfo& info = infos[std::size_t(t)];
                    info.originalFace = f;
                    info.spaceOffset = spaceCount;
                    for (int i = 0; i < 3; ++i) {
                        info.vertexNumber[i] = static_cast<unsigned char>(i);
                        list[std::size_t(t * 3 + i)] = Generator::makeIndex(f, i);
                    }
                    ++t;
                }
                spaceCount += verts;
            }
        }
        generateSharedVerticesIndexList(g, list, triangles);

        const int total = triangles;
        int degenerate = 0;
        for (int t = 0; t < total; ++t) {
            const Vec3 p0 = g.position(list[std::size_t(t * 3)]), p1 = g.position(list[std::size_t(t * 3 + 1)]),
                       p2 = g.position(list[std::size_t(t * 3 + 2)]);
            if (veq(p0, p1) || veq(p0, p2) || veq(p1, p2)) {
                infos[std::size_t(t)].flag |= MarkDegenerate;
                ++degenerate;
            }
        }
        triangles = total - degenerate;
        // Good triangles first, in their order; degenerate ones after them.
        {
            int next = 1;
            for (int t = 0; t < triangles; ++t) {
                if ((infos[std::size_t(t)].flag & MarkDegenerate) == 0) {
                    next = std::max(next, t + 2);
                    continue;
                }
                while (next < total && (infos[std::size_t(next)].flag & MarkDegenerate) != 0)
                    ++next;
                for (int i = 0; i < 3; ++i)
                    std::swap(list[std::size_t(t * 3 + i)], list[std::size_t(next * 3 + i)]);
                std::swap(infos[std::size_t(t)], infos[std::size_t(next)]);
                ++next;
            }
        }

        initTriInfo(g, infos, list, triangles);
        std::vector<Group> groups(std::size_t(triangles) * 3);
        std::vector<int> groupBuffer(std::size_t(triangles) * 3);
        const int active = build4RuleGroups(infos, groups, groupBuffer, list, triangles);
        std::vector<TSpace> spaces(static_cast<std::size_t>(spaceCount));
        generateTspaces(g, spaces, infos, groups, active, list, thresholdCos);

        // A degenerate triangle's corner takes the space of the first good corner welded to it.
        std::unordered_map<int, int> firstGood;
        for (int j = 0; j < 3 * triangles; ++j)
            firstGood.emplace(list[std::size_t(j)], j);
        for (int t = triangles; t < total; ++t) {
            if ((infos[std::size_t(t)].flag & QuadOneDegenTri) != 0)
                continue;
            for (int i = 0; i < 3; ++i) {
                const auto found = firstGood.find(list[std::size_t(t * 3 + i)]);
                if (found == firstGood.end())
                    continue;
                const TriInfo& source = infos[std::size_t(found->second / 3)];
                const TriInfo& target = infos[std::size_t(t)];
                spaces[std::size_t(target.spaceOffset + target.vertexNumber[i])] =
                    spaces[std::size_t(source.spaceOffset + source.vertexNumber[found->second % 3])];
            }
        }

        int index = 0;
        for (int f = 0; f < faces; ++f) {
            const int verts = api->m_getNumVerticesOfFace(pContext, f);
            if (verts != 3 && verts != 4)
                continue;
            for (int i = 0; i < verts; ++i) {
                const TSpace& space = spaces[std::size_t(index)];
                const float tangent[3] = {space.os.x, space.os.y, space.os.z};
                const float bitangent[3] = {space.ot.x, space.ot.y, space.ot.z};
                if (verts == 3) {
                    if (api->m_setTSpace)
                        api->m_setTSpace(pContext, tangent, bitangent, space.magS, space.magT, space.orient, f, i);
                    if (api->m_setTSpaceBasic)
                        api->m_setTSpaceBasic(pContext, tangent, space.orient ? 1.0f : -1.0f, f, i);
                }
                ++index;
            }
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
