// The baked relief preview: while the artist holds it, the active Low is shown with its baked normal
// map instead of the scene.

#include "retopo/view/viewport.h"
#include "retopo/view/bake_preview.h"
#include "retopo/view/viewport_private.h"

#include "app/shared/translation.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QPainter>

namespace Retopo {

bool Viewport::hasBakePreviewForActive() const
{
    if (!bakePreviewShown || !bakePreview || bakePreview->image.isNull() || activeIndex < 0
        || activeIndex >= int(objects.size()))
        return false;
    const Object& active = objects[size_t(activeIndex)];
    if (!active.visible || active.id != bakePreview->lowId || active.parentId != bakePreview->highId
        || active.geometry != bakePreview->lowGeometry)
        return false;
    for (const Object& object : objects)
        if (object.id == bakePreview->highId && object.geometry == bakePreview->highGeometry)
            return true;
    return false;
}

void Viewport::setBakePreview(std::shared_ptr<const BakePreviewFrame> frame, bool held)
{
    if (frame == bakePreview && held == bakePreviewShown)
        return;
    bakePreview = std::move(frame);
    bakePreviewShown = held;
    lastFrameKey.clear();
    if (!bakePreview && glReady && context()) {
        makeCurrent();
        releaseBakePreview();
        doneCurrent();
    }
    update();
}

void Viewport::releaseBakePreview()
{
    if (!gl)
        return;
    if (bakeArray)
        gl->glDeleteVertexArrays(1, &bakeArray);
    if (bakeBuffer)
        gl->glDeleteBuffers(1, &bakeBuffer);
    if (bakeTexture)
        gl->glDeleteTextures(1, &bakeTexture);
    bakeArray = bakeBuffer = bakeTexture = 0;
    uploadedBakePreview.reset();
}

void Viewport::uploadBakePreview()
{
    if (!bakePreview || bakePreview->image.isNull() || bakePreview == uploadedBakePreview)
        return;
    if (!bakeArray)
        gl->glGenVertexArrays(1, &bakeArray);
    if (!bakeBuffer)
        gl->glGenBuffers(1, &bakeBuffer);
    constexpr GLsizeiptr vertexBytes = sizeof(BakePreview::PreviewVertex);
    bakeReliefVertices = int(bakePreview->bakedVertices.size());
    bakePlainVertices = int(bakePreview->unbakedVertices.size());
    const GLsizeiptr reliefBytes = GLsizeiptr(bakeReliefVertices) * vertexBytes;
    const GLsizeiptr plainBytes = GLsizeiptr(bakePlainVertices) * vertexBytes;
    gl->glBindVertexArray(bakeArray);
    gl->glBindBuffer(GL_ARRAY_BUFFER, bakeBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, reliefBytes + plainBytes, nullptr, GL_STATIC_DRAW);
    gl->glBufferSubData(GL_ARRAY_BUFFER, 0, reliefBytes, bakePreview->bakedVertices.data());
    gl->glBufferSubData(GL_ARRAY_BUFFER, reliefBytes, plainBytes, bakePreview->unbakedVertices.data());
    const struct {
        GLuint location;
        GLint size;
        size_t offset;
    } attributes[] = {{0, 3, 0}, {1, 3, 12}, {2, 2, 24}, {3, 3, 32}, {4, 1, 44}};
    for (const auto& attribute : attributes) {
        gl->glEnableVertexAttribArray(attribute.location);
        gl->glVertexAttribPointer(attribute.location, attribute.size, GL_FLOAT, GL_FALSE, 48,
                                  reinterpret_cast<const void*>(attribute.offset));
    }
    gl->glBindVertexArray(0);
    const QImage image = bakePreview->image.convertToFormat(QImage::Format_RGBA8888).mirrored(false, true);
    if (!bakeTexture)
        gl->glGenTextures(1, &bakeTexture);
    gl->glBindTexture(GL_TEXTURE_2D, bakeTexture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.constBits());
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    uploadedBakePreview = bakePreview;
}

void Viewport::drawBakeReliefFrame()
{
    QElapsedTimer timer;
    timer.start();
    const double ratio = devicePixelRatioF();
    gl->glDisable(GL_DEPTH_CLAMP);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glDisable(GL_STENCIL_TEST);
    gl->glDisable(GL_COLOR_LOGIC_OP);
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_CULL_FACE);
    gl->glDisable(GL_POLYGON_OFFSET_FILL);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl->glDepthMask(GL_TRUE);
    gl->glDepthFunc(GL_LEQUAL);
    gl->glEnable(GL_DEPTH_TEST);
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl->glViewport(0, 0, int(width() * ratio), int(height() * ratio));
    gl->glClearColor(0.10980392f, 0.1254902f, 0.12941177f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    uploadBakePreview();
    QMatrix4x4 view, projection;
    cameraMatrices(view, projection);
    QOpenGLShaderProgram& surface = *programs->surface;
    surface.bind();
    surface.setUniformValue("view", view);
    surface.setUniformValue("mvp", projection * view);
    surface.setUniformValue("projection", projection);
    surface.setUniformValue("depthLift", 0.0f);
    surface.setUniformValue("clipDepthBias", 0.0f);
    surface.setUniformValue("retopologyPass", false);
    surface.setUniformValue("rejectLowBack", false);
    surface.setUniformValue("hoverOnly", false);
    surface.setUniformValue("showVertexColor", false);
    surface.setUniformValue("selectionFlash", 0.0f);
    surface.setUniformValue("mode", 5);
    surface.setUniformValue("color", QVector4D(1, 1, 1, 1));
    surface.setUniformValue("bakeNormal", 0);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, bakeTexture);
    gl->glBindVertexArray(bakeArray);
    gl->glVertexAttrib4f(9, 1, 0, 0, 1);
    gl->glDrawArrays(GL_TRIANGLES, 0, bakeReliefVertices);
    if (bakePlainVertices > 0) {
        surface.setUniformValue("mode", 0);
        gl->glEnable(GL_POLYGON_OFFSET_FILL);
        gl->glPolygonOffset(-1, -1);
        gl->glDrawArrays(GL_TRIANGLES, bakeReliefVertices, bakePlainVertices);
        gl->glDisable(GL_POLYGON_OFFSET_FILL);
    }
    gl->glBindVertexArray(0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    surface.release();
    gl->glDisable(GL_DEPTH_TEST);
    frameSubmitMs = double(timer.nsecsElapsed()) / 1e6;
    ++frames;
    lastFrameKey.clear();
    QPainter painter(this);
    painter.setPen(QColor(QStringLiteral("#d4e4df")));
    painter.drawText(QPointF(14, height() - 16), translateText(QStringLiteral("Baked relief - release F1 to edit")));
}

} // namespace Retopo
