// One frame of the Retopo view: whether anything must be drawn, the display preparation with its
// retained image or spinner, and the scene passes (grid, Low visibility, references, targets with
// their edges and vertices, symmetry lines), then the painted texts.

#include "retopo/view/viewport.h"
#include "retopo/view/viewport_private.h"

#include "app/shared/translation.h"
#include "geometry/topology_geometry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLTextureBlitter>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace Retopo {

QString translateStatusText(const QString& text);

namespace {

const QString targetRole = QStringLiteral("target");
constexpr float background[4] = {0.10980392f, 0.1254902f, 0.12941177f, 1.0f};

QVector4D scaled(const QVector4D& colour, float factor)
{
    return QVector4D(colour.x() * factor, colour.y() * factor, colour.z() * factor, colour.w());
}

} // namespace

void Viewport::blit(unsigned from, const QSize& fromSize, unsigned to, const QSize& toSize)
{
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    gl->glBlitFramebuffer(0, 0, fromSize.width(), fromSize.height(), 0, 0, toSize.width(), toSize.height(),
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
}

QByteArray Viewport::frameSignature() const
{
    QJsonObject signature = viewState(false);
    signature.insert(QStringLiteral("meshLoading"), property("meshLoading").toBool());
    signature.insert(QStringLiteral("editorRevision"), double(editorRevision));
    signature.insert(QStringLiteral("overlayGeneration"), double(overlayGeneration));
    signature.insert(QStringLiteral("visibilityGeneration"), double(visibilityGeneration));
    signature.insert(QStringLiteral("size"), QJsonArray{width(), height(), devicePixelRatioF()});
    QJsonArray visibility;
    for (const Object& object : objects)
        visibility.append(object.visible);
    signature.insert(QStringLiteral("visibility"), visibility);
    return QJsonDocument(signature).toJson(QJsonDocument::Compact);
}

std::vector<Object> Viewport::displayObjects() const
{
    std::vector<Object> display = objects;
    if (previewGeometry && activeIndex >= 0 && activeIndex < int(display.size())) {
        Object& active = display[size_t(activeIndex)];
        if (!(viewEditor() && viewEditor()->isLivePreviewOf(active)))
            active.geometry = std::const_pointer_cast<Geometry>(previewGeometry);
    }
    return display;
}

void Viewport::preparePreviewGeometry()
{
    const QString active = activeIndex >= 0 && activeIndex < int(objects.size()) ? objects[size_t(activeIndex)].id
                                                                                   : QString();
    // The preview geometry follows the editor's topology: it is rebuilt only when the editor's
    // revision or the active object changed, or when the topology it shows differs from the one it
    // was built from, so an idle view neither repaints nor rebuilds.
    std::shared_ptr<const Topology> topology;
    const bool has = viewEditor() && viewEditor()->topologySnapshot(topology) && topology;
    QByteArray contentKey;
    if (has) {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(topology.get());
        contentKey = QByteArray(reinterpret_cast<const char*>(&address), sizeof(address));
        contentKey += QByteArray::number(qulonglong(topology->positions.size()));
        contentKey += QByteArray::number(qulonglong(topology->faces.size()));
        contentKey += QByteArray(reinterpret_cast<const char*>(topology->positions.data()),
                                 qsizetype(topology->positions.size() * sizeof(QVector3D)));
    }
    if (editorRevision == previewRevision && active == previewObjectId && contentKey == previewContentKey)
        return;
    std::shared_ptr<const Geometry> next;
    if (has) {
        ++previewGeometryBuilds;
        next = geometryFromTopology(*topology, true);
    }
    previewRevision = editorRevision;
    previewObjectId = active;
    previewContentKey = contentKey;
    if (next != previewGeometry) {
        previewGeometry = next;
        buffersDirty = true;
    }
}

bool Viewport::recordsMatch(const std::vector<Object>& display) const
{
    if (uploadJob) {
        if (uploadJob->objects.size() != display.size())
            return false;
        for (size_t i = 0; i < display.size(); ++i)
            if (uploadJob->objects[i].geometry != display[i].geometry)
                return false;
        return true;
    }
    if (objectBuffer.size() != display.size())
        return false;
    for (size_t i = 0; i < display.size(); ++i) {
        const Object& object = display[i];
        const bool drawable = object.visible && object.geometry && !object.geometry->vertices.empty();
        const int record = objectBuffer[i];
        if (record < 0) {
            if (drawable)
                return false;
        } else if (!drawable || record >= int(buffers.size()) || bufferGeometries[size_t(record)] != object.geometry) {
            return false;
        }
    }
    return true;
}

void Viewport::paintPreparing()
{
    if (lastFrameFbo && lastFrameFbo->isValid()) {
        gl->glDisable(GL_SCISSOR_TEST);
        // Drawn as a textured quad: the widget's own framebuffer may be multisampled, which a blit
        // from a single-sampled one cannot fill.
        gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        gl->glViewport(0, 0, int(width() * devicePixelRatioF()), int(height() * devicePixelRatioF()));
        gl->glDisable(GL_DEPTH_TEST);
        gl->glDisable(GL_BLEND);
        if (!frameBlitter.isCreated())
            frameBlitter.create();
        frameBlitter.bind();
        frameBlitter.blit(lastFrameFbo->texture(), QMatrix4x4(), QOpenGLTextureBlitter::OriginBottomLeft);
        frameBlitter.release();
        ++retainedUploadFrames;
    } else {
        gl->glClearColor(background[0], background[1], background[2], background[3]);
        gl->glClearDepth(1.0);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(QStringLiteral("#87e6be")), 3));
        const double elapsed = uploadJob ? double(uploadJob->timer.elapsed()) : 0.0;
        const int start = int(std::fmod(elapsed / 3.0, 360.0));
        painter.drawArc(QRectF(width() / 2.0 - 14, height() / 2.0 - 34, 28, 28), start * 16,
                        uploadJob ? 270 * 16 : 0);
        painter.setPen(QColor(QStringLiteral("#c4d9d0")));
        painter.drawText(QRectF(0, height() / 2.0 + 8, width(), 32), Qt::AlignCenter,
                         translateText(QStringLiteral("Preparing display...")));
    }
    QTimer::singleShot(16, this, [this] { update(); });
}

