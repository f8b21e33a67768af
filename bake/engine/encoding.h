#pragma once

// The last step of finishing a map: texel values into an 8-bit or 16-bit image, with per-map
// backgrounds, an optional hash-noise dither, the sRGB transfer of the colour maps and the 16-bit
// height code whose range travels with the image as text entries.

#include "bake/model/document.h"

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QVector4D>

#include <cstdint>
#include <vector>

namespace Bake {

struct MapEncoding {
    QString id;
    QJsonObject settings;                           // the map's entry
    const std::vector<QVector4D>* texels = nullptr; // image order, row 0 at the top
    const std::vector<std::uint8_t>* working = nullptr; // coverage after padding
    const std::vector<std::uint8_t>* input = nullptr;   // coverage before padding
    int width = 0;
    int height = 0;
    bool gpu = false;
    CancelFlag cancel;
    // An incremental finish re-encodes only the texels marked in `encodeMask` over a copy of `cachedImage`.
    const QImage* cachedImage = nullptr;
    const std::vector<std::uint8_t>* encodeMask = nullptr;
};

// RGBA64 for "albedo", "orm", "lighting" and "height"; RGBA8888 for every other map.
bool isSixteenBitMap(const QString& id);
QColor defaultMapBackground(const QString& id);
// The dither offset in -0.5..0.5 of one channel at one texel: a function of position and channel only.
float ditherOffset(int channel, std::uint32_t column, std::uint32_t row);
// The 16-bit code of a height in metres for the range -negative..positive; 32768 is zero.
std::uint16_t heightCode(double height, double positive, double negative);

// Encodes every texel (throws "Canceled" before a row when the flag is set). For "height" the image
// carries the five "Tarvox.Height." text entries and `heightRecord`, when given, receives the record.
QImage encodeMap(const MapEncoding& encoding, QJsonObject* heightRecord = nullptr);

} // namespace Bake
