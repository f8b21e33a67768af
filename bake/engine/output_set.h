#pragma once

// Publishing baked maps as an output set: a folder of PNG files with a manifest that marks it as the
// baker's own, written into a hidden staging folder and renamed into place, with the previous set
// kept aside until the new one stands.

#include "bake/engine/plan.h"

#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace Bake {

struct OutputSetRequest {
    QString folder;        // the output folder the set is created in
    QJsonObject settings;  // `name`, `postfixEnabled`, `postfix`
    QJsonArray maps;       // the user's enabled map entries, in order
    QHash<QString, QImage> images;
    MapStatusFunction mapStatus;
    CancelFlag cancel;
};

// Writes and publishes the set, adding `format`, `files` and `output` to `report` (which becomes the
// manifest). Throws with the exact message of the failing step; the staging folder never survives a
// failure, and the previous set is back in place unless the message says where it was retained.
void writeOutputSet(const OutputSetRequest& request, QJsonObject& report);

// Contrast curve x^p / ((1 - x)^p + x^p) on R, G and B of every pixel with non-zero alpha; the result
// is RGBA8888. A null image or p = 1 is returned unchanged.
QImage applyOutputContrast(const QImage& image, double exponent);

} // namespace Bake
