// GPU buffers of the Retopo view: the upload job that sends every drawn geometry in bounded steps
// (at most about 4 ms per painted frame), the reuse of unchanged buffers, the in-place patches of an
// edited Low, the connected-visibility attribute and the isolation masks.

#include "retopo/view/viewport.h"
#include "retopo/view/viewport_private.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLShaderProgram>

#include <cstring>
#include <unordered_map>

namespace Retopo {

namespace {

const QString targetRole = QStringLiteral("target");

void setRecordAttributes(QOpenGLFunctions_4_5_Core* gl)
{
    const GLsizei stride = sizeof(LineRecord);
    struct Attribute {
        GLuint location;
        GLint size;
        size_t offset;
    };
    const Attribute attributes[] = {{0, 3, offsetof(LineRecord, position)},     {1, 3, offsetof(LineRecord, faceA)},
                                    {2, 3, offsetof(LineRecord, faceB)},        {4, 3, offsetof(LineRecord, offsetNormal)},
                                    {3, 1, offsetof(LineRecord, adjacent)},     {5, 3, offsetof(LineRecord, centerA)},
                                    {6, 3, offsetof(LineRecord, centerB)},      {8, 2, offsetof(LineRecord, triangleIds)}};
    for (const Attribute& attribute : attributes) {
        gl->glEnableVertexAttribArray(attribute.location);
        gl->glVertexAttribPointer(attribute.location, attribute.size, GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<const void*>(attribute.offset));
    }
}

void put(float* out, const QVector3D& v)
{
    out[0] = v.x();
    out[1] = v.y();
    out[2] = v.z();
}

} // namespace

bool Viewport::liftedNormalsWanted(const Object& object) const
{
    return object.parentId.isEmpty() || (!surfaceOverlay && childOffset > 0);
}

void Viewport::releaseVertexColorBuffers(MeshBuffers& buffer)
{
    if (!gl)
        return;
    gl->glDeleteTextures(3, buffer.colorTextures);
    if (buffer.colorBuffer)
        gl->glDeleteBuffers(1, &buffer.colorBuffer);
    buffer.colorBuffer = 0;
    buffer.colorTextures[0] = buffer.colorTextures[1] = buffer.colorTextures[2] = 0;
}

bool Viewport::ensureVertexColorBuffers(MeshBuffers& buffer, const Geometry& geometry)
{
    const bool wanted = vertexColor && buffer.isReference && !geometry.cornerColors.empty()
                        && geometry.cornerColors.size() == geometry.indices.size();
    if (wanted == buffer.vertexColorsActive)
        return false;
    releaseVertexColorBuffers(buffer);
    buffer.vertexColorsActive = wanted;
    if (!wanted)
        return false;
    GLint limit = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &limit);
    if (std::int64_t(limit) < 3 * std::int64_t(geometry.vertices.size())
        || std::int64_t(limit) < std::int64_t(geometry.indices.size()))
        return false; // counted as a fallback: drawn with the material
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    gl->glGenBuffers(1, &buffer.colorBuffer);
    gl->glBindBuffer(GL_TEXTURE_BUFFER, buffer.colorBuffer);
    gl->glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(geometry.cornerColors.size() * sizeof(QVector4D)), nullptr,
                     GL_STATIC_DRAW);
    if (gl->glGetError() == GL_NO_ERROR) {
        gl->glGenTextures(3, buffer.colorTextures);
        const struct {
            GLenum format;
            GLuint source;
        } views[3] = {{GL_RGBA32F, buffer.colorBuffer}, {GL_RG32F, buffer.vertexBuffer}, {GL_R32UI, buffer.indexBuffer}};
        for (int i = 0; i < 3; ++i) {
            gl->glBindTexture(GL_TEXTURE_BUFFER, buffer.colorTextures[i]);
            gl->glTexBuffer(GL_TEXTURE_BUFFER, views[i].format, views[i].source);
        }
        gl->glBindTexture(GL_TEXTURE_BUFFER, 0);
        gl->glBindBuffer(GL_TEXTURE_BUFFER, 0);
        if (gl->glGetError() == GL_NO_ERROR)
            return true;
    }
    releaseVertexColorBuffers(buffer);
    return false;
}

void Viewport::deleteBuffer(MeshBuffers& buffer)
{
    if (!gl)
        return;
    releaseVertexColorBuffers(buffer);
    const GLuint arrays[] = {buffer.surfaceArray, buffer.edgeArray, buffer.pointArray};
    const GLuint names[] = {buffer.vertexBuffer, buffer.indexBuffer, buffer.edgeBuffer, buffer.pointBuffer,
                            buffer.edgeSelectionBuffer, buffer.pointSelectionBuffer};
    for (GLuint array : arrays)
        if (array)
            gl->glDeleteVertexArrays(1, &array);
    for (GLuint name : names)
        if (name)
            gl->glDeleteBuffers(1, &name);
    buffer.surfaceArray = buffer.edgeArray = buffer.pointArray = 0;
    buffer.vertexBuffer = buffer.indexBuffer = buffer.edgeBuffer = buffer.pointBuffer = 0;
    buffer.edgeSelectionBuffer = buffer.pointSelectionBuffer = 0;
}

