#pragma once

// The Bake document's pieces that a project file stores next to the scene input: settings, group
// cage state, material images, the mesh cleanup and projection paint. Each writer's output is
// what the matching reader takes back.

#include "bake/model/document.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <functional>
#include <memory>

namespace Bake {

// Bytes of the blob a reference object names, and a blob reference for bytes.
using BlobReader = std::function<QByteArray(const QJsonObject& reference)>;
using BlobWriter = std::function<QJsonObject(const QByteArray& bytes)>;

// The default Bake settings; its `maps` array holds one object per bakeable map, each with an `id`.
QJsonObject settingsJson();
// The settings with the defaults filled in where a key is missing or of the wrong type.
QJsonObject readSettings(const QJsonObject& settings);
// A group's bevel settings; an absent value gives the defaults. Throws "Invalid Bake bevel settings".
QJsonObject readBevelSettings(const QJsonValue& bevel);
// The group's twelve-key state object.
QJsonObject cageJson(const Group& group);
// One group per distinct object `group`, in object order, named from the input's `groups` list
// ({id, name}) when it names the group, else by the group's id.
std::vector<Group> groupsFromObjects(const Document& document);

// The decoded material images of one scene (1 GiB); more is "Bake material images exceed budget".
inline constexpr qint64 materialImageBudget = 1073741824;

// Material images: an input entry of `images` whose `data` is Base64 text is "embedded". The
// writer moves embedded bytes into `materialImages` blobs (version 2); the reader puts them back.
QJsonObject writeMaterialResources(const QJsonObject& input, const BlobWriter& writeBlob);
QJsonObject readMaterialResources(const QJsonObject& input, const BlobReader& readBlob);

// The mesh cleanup of a Bake scene, kept as its encoded payload.
class Cleanup {
public:
    // Throws "Invalid Bake cleanup payload".
    static std::shared_ptr<const Cleanup> read(const QByteArray& payload);
    // Throws "Cannot encode Bake cleanup".
    QByteArray write() const;

    QByteArray payload;
};

// The projection paint of one object, kept as its encoded (zlib-compressed) state.
class ProjectionPaint {
public:
    QByteArray encode() const { return encoded; }
    QByteArray encoded;
};

// Tries the sign variants of the Low matrices' zero entries until the layers' domain matches the
// document; true when it matches. Throws "Canceled".
bool matchLayerDomain(Document& document, const std::shared_ptr<const Layers::Snapshot>& layers,
                      const std::shared_ptr<std::atomic_bool>& cancel);

} // namespace Bake
