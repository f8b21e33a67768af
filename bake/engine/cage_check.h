#pragma once

// The Bake lab's preparation job: the High ray scene, the automatic cage offset search and, when the
// settings ask for it, a quality check of each automatic cage that bakes a small normal map with it and
// tightens or widens the offset until the projection misses nothing.

#include "bake/engine/plan.h"
#include "bake/engine/ray_scene.h"
#include "bake/model/result.h"

#include <QJsonArray>

#include <memory>

namespace Bake {

// Probes every checkable automatic cage of `document` (written in place: offset, status, reason and
// coverage) and returns one entry per checked or skipped group. Throws "Canceled", the UDIM coverage
// failures and the error text of a probe bake; groups checked before keep their new fields.
QJsonArray checkAutoCages(Document& document, const CancelFlag& cancel, const ProgressFunction& progress,
                          const std::shared_ptr<RayScene::Cache>& cache);

// The preparation job's body. Works on a copy of the document and returns it with the new cage states,
// or the first failure as the error and no document. Never throws.
Result runPreparation(const std::shared_ptr<const Document>& document, const CancelFlag& cancel,
                      const ProgressFunction& progress, const std::shared_ptr<RayScene::Cache>& cache);

} // namespace Bake