void Viewport::releaseGpuBuffers()
{
    for (MeshBuffers& buffer : buffers)
        deleteBuffer(buffer);
    buffers.clear();
    bufferGeometries.clear();
    objectBuffer.clear();
    gpuGeometryBytes = 0;
    for (auto it = connectedVisibility.begin(); it != connectedVisibility.end(); ++it) {
        if (it->buffer && gl)
            gl->glDeleteBuffers(1, &it->buffer);
        it->buffer = 0;
        it->stale = true;
    }
}

void Viewport::releaseConnectedVisibility()
{
    for (auto it = connectedVisibility.begin(); it != connectedVisibility.end(); ++it)
        if (it->buffer && gl)
            gl->glDeleteBuffers(1, &it->buffer);
    connectedVisibility.clear();
}

void Viewport::finishUploadJob()
{
    if (!uploadJob)
        return;
    for (size_t i = 0; i < uploadJob->previous.size(); ++i)
        if (!uploadJob->reused[i])
            deleteBuffer(uploadJob->previous[i]);
    uploadMs = double(uploadJob->timer.nsecsElapsed()) / 1e6;
    uploadJob.reset();
}

bool Viewport::allocateBuffer(MeshBuffers& buffer, const Object& object, const Geometry& geometry)
{
    buffer = MeshBuffers();
    buffer.objectId = object.id;
    buffer.isReference = object.role != targetRole;
    buffer.liftedNormals = liftedNormalsWanted(object);
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    const GLsizeiptr vertexBytes = GLsizeiptr(geometry.vertices.size() * sizeof(Vertex));
    const GLsizeiptr indexBytes = GLsizeiptr(geometry.indices.size() * sizeof(std::uint32_t));
    gl->glGenVertexArrays(1, &buffer.surfaceArray);
    gl->glBindVertexArray(buffer.surfaceArray);
    gl->glGenBuffers(1, &buffer.vertexBuffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer.vertexBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, vertexBytes, nullptr, GL_STATIC_DRAW);
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
    gl->glEnableVertexAttribArray(1);
    gl->glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(12));
    gl->glGenBuffers(1, &buffer.indexBuffer);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer.indexBuffer);
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, indexBytes, nullptr, GL_STATIC_DRAW);
    GLint vertexSize = 0, indexSize = 0;
    gl->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &vertexSize);
    gl->glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &indexSize);
    gl->glBindVertexArray(0);
    const GLenum status = gl->glGetError();
    if (status != GL_NO_ERROR)
        setProperty("retopoBufferGlError", int(status));
    buffer.indexCount = std::uint32_t(geometry.indices.size());
    if (status == GL_OUT_OF_MEMORY || vertexSize != vertexBytes || indexSize != indexBytes) {
        bufferErrorMessage =
            QStringLiteral("GPU geometry buffer allocation failed. Remove a model or load a smaller reference.");
        deleteBuffer(buffer);
        return false;
    }
    if (!buffer.isReference) {
        buffer.vertexShadow.reserve(vertexBytes);
        buffer.indexShadow.reserve(indexBytes);
    }
    return true;
}

