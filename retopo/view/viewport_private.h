#pragma once

// What the Retopo view's sources share among themselves: the programs, the upload job and the
// fixed tables of the view.

#include "retopo/view/viewport.h"

#include <QElapsedTimer>
#include <QOpenGLShaderProgram>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Retopo {

struct CameraViewEntry {
    const char* text;
    int data;
};
// The camera view choice's entries in list order, with their item data.
const std::array<CameraViewEntry, 8>& cameraViewEntries();

struct Viewport::Programs {
    std::unique_ptr<QOpenGLShaderProgram> surface, overlay, lowSurface, depth, maskOutline;
};

struct Viewport::UploadJob {
    std::vector<Object> objects;
    std::vector<MeshBuffers> previous;
    std::vector<std::shared_ptr<const Geometry>> previousGeometries;
    std::vector<bool> reused;
    // Geometry identity and kind (target or not) -> index of the new buffer built for it.
    std::unordered_map<std::uint64_t, int> built[2];
    size_t object = 0;
    int phase = 0; // 0 idle, 1 vertices, 2 indices (and colours), 4 colours of a reused buffer
    size_t offset = 0;
    QByteArray edgeRecords;
    QElapsedTimer timer;
};

// Line record of the topology overlay: one per edge end or vertex, 84 bytes.
struct LineRecord {
    float position[3];
    float faceA[3];
    float faceB[3];
    float offsetNormal[3];
    float adjacent;
    float centerA[3];
    float centerB[3];
    float triangleIds[2];
};
static_assert(sizeof(LineRecord) == 84, "line records are 84 bytes");

// The unit normal and the centre of a triangle (zeros for a negative index).
void triangleFrame(const Geometry& geometry, std::int64_t triangle, QVector3D& normal, QVector3D& centre);

// Upload budget of one painted frame and the bounds of one upload step.
constexpr qint64 uploadBudgetNs = 4'000'000;
constexpr size_t vertexChunk = 16384;
constexpr size_t indexChunk = 65536;
constexpr size_t recordChunk = 65536;

} // namespace Retopo
