#pragma once

// The reference of the Erase / Restore tools: every baked map as it looks without High detail, baked
// from the Low onto itself, kept in the document's cleanup together with a key of everything it depends
// on, so that an automatic preparation can reuse it while nothing relevant changed.

#include "bake/model/result.h"

#include <QHash>
#include <QImage>
#include <QString>

#include <memory>

namespace Bake {

// Returns a copy of `document` whose new cleanup holds the reference maps and the current maps in their
// stored forms. `automatic` allows reusing the document's reference when its key still fits. Never
// throws: every failure becomes the result's error text, and `document` is never changed.
Result prepareCleanupReference(const std::shared_ptr<const Document>& document, const QHash<QString, QImage>& maps,
                               const CancelFlag& cancel, bool automatic);

} // namespace Bake