void Viewport::buildLineRecords(MeshBuffers& buffer, const Object& object, const Geometry& geometry)
{
    const size_t vertexCount = geometry.vertices.size();
    const size_t triangleCount = geometry.indices.size() / 3;
    const Object* parent = parentOf(object);
    const bool lifted = buffer.liftedNormals && parent;
    auto offsetNormalOf = [&](std::uint32_t v) {
        return lifted ? referenceNormalAt(object, geometry.vertices[v].position) : geometry.vertices[v].normal;
    };
    // Incident triangles of every edge (its first two, in triangle order) and of every vertex.
    std::unordered_map<std::uint64_t, std::array<std::int32_t, 2>> edgeTriangles;
    edgeTriangles.reserve(triangleCount * 2);
    std::vector<std::int32_t> vertexTriangle(vertexCount, -1);
    for (size_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t* corner = &geometry.indices[t * 3];
        if (corner[0] >= vertexCount || corner[1] >= vertexCount || corner[2] >= vertexCount)
            continue;
        for (int k = 0; k < 3; ++k) {
            if (vertexTriangle[corner[k]] < 0)
                vertexTriangle[corner[k]] = std::int32_t(t);
            const std::uint32_t a = corner[k], b = corner[(k + 1) % 3];
            const std::uint64_t key = (std::uint64_t(std::max(a, b)) << 32) | std::min(a, b);
            auto [it, inserted] = edgeTriangles.emplace(key, std::array<std::int32_t, 2>{std::int32_t(t), -1});
            if (!inserted && it->second[1] < 0 && it->second[0] != std::int32_t(t))
                it->second[1] = std::int32_t(t);
        }
    }
    buffer.edgeFaces.clear();
    buffer.edgeVertexIds.clear();
    QByteArray edges;
    for (size_t e = 0; e + 1 < geometry.edges.size(); e += 2) {
        const std::uint32_t a = geometry.edges[e], b = geometry.edges[e + 1];
        if (a >= vertexCount || b >= vertexCount)
            continue;
        const std::uint64_t key = (std::uint64_t(std::max(a, b)) << 32) | std::min(a, b);
        const auto found = edgeTriangles.find(key);
        const std::array<std::int32_t, 2> faces = found != edgeTriangles.end() ? found->second
                                                                                 : std::array<std::int32_t, 2>{-1, -1};
        buffer.edgeFaces.push_back(faces);
    }
    buffer.edgeRecordCount = std::uint32_t(buffer.edgeFaces.size() * 2);
    edges.resize(qsizetype(buffer.edgeRecordCount) * qsizetype(sizeof(LineRecord)));
    auto* records = reinterpret_cast<LineRecord*>(edges.data());
    size_t k = 0;
    for (size_t e = 0; e + 1 < geometry.edges.size(); e += 2) {
        const std::uint32_t a = geometry.edges[e], b = geometry.edges[e + 1];
        if (a >= vertexCount || b >= vertexCount)
            continue;
        const auto& faces = buffer.edgeFaces[k / 2];
        QVector3D nA, cA, nB, cB;
        triangleFrame(geometry, faces[0], nA, cA);
        if (faces[1] >= 0)
            triangleFrame(geometry, faces[1], nB, cB);
        else
            nB = nA, cB = cA;
        for (std::uint32_t v : {a, b}) {
            buffer.edgeVertexIds.push_back(v);
            LineRecord& record = records[k++];
            put(record.position, geometry.vertices[v].position);
            put(record.faceA, nA);
            put(record.faceB, nB);
            put(record.offsetNormal, offsetNormalOf(v));
            record.adjacent = faces[0] < 0 ? 0.0f : (faces[1] < 0 ? 1.0f : 2.0f);
            put(record.centerA, cA);
            put(record.centerB, cB);
            record.triangleIds[0] = float(faces[0] + 1);
            record.triangleIds[1] = float(faces[1] + 1);
        }
    }
    QByteArray points;
    buffer.pointCount = std::uint32_t(vertexCount);
    buffer.pointTriangle = vertexTriangle;
    buffer.pointVertexIds.resize(vertexCount);
    points.resize(qsizetype(vertexCount * sizeof(LineRecord)));
    auto* pointRecords = reinterpret_cast<LineRecord*>(points.data());
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        buffer.pointVertexIds[v] = v;
        LineRecord& record = pointRecords[v];
        QVector3D n, c;
        triangleFrame(geometry, vertexTriangle[v], n, c);
        if (vertexTriangle[v] < 0)
            c = geometry.vertices[v].position;
        put(record.position, geometry.vertices[v].position);
        put(record.faceA, n);
        put(record.faceB, n);
        put(record.offsetNormal, offsetNormalOf(v));
        record.adjacent = vertexTriangle[v] >= 0 ? 1.0f : 0.0f;
        put(record.centerA, c);
        put(record.centerB, c);
        record.triangleIds[0] = record.triangleIds[1] = float(vertexTriangle[v] + 1);
    }
    // Which triangles and edge-list positions touch each vertex, for the patches of later edits.
    auto adjacency = std::make_shared<PositionAdjacency>();
    adjacency->vertexTriangleOffsets.assign(vertexCount + 1, 0);
    for (size_t i = 0; i < triangleCount * 3; ++i)
        if (geometry.indices[i] < vertexCount)
            ++adjacency->vertexTriangleOffsets[geometry.indices[i] + 1];
    for (size_t v = 0; v < vertexCount; ++v)
        adjacency->vertexTriangleOffsets[v + 1] += adjacency->vertexTriangleOffsets[v];
    adjacency->vertexTriangles.resize(adjacency->vertexTriangleOffsets[vertexCount]);
    std::vector<std::uint64_t> fill(adjacency->vertexTriangleOffsets.begin(), adjacency->vertexTriangleOffsets.end() - 1);
    for (size_t i = 0; i < triangleCount * 3; ++i)
        if (geometry.indices[i] < vertexCount)
            adjacency->vertexTriangles[fill[geometry.indices[i]]++] = std::uint32_t(i / 3);
    adjacency->vertexEdgeOffsets.assign(vertexCount + 1, 0);
    std::vector<std::uint32_t> edgeOf; // edge-list position of every kept edge
    for (size_t e = 0; e + 1 < geometry.edges.size(); e += 2)
        if (geometry.edges[e] < vertexCount && geometry.edges[e + 1] < vertexCount)
            edgeOf.push_back(std::uint32_t(edgeOf.size()));
    {
        size_t kept = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
        for (size_t e = 0; e + 1 < geometry.edges.size(); e += 2) {
            if (geometry.edges[e] >= vertexCount || geometry.edges[e + 1] >= vertexCount)
                continue;
            ends.emplace_back(geometry.edges[e], geometry.edges[e + 1]);
            ++kept;
        }
        for (const auto& [a, b] : ends) {
            ++adjacency->vertexEdgeOffsets[a + 1];
            ++adjacency->vertexEdgeOffsets[b + 1];
        }
        for (size_t v = 0; v < vertexCount; ++v)
            adjacency->vertexEdgeOffsets[v + 1] += adjacency->vertexEdgeOffsets[v];
        adjacency->vertexEdges.resize(adjacency->vertexEdgeOffsets[vertexCount]);
        std::vector<std::uint64_t> at(adjacency->vertexEdgeOffsets.begin(), adjacency->vertexEdgeOffsets.end() - 1);
        for (size_t i = 0; i < ends.size(); ++i) {
            adjacency->vertexEdges[at[ends[i].first]++] = std::uint32_t(i);
            adjacency->vertexEdges[at[ends[i].second]++] = std::uint32_t(i);
        }
        Q_UNUSED(kept);
    }
    buffer.adjacency = adjacency;
    buffer.edgeShadow = edges;
    buffer.pointShadow = points;

    gl->glGenVertexArrays(1, &buffer.edgeArray);
    gl->glBindVertexArray(buffer.edgeArray);
    gl->glGenBuffers(1, &buffer.edgeBuffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer.edgeBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, edges.size(), edges.constData(), GL_STATIC_DRAW);
    setRecordAttributes(gl);
    gl->glGenVertexArrays(1, &buffer.pointArray);
    gl->glBindVertexArray(buffer.pointArray);
    gl->glGenBuffers(1, &buffer.pointBuffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer.pointBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, points.size(), points.constData(), GL_STATIC_DRAW);
    setRecordAttributes(gl);
    gl->glBindVertexArray(0);
    gpuGeometryBytes += edges.size() + points.size();
    if (gl->glGetError() == GL_OUT_OF_MEMORY)
        bufferErrorMessage = QStringLiteral("GPU memory exhausted. Remove a model or load a smaller reference.");
}

