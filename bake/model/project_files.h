#pragma once

// Bake projects: a JSON manifest ("Tarvox_BakeProject") with a sibling assets folder named after the
// manifest's file name plus ".assets", every asset named and verified by its SHA-256.

#include "bake/model/result.h"

#include <QHash>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace Bake {

// The largest manifest (and Bake JSON file) that is read or written: 384 MiB.
inline constexpr qint64 maxManifestBytes = 402653184;

// Opens a Bake JSON file: a project manifest, or a bare input scene read from its folder. Never throws.
Result loadSceneFile(const QString& path, const std::shared_ptr<std::atomic_bool>& cancel);

// Writes the document, the baked maps that belong to no UDIM tile and the stale flag as a project
// manifest with its assets folder. Returns the empty text on success, else why it failed; the
// previous manifest stays as it was on failure.
QString saveBundle(const QString& path, const Document& document, const std::shared_ptr<std::atomic_bool>& cancel,
                   const QHash<QString, QImage>& maps, bool mapsStale);

// Whether a folder is a bridge transfer folder of the given kind; the application installs the check
// at start-up. Without one no transfer folder lease is taken.
using TransferFolderCheck = std::function<bool(const QString& folder, const QString& kind)>;
void setTransferFolderCheck(TransferFolderCheck check);
// Lets Qt's image readers decode the largest map the Bake lab keeps (8192 x 8192, 16 bits a channel).
void allowLargestMapImages();

} // namespace Bake
