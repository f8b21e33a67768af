#include "app/shared/surface_capture.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QToolTip>

#include <cmath>

namespace QtUi {

namespace {

constexpr qint64 maxDevicePixels = 134217728;

struct ShownHint {
    QPointer<QWidget> anchor;
    QString text;
};

ShownHint &shownHint()
{
    static ShownHint hint;
    return hint;
}

CaptureResult failure(const char *code)
{
    CaptureResult result;
    result.error = QString::fromLatin1(code);
    result.metadata.insert(QStringLiteral("error"), result.error);
    return result;
}

// Parent objects, not only parent widgets: a popup or floating panel belongs to the window it was
// created for.
bool isInside(const QObject *object, const QObject *ancestor)
{
    for (const QObject *o = object; o; o = o->parent()) {
        if (o == ancestor)
            return true;
    }
    return false;
}

int nestingDepth(const QWidget *widget)
{
    int depth = 0;
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget())
        ++depth;
    return depth;
}

QRect globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

qint64 devicePixels(double width, double height, double ratio)
{
    return static_cast<qint64>(std::ceil(width * ratio)) * static_cast<qint64>(std::ceil(height * ratio));
}

bool isTooltipWindow(const QWidget *widget)
{
    return widget->windowType() == Qt::ToolTip
        && qstrcmp(widget->metaObject()->className(), "QTipLabel") == 0;
}

bool hasVisiblePixel(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 0)
                return true;
        }
    }
    return false;
}

QString windowIdText(const QWidget *widget)
{
    return QString::number(static_cast<quint64>(widget->window()->winId()), 16);
}

} // namespace

void recordShownControlHint(QWidget *anchor, const QString &text)
{
    shownHint() = {anchor, text};
}

