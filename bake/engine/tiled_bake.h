#pragma once

// UDIM baking: each requested tile is an ordinary bake of the 0..1 window shifted onto that tile, on its
// own copy of the document, with the High trees built once for all tiles.

#include "bake/engine/plan.h"
#include "bake/model/document.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>

namespace Bake {

// Finished tiles plus the images the document keeps may hold at most this many bytes.
constexpr std::int64_t udimStagingLimit = 4294967296LL;

// One tile's image sets: map id -> images by number.
using TileImageSet = ScaleEvidence::mapped_type;

struct TileBakeResult {
    QMap<int, QHash<QString, QImage>> maps;  // tile -> map id -> image
    QString error;                           // empty on success
    QJsonObject results;                     // tile number in decimal -> that tile's bake report
    QMap<int, TileImageSet> tileSets;        // tile -> its bake's tile-1001 image set, when not empty
};

// Bakes the requested tiles in ascending order. Failures (bad coverage, bad tile lists, a tile's bake,
// the staging limit) come back in `error` with nothing else; throws "Canceled" between and after tiles.
TileBakeResult bakeTiles(const Document& document, const QList<int>& tiles, const CancelFlag& cancel,
                         const ProgressFunction& progress);

} // namespace Bake
