#include "project/store/images.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace TarvoxProject {

namespace {

constexpr int maxImageTexts = 16;
constexpr qsizetype maxTextKey = 128;
constexpr qsizetype maxTextValue = 1024;
constexpr int maxEvidenceScales = 64;
constexpr double maxEvidenceScale = 1000000.0;

const QSet<QString>& evidenceMapIds()
{
    static const QSet<QString> ids{QStringLiteral("ambient_occlusion"), QStringLiteral("contact_ao"),
                                   QStringLiteral("mixed_ao"),          QStringLiteral("ao_oidn"),
                                   QStringLiteral("thickness"),         QStringLiteral("curvature"),
                                   QStringLiteral("convex"),            QStringLiteral("concave")};
    return ids;
}

void requireNotCanceled(const CancelFlag& cancel)
{
    require(!Retopo::isCanceled(cancel), "Canceled");
}

bool validText(const QString& key, const QString& value)
{
    return !key.isEmpty() && key.size() <= maxTextKey && value.size() <= maxTextValue;
}

bool validScale(double scale)
{
    return std::isfinite(scale) && scale >= 0.0 && scale <= maxEvidenceScale;
}

bool validTile(qint64 tile)
{
    return tile >= 1001 && tile <= 9999;
}

QByteArrayView pixelBytes(const QImage& image)
{
    return QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

bool isSixteenBitRgba(QImage::Format format)
{
    return format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64
        || format == QImage::Format_RGBA64_Premultiplied;
}

} // namespace

void chargeUdimImage(quint64& budget, int width, int height, bool sixteenBit)
{
    require(width >= 1 && width <= maxImageSide && height >= 1 && height <= maxImageSide,
            "Invalid UDIM project image dimensions");
    const quint64 bytes = quint64(width) * quint64(height) * 4u * (sixteenBit ? 2u : 1u);
    require(budget <= udimImageBudget && bytes <= udimImageBudget - budget, "UDIM project image budget exceeded");
    budget += bytes;
}

QJsonObject writeUdimImage(Writer& writer, const QImage& image, const QString& mapId, bool current, quint64& budget,
                           const CancelFlag& cancel)
{
    const bool sixteenBit = image.depth() > 32;
    chargeUdimImage(budget, image.width(), image.height(), sixteenBit);
    const QImage converted = image.convertToFormat(sixteenBit ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    require(!converted.isNull(), "Cannot prepare UDIM project image");

    const QStringList keys = converted.textKeys();
    require(keys.size() <= maxImageTexts, "UDIM image metadata limit");
    QJsonObject text;
    for (const QString& key : keys) {
        const QString value = converted.text(key);
        require(validText(key, value), "Invalid UDIM image text");
        text.insert(key, value);
    }
    requireNotCanceled(cancel);

    QJsonObject record;
    record.insert(QStringLiteral("id"), mapId);
    record.insert(QStringLiteral("width"), converted.width());
    record.insert(QStringLiteral("height"), converted.height());
    record.insert(QStringLiteral("format"), sixteenBit ? QStringLiteral("rgba16le") : QStringLiteral("rgba8"));
    record.insert(QStringLiteral("current"), current);
    record.insert(QStringLiteral("text"), text);
    record.insert(QStringLiteral("data"), writer.writeBlob(pixelBytes(converted)));
    return record;
}

QJsonArray writeScaleEvidence(Writer& writer, const ScaleEvidence& evidence, quint64& budget,
                              const CancelFlag& cancel)
{
    QJsonArray records;
    for (auto tile = evidence.constBegin(); tile != evidence.constEnd(); ++tile) {
        require(validTile(tile.key()), "Invalid scale evidence tile");
        QStringList ids = tile.value().keys();
        std::sort(ids.begin(), ids.end());
        for (const QString& id : std::as_const(ids)) {
            const std::shared_ptr<const QMap<double, QImage>>& samples = tile.value().value(id);
            require(evidenceMapIds().contains(id) && (!samples || samples->size() <= maxEvidenceScales),
                    "Invalid scale evidence map");
            if (!samples)
                continue;
            QSize previous;
            for (auto sample = samples->constBegin(); sample != samples->constEnd(); ++sample) {
                require(validScale(sample.key()) && (!previous.isValid() || sample.value().size() == previous),
                        "Invalid scale evidence sample");
                previous = sample.value().size();
                QJsonObject record = writeUdimImage(writer, sample.value(), id, false, budget, cancel);
                record.remove(QStringLiteral("current"));
                record.insert(QStringLiteral("tile"), tile.key());
                record.insert(QStringLiteral("scale"), sample.key());
                records.append(record);
            }
        }
    }
    return records;
}

void readScaleEvidence(Reader& reader, ScaleEvidence& evidence, const QJsonArray& records, quint64& budget,
                       const CancelFlag& cancel)
{
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        const qint64 tile = record.value(QStringLiteral("tile")).toInteger(-1);
        const QString id = record.value(QStringLiteral("id")).toString();
        const QJsonValue scaleValue = record.value(QStringLiteral("scale"));
        const double scale = scaleValue.isDouble() ? scaleValue.toDouble() : -1.0;
        require(value.isObject() && record.size() == 8 && validTile(tile) && evidenceMapIds().contains(id)
                    && validScale(scale),
                "Invalid scale evidence record");

        const std::shared_ptr<const QMap<double, QImage>> held = evidence.value(int(tile)).value(id);
        QMap<double, QImage> samples = held ? *held : QMap<double, QImage>();
        require(samples.size() < maxEvidenceScales && !samples.contains(scale), "Duplicate or excessive scale evidence");
        if (!samples.isEmpty()) {
            const QSize size(int(record.value(QStringLiteral("width")).toInteger()),
                             int(record.value(QStringLiteral("height")).toInteger()));
            require(samples.first().size() == size, "Scale evidence dimension mismatch");
        }
        samples.insert(scale, Bake::RetainedImages::readUdimImage(reader, record, budget, cancel));
        evidence[int(tile)][id] = std::make_shared<const QMap<double, QImage>>(std::move(samples));
    }
}

QJsonObject writePaintImage(PaintImageWriteContext& context, const QImage& image, bool isFloat, bool allowDeep)
{
    const QImage::Format format = image.format();
    const bool sixteenBit = !isFloat
        && (isSixteenBitRgba(format) || (allowDeep && (format == QImage::Format_Grayscale16 || image.depth() > 32)));
    if (sixteenBit)
        context.wroteSixteenBit = true;

    // Whatever is written here must open again, so the reader's limits apply on writing too:
    // sides, the size of one image, and the budget of all 8- and 16-bit images together.
    const int width = image.width();
    const int height = image.height();
    require(width >= 1 && width <= maxImageSide && height >= 1 && height <= maxImageSide,
            "Invalid Paint image dimensions");
    const qint64 bytes = qint64(width) * height * (isFloat ? 16 : sixteenBit ? 8 : 4);
    require(bytes <= (isFloat ? paintFloatImageBytes : paintMapBudget), "Invalid Paint image size");
    if (!isFloat) {
        context.bytes += bytes;
        require(context.bytes <= paintMapBudget, "Paint map serialization budget exceeded");
    }

    const QImage converted = image.convertToFormat(isFloat       ? QImage::Format_RGBA32FPx4
                                                   : sixteenBit ? QImage::Format_RGBA64
                                                                : QImage::Format_RGBA8888);
    require(!converted.isNull() && converted.sizeInBytes() == bytes, "Cannot allocate Paint image");
    QJsonObject record;
    record.insert(QStringLiteral("width"), width);
    record.insert(QStringLiteral("height"), height);
    record.insert(QStringLiteral("format"), isFloat       ? QStringLiteral("rgba32f-le")
                                            : sixteenBit ? QStringLiteral("rgba16-le")
                                                         : QStringLiteral("rgba8"));
    record.insert(QStringLiteral("data"), context.writer.writeBlob(pixelBytes(converted)));
    return record;
}

QImage readPaintImage(PaintImageReadContext& context, const QJsonObject& record, bool isFloat)
{
    const QString format = record.value(QStringLiteral("format")).toString();
    const bool sixteenBit = !isFloat && context.document.value(QStringLiteral("version")).toDouble() >= 2
        && format == QLatin1String("rgba16-le");
    const qint64 width = record.value(QStringLiteral("width")).toInteger();
    const qint64 height = record.value(QStringLiteral("height")).toInteger();
    require(width >= 1 && width <= maxImageSide && height >= 1 && height <= maxImageSide,
            "Invalid Paint image dimensions");
    const qint64 bytes = width * height * (isFloat ? 16 : sixteenBit ? 8 : 4);
    require(bytes <= (isFloat ? paintFloatImageBytes : paintMapBudget), "Invalid Paint image size");
    const QLatin1String expected = isFloat ? QLatin1String("rgba32f-le")
        : sixteenBit                       ? QLatin1String("rgba16-le")
                                           : QLatin1String("rgba8");
    require(format == expected, "Invalid Paint image format");
    if (!isFloat) {
        context.bytes += bytes;
        require(context.bytes <= paintMapBudget, "Paint map budget exceeded");
    }
    // A reference that names more than the image holds is refused before anything is read.
    const QJsonObject reference = record.value(QStringLiteral("data")).toObject();
    const qint64 declared = declaredLength(reference);
    require(declared < 0 || declared == bytes, "Invalid Paint image byte length");
    const QByteArray data = context.reader.readBlob(reference);
    require(data.size() == bytes, "Invalid Paint image byte length");
    QImage image(int(width), int(height),
                 isFloat ? QImage::Format_RGBA32FPx4 : sixteenBit ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    // Within the limits above only a failed allocation leaves the image null.
    if (image.isNull())
        throw std::bad_alloc();
    require(image.sizeInBytes() == bytes, "Cannot allocate Paint image");
    std::memcpy(image.bits(), data.constData(), std::size_t(bytes));
    return image;
}

} // namespace TarvoxProject

namespace Bake::RetainedImages {

using TarvoxProject::require;

QImage readUdimImage(TarvoxProject::Reader& reader, const QJsonObject& record, quint64& budget,
                     const TarvoxProject::CancelFlag& cancel)
{
    const QString format = record.value(QStringLiteral("format")).toString();
    const bool sixteenBit = format == QLatin1String("rgba16le");
    require(sixteenBit || format == QLatin1String("rgba8"), "Unknown UDIM project image format");
    const qint64 width = record.value(QStringLiteral("width")).toInteger();
    const qint64 height = record.value(QStringLiteral("height")).toInteger();
    // Clamped only so that the charge, not a narrowing conversion, refuses a huge side.
    const auto side = [](qint64 value) { return int(std::clamp<qint64>(value, 0, TarvoxProject::maxImageSide + 1)); };
    TarvoxProject::chargeUdimImage(budget, side(width), side(height), sixteenBit);
    const quint64 expected = quint64(width) * quint64(height) * (sixteenBit ? 8u : 4u);

    const QJsonObject data = record.value(QStringLiteral("data")).toObject();
    bool ok = false;
    const quint64 length = data.value(QStringLiteral("length")).toString().toULongLong(&ok, 10);
    require(ok && length == expected, "Invalid UDIM project image byte length");

    const QJsonValue textValue = record.value(QStringLiteral("text"));
    const QJsonObject text = textValue.toObject();
    require(textValue.isObject() && text.size() <= 16, "Invalid UDIM image metadata");
    for (auto it = text.constBegin(); it != text.constEnd(); ++it)
        require(it.value().isString() && !it.key().isEmpty() && it.key().size() <= 128
                    && it.value().toString().size() <= 1024,
                "Invalid UDIM image text");
    require(!Retopo::isCanceled(cancel), "Canceled");

    return fillUdimImage(int(width), int(height), sixteenBit, expected, text,
                         [&](const std::function<void(QByteArrayView)>& take) { reader.streamBlob(data, take); });
}

QImage fillUdimImage(int width, int height, bool sixteenBit, quint64 expected, const QJsonObject& text,
                     const std::function<void(const std::function<void(QByteArrayView)>&)>& stream)
{
    QImage image(width, height, sixteenBit ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    // The callers' charge has bounded the sides, so only a failed allocation leaves the image null.
    if (image.isNull())
        throw std::bad_alloc();
    require(quint64(image.sizeInBytes()) == expected, "Cannot allocate UDIM project image");
    char* pixels = reinterpret_cast<char*>(image.bits());
    quint64 filled = 0;
    stream([&](QByteArrayView chunk) {
        require(quint64(chunk.size()) <= expected - filled, "Invalid UDIM project image chunk");
        std::memcpy(pixels + filled, chunk.data(), std::size_t(chunk.size()));
        filled += quint64(chunk.size());
    });
    require(filled == expected, "Truncated UDIM project image");
    for (auto it = text.constBegin(); it != text.constEnd(); ++it)
        image.setText(it.key(), it.value().toString());
    return image;
}

} // namespace Bake::RetainedImages