CaptureResult captureSurface(QWidget *owner, QWidget *base, const QList<QWidget *> &overlays,
                             QWidget *tooltipAnchor, bool checkOverlayOrder)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())
        || QThread::currentThread() != QCoreApplication::instance()->thread())
        return failure("CAPTURE_REQUIRES_GUI_THREAD");
    if (!owner || !base || !isInside(base, owner))
        return failure("CAPTURE_OWNER_MISMATCH");

    QList<QWidget *> surfaces{base};
    for (QWidget *overlay : overlays) {
        if (!overlay || !isInside(overlay, owner) || !overlay->isWindow())
            return failure("CAPTURE_OVERLAY_OWNER_MISMATCH");
        if (!surfaces.contains(overlay))
            surfaces.append(overlay);
    }

    QWidget *tooltipWindow = nullptr;
    if (tooltipAnchor) {
        const QString text = QToolTip::text();
        const ShownHint &hint = shownHint();
        const bool recorded = hint.anchor == tooltipAnchor && hint.text == text;
        if (!isInside(tooltipAnchor, owner) || !tooltipAnchor->isVisible() || text.isEmpty() || !QToolTip::isVisible()
            || !(recorded || tooltipAnchor->toolTip() == text))
            return failure("CAPTURE_TOOLTIP_ASSOCIATION_INVALID");
        const QWidgetList topLevels = QApplication::topLevelWidgets();
        for (QWidget *candidate : topLevels) {
            if (!candidate->isVisible() || !isTooltipWindow(candidate))
                continue;
            const auto *label = qobject_cast<const QLabel *>(candidate);
            if (!label || label->text() != text)
                continue;
            if (tooltipWindow)
                return failure("CAPTURE_TOOLTIP_ASSOCIATION_AMBIGUOUS");
            tooltipWindow = candidate;
        }
        if (!tooltipWindow)
            return failure("CAPTURE_TOOLTIP_MISSING");
        if (!surfaces.contains(tooltipWindow))
            surfaces.append(tooltipWindow);
    }

    if (checkOverlayOrder) {
        for (qsizetype i = 1; i < surfaces.size(); ++i) {
            for (qsizetype j = i + 1; j < surfaces.size(); ++j) {
                QWidget *a = surfaces[i];
                QWidget *b = surfaces[j];
                if (a == tooltipWindow || b == tooltipWindow)
                    continue;
                if (!isInside(a, b) && !isInside(b, a) && globalRect(a).intersects(globalRect(b)))
                    return failure("CAPTURE_OVERLAY_ORDER_AMBIGUOUS");
            }
        }
        std::stable_sort(surfaces.begin() + 1, surfaces.end(),
                         [](const QWidget *a, const QWidget *b) { return nestingDepth(a) < nestingDepth(b); });
    }
    if (tooltipWindow) {
        surfaces.removeAll(tooltipWindow);
        surfaces.append(tooltipWindow);
    }

    QRect bounds;
    QList<QImage> images;
    QJsonArray surfaceObjects;
    for (QWidget *surface : surfaces) {
        if (!surface->isVisible() || surface->window()->isMinimized() || surface->size().isEmpty())
            return failure("CAPTURE_SURFACE_NOT_VISIBLE");
        const double ratio = surface->devicePixelRatioF();
        if (!(ratio > 0) || devicePixels(surface->width(), surface->height(), ratio) > maxDevicePixels)
            return failure("CAPTURE_TOO_LARGE");

        QList<QOpenGLWidget *> views;
        if (auto *self = qobject_cast<QOpenGLWidget *>(surface))
            views.append(self);
        const QList<QOpenGLWidget *> children = surface->findChildren<QOpenGLWidget *>();
        for (QOpenGLWidget *view : children) {
            if (view->isVisibleTo(surface) && view->window() == surface->window())
                views.append(view);
        }
        QJsonArray openGL;
        for (QOpenGLWidget *view : views) {
            if (!view->context() || !view->context()->isValid())
                return failure("CAPTURE_OPENGL_NOT_READY");
            const QImage frame = view->grabFramebuffer();
            if (frame.isNull() || frame.size().isEmpty())
                return failure("CAPTURE_OPENGL_EMPTY");
            openGL.append(QJsonObject{{QStringLiteral("objectName"), view->objectName()},
                                      {QStringLiteral("width"), frame.width()},
                                      {QStringLiteral("height"), frame.height()}});
        }

        const QImage image = surface->grab().toImage();
        if (image.isNull() || std::abs(image.width() / ratio - surface->width()) > 1.0
            || std::abs(image.height() / ratio - surface->height()) > 1.0)
            return failure("CAPTURE_INVALID_DIMENSIONS");
        if (!hasVisiblePixel(image))
            return failure("CAPTURE_TRANSPARENT_SURFACE");

        const QRect rect = globalRect(surface);
        bounds = bounds.united(rect);
        images.append(image);
        surfaceObjects.append(QJsonObject{{QStringLiteral("objectName"), surface->objectName()},
                                          {QStringLiteral("class"), QString::fromLatin1(surface->metaObject()->className())},
                                          {QStringLiteral("x"), rect.x()},
                                          {QStringLiteral("y"), rect.y()},
                                          {QStringLiteral("width"), rect.width()},
                                          {QStringLiteral("height"), rect.height()},
                                          {QStringLiteral("dpr"), ratio},
                                          {QStringLiteral("openGL"), openGL}});
    }

    const double ratio = base->devicePixelRatioF();
    const qint64 width = static_cast<qint64>(std::ceil(bounds.width() * ratio));
    const qint64 height = static_cast<qint64>(std::ceil(bounds.height() * ratio));
    if (width * height > maxDevicePixels)
        return failure("CAPTURE_TOO_LARGE");
    QImage composed(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    if (composed.isNull())
        return failure("CAPTURE_ALLOCATION_FAILED");
    composed.setDevicePixelRatio(ratio);
    composed.fill(Qt::transparent);
    {
        QPainter painter(&composed);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (qsizetype i = 0; i < surfaces.size(); ++i) {
            const QWidget *surface = surfaces[i];
            const QRect target(surface->mapToGlobal(QPoint(0, 0)) - bounds.topLeft(), surface->size());
            painter.save();
            const QRegion mask = surface->mask();
            if (!mask.isEmpty())
                painter.setClipRegion(mask.translated(target.topLeft()));
            painter.drawImage(target, images[i]);
            painter.restore();
        }
    }

    CaptureResult result;
    result.image = composed;
    result.bounds = bounds;
    QJsonObject &meta = result.metadata;
    meta.insert(QStringLiteral("backend"), QStringLiteral("qt-owned-window-composition"));
    meta.insert(QStringLiteral("desktopPixelsRead"), false);
    meta.insert(QStringLiteral("owner"), owner->objectName());
    meta.insert(QStringLiteral("pid"), QString::number(QCoreApplication::applicationPid()));
    meta.insert(QStringLiteral("dpr"), ratio);
    meta.insert(QStringLiteral("surfaces"), surfaceObjects);
    meta.insert(QStringLiteral("width"), composed.width());
    meta.insert(QStringLiteral("height"), composed.height());
    meta.insert(QStringLiteral("ownerWindowId"), windowIdText(owner));
    meta.insert(QStringLiteral("baseWindowId"), windowIdText(base));
    meta.insert(QStringLiteral("capturedAtUtc"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    if (tooltipWindow)
        meta.insert(QStringLiteral("tooltipAssociation"),
                    QJsonObject{{QStringLiteral("method"), QStringLiteral("caller-asserted-fresh-help-event")},
                                {QStringLiteral("anchor"), tooltipAnchor->objectName()}});
    return result;
}

} // namespace QtUi