bool Viewport::stepUpload(MeshBuffers& buffer, const Object& object, const Geometry& geometry)
{
    UploadJob& job = *uploadJob;
    if (job.phase == 1) {
        const size_t count = std::min(vertexChunk, geometry.vertices.size() - job.offset);
        const char* data = reinterpret_cast<const char*>(geometry.vertices.data() + job.offset);
        const qsizetype bytes = qsizetype(count * sizeof(Vertex));
        gl->glBindBuffer(GL_ARRAY_BUFFER, buffer.vertexBuffer);
        if (buffer.isReference) {
            // References are sent straight from the geometry: no copy is kept.
            gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(job.offset * sizeof(Vertex)), bytes, data);
        } else {
            QByteArray chunk(data, bytes);
            if (buffer.liftedNormals && parentOf(object)) {
                auto* vertices = reinterpret_cast<Vertex*>(chunk.data());
                std::vector<QVector3D> positions;
                for (size_t i = 0; i < count; ++i)
                    positions.push_back(vertices[i].position);
                prefetchReferenceNormals(object, positions);
                for (size_t i = 0; i < count; ++i)
                    vertices[i].normal = referenceNormalAt(object, vertices[i].position);
            }
            gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(job.offset * sizeof(Vertex)), chunk.size(), chunk.constData());
            buffer.vertexShadow.append(chunk);
        }
        job.offset += count;
        if (job.offset >= geometry.vertices.size()) {
            job.phase = 2;
            job.offset = 0;
        }
    } else if (job.phase == 2) {
        const size_t count = std::min(indexChunk, geometry.indices.size() - job.offset);
        const char* data = reinterpret_cast<const char*>(geometry.indices.data() + job.offset);
        gl->glBindBuffer(GL_ARRAY_BUFFER, buffer.indexBuffer);
        gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(job.offset * 4), GLsizeiptr(count * 4), data);
        if (!buffer.isReference)
            buffer.indexShadow.append(data, qsizetype(count * 4));
        if (buffer.colorBuffer) {
            gl->glBindBuffer(GL_TEXTURE_BUFFER, buffer.colorBuffer);
            gl->glBufferSubData(GL_TEXTURE_BUFFER, GLintptr(job.offset * sizeof(QVector4D)),
                                GLsizeiptr(count * sizeof(QVector4D)), geometry.cornerColors.data() + job.offset);
            gl->glBindBuffer(GL_TEXTURE_BUFFER, 0);
        }
        job.offset += count;
        if (job.offset >= geometry.indices.size()) {
            // Errors are read once per object: reading them after every step would wait for the driver.
            if (gl->glGetError() == GL_OUT_OF_MEMORY)
                bufferErrorMessage =
                    QStringLiteral("GPU memory exhausted. Remove a model or load a smaller reference.");
            else if (!buffer.isReference)
                buildLineRecords(buffer, object, geometry);
            job.phase = 0;
            return true;
        }
    } else if (job.phase == 4) {
        const size_t count = std::min(recordChunk, geometry.cornerColors.size() - job.offset);
        gl->glBindBuffer(GL_TEXTURE_BUFFER, buffer.colorBuffer);
        gl->glBufferSubData(GL_TEXTURE_BUFFER, GLintptr(job.offset * sizeof(QVector4D)),
                            GLsizeiptr(count * sizeof(QVector4D)), geometry.cornerColors.data() + job.offset);
        gl->glBindBuffer(GL_TEXTURE_BUFFER, 0);
        job.offset += count;
        if (gl->glGetError() != GL_NO_ERROR) {
            // Colours that cannot be sent leave the reference with its material.
            releaseVertexColorBuffers(buffer);
            job.phase = 0;
            return true;
        }
        if (job.offset >= geometry.cornerColors.size()) {
            job.phase = 0;
            return true;
        }
        return false;
    }
    return false;
}

