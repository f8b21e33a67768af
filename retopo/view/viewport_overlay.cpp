// The editing overlays of the Retopo view: the selected faces, edges and vertices of the active Low
// and the hover highlight of the editor's current vertex, edge or face.

#include "retopo/view/viewport.h"
#include "retopo/view/viewport_private.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLShaderProgram>

#include <algorithm>

namespace Retopo {

namespace {

// Sorted starts of `count`-long runs merged into ranges where one continues the previous.
std::vector<std::pair<std::uint32_t, std::uint32_t>> mergeRanges(std::vector<std::uint32_t> starts,
                                                                 std::uint32_t count)
{
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (std::uint32_t start : starts) {
        if (!ranges.empty() && ranges.back().first + ranges.back().second == start)
            ranges.back().second += count;
        else
            ranges.emplace_back(start, count);
    }
    return ranges;
}

} // namespace

QByteArray Viewport::selectionSignature() const
{
    QByteArray key("selection");
    const ViewEditor* editor = viewEditor();
    if (!editor)
        return key;
    const int mode = editor->shownSelectionMode();
    key.append(reinterpret_cast<const char*>(&mode), 4);
    const QSet<std::uint32_t>& selected = editor->shownSelectedVertices();
    std::vector<std::uint32_t> vertices(selected.begin(), selected.end());
    std::sort(vertices.begin(), vertices.end());
    const std::uint32_t count = std::uint32_t(vertices.size());
    key.append(reinterpret_cast<const char*>(&count), 4);
    key.append(reinterpret_cast<const char*>(vertices.data()), qsizetype(vertices.size() * 4));
    return key;
}

void Viewport::prepareSelection(MeshBuffers& record, const Object& object, const QByteArray& key)
{
    if (record.faceRangeKey == key && record.componentFlagKey == key)
        return;
    const QSet<std::uint32_t>& selected = viewEditor()->shownSelectedVertices();
    // Faces count as selected when all their vertices are; each contributes its triangulated indices.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> faces;
    std::uint32_t first = 0;
    for (const Polygon& face : object.topology->faces) {
        const std::uint32_t count = std::uint32_t(object.topology->faceTriangles(face).size());
        const bool all = !face.empty() && std::all_of(face.begin(), face.end(), [&](std::uint32_t v) {
            return selected.contains(v);
        });
        if (all && count > 0) {
            if (!faces.empty() && faces.back().first + faces.back().second == first)
                faces.back().second += count;
            else
                faces.emplace_back(first, count);
        }
        first += count;
    }
    record.selectedFaceRanges = faces;
    record.faceRangeKey = key;

    std::vector<float> edgeFlags(record.edgeRecordCount, 0.0f);
    record.selectedEdgeCount = 0;
    for (std::uint32_t r = 0; r + 1 < record.edgeRecordCount; r += 2) {
        if (selected.contains(record.edgeVertexIds[r]) && selected.contains(record.edgeVertexIds[r + 1])) {
            edgeFlags[r] = edgeFlags[r + 1] = 1.0f;
            record.selectedEdgeCount += 2;
        }
    }
    std::vector<float> pointFlags(record.pointCount, 0.0f);
    record.selectedPointCount = 0;
    for (std::uint32_t p = 0; p < record.pointCount; ++p) {
        if (selected.contains(record.pointVertexIds[p])) {
            pointFlags[p] = 1.0f;
            ++record.selectedPointCount;
        }
    }
    auto upload = [this](GLuint array, GLuint& buffer, const std::vector<float>& flags) {
        gl->glBindVertexArray(array);
        if (!buffer)
            gl->glGenBuffers(1, &buffer);
        gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(flags.size() * 4), flags.data(), GL_DYNAMIC_DRAW);
        gl->glEnableVertexAttribArray(7);
        gl->glVertexAttribPointer(7, 1, GL_FLOAT, GL_FALSE, 4, nullptr);
    };
    upload(record.edgeArray, record.edgeSelectionBuffer, edgeFlags);
    upload(record.pointArray, record.pointSelectionBuffer, pointFlags);
    gl->glBindVertexArray(0);
    record.componentFlagKey = key;
}

