// Retained High layers. A High of millions of triangles costs far more to draw than any Low edit, and
// while the artist places or drags Low vertices nothing the High draws changes. So a frame keeps, keyed
// on everything the references' drawing reads (camera, size, the drawn geometries and their buffers,
// the display options that shade them):
// - the shaded image (grid and references) that the target passes draw over, and
// - the Low visibility image of the last frame: where the Low neither lies now nor lay then, it holds
//   the references alone, as this frame would draw them.
// So the Low visibility image is drawn again only over the Low's screen area of this and the last frame,
// with the runs of the High's triangles whose boxes reach that area, scissored to it and in their usual
// order. Both give the same pixels as drawing the High in full.

#include "retopo/view/viewport.h"
#include "retopo/view/viewport_private.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

const QString targetRole = QStringLiteral("target");
constexpr std::size_t highChunkTriangles = 8192;

// Screen rectangle (GL window pixels, origin bottom left) covering the projected points, or false when a
// point lies at or behind the eye plane, where no rectangle bounds it.
struct ScreenBox {
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    bool add(const QMatrix4x4& mvp, const QVector3D& p, const QSize& pixels)
    {
        const QVector4D c = mvp * QVector4D(p, 1.0f);
        if (!(c.w() > 1e-6f) || !std::isfinite(c.x()) || !std::isfinite(c.y()))
            return false;
        const float x = (c.x() / c.w() * 0.5f + 0.5f) * float(pixels.width());
        const float y = (c.y() / c.w() * 0.5f + 0.5f) * float(pixels.height());
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
        return true;
    }
};

constexpr float screenMargin = 2.0f; // pixels: line width, rounding of the rasteriser against ours

bool boxReaches(const Bounds& box, const QMatrix4x4& mvp, const QSize& pixels, const QRect& area)
{
    if (box.min.x() > box.max.x())
        return false; // no triangle
    ScreenBox screen;
    for (int corner = 0; corner < 8; ++corner) {
        const QVector3D p(corner & 1 ? box.max.x() : box.min.x(), corner & 2 ? box.max.y() : box.min.y(),
                          corner & 4 ? box.max.z() : box.min.z());
        if (!screen.add(mvp, p, pixels))
            return true;
    }
    return screen.maxX + screenMargin >= float(area.left()) && screen.minX - screenMargin <= float(area.right() + 1)
           && screen.maxY + screenMargin >= float(area.top()) && screen.minY - screenMargin <= float(area.bottom() + 1);
}

template <typename T>
void append(QByteArray& key, const T& value)
{
    key.append(reinterpret_cast<const char*>(&value), qsizetype(sizeof(value)));
}

} // namespace

QByteArray Viewport::highLayerKey(const std::vector<Object>& display, const std::vector<bool>& inFrustum,
                                  const QMatrix4x4& view, const QMatrix4x4& projection, const QSize& pixels,
                                  float depthRange) const
{
    if (!retainHighLayers || !isolationRegions.empty() || !error.isEmpty())
        return {};
    QByteArray key;
    append(key, pixels.width());
    append(key, pixels.height());
    append(key, devicePixelRatioF());
    key.append(reinterpret_cast<const char*>(view.constData()), 16 * sizeof(float));
    key.append(reinterpret_cast<const char*>(projection.constData()), 16 * sizeof(float));
    append(key, depthRange);
    // The floor grid, which the shaded image holds.
    append(key, grid);
    append(key, distance);
    append(key, pivot.x());
    append(key, pivot.y());
    append(key, pivot.z());
    append(key, upAxis);
    append(key, orthographic);
    append(key, width());
    append(key, height());
    // How the references are shaded.
    append(key, material);
    append(key, highSmooth);
    append(key, vertexColor);
    append(key, activeIndex);
    const bool flashing = flashTimer.isValid() && flashTimer.elapsed() < 700;
    for (size_t i = 0; i < display.size(); ++i) {
        const Object& object = display[i];
        const bool target = object.role == targetRole;
        append(key, target);
        if (target)
            continue;
        if (flashing && (object.id == flashReferenceId || flashTargetIds.contains(object.id)))
            return {};
        const int record = i < objectBuffer.size() ? objectBuffer[i] : -1;
        const bool drawable = object.visible && i < inFrustum.size() && inFrustum[i] && record >= 0
                              && record < int(buffers.size()) && record < int(bufferGeometries.size());
        append(key, drawable);
        if (!drawable)
            continue;
        const MeshBuffers& buffer = buffers[size_t(record)];
        append(key, object.geometry.get());
        append(key, bufferGeometries[size_t(record)].get());
        append(key, buffer.surfaceArray);
        append(key, buffer.vertexBuffer);
        append(key, buffer.indexBuffer);
        append(key, buffer.indexCount);
        append(key, buffer.colorBuffer);
        append(key, buffer.vertexColorsActive);
    }
    return key;
}