void Viewport::uploadGeometryBuffers(const std::vector<Object>& display)
{
    if (!gl)
        return;
    if (buffersDirty && !uploadJob) {
        uploadJob = std::make_unique<UploadJob>();
        uploadJob->objects = display;
        uploadJob->previous = std::move(buffers);
        uploadJob->previousGeometries = std::move(bufferGeometries);
        uploadJob->reused.assign(uploadJob->previous.size(), false);
        uploadJob->timer.start();
        buffers.clear();
        bufferGeometries.clear();
        objectBuffer.clear();
        gpuGeometryBytes = 0;
        buffersDirty = false;
        uploadWorkMs = 0;
    }
    if (!uploadJob)
        return;
    QElapsedTimer frame;
    frame.start();
    struct Work {
        Viewport& view;
        QElapsedTimer& timer;
        ~Work() { view.uploadWorkMs += double(timer.nsecsElapsed()) / 1e6; }
    } work{*this, frame};
    UploadJob& job = *uploadJob;
    while (frame.nsecsElapsed() < uploadBudgetNs) {
        if (!bufferErrorMessage.isEmpty()) {
            finishUploadJob();
            releaseGpuBuffers();
            return;
        }
        if (job.object >= job.objects.size()) {
            finishUploadJob();
            lastFrameKey.clear();
            if (viewChangedCallback)
                viewChangedCallback();
            return;
        }
        const Object& object = job.objects[job.object];
        if (job.phase != 0) {
            if (stepUpload(buffers.back(), object, *object.geometry))
                ++job.object;
            continue;
        }
        if (!object.visible || !object.geometry || object.geometry->vertices.empty()) {
            objectBuffer.push_back(-1);
            ++job.object;
            continue;
        }
        const bool target = object.role == targetRole;
        const std::uint64_t identity = geometryIdentity(object.geometry);
        const auto shared = job.built[target].find(identity);
        if (shared != job.built[target].end()) {
            objectBuffer.push_back(shared->second);
            ++job.object;
            continue;
        }
        const int index = int(buffers.size());
        job.built[target].emplace(identity, index);
        objectBuffer.push_back(index);
        bufferGeometries.push_back(object.geometry);
        const Geometry& geometry = *object.geometry;
        gpuGeometryBytes += std::int64_t(geometry.vertices.size() * 24 + geometry.indices.size() * 4);
        if (target)
            gpuGeometryBytes += std::int64_t(geometry.edges.size()) * 84;

        // Reuse a buffer of the previous build with the same geometry and kind.
        bool done = false;
        for (size_t p = 0; p < job.previous.size() && !done; ++p) {
            MeshBuffers& old = job.previous[p];
            if (job.reused[p] || job.previousGeometries[p] != object.geometry || old.isReference == target)
                continue;
            if (target && old.liftedNormals != liftedNormalsWanted(object))
                continue;
            job.reused[p] = true;
            buffers.push_back(std::move(old));
            gpuGeometryBytes += std::int64_t(buffers.back().pointCount) * 84;
            done = true;
            if (ensureVertexColorBuffers(buffers.back(), geometry)) {
                gpuGeometryBytes += std::int64_t(geometry.cornerColors.size() * sizeof(QVector4D));
                job.phase = 4;
                job.offset = 0;
                done = false;
                break;
            }
        }
        if (!done && job.phase == 4)
            continue;
        // A Low derived from the geometry of a previous buffer (a deletion): rewrite that buffer.
        for (size_t p = 0; p < job.previous.size() && !done && target; ++p) {
            MeshBuffers& old = job.previous[p];
            if (job.reused[p] || old.isReference || !old.edgeArray || !job.previousGeometries[p]
                || old.objectId != object.id || !updateDerivedBuffer(old, object, job.previousGeometries[p], geometry))
                continue;
            job.reused[p] = true;
            buffers.push_back(std::move(old));
            gpuGeometryBytes += std::int64_t(buffers.back().pointCount) * 84;
            done = true;
        }
        // An edited Low: patch the buffer it had before the edit.
        for (size_t p = 0; p < job.previous.size() && !done && target; ++p) {
            MeshBuffers& old = job.previous[p];
            const auto& before = job.previousGeometries[p];
            if (job.reused[p] || old.isReference || !old.edgeArray || !before || old.objectId != object.id
                || old.liftedNormals != liftedNormalsWanted(object))
                continue;
            if (before->vertices.size() != geometry.vertices.size() || before->indices != geometry.indices
                || before->edges != geometry.edges)
                continue;
            if (!updateBufferPositions(old, object, *before, geometry))
                continue;
            old.faceRangeKey.clear();
            old.componentFlagKey.clear();
            job.reused[p] = true;
            buffers.push_back(std::move(old));
            gpuGeometryBytes += std::int64_t(buffers.back().pointCount) * 84;
            done = true;
        }
        if (done) {
            ++job.object;
            continue;
        }
        buffers.emplace_back();
        if (!allocateBuffer(buffers.back(), object, geometry)) {
            buffers.pop_back();
            continue; // the error ends the job on the next turn
        }
        if (ensureVertexColorBuffers(buffers.back(), geometry))
            gpuGeometryBytes += std::int64_t(geometry.cornerColors.size() * sizeof(QVector4D));
        job.phase = 1;
        job.offset = 0;
    }
}

