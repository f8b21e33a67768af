#pragma once

// Pictures of the program's own windows, composed from widget grabs without reading the desktop.

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>

class QWidget;

namespace QtUi {

struct CaptureResult {
    QImage image;          // premultiplied ARGB; null on failure
    QRect bounds;          // composed area in global logical coordinates; empty on failure
    QJsonObject metadata;  // description of the capture, or {"error": code}
    QString error;         // empty on success
};

// Composes base and the overlay windows (and, with an anchor, the tooltip showing for it) as they
// are arranged on screen. GUI thread only.
CaptureResult captureSurface(QWidget *owner, QWidget *base, const QList<QWidget *> &overlays,
                             QWidget *tooltipAnchor, bool checkOverlayOrder);

// The shell's control-hint filter formats rich tooltips itself; it records here which widget it
// last showed which text for, so that a capture can tie the showing tooltip to its anchor.
void recordShownControlHint(QWidget *anchor, const QString &text);

} // namespace QtUi