void Viewport::paintGL()
{
    syncCameraViewSelector();
    const bool surfaceReady = glReady && programs && programs->surface;
    const bool editorExists = viewEditor();
    Q_UNUSED(editorExists);
    if (!surfaceOverlay && childOffset > 0)
        for (const MeshBuffers& record : buffers)
            if (!record.isReference && !record.liftedNormals)
                buffersDirty = true;

    if (surfaceReady && error.isEmpty() && bakePreview)
        uploadBakePreview();
    if (surfaceReady && error.isEmpty() && hasBakePreviewForActive()) {
        uploadIsolation();
        drawBakeReliefFrame();
        finishPaint();
        return;
    }

    const QByteArray signature = frameSignature();
    bool skip = false;
    if (surfaceReady && !buffersDirty && !uploadJob && signature == lastFrameKey)
        skip = true;
    else
        lastFrameKey = signature;

    if (!skip && surfaceReady) {
        preparePreviewGeometry();
        const std::vector<Object> display = displayObjects();
        if (!recordsMatch(display))
            buffersDirty = true;
        if (buffersDirty || uploadJob)
            uploadGeometryBuffers(display);
        if (uploadJob || buffersDirty) {
            lastFrameKey.clear();
            paintPreparing();
        } else {
            drawScene(display);
            // A finished upload asks for one more frame; this one already shows it.
            if (error.isEmpty())
                lastFrameKey = signature;
        }
    } else if (!skip) {
        if (glReady) {
            gl->glClearColor(background[0], background[1], background[2], background[3]);
            gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }
        QPainter painter(this);
        painter.setPen(QColor(QStringLiteral("#efad78")));
        painter.drawText(QRectF(rect()).adjusted(30, 30, -30, -30), Qt::AlignCenter | Qt::TextWordWrap,
                         translateStatusText(error));
    }

    finishPaint();
}

void Viewport::finishPaint()
{
    if (!transparentRegion.isEmpty() && glReady) {
        gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl->glEnable(GL_SCISSOR_TEST);
        gl->glClearColor(0, 0, 0, 0);
        const double ratio = devicePixelRatioF();
        const int framebufferHeight = int(std::ceil(height() * ratio));
        for (const QRect& area : transparentRegion.intersected(rect())) {
            const int x = int(std::floor(area.x() * ratio));
            const int y = int(std::floor(area.y() * ratio));
            const int w = int(std::ceil(area.width() * ratio));
            const int h = int(std::ceil(area.height() * ratio));
            gl->glScissor(x, framebufferHeight - y - h, w, h);
            gl->glClear(GL_COLOR_BUFFER_BIT);
        }
        gl->glDisable(GL_SCISSOR_TEST);
    }
    if (frameCallback)
        frameCallback();
}