void Viewport::drawHoverHighlight(const QMatrix4x4& view, const QMatrix4x4& projection)
{
    if (!viewEditor() || !programs || !programs->overlay || !lowVisibilityFbo || activeIndex < 0
        || activeIndex >= int(objects.size()) || size_t(activeIndex) >= objectBuffer.size()
        || objectBuffer[size_t(activeIndex)] < 0)
        return;
    const HoverHighlight highlight = viewEditor()->hoverHighlight();
    if (highlight.isEmpty())
        return;
    const Object& object = objects[size_t(activeIndex)];
    MeshBuffers& record = buffers[size_t(objectBuffer[size_t(activeIndex)])];
    if (!object.geometry || !object.topology || !record.edgeArray)
        return;

    std::vector<std::uint32_t> vertices(highlight.vertices.begin(), highlight.vertices.end());
    std::sort(vertices.begin(), vertices.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const auto& edge : highlight.edges)
        edges.emplace_back(std::min(edge.first, edge.second), std::max(edge.first, edge.second));
    std::sort(edges.begin(), edges.end());
    QByteArray key;
    const std::int32_t face = highlight.face;
    key.append(reinterpret_cast<const char*>(&face), 4);
    const std::uint32_t vertexCount = std::uint32_t(vertices.size());
    key.append(reinterpret_cast<const char*>(&vertexCount), 4);
    key.append(reinterpret_cast<const char*>(vertices.data()), qsizetype(vertices.size() * 4));
    const std::uint32_t edgeCount = std::uint32_t(edges.size());
    key.append(reinterpret_cast<const char*>(&edgeCount), 4);
    for (const auto& [a, b] : edges) {
        key.append(reinterpret_cast<const char*>(&a), 4);
        key.append(reinterpret_cast<const char*>(&b), 4);
    }
    if (key != hoverCache.key || hoverCache.geometry.lock() != object.geometry) {
        hoverCache.key = key;
        hoverCache.geometry = object.geometry;
        std::vector<std::uint32_t> edgeStarts, pointStarts;
        const PositionAdjacency* adjacency = record.adjacency.get();
        for (const auto& [a, b] : edges) {
            if (adjacency && a + 1 < adjacency->vertexEdgeOffsets.size()) {
                for (std::uint64_t i = adjacency->vertexEdgeOffsets[a]; i < adjacency->vertexEdgeOffsets[a + 1]; ++i) {
                    const std::uint32_t e = adjacency->vertexEdges[i];
                    const std::uint32_t u = record.edgeVertexIds[2 * e], w = record.edgeVertexIds[2 * e + 1];
                    if (std::min(u, w) == a && std::max(u, w) == b)
                        edgeStarts.push_back(2 * e);
                }
            }
        }
        for (std::uint32_t v : vertices)
            if (v < record.pointCount)
                pointStarts.push_back(v);
        hoverCache.edgeRanges = mergeRanges(edgeStarts, 2);
        hoverCache.pointRanges = mergeRanges(pointStarts, 1);
        hoverCache.faceFirst = hoverCache.faceCount = 0;
        if (face >= 0) {
            std::uint32_t sum = 0;
            for (size_t f = 0; f < object.topology->faces.size(); ++f) {
                const std::uint32_t count = std::uint32_t(object.topology->faceTriangles(object.topology->faces[f]).size());
                if (int(f) == face) {
                    hoverCache.faceFirst = sum;
                    hoverCache.faceCount = count;
                    break;
                }
                sum += count;
            }
        }
    }
    const float lift = !surfaceOverlay && childOffset > 0 ? childLift(objects, activeIndex) : 0.0f;
    bindConnectedVisibility(object, record);
    gl->glEnable(GL_BLEND);
    gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->glDepthMask(GL_FALSE);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_CULL_FACE);
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_2D, lowVisibilityFbo->texture());
    gl->glActiveTexture(GL_TEXTURE0);
    const double ratio = devicePixelRatioF();
    if (hoverCache.faceCount > 0 && hoverCache.faceFirst + hoverCache.faceCount <= record.indexCount) {
        QOpenGLShaderProgram& surface = *programs->surface;
        surface.bind();
        surface.setUniformValue("view", view);
        surface.setUniformValue("mvp", projection * view);
        surface.setUniformValue("depthLift", lift);
        surface.setUniformValue("clipDepthBias", 0.0f);
        surface.setUniformValue("lowVisibility", 1);
        surface.setUniformValue("rejectLowBack", !targetBackfaces);
        surface.setUniformValue("hoverOnly", true);
        surface.setUniformValue("hoverMeshId", float(activeIndex + 1));
        surface.setUniformValue("hoverTriangleBase", float(hoverCache.faceFirst / 3));
        surface.setUniformValue("hoverTriangleCount", float(hoverCache.faceCount / 3));
        surface.setUniformValue("color", highlight.warning ? QVector4D(0.9372549f, 0.3137255f, 0.3137255f, 0.2549020f)
                                                           : QVector4D(1, 1, 1, 0.1372549f));
        gl->glBindVertexArray(record.surfaceArray);
        gl->glDrawElements(GL_TRIANGLES, GLsizei(hoverCache.faceCount), GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(size_t(hoverCache.faceFirst) * 4));
        surface.setUniformValue("hoverOnly", false);
        surface.setUniformValue("rejectLowBack", false);
    }
    QOpenGLShaderProgram& overlay = *programs->overlay;
    overlay.bind();
    overlay.setUniformValue("meshId", float(activeIndex + 1));
    overlay.setUniformValue("mvp", projection * view);
    overlay.setUniformValue("view", view);
    overlay.setUniformValue("projection", projection);
    overlay.setUniformValue("orthographic", orthographic);
    overlay.setUniformValue("showBackfaces", targetBackfaces);
    overlay.setUniformValue("depthLift", lift);
    overlay.setUniformValue("tolerance", std::max(1e-7f, sceneRadius * 1e-5f));
    overlay.setUniformValue("pixelRatio", float(ratio));
    overlay.setUniformValue("sceneDepth", 1);
    overlay.setUniformValue("selectionOnly", false);
    overlay.setUniformValue("points", false);
    overlay.setUniformValue("color", highlight.warning ? QVector4D(0.9372549f, 0.4666667f, 0.4666667f, 1)
                                                       : QVector4D(1, 1, 1, 1));
    gl->glLineWidth(float((hoverCache.faceCount > 0 ? 2 : 3) * ratio));
    gl->glBindVertexArray(record.edgeArray);
    for (const auto& [first, count] : hoverCache.edgeRanges)
        gl->glDrawArrays(GL_LINES, GLint(first), GLsizei(count));
    gl->glLineWidth(1);
    if (!hoverCache.pointRanges.empty()) {
        gl->glEnable(GL_PROGRAM_POINT_SIZE);
        overlay.setUniformValue("points", true);
        overlay.setUniformValue("pointSize", float(10 * ratio));
        gl->glBindVertexArray(record.pointArray);
        for (const auto& [first, count] : hoverCache.pointRanges)
            gl->glDrawArrays(GL_POINTS, GLint(first), GLsizei(count));
        gl->glDisable(GL_PROGRAM_POINT_SIZE);
    }
    overlay.release();
    programs->surface->bind();
    gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->glEnable(GL_DEPTH_TEST);
}

} // namespace Retopo