std::vector<std::shared_ptr<const Geometry>> Viewport::highLayerGeometries(const std::vector<Object>& display) const
{
    std::vector<std::shared_ptr<const Geometry>> kept;
    for (size_t i = 0; i < display.size(); ++i) {
        if (display[i].role == targetRole)
            continue;
        kept.push_back(display[i].geometry);
        if (i < objectBuffer.size() && objectBuffer[i] >= 0 && objectBuffer[i] < int(bufferGeometries.size()))
            kept.push_back(bufferGeometries[size_t(objectBuffer[i])]);
    }
    return kept;
}

QRect Viewport::lowScreenArea(const std::vector<Object>& display, const std::vector<size_t>& targets,
                              const QMatrix4x4& mvp, const QSize& pixels) const
{
    const QRect screen(0, 0, pixels.width(), pixels.height());
    ScreenBox box;
    for (size_t i : targets) {
        if (!display[i].geometry)
            continue;
        for (const Vertex& vertex : display[i].geometry->vertices)
            if (!box.add(mvp, vertex.position, pixels))
                return screen;
    }
    if (box.minX > box.maxX)
        return QRect(0, 0, 1, 1); // the Low drew nothing
    const int left = int(std::floor(box.minX - screenMargin));
    const int bottom = int(std::floor(box.minY - screenMargin));
    const int right = int(std::ceil(box.maxX + screenMargin));
    const int top = int(std::ceil(box.maxY + screenMargin));
    const QRect area = QRect(QPoint(left, bottom), QPoint(right, top)).intersected(screen);
    return area.isEmpty() ? QRect(0, 0, 1, 1) : area;
}

const std::vector<Bounds>& Viewport::highChunkBoxes(const std::shared_ptr<const Geometry>& geometry)
{
    for (const HighChunks& chunks : highLayers.chunks)
        if (chunks.geometry == geometry)
            return chunks.boxes;
    // Only the references of the current scene are kept.
    highLayers.chunks.erase(std::remove_if(highLayers.chunks.begin(), highLayers.chunks.end(),
                                           [&](const HighChunks& chunks) {
                                               for (const Object& object : objects)
                                                   if (object.geometry == chunks.geometry)
                                                       return false;
                                               return true;
                                           }),
                            highLayers.chunks.end());
    HighChunks made;
    made.geometry = geometry;
    const std::vector<std::uint32_t>& indices = geometry->indices;
    const std::vector<Vertex>& vertices = geometry->vertices;
    const std::size_t triangles = indices.size() / 3;
    made.boxes.resize((triangles + highChunkTriangles - 1) / highChunkTriangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        Bounds& box = made.boxes[t / highChunkTriangles];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = indices[3 * t + size_t(k)];
            if (v < vertices.size())
                box.extend(vertices[v].position);
        }
    }
    highLayers.chunks.push_back(std::move(made));
    return highLayers.chunks.back().boxes;
}

QRect Viewport::visibilityRedrawArea(const std::vector<Object>& display, const std::vector<size_t>& targets,
                                     const QByteArray& key, const QMatrix4x4& mvp, const QSize& pixels)
{
    const QRect whole(QPoint(0, 0), pixels);
    HighLayers& kept = highLayers;
    // Outside the area the Low covered in the last frame, the image holds the references alone; outside
    // the area it covers now, the references alone are what this frame would draw. So with the same key,
    // only the union of the two areas changes.
    if (key.isEmpty() || !retopologyOverlay) {
        kept.visibilityKey.clear();
        kept.visibilityPinned.clear();
        kept.visibilityImage = nullptr;
        return whole;
    }
    const QRect now = lowScreenArea(display, targets, mvp, pixels);
    const bool same = key == kept.visibilityKey && kept.visibilityImage == lowVisibilityFbo.get();
    const QRect area = same ? now.united(kept.visibilityArea).intersected(whole) : whole;
    if (!same) {
        kept.visibilityKey = key;
        kept.visibilityPinned = highLayerGeometries(display);
        kept.visibilityImage = lowVisibilityFbo.get();
    } else {
        ++visibilityHighReuses;
    }
    kept.visibilityArea = now;
    return area;
}