bool Viewport::updateDerivedBuffer(MeshBuffers& buffer, const Object& object,
                                   const std::shared_ptr<const Geometry>& previous, const Geometry& current)
{
    if (!previous || current.source.lock() != previous || buffer.liftedNormals != liftedNormalsWanted(object)
        || (buffer.liftedNormals && parentOf(object)))
        return false;
    if (current.vertices.size() > previous->vertices.size() || current.indices.size() > previous->indices.size()
        || current.edges.size() > previous->edges.size())
        return false;
    // The copies must describe exactly what the buffers hold for the previous geometry.
    const qsizetype vertexBytes = qsizetype(previous->vertices.size() * sizeof(Vertex));
    const qsizetype indexBytes = qsizetype(previous->indices.size() * 4);
    if (buffer.vertexShadow.size() != vertexBytes || buffer.indexShadow.size() != indexBytes
        || std::memcmp(buffer.vertexShadow.constData(), previous->vertices.data(), size_t(vertexBytes)) != 0
        || std::memcmp(buffer.indexShadow.constData(), previous->indices.data(), size_t(indexBytes)) != 0)
        return false;
    buffer.vertexShadow = QByteArray(reinterpret_cast<const char*>(current.vertices.data()),
                                     qsizetype(current.vertices.size() * sizeof(Vertex)));
    buffer.indexShadow = QByteArray(reinterpret_cast<const char*>(current.indices.data()),
                                    qsizetype(current.indices.size() * 4));
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer.vertexBuffer);
    gl->glBufferSubData(GL_ARRAY_BUFFER, 0, buffer.vertexShadow.size(), buffer.vertexShadow.constData());
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer.indexBuffer);
    gl->glBufferSubData(GL_ARRAY_BUFFER, 0, buffer.indexShadow.size(), buffer.indexShadow.constData());
    buffer.indexCount = std::uint32_t(current.indices.size());
    // The overlay records are rebuilt for the new edges and faces.
    const GLuint arrays[] = {buffer.edgeArray, buffer.pointArray};
    const GLuint names[] = {buffer.edgeBuffer, buffer.pointBuffer, buffer.edgeSelectionBuffer, buffer.pointSelectionBuffer};
    for (GLuint array : arrays)
        if (array)
            gl->glDeleteVertexArrays(1, &array);
    for (GLuint name : names)
        if (name)
            gl->glDeleteBuffers(1, &name);
    buffer.edgeArray = buffer.pointArray = buffer.edgeBuffer = buffer.pointBuffer = 0;
    buffer.edgeSelectionBuffer = buffer.pointSelectionBuffer = 0;
    buffer.faceRangeKey.clear();
    buffer.componentFlagKey.clear();
    buildLineRecords(buffer, object, current);
    return gl->glGetError() == GL_NO_ERROR;
}

