#pragma once

// What a baked map is written as: its file name, whether a chosen folder is refused as a bridge
// transfer folder, and its pixel format.

#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace Bake {

struct MapExportName {
    QString mapId;
    QString fileName; // without a folder
    int tile = 0;     // 0 when the name carries no tile
};

struct MapExportNames {
    QString error; // empty, or "INVALID_ARGUMENT"
    QList<MapExportName> names;
};

// base + "_" + suffix [+ "_" + postfix] [+ separator + tile] + ".png" for every map (in map id order)
// and tile (ascending). Tiles {0} mean names without a tile part. Every refusal is "INVALID_ARGUMENT"
// with no names, so callers write every file or none.
MapExportNames mapExportFileName(const QString& base, const QMap<QString, QString>& suffixes, bool postfixEnabled,
                                 const QString& postfix, const QList<int>& tiles, const QString& separator);
// The rule for a base name and a suffix.
bool isValidExportNamePart(const QString& text);

// Whether the folder is a bridge transfer folder ("DediRozivu" or "RetopoBridge" below a cache root)
// or lies inside one. Both the folder's written path and, where it exists, its resolved path are
// tested, so a link into a transfer folder does not slip through.
bool isInsideTransferCache(const QString& folder);
// The cache roots are the application's; it installs the function that lists them. Without one no
// folder counts as a transfer folder.
void setTransferCacheRoots(std::function<QStringList()> roots);

// The image written as PNG for a map: 16-bit opaque RGBX for the colour and height maps, the Vertex
// Color map unchanged, greyscale kept, anything else 8-bit RGB.
QImage encodeMapImage(const QImage& image, const QString& mapId);

} // namespace Bake