void Viewport::drawReferenceVisibility(const std::vector<Object>& display, const std::vector<size_t>& references,
                                       const QRect& area, const QMatrix4x4& mvp, const QSize& pixels)
{
    const bool whole = area == QRect(QPoint(0, 0), pixels);
    for (size_t i : references) {
        MeshBuffers& record = buffers[size_t(objectBuffer[i])];
        bindConnectedVisibility(display[i], record);
        gl->glBindVertexArray(record.surfaceArray);
        const std::shared_ptr<const Geometry>& geometry = bufferGeometries[size_t(objectBuffer[i])];
        if (whole || !geometry || geometry->indices.size() != record.indexCount) {
            gl->glDrawElements(GL_TRIANGLES, GLsizei(record.indexCount), GL_UNSIGNED_INT, nullptr);
            continue;
        }
        // The runs of triangles whose boxes reach the area, in their usual order: the scissored pixels
        // see the same fragments in the same order as from the whole draw.
        const std::vector<Bounds>& boxes = highChunkBoxes(geometry);
        const std::size_t triangles = record.indexCount / 3;
        std::size_t run = 0, runEnd = 0; // triangles [run, runEnd) wait to be drawn
        auto flush = [&] {
            if (runEnd > run)
                gl->glDrawElements(GL_TRIANGLES, GLsizei((runEnd - run) * 3), GL_UNSIGNED_INT,
                                   reinterpret_cast<const void*>(run * 3 * sizeof(std::uint32_t)));
        };
        for (std::size_t c = 0; c < boxes.size(); ++c) {
            if (!boxReaches(boxes[c], mvp, pixels, area))
                continue;
            const std::size_t first = c * highChunkTriangles;
            const std::size_t last = std::min(triangles, first + highChunkTriangles);
            if (first != runEnd) {
                flush();
                run = first;
            }
            runEnd = last;
        }
        flush();
    }
}

bool Viewport::reuseShadedHigh(const QByteArray& key, const QSize& pixels)
{
    HighLayers& kept = highLayers;
    if (key.isEmpty() || key != kept.shadedKey || !kept.shaded || kept.shaded->size() != pixels)
        return false;
    // The targets' passes start from a cleared depth buffer in x-ray and overlay display, and nothing
    // before them reads it: then the colour alone is copied.
    const GLbitfield planes = xray || retopologyOverlay ? GL_COLOR_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, kept.shaded->handle());
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
    gl->glBlitFramebuffer(0, 0, pixels.width(), pixels.height(), 0, 0, pixels.width(), pixels.height(), planes,
                          GL_NEAREST);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    ++shadedHighReuses;
    return true;
}

void Viewport::keepShadedHigh(const std::vector<Object>& display, const QByteArray& key, const QSize& pixels)
{
    HighLayers& kept = highLayers;
    kept.shadedKey.clear();
    kept.shadedPinned.clear();
    if (key.isEmpty() || kept.shadedUnavailable)
        return;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    if (!kept.shaded || kept.shaded->size() != pixels) {
        // The same kind of buffer as the view's own, so that the copy is exact (sample for sample).
        GLint samples = 0;
        gl->glGetIntegerv(GL_SAMPLES, &samples);
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        format.setSamples(samples);
        kept.shaded = std::make_unique<QOpenGLFramebufferObject>(pixels, format);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    }
    if (!kept.shaded->isValid()) {
        kept.shaded.reset();
        kept.shadedUnavailable = true;
        return;
    }
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, defaultFramebufferObject());
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, kept.shaded->handle());
    gl->glBlitFramebuffer(0, 0, pixels.width(), pixels.height(), 0, 0, pixels.width(), pixels.height(),
                          GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    const bool copied = gl->glGetError() == GL_NO_ERROR;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    if (!copied) {
        // A view buffer this copy cannot match: keep drawing the High every frame.
        kept.shaded.reset();
        kept.shadedUnavailable = true;
        return;
    }
    kept.shadedKey = key;
    kept.shadedPinned = highLayerGeometries(display);
}

} // namespace Retopo
