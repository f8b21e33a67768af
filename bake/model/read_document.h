#pragma once

#include "bake/model/result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace Bake {

// The mesh buffers one Bake scene may hold in memory at once (24 GiB).
inline constexpr qint64 inputBudget = 25769803776;

// Returns the bytes of one entry of a scene's "buffers" array.
using BufferReader = std::function<QByteArray(const QJsonObject& bufferEntry)>;

// Builds a document from a "Tarvox_BakeFiles" input scene. With a buffer reader the buffers come from it
// and `baseFolder` is not used; without one they are files below `baseFolder`, verified by size and SHA-256.
// `project`: the scene comes from a saved project, whose saved tangents are used instead of computed.
// Never throws: a failure comes back as an empty document and its message.
Result readDocument(const QJsonObject& scene, const QString& baseFolder, const std::shared_ptr<std::atomic_bool>& cancel,
                    const BufferReader& reader, bool project);

} // namespace Bake