bool Viewport::updateBufferPositions(MeshBuffers& buffer, const Object& object, const Geometry& previous,
                                     const Geometry& current)
{
    QElapsedTimer timer;
    timer.start();
    const size_t vertexCount = current.vertices.size();
    // Patches write into the shadow copies at the records' offsets: a shadow that does not match its
    // buffer (a record resized behind its back) is rebuilt in full instead.
    if (size_t(buffer.vertexShadow.size()) != vertexCount * sizeof(Vertex)
        || size_t(buffer.indexShadow.size()) != current.indices.size() * 4
        || size_t(buffer.edgeShadow.size()) != size_t(buffer.edgeRecordCount) * sizeof(LineRecord)
        || size_t(buffer.pointShadow.size()) != size_t(buffer.pointCount) * sizeof(LineRecord)
        || buffer.pointCount != vertexCount || buffer.edgeFaces.size() * 2 != buffer.edgeRecordCount
        || buffer.edgeVertexIds.size() != buffer.edgeRecordCount
        || !buffer.adjacency || buffer.adjacency->vertexTriangleOffsets.size() != vertexCount + 1)
        return false;
    const bool lifted = buffer.liftedNormals && parentOf(object);
    auto* shadow = reinterpret_cast<Vertex*>(buffer.vertexShadow.data());
    if (lifted) {
        std::vector<QVector3D> moved;
        for (std::uint32_t v = 0; v < vertexCount; ++v)
            if (!(current.vertices[v].position == previous.vertices[v].position))
                moved.push_back(current.vertices[v].position);
        prefetchReferenceNormals(object, moved);
    }
    std::vector<std::uint32_t> changed;
    std::vector<Vertex> next(vertexCount);
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        next[v] = current.vertices[v];
        const bool moved = !(current.vertices[v].position == previous.vertices[v].position);
        if (lifted)
            next[v].normal = moved ? referenceNormalAt(object, next[v].position) : shadow[v].normal;
        if (std::memcmp(&next[v], &shadow[v], sizeof(Vertex)) != 0)
            changed.push_back(v);
    }
    if (changed.empty())
        return true;
    const bool sparse = changed.size() * 5 <= vertexCount;
    const PositionAdjacency& adjacency = *buffer.adjacency;
    // Vertices whose overlay records depend on a changed vertex: the corners of every touched triangle.
    std::vector<bool> affected(vertexCount, !sparse);
    if (sparse) {
        for (std::uint32_t v : changed) {
            affected[v] = true;
            for (std::uint64_t i = adjacency.vertexTriangleOffsets[v]; i < adjacency.vertexTriangleOffsets[v + 1]; ++i) {
                const std::uint32_t t = adjacency.vertexTriangles[i];
                for (int k = 0; k < 3; ++k)
                    affected[current.indices[size_t(t) * 3 + k]] = true;
            }
        }
    }
    auto upload = [this](GLuint name, QByteArray& copy, size_t stride, const std::vector<std::uint32_t>& indices,
                         const std::function<void(std::uint32_t, char*)>& write) {
        gl->glBindBuffer(GL_ARRAY_BUFFER, name);
        size_t i = 0;
        while (i < indices.size()) {
            size_t j = i + 1;
            while (j < indices.size() && indices[j] == indices[j - 1] + 1)
                ++j;
            for (size_t k = i; k < j; ++k)
                write(indices[k], copy.data() + size_t(indices[k]) * stride);
            gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(size_t(indices[i]) * stride), GLsizeiptr((j - i) * stride),
                                copy.constData() + size_t(indices[i]) * stride);
            i = j;
        }
    };
    upload(buffer.vertexBuffer, buffer.vertexShadow, sizeof(Vertex), changed,
           [&](std::uint32_t v, char* out) { std::memcpy(out, &next[v], sizeof(Vertex)); });

    Geometry patched; // positions only, for the triangle frames
    patched.vertices = next;
    patched.indices = current.indices;
    std::vector<std::uint32_t> records;
    std::vector<bool> edgeDone(buffer.edgeFaces.size(), false);
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if (!affected[v])
            continue;
        for (std::uint64_t i = adjacency.vertexEdgeOffsets[v]; i < adjacency.vertexEdgeOffsets[v + 1]; ++i) {
            const std::uint32_t e = adjacency.vertexEdges[i];
            if (!edgeDone[e]) {
                edgeDone[e] = true;
                records.push_back(e * 2);
                records.push_back(e * 2 + 1);
            }
        }
    }
    std::sort(records.begin(), records.end());
    auto* edgeRecords = reinterpret_cast<LineRecord*>(buffer.edgeShadow.data());
    upload(buffer.edgeBuffer, buffer.edgeShadow, sizeof(LineRecord), records, [&](std::uint32_t r, char*) {
        LineRecord& record = edgeRecords[r];
        const auto& faces = buffer.edgeFaces[r / 2];
        QVector3D nA, cA, nB, cB;
        triangleFrame(patched, faces[0], nA, cA);
        if (faces[1] >= 0)
            triangleFrame(patched, faces[1], nB, cB);
        else
            nB = nA, cB = cA;
        const std::uint32_t vertex = buffer.edgeVertexIds[r];
        put(record.position, next[vertex].position);
        put(record.faceA, nA);
        put(record.faceB, nB);
        put(record.offsetNormal, next[vertex].normal);
        put(record.centerA, cA);
        put(record.centerB, cB);
    });
    std::vector<std::uint32_t> pointRecords;
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        if (affected[v])
            pointRecords.push_back(v);
    auto* points = reinterpret_cast<LineRecord*>(buffer.pointShadow.data());
    upload(buffer.pointBuffer, buffer.pointShadow, sizeof(LineRecord), pointRecords, [&](std::uint32_t v, char*) {
        LineRecord& record = points[v];
        QVector3D n, c;
        triangleFrame(patched, buffer.pointTriangle[v], n, c);
        if (buffer.pointTriangle[v] < 0)
            c = next[v].position;
        put(record.position, next[v].position);
        put(record.faceA, n);
        put(record.faceB, n);
        put(record.offsetNormal, next[v].normal);
        put(record.centerA, c);
        put(record.centerB, c);
    });
    positionUpdateMs = double(timer.nsecsElapsed()) / 1e6;
    return gl->glGetError() == GL_NO_ERROR;
}