void Viewport::drawGrid(const QMatrix4x4& view)
{
    QOpenGLShaderProgram& surface = *programs->surface;
    surface.setUniformValue("isolationCount", 0);
    const double d = std::max(1e-6, double(distance));
    const double k = std::max(1e-12, d) * 0.82842712 * 70.0 / std::max(height(), 1);
    const double base = std::pow(10.0, std::floor(std::log10(k)));
    double m = 10;
    for (double candidate : {1.0, 2.0, 5.0, 10.0}) {
        if (k / base <= candidate) {
            m = candidate;
            break;
        }
    }
    const float step = float(m * base);
    gridStep = step;
    const int u = std::clamp(upAxis, 0, 2);
    const int a = (u + 1) % 3;
    const int b = (u + 2) % 3;
    QVector3D centre;
    centre[a] = std::floor(pivot[a] / step) * step;
    centre[b] = std::floor(pivot[b] / step) * step;
    gl->glBindVertexArray(gridArray);
    gl->glBindBuffer(GL_ARRAY_BUFFER, gridBuffer);
    if (step != gridKeyStep || !(centre == gridKeyCentre) || u != gridKeyAxis) {
        std::vector<float> lines;
        lines.reserve(516 * 3);
        auto push = [&](const QVector3D& p) {
            lines.push_back(p.x());
            lines.push_back(p.y());
            lines.push_back(p.z());
        };
        for (int j = -64; j <= 64; ++j) {
            QVector3D p = centre, q = centre;
            p[a] += j * step;
            q[a] += j * step;
            p[b] -= 64 * step;
            q[b] += 64 * step;
            push(p);
            push(q);
            QVector3D r = centre, s = centre;
            r[b] += j * step;
            s[b] += j * step;
            r[a] -= 64 * step;
            s[a] += 64 * step;
            push(r);
            push(s);
        }
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(lines.size() * 4), lines.data(), GL_STATIC_DRAW);
        auxiliaryBufferBytes = GLsizeiptr(lines.size() * 4);
        gridKeyStep = step;
        gridKeyCentre = centre;
        gridKeyAxis = u;
        ++floorGridUploads;
    }
    const float aspect = float(width()) / float(height() < 2 ? 1 : height());
    QMatrix4x4 projection;
    if (orthographic) {
        const float h = distance * 0.41421357f;
        projection.ortho(-h * aspect, h * aspect, -h, h, float(-16 * d), float(16 * d));
    } else {
        projection.perspective(45.0f, aspect, std::max(1e-8f, distance * 1e-4f), float(16 * d));
    }
    surface.setUniformValue("mvp", projection * view);
    surface.setUniformValue("gridFadeDistance", float(std::min(0.8 * 64 * step, 8 * d)));
    surface.setUniformValue("depthLift", 0.0f);
    gl->glEnable(GL_BLEND);
    gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->glDepthMask(GL_FALSE);
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    gl->glDisableVertexAttribArray(1);
    gl->glVertexAttrib4f(9, 1, 0, 0, 1);
    surface.setUniformValue("mode", 3);
    surface.setUniformValue("color", QVector4D(0.16f, 0.19f, 0.20f, 1.0f));
    gl->glDrawArrays(GL_LINES, 0, 516);
    gl->glDepthMask(GL_TRUE);
    surface.setUniformValue("gridFadeDistance", 0.0f);
    gl->glDisable(GL_BLEND);
    surface.setUniformValue("isolationCount", int(std::min<size_t>(isolationRegions.size(), maxIsolationRegions)));
}

