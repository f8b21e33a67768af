#include "bake/engine/gpu_backend.h"

#include <QtEndian>

#include <algorithm>
#include <bit>

namespace Bake {

namespace {

class RecordWriter {
public:
    explicit RecordWriter(char* record) : record_(record) {}

    void put(int offset, float value)
    {
        const quint32 bits = std::bit_cast<quint32>(value);
        qToLittleEndian(bits, record_ + offset);
    }
    void put(int offset, const QVector3D& v, float w)
    {
        put(offset, v.x());
        put(offset + 4, v.y());
        put(offset + 8, v.z());
        put(offset + 12, w);
    }
    void putWord(int offset, quint32 value) { qToLittleEndian(value, record_ + offset); }

private:
    char* record_;
};

} // namespace

QByteArray gpuTriangleRecords(const Document& document, const std::vector<LowTriangleSetup>& triangles,
                              const QHash<QString, float>& groupScale)
{
    QByteArray bytes(qsizetype(triangles.size()) * gpuTriangleRecordBytes, '\0');
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const LowTriangleSetup& setup = triangles[t];
        const LowTriangle& low = setup.triangle;
        RecordWriter record(bytes.data() + qsizetype(t) * gpuTriangleRecordBytes);
        for (int c = 0; c < 3; ++c) {
            record.put(16 * c, low.positions[c], c == 0 ? float(low.triangleIndex) : 0.0f);
            record.put(48 + 16 * c, low.normals[c], 0.0f);
            record.put(96 + 16 * c, low.cageVectors[c], low.cageWeights[c]);
            record.put(144 + 16 * c, low.hasTangents ? low.tangents[c] : low.uvTangent, 0.0f);
            record.put(192 + 16 * c, setup.x[c]);
            record.put(192 + 16 * c + 4, setup.y[c]);
            record.put(192 + 16 * c + 8, c == 0 ? low.texelWorldSize : 0.0f);
            record.put(192 + 16 * c + 12, 0.0f);
            // Row c of the upper 3 x 3 of the world matrix.
            record.put(240 + 16 * c, QVector3D(low.matrix(c, 0), low.matrix(c, 1), low.matrix(c, 2)), 0.0f);
            record.put(288 + 4 * c, low.tangentSigns[c]);
        }
        record.put(300, low.hasTangents ? low.mirrorSign : low.uvTangentSign);
        record.put(304, low.cageOffset);
        record.put(308, setup.maxRayDistance);
        record.put(312, setup.rayEpsilon);
        record.put(316, groupScale.value(setup.group, 0.0f));
        int groupIndex = -1;
        bool self = false;
        for (std::size_t g = 0; g < document.groups.size(); ++g)
            if (document.groups[g].name == setup.group) {
                groupIndex = int(g);
                self = document.groups[g].usesSelfSource();
                break;
            }
        record.put(320, float(groupIndex));
        record.put(324, setup.area2);
        record.put(328, low.hasTangents ? 1.0f : 0.0f);
        record.put(332, self ? float(low.objectIndex + 1) : 0.0f);
        record.put(336, float(low.objectIndex));
        record.putWord(340, 0);
        record.putWord(344, 0);
        record.put(348, low.mirrorSign);
    }
    return bytes;
}

std::pair<std::uint32_t, std::uint32_t> CombinedWorkGate::claim(std::uint32_t n)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped || next >= total)
        return {0, 0};
    const std::uint32_t count = std::min(total - next, n);
    const std::uint32_t first = next;
    next += count;
    return {first, count};
}

void CombinedWorkGate::report(std::uint32_t count, double milliseconds)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        double rate = double(count) / std::max(0.001, milliseconds);
        if (gpuRate != 0.0)
            rate = 0.75 * gpuRate + 0.25 * rate;
        gpuRate = rate;
        gpuTexels += count;
        gpuMs += milliseconds;
    }
    changed.notify_all();
}

void CombinedWorkGate::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
    }
    changed.notify_all();
}

} // namespace Bake
