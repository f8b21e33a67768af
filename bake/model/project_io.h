#pragma once

// The binary assets of a Bake project and their manifest records: retained UDIM images and scale
// evidence, baked map images, material image resources and layer asset files. Every asset file is
// named by the SHA-256 of its bytes; every reader checks path, size and digest before using bytes.

#include "bake/model/document.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace Bake {

// The bytes of the asset a record locates, and a record for stored bytes.
using AssetReader = std::function<QByteArray(const QJsonObject& record)>;
using AssetWriter = std::function<QJsonObject(QByteArrayView bytes)>;

// Material images of one scene together, and one of them.
inline constexpr qint64 materialImageBudget = 67108864;
// Retained UDIM images of one load or save.
inline constexpr quint64 retainedImageBudget = 4294967296ULL;

// Lower-case hexadecimal SHA-256.
QString sha256Hex(QByteArrayView bytes);
// The canonical path of `relative` below the canonical folder `root`, or empty when `relative` is
// absolute, does not exist or resolves outside `root`. A root of "/" holds nothing. The caller
// opens the returned path, so that what was checked is what is read.
QString canonicalInside(const QString& root, const QString& relative);
// The map ids a Bake document may hold images for: the default map list and "ao_oidn".
bool isKnownMapId(const QString& id);

// Moves inline material images into assets (version 2 with "materialImages"). Throws the messages of
// the material image writer.
QJsonObject externalizeMaterialImages(const QJsonObject& input, const AssetWriter& writeAsset);
// Puts stored material images back inline (version 1); scenes without them are returned unchanged.
QJsonObject readMaterialResources(const QJsonObject& input, const AssetReader& readAsset);

AssetReader readMaterialImageAsset(const QString& folder, const CancelFlag& cancel);
AssetReader readLayerAsset(const QString& folder);
AssetWriter writeMaterialImageAsset(const CancelFlag& cancel, const QString& assetsName, const QString& folder);
AssetWriter writeLayerAsset(const QString& assetsName, const QString& folder);

namespace RetainedImages {

using ChunkConsumer = std::function<void(QByteArrayView chunk)>;

// Where the pixel bytes of a UDIM image record live.
class Source {
public:
    virtual ~Source() = default;
    virtual void read(const QJsonObject& data, const ChunkConsumer& consume) = 0;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual QJsonObject write(QByteArrayView bytes) = 0;
};

// Throws "Invalid UDIM project image dimensions" and "UDIM project image budget exceeded".
void reserveUdimImage(quint64& budget, int width, int height, bool sixteenBit);
QImage readUdimImage(Source& source, const QJsonObject& record, quint64& budget, const CancelFlag& cancel);
QJsonObject writeUdimImage(Sink& sink, const QImage& image, const QString& id, bool current, quint64& budget,
                           const CancelFlag& cancel);
void readScaleEvidence(Source& source, Document& document, const QJsonArray& records, quint64& budget,
                       const CancelFlag& cancel);
QJsonArray writeScaleEvidence(Sink& sink, const Document& document, quint64& budget, const CancelFlag& cancel);

} // namespace RetainedImages

class ProjectFolderSource : public RetainedImages::Source {
public:
    ProjectFolderSource(QString root, CancelFlag cancel) : root(std::move(root)), cancel(std::move(cancel)) {}
    void read(const QJsonObject& data, const RetainedImages::ChunkConsumer& consume) override;

    QString root; // the canonical folder of the manifest
    CancelFlag cancel;
};

class ProjectFolderSink : public RetainedImages::Sink {
public:
    ProjectFolderSink(QDir folder, QString assetsName, CancelFlag cancel)
        : folder(std::move(folder)), assetsName(std::move(assetsName)), cancel(std::move(cancel))
    {
    }
    QJsonObject write(QByteArrayView bytes) override;

    QDir folder;
    QString assetsName;
    CancelFlag cancel;
};

struct SaveContext {
    CancelFlag cancel;
    QString assetsName;
    QDir folder;
    const Document& document;
    QJsonArray& bakedMaps;
};

// A baked map asset: the bytes Qt's image stream writes for a non-null image (a 32-bit 1, then a PNG
// file), with the PNG written at zlib level 1 and the "up" row filter, several times faster than Qt's
// own writer at its default level. 8-bit RGBA, or 16-bit RGBA for images deeper than 32 bits a pixel.
// Throws "Cannot encode original map".
QByteArray encodeBakedMapAsset(const QImage& image);
// Writes each map as a baked map asset and appends its record; `tile` 0 for untiled maps.
void writeBakedMaps(SaveContext& context, const QHash<QString, QImage>& maps, int tile);
// Decodes a baked map asset; throws "Invalid baked map image".
QImage readBakedMapAsset(const QByteArray& bytes);

} // namespace Bake