void Viewport::drawScene(const std::vector<Object>& display)
{
    QElapsedTimer timer;
    timer.start();
    bool queryBegun = false;
    if (queryPending[queryIndex]) {
        GLuint available = 0;
        gl->glGetQueryObjectuiv(timerQueries[queryIndex], GL_QUERY_RESULT_AVAILABLE, &available);
        if (available) {
            GLuint64 nanoseconds = 0;
            gl->glGetQueryObjectui64v(timerQueries[queryIndex], GL_QUERY_RESULT, &nanoseconds);
            gpuMs = double(nanoseconds) / 1e6;
            queryPending[queryIndex] = false;
        }
    }
    if (!queryPending[queryIndex]) {
        gl->glBeginQuery(GL_TIME_ELAPSED, timerQueries[queryIndex]);
        queryBegun = true;
    }
    auto endQuery = [&] {
        if (queryBegun) {
            gl->glEndQuery(GL_TIME_ELAPSED);
            queryPending[queryIndex] = true;
            queryIndex = 1 - queryIndex;
            queryBegun = false;
        }
    };

    const double ratio = devicePixelRatioF();
    const QSize pixels(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
    gl->glDisable(GL_DEPTH_CLAMP);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glDisable(GL_STENCIL_TEST);
    gl->glDisable(GL_COLOR_LOGIC_OP);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl->glDepthMask(GL_TRUE);
    gl->glBlendEquation(GL_FUNC_ADD);
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl->glViewport(0, 0, int(width() * ratio), int(height() * ratio));
    gl->glClearColor(background[0], background[1], background[2], background[3]);
    gl->glClearDepth(1.0);
    if (!error.isEmpty())
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    bool passesFailed = false;
    if (error.isEmpty()) {
        // S1-S3.
        uploadIsolation();
        QMatrix4x4 view, projection;
        cameraMatrices(view, projection);
        const QMatrix4x4 mvp = projection * view;
        const QPointF range = clipRange();
        const float depthRange = std::max(1e-6f, float(range.y()));
        const float tolerance = std::max(1e-7f, sceneRadius * 1e-5f);
        std::vector<bool> inFrustum(display.size(), false);
        drawnObjects = frustumCulledObjects = 0;
        for (size_t i = 0; i < display.size(); ++i) {
            const Object& object = display[i];
            if (!object.geometry)
                continue;
            inFrustum[i] = intersectsFrustum(object.geometry->bounds, mvp);
            if (object.visible && !object.geometry->vertices.empty())
                ++(inFrustum[i] ? drawnObjects : frustumCulledObjects);
        }
        const QByteArray highKey = highLayerKey(display, inFrustum, view, projection, pixels, depthRange);
        auto recordOf = [&](size_t i) -> MeshBuffers* {
            if (i >= objectBuffer.size() || objectBuffer[i] < 0 || objectBuffer[i] >= int(buffers.size()))
                return nullptr;
            return &buffers[size_t(objectBuffer[i])];
        };
        auto drawable = [&](size_t i) { return display[i].visible && inFrustum[i] && recordOf(i); };
        auto lift = [&](size_t i) {
            return display[i].role == targetRole && !surfaceOverlay ? childLift(display, int(i)) : 0.0f;
        };
        QOpenGLShaderProgram& surface = *programs->surface;
        surface.bind();
        surface.setUniformValue("retopologyPass", false);
        surface.setUniformValue("hoverOnly", false);
        surface.setUniformValue("rejectLowBack", false);
        surface.setUniformValue("smoothReference", false);
        surface.setUniformValue("showVertexColor", false);
        surface.setUniformValue("selectionFlash", 0.0f);
        surface.setUniformValue("view", view);
        surface.setUniformValue("mvp", mvp);
        surface.setUniformValue("projection", projection);
        surface.setUniformValue("depthLift", 0.0f);
        surface.setUniformValue("clipDepthBias", 0.0f);
        surface.setUniformValue("symmetryInverse", QMatrix4x4());
        gl->glEnable(GL_DEPTH_TEST);
        gl->glDepthFunc(GL_LEQUAL);
        gl->glDepthMask(GL_TRUE);
        gl->glDisable(GL_BLEND);
        gl->glEnable(GL_CULL_FACE);
        // The grid and the references as the last frames drew them, when nothing they show has changed.
        const bool shadedReused = reuseShadedHigh(highKey, pixels);
        if (!shadedReused)
            gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (!grid)
            gridStep = 0;
        else if (!shadedReused)
            drawGrid(view);
        gl->glEnable(GL_DEPTH_CLAMP);

        // S6: where the Low shows, seen per pixel.
        bool lowPresent = false;
        for (const Object& object : display)
            lowPresent |= object.visible && object.role == targetRole && object.geometry
                          && !object.geometry->vertices.empty();
        if (!retopologyOverlay || !lowPresent)
            surfaceOverlayFbo.reset();
        GLuint lowTexture = 0;
        if (lowPresent) {
            GLint drawFramebuffer = 0;
            gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
            if (!lowVisibilityFbo || lowVisibilityFbo->size() != pixels) {
                QOpenGLFramebufferObjectFormat format;
                format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
                format.setInternalTextureFormat(GL_RGBA32F);
                lowVisibilityFbo = std::make_unique<QOpenGLFramebufferObject>(pixels, format);
            }
            if (!lowVisibilityFbo->isValid()) {
                error = QStringLiteral("Low visibility framebuffer unavailable");
                passesFailed = true;
            }
            if (!passesFailed) {
                lowVisibilityFbo->bind();
                gl->glViewport(0, 0, pixels.width(), pixels.height());
                gl->glDisable(GL_BLEND);
                gl->glDisable(GL_CULL_FACE);
                gl->glDepthMask(GL_TRUE);
                gl->glDepthFunc(GL_LEQUAL);
                gl->glClearColor(1e30f, 0, 0, 1);
                // Only the part of the image the Low covers now or covered in the last frame is drawn
                // again (the whole image when the High's part of it cannot be kept).
                std::vector<size_t> references, targets;
                bool lifted = false;
                for (size_t i = 0; i < display.size(); ++i) {
                    if (!drawable(i))
                        continue;
                    (display[i].role == targetRole ? targets : references).push_back(i);
                    lifted |= display[i].role == targetRole && !surfaceOverlay && childLift(display, int(i)) != 0;
                }
                const QRect redrawn = visibilityRedrawArea(display, targets, lifted ? QByteArray() : highKey, mvp,
                                                           pixels);
                if (redrawn != QRect(QPoint(0, 0), pixels)) {
                    gl->glEnable(GL_SCISSOR_TEST);
                    gl->glScissor(redrawn.x(), redrawn.y(), redrawn.width(), redrawn.height());
                }
                gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                QOpenGLShaderProgram& depth = *programs->depth;
                depth.bind();
                depth.setUniformValue("orphanPass", false);
                depth.setUniformValue("orphanPoints", false);
                depth.setUniformValue("referenceDepthOffset", 0.0f);
                depth.setUniformValue("mvp", mvp);
                depth.setUniformValue("view", view);
                depth.setUniformValue("depthRange", depthRange);
                gl->glDisable(GL_PROGRAM_POINT_SIZE);
                gl->glPointSize(1);
                gl->glLineWidth(1);
                for (size_t i = 0; i < display.size(); ++i) {
                    const bool target = display[i].role == targetRole;
                    if (!drawable(i) || !(target || (!retopologyOverlay && !xray)))
                        continue;
                    MeshBuffers& record = *recordOf(i);
                    depth.setUniformValue("depthLift", target && !surfaceOverlay ? childLift(display, int(i)) : 0.0f);
                    depth.setUniformValue("meshId", target ? float(i + 1) : 0.0f);
                    bindConnectedVisibility(display[i], record);
                    if (retopologyOverlay && target && record.edgeArray) {
                        // Edges and vertices that no face owns still hide what lies behind them.
                        depth.setUniformValue("orphanPass", true);
                        gl->glBindVertexArray(record.edgeArray);
                        for (size_t e = 0; e < record.edgeFaces.size(); ++e)
                            if (record.edgeFaces[e][0] < 0)
                                gl->glDrawArrays(GL_LINES, GLint(e * 2), 2);
                        depth.setUniformValue("orphanPass", false);
                    }
                    gl->glBindVertexArray(record.surfaceArray);
                    gl->glDrawElements(GL_TRIANGLES, GLsizei(record.indexCount), GL_UNSIGNED_INT, nullptr);
                }
                depth.release();
                if (retopologyOverlay) {
                    if (!surfaceOverlayFbo || surfaceOverlayFbo->size() != pixels) {
                        QOpenGLFramebufferObjectFormat format;
                        format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
                        format.setInternalTextureFormat(GL_RGBA32F);
                        surfaceOverlayFbo = std::make_unique<QOpenGLFramebufferObject>(pixels, format);
                    }
                    if (!surfaceOverlayFbo->isValid()) {
                        error = QStringLiteral("Surface overlay framebuffer unavailable");
                        passesFailed = true;
                    } else {
                        blit(lowVisibilityFbo->handle(), pixels, surfaceOverlayFbo->handle(), pixels);
                        lowVisibilityFbo->bind();
                        QOpenGLShaderProgram& low = *programs->lowSurface;
                        low.bind();
                        low.setUniformValue("mvp", mvp);
                        low.setUniformValue("view", view);
                        low.setUniformValue("projection", projection);
                        low.setUniformValue("orthographic", orthographic);
                        low.setUniformValue("surfaceOffset", retopologyOffset);
                        low.setUniformValue("depthRange", depthRange);
                        low.setUniformValue("tolerance", tolerance);
                        low.setUniformValue("lowSurface", 7);
                        gl->glActiveTexture(GL_TEXTURE7);
                        gl->glBindTexture(GL_TEXTURE_2D, surfaceOverlayFbo->texture());
                        gl->glEnable(GL_CULL_FACE);
                        gl->glDepthFunc(GL_LESS);
                        drawReferenceVisibility(display, references, redrawn, mvp, pixels);
                        low.release();
                        gl->glActiveTexture(GL_TEXTURE0);
                        gl->glDepthFunc(GL_LEQUAL);
                    }
                }
                gl->glDisable(GL_SCISSOR_TEST);
                gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
                gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(drawFramebuffer));
                gl->glViewport(0, 0, int(width() * ratio), int(height() * ratio));
                surface.bind();
                lowTexture = lowVisibilityFbo->texture();
                gl->glActiveTexture(GL_TEXTURE1);
                gl->glBindTexture(GL_TEXTURE_2D, lowTexture);
                gl->glActiveTexture(GL_TEXTURE0);
                surface.setUniformValue("lowVisibility", 1);
                surface.setUniformValue("lowTolerance", tolerance);
            }
        }

        if (!passesFailed) {
            // S7: references, then targets.
            const int active = activeIndex;
            const QByteArray selectionKey = selectionSignature();
            const float flashStrength = [&] {
                if (!flashTimer.isValid())
                    return 0.0f;
                const float f = std::max(0.0f, 1.0f - float(flashTimer.elapsed()) / 700.0f);
                return 0.75f * f * f * (3.0f - 2.0f * f);
            }();
            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 1) {
                    if (!shadedReused)
                        keepShadedHigh(display, highKey, pixels);
                    gl->glEnable(GL_DEPTH_TEST);
                    gl->glDepthMask(GL_TRUE);
                    if (xray || retopologyOverlay)
                        gl->glClear(GL_DEPTH_BUFFER_BIT);
                    gl->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
                    gl->glDisable(GL_BLEND);
                    gl->glDisable(GL_CULL_FACE);
                    gl->glEnable(GL_POLYGON_OFFSET_FILL);
                    gl->glPolygonOffset(1, 1);
                    surface.setUniformValue("mode", 0);
                    for (size_t i = 0; i < display.size(); ++i) {
                        if (display[i].role != targetRole || !drawable(i))
                            continue;
                        MeshBuffers& record = *recordOf(i);
                        bindConnectedVisibility(display[i], record);
                        surface.setUniformValue("depthLift", lift(i));
                        gl->glBindVertexArray(record.surfaceArray);
                        gl->glDrawElements(GL_TRIANGLES, GLsizei(record.indexCount), GL_UNSIGNED_INT, nullptr);
                    }
                    gl->glDisable(GL_POLYGON_OFFSET_FILL);
                    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                    gl->glDepthMask(GL_FALSE);
                }
                for (size_t i = 0; i < display.size(); ++i) {
                    const Object& object = display[i];
                    const bool target = object.role == targetRole;
                    if (target != (pass == 1) || !drawable(i) || (pass == 0 && shadedReused))
                        continue;
                    MeshBuffers& record = *recordOf(i);
                    bindConnectedVisibility(object, record);
                    gl->glBindVertexArray(record.surfaceArray);
                    const float e = lift(i);
                    if (target && targetBackfaces)
                        gl->glDisable(GL_CULL_FACE);
                    else
                        gl->glEnable(GL_CULL_FACE);
                    surface.setUniformValue("depthLift", e);
                    surface.setUniformValue("retopologyPass", target && retopologyOverlay);
                    gl->glEnable(GL_DEPTH_TEST);
                    if (!target) {
                        gl->glDisable(GL_BLEND);
                        gl->glDepthMask(GL_TRUE);
                        surface.setUniformValue("smoothReference", highSmooth);
                        surface.setUniformValue("mode", material);
                    } else {
                        gl->glEnable(GL_BLEND);
                        gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                        gl->glDepthMask(GL_FALSE);
                        surface.setUniformValue("smoothReference", false);
                        surface.setUniformValue("mode", 0);
                    }
                    if (material != 0) {
                        gl->glActiveTexture(GL_TEXTURE0);
                        gl->glBindTexture(GL_TEXTURE_2D, matcapTextures[material == 1 ? 0 : 1]);
                        surface.setUniformValue("matcap", 0);
                    }
                    const bool flashed = (!target && object.id == flashReferenceId && !flashReferenceId.isEmpty())
                                         || flashTargetIds.contains(object.id);
                    surface.setUniformValue("selectionFlash", flashed ? flashStrength : 0.0f);
                    const bool tinted = !target && vertexColor && record.colorBuffer;
                    surface.setUniformValue("showVertexColor", tinted);
                    if (tinted) {
                        for (int unit = 0; unit < 3; ++unit) {
                            gl->glActiveTexture(GL_TEXTURE4 + unit);
                            gl->glBindTexture(GL_TEXTURE_BUFFER, record.colorTextures[unit]);
                        }
                        gl->glActiveTexture(GL_TEXTURE0);
                    }
                    surface.setUniformValue("rejectLowBack", target && !targetBackfaces);
                    const float boost = int(i) == active ? 1.12f : 1.0f;
                    const QVector4D colour = target ? QVector4D(0.15f, 0.70f, 0.51f, opacity)
                                                    : QVector4D(0.64f, 0.68f, 0.70f, 1.0f);
                    surface.setUniformValue("color", scaled(colour, boost));
                    gl->glEnable(GL_POLYGON_OFFSET_FILL);
                    gl->glPolygonOffset(target ? 0 : 1, target ? 0 : 1);
                    gl->glDrawElements(GL_TRIANGLES, GLsizei(record.indexCount), GL_UNSIGNED_INT, nullptr);
                    gl->glDisable(GL_POLYGON_OFFSET_FILL);
                    surface.setUniformValue("smoothReference", false);
                    surface.setUniformValue("showVertexColor", false);
                    surface.setUniformValue("rejectLowBack", false);
                    surface.setUniformValue("selectionFlash", 0.0f);

                    if (target && int(i) == active && viewEditor() && viewEditor()->shownSelectionMode() != 0 && object.topology
                        && record.edgeArray) {
                        prepareSelection(record, object, selectionKey);
                        if (!record.selectedFaceRanges.empty()) {
                            surface.setUniformValue("rejectLowBack", !targetBackfaces);
                            surface.setUniformValue("color", QVector4D(1.0f, 0.8f, 0.16f, 0.24f));
                            gl->glBindVertexArray(record.surfaceArray);
                            for (const auto& [first, count] : record.selectedFaceRanges)
                                if (first + count <= record.indexCount)
                                    gl->glDrawElements(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_INT,
                                                       reinterpret_cast<const void*>(size_t(first) * 4));
                            surface.setUniformValue("rejectLowBack", false);
                        }
                    }
                    if (target && record.edgeArray && programs->overlay && lowTexture) {
                        QOpenGLShaderProgram& overlay = *programs->overlay;
                        overlay.bind();
                        overlay.setUniformValue("meshId", float(i + 1));
                        overlay.setUniformValue("mvp", mvp);
                        overlay.setUniformValue("view", view);
                        overlay.setUniformValue("projection", projection);
                        overlay.setUniformValue("orthographic", orthographic);
                        overlay.setUniformValue("showBackfaces", targetBackfaces);
                        overlay.setUniformValue("depthLift", e);
                        overlay.setUniformValue("tolerance", tolerance);
                        overlay.setUniformValue("pixelRatio", float(ratio));
                        overlay.setUniformValue("pointSize", float(6 * ratio));
                        overlay.setUniformValue("points", false);
                        overlay.setUniformValue("selectionOnly", false);
                        overlay.setUniformValue("color", QVector4D(0.27f, 0.94f, 0.65f, 0.9f));
                        overlay.setUniformValue("sceneDepth", 1);
                        gl->glActiveTexture(GL_TEXTURE1);
                        gl->glBindTexture(GL_TEXTURE_2D, lowTexture);
                        gl->glDisable(GL_DEPTH_TEST);
                        gl->glEnable(GL_PROGRAM_POINT_SIZE);
                        gl->glVertexAttrib1f(7, 0.0f);
                        if (lowEdges) {
                            gl->glBindVertexArray(record.edgeArray);
                            gl->glDrawArrays(GL_LINES, 0, GLsizei(record.edgeRecordCount));
                        }
                        if (int(i) == active && viewEditor() && viewEditor()->shownSelectionMode() != 0 && object.topology) {
                            prepareSelection(record, object, selectionKey);
                            overlay.setUniformValue("selectionOnly", true);
                            overlay.setUniformValue("color", QVector4D(1.0f, 0.76f, 0.2f, 1.0f));
                            if (record.selectedEdgeCount > 0) {
                                gl->glLineWidth(float(2 * ratio));
                                gl->glBindVertexArray(record.edgeArray);
                                gl->glDrawArrays(GL_LINES, 0, GLsizei(record.edgeRecordCount));
                                gl->glLineWidth(1);
                            }
                            overlay.setUniformValue("selectionOnly", false);
                            overlay.setUniformValue("points", true);
                            overlay.setUniformValue("color", QVector4D(0.447f, 0.875f, 0.655f, 1.0f));
                            gl->glBindVertexArray(record.pointArray);
                            gl->glDrawArrays(GL_POINTS, 0, GLsizei(record.pointCount));
                            if (record.selectedPointCount > 0) {
                                overlay.setUniformValue("selectionOnly", true);
                                overlay.setUniformValue("pointSize", float(8 * ratio));
                                overlay.setUniformValue("color", QVector4D(1.0f, 0.76f, 0.2f, 1.0f));
                                gl->glDrawArrays(GL_POINTS, 0, GLsizei(record.pointCount));
                            }
                        }
                        gl->glDisable(GL_PROGRAM_POINT_SIZE);
                        gl->glActiveTexture(GL_TEXTURE0);
                        overlay.release();
                        surface.bind();
                        gl->glEnable(GL_DEPTH_TEST);
                    }
                }
            }
            surface.setUniformValue("retopologyPass", false);
            // S8: the editor's hover highlight.
            drawHoverHighlight(view, projection);

            // S9: symmetry lines over the carrier's surface.
            if (symmetry && symmetryShowAxes && active >= 0 && active < int(display.size())) {
                int carrier = active;
                for (size_t i = 0; i < display.size(); ++i) {
                    if (display[i].visible && display[i].id == display[size_t(active)].parentId) {
                        carrier = int(i);
                        break;
                    }
                }
                if (drawable(size_t(carrier)) && display[size_t(carrier)].geometry) {
                    const QMatrix4x4 local = activeLocalFrame();
                    gl->glDisable(GL_DEPTH_CLAMP);
                    gl->glEnable(GL_DEPTH_TEST);
                    gl->glDepthMask(GL_TRUE);
                    gl->glClear(GL_DEPTH_BUFFER_BIT);
                    gl->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
                    gl->glDisable(GL_BLEND);
                    gl->glDisable(GL_CULL_FACE);
                    surface.setUniformValue("mode", 3);
                    surface.setUniformValue("clipDepthBias", 0.0f);
                    gl->glEnable(GL_POLYGON_OFFSET_FILL);
                    gl->glPolygonOffset(1, 1);
                    for (size_t i = 0; i < display.size(); ++i) {
                        if (!drawable(i))
                            continue;
                        MeshBuffers& record = *recordOf(i);
                        bindConnectedVisibility(display[i], record);
                        surface.setUniformValue("depthLift", lift(i));
                        gl->glBindVertexArray(record.surfaceArray);
                        gl->glDrawElements(GL_TRIANGLES, GLsizei(record.indexCount), GL_UNSIGNED_INT, nullptr);
                    }
                    gl->glDisable(GL_POLYGON_OFFSET_FILL);
                    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                    MeshBuffers& record = *recordOf(size_t(carrier));
                    bindConnectedVisibility(display[size_t(carrier)], record);
                    gl->glEnable(GL_CULL_FACE);
                    gl->glDepthMask(GL_FALSE);
                    gl->glEnable(GL_BLEND);
                    gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                    surface.setUniformValue("mode", 7);
                    surface.setUniformValue("depthLift", 0.0f);
                    const QMatrix4x4 inverse = local.inverted();
                    surface.setUniformValue("symmetryInverse", inverse);
                    surface.setUniformValue("symmetryAxes", QVector3D(symmetryX ? 1 : 0, symmetryY ? 1 : 0, symmetryZ ? 1 : 0));
                    const Geometry& carrierGeometry = *display[size_t(carrier)].geometry;
                    surface.setUniformValue(
                        "symmetryEpsilon",
                        std::max(1e-12f, 0.5f * (carrierGeometry.bounds.max - carrierGeometry.bounds.min).length()
                                             * inverse.mapVector(QVector3D(1, 1, 1)).length() * 1e-8f));
                    surface.setUniformValue("symmetryWidth", float(0.65 * ratio));
                    surface.setUniformValue("symmetryOrthographic", orthographic);
                    gl->glBindVertexArray(record.surfaceArray);
                    gl->glDrawElements(GL_TRIANGLES, GLsizei(record.indexCount), GL_UNSIGNED_INT, nullptr);
                    gl->glDepthMask(GL_TRUE);
                    gl->glDisable(GL_BLEND);
                    surface.setUniformValue("mode", 3);
                    surface.setUniformValue("symmetryInverse", QMatrix4x4());
                }
            }
        }
        gl->glEnable(GL_CULL_FACE);
        gl->glDisable(GL_DEPTH_CLAMP);
        gl->glDepthMask(GL_TRUE);
        gl->glBindVertexArray(0);
        surface.release();
        gl->glDisable(GL_CULL_FACE);
        gl->glDisable(GL_DEPTH_TEST);
        gl->glDisable(GL_BLEND);
    }
    endQuery();
    if (passesFailed)
        return;
    frameSubmitMs = double(timer.nsecsElapsed()) / 1e6;
    ++frames;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(QStringLiteral("#90a3a4")));
    if (display.empty() && error.isEmpty() && !property("meshLoading").toBool()) {
        QFont font(QStringLiteral("Segoe UI"));
        font.setPointSize(16);
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter, translateText(QStringLiteral("Import a reference to begin")));
    }
    if (!error.isEmpty()) {
        painter.setPen(QColor(QStringLiteral("#efad78")));
        painter.drawText(QRectF(rect()).adjusted(30, 30, -30, -30), Qt::AlignCenter | Qt::TextWordWrap,
                         translateStatusText(error));
    }
    if (viewEditor())
        viewEditor()->paintOverlays(painter);
    painter.end();
    if (error.isEmpty()) {
        const QSize target(int(width() * ratio), int(height() * ratio));
        if (!lastFrameFbo || lastFrameFbo->size() != target)
            lastFrameFbo = std::make_unique<QOpenGLFramebufferObject>(target);
        if (lastFrameFbo->isValid()) {
            blit(defaultFramebufferObject(), target, lastFrameFbo->handle(), target);
        }
    }
}

} // namespace Retopo