void Viewport::bindConnectedVisibility(const Object& object, MeshBuffers& record)
{
    gl->glVertexAttrib4f(9, 1, 0, 0, 1);
    const auto mask = connectedVisibilityMask(object);
    const GLuint arrays[] = {record.surfaceArray, record.edgeArray, record.pointArray};
    const int constant = mask ? connectedVisibility[object.id].constant : 1;
    if (!mask || constant == 0 || constant == 1) {
        gl->glVertexAttrib4f(9, float(constant), 0, 0, 1);
        for (GLuint array : arrays) {
            if (!array)
                continue;
            gl->glBindVertexArray(array);
            gl->glDisableVertexAttribArray(9);
        }
        return;
    }
    ConnectedVisibilityCache& entry = connectedVisibility[object.id];
    if (!entry.buffer)
        gl->glGenBuffers(1, &entry.buffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, entry.buffer);
    const Geometry& geometry = *object.geometry;
    size_t edgeEntries = 0;
    if (entry.stale || entry.pointCount != record.pointCount) {
        std::vector<float> values;
        values.reserve(mask->size() * 2 + geometry.edges.size());
        for (std::uint8_t value : *mask)
            values.push_back(value ? 1.0f : 0.0f);
        if (record.edgeArray)
            for (std::uint32_t v : geometry.edges)
                values.push_back(v < mask->size() && (*mask)[v] ? 1.0f : 0.0f);
        for (std::uint32_t v : record.pointVertexIds)
            values.push_back(v < mask->size() && (*mask)[v] ? 1.0f : 0.0f);
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(values.size() * 4), values.data(), GL_STATIC_DRAW);
        entry.stale = false;
        entry.pointCount = record.pointCount;
    }
    edgeEntries = record.edgeArray ? geometry.edges.size() : 0;
    const size_t offsets[] = {0, mask->size() * 4, (mask->size() + edgeEntries) * 4};
    for (int i = 0; i < 3; ++i) {
        if (!arrays[i])
            continue;
        gl->glBindVertexArray(arrays[i]);
        gl->glEnableVertexAttribArray(9);
        gl->glVertexAttribPointer(9, 1, GL_FLOAT, GL_FALSE, 4, reinterpret_cast<const void*>(offsets[i]));
    }
}

void Viewport::uploadIsolation()
{
    gl->glVertexAttrib4f(9, 1, 0, 0, 1);
    QSet<QString> ids;
    for (const Object& object : objects)
        ids.insert(object.id);
    for (auto it = connectedVisibility.begin(); it != connectedVisibility.end();) {
        if (isolationRegions.empty() || !ids.contains(it.key())) {
            if (it->buffer)
                gl->glDeleteBuffers(1, &it->buffer);
            it = connectedVisibility.erase(it);
        } else {
            ++it;
        }
    }
    gl->glActiveTexture(GL_TEXTURE3);
    if (!isolationMaskTexture)
        gl->glGenTextures(1, &isolationMaskTexture);
    gl->glBindTexture(GL_TEXTURE_2D_ARRAY, isolationMaskTexture);
    const size_t used = std::min(isolationRegions.size(), size_t(maxIsolationRegions));
    if (std::int64_t(isolationGeneration) != uploadedMaskGeneration) {
        const int layers = std::max<int>(1, int(used));
        gl->glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R8, 1024, 1024, layers, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        gl->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (size_t i = 0; i < used; ++i) {
            const auto& region = isolationRegions[i];
            if (!region || region->mask.width() != 1024 || region->mask.height() != 1024)
                continue;
            const QImage mask = region->mask.convertToFormat(QImage::Format_Grayscale8);
            for (int row = 0; row < 1024; ++row)
                gl->glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, row, GLint(i), 1024, 1, 1, GL_RED, GL_UNSIGNED_BYTE,
                                    mask.constScanLine(row));
        }
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        uploadedMaskGeneration = std::int64_t(isolationGeneration);
    }
    QMatrix4x4 matrices[maxIsolationRegions];
    GLint hide[maxIsolationRegions] = {};
    for (size_t i = 0; i < used; ++i) {
        const auto& region = isolationRegions[i];
        matrices[i] = region->maskMatrix;
        hide[i] = region->connected ? -1 : (region->hide ? 1 : 0);
    }
    for (QOpenGLShaderProgram* program : {programs->surface.get(), programs->overlay.get(), programs->depth.get(),
                                          programs->lowSurface.get()}) {
        if (!program)
            continue;
        program->bind();
        program->setUniformValue("isolationCount", int(used));
        program->setUniformValue("isolationMasks", 3);
        if (used > 0) {
            program->setUniformValueArray("isolationMatrices", matrices, int(used));
            program->setUniformValueArray("isolationHide", hide, int(used));
        }
    }
    gl->glActiveTexture(GL_TEXTURE0);
}

} // namespace Retopo
