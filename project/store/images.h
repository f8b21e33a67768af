#pragma once

#include "project/store/container.h"

#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

namespace TarvoxProject {

// Per UDIM tile, per evidence map id: the evidence images by output scale (the Bake document's
// scale evidence).
using ScaleEvidence = QMap<int, QHash<QString, std::shared_ptr<const QMap<double, QImage>>>>;

inline constexpr quint64 udimImageBudget = 4294967296ULL;  // all UDIM images of one read or write
inline constexpr qint64 paintMapBudget = 268435456;       // 8- and 16-bit paint images together, and one of them
inline constexpr qint64 paintFloatImageBytes = 134217728; // one float paint image
inline constexpr int maxImageSide = 8192;

// The UDIM budget rule shared by every UDIM image read and write: sides in 1 ... 8192 and at most
// 4 GiB of pixels in all; adds the image's bytes to `budget`.
void chargeUdimImage(quint64& budget, int width, int height, bool sixteenBit);

// Writes the image as 8-bit or (when deeper than 32 bits a pixel) 16-bit RGBA and returns its
// UDIM image record.
QJsonObject writeUdimImage(Writer& writer, const QImage& image, const QString& mapId, bool current, quint64& budget,
                           const CancelFlag& cancel);

// The scale evidence as an array of records: tiles, then map ids, then scales, all ascending.
QJsonArray writeScaleEvidence(Writer& writer, const ScaleEvidence& evidence, quint64& budget,
                              const CancelFlag& cancel);
// Adds the records' images to `evidence`.
void readScaleEvidence(Reader& reader, ScaleEvidence& evidence, const QJsonArray& records, quint64& budget,
                       const CancelFlag& cancel);

struct PaintImageWriteContext {
    Writer& writer;
    bool wroteSixteenBit = false; // raised once any image was written as "rgba16-le"
    qint64 bytes = 0;             // 8- and 16-bit images written so far
};

struct PaintImageReadContext {
    Reader& reader;
    QJsonObject document; // the containing document; its `version` decides whether "rgba16-le" is allowed
    qint64 bytes = 0;     // 8- and 16-bit images read so far
};

QJsonObject writePaintImage(PaintImageWriteContext& context, const QImage& image, bool isFloat, bool allowDeep);
QImage readPaintImage(PaintImageReadContext& context, const QJsonObject& record, bool isFloat);

} // namespace TarvoxProject

namespace Bake::RetainedImages {

// A new 8-bit or 16-bit RGBA image of the given size filled from the chunks `stream` hands over
// (exactly `expected` bytes in all), with the record's texts. Throws on a failed allocation, a chunk
// past the end or a short stream.
QImage fillUdimImage(int width, int height, bool sixteenBit, quint64 expected, const QJsonObject& text,
                     const std::function<void(const std::function<void(QByteArrayView)>&)>& stream);

// Reads a UDIM image record (not its `id` or `current`: the callers do) straight into a new
// 8-bit or 16-bit RGBA image, charging `budget`.
QImage readUdimImage(TarvoxProject::Reader& reader, const QJsonObject& record, quint64& budget,
                     const TarvoxProject::CancelFlag& cancel);

} // namespace Bake::RetainedImages
