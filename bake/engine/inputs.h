#pragma once

// Which objects a bake traces rays against, the identity of a mesh input in the cache, and the
// document-wide measures (High search distance, bounding radius). Pure functions of the document.

#include "bake/model/document.h"

#include <QByteArray>
#include <QHash>
#include <QMatrix4x4>

#include <cstdint>

namespace Bake {

// The group takes part in this bake: enabled (or named by `bakeGroupNames`) and not "incomplete".
bool groupTakesPart(const Document& document, const Document::Group& group);
// The object's geometry is what its group traces against: its Low in a "self" group, else its High.
bool isTraceSource(const Document& document, const Document::Object& object);
// Some enabled map of the settings is "contact_ao" or "mixed_ao".
bool needsContactAo(const Document& document);
// A "high" object whose group exists and is enabled (the status is not consulted).
bool isHighObject(const Document& document, const Document::Object& object);
// The ray scene keeps a tree for exactly these objects.
bool objectNeedsTree(const Document& document, const Document::Object& object);

// SHA-256 naming one loaded mesh buffer with its counts, layer names and views. The key holds the
// buffer's address, so it is meaningful only within one run and only while the buffer is alive; a
// cache entry keeps its mesh (and so the buffer) alive. Throws "Canceled" when the flag is set on entry.
QByteArray inputCacheKey(const Mesh& mesh, const CancelFlag& cancel);

// Whether a cached tree built for object `objectIndex` from `mesh` under `key` and `matrix` may still
// serve `document`. `keys` holds the input key of every mesh of the new scene.
bool isCacheEntryCurrent(const Document& document, std::size_t objectIndex, const Mesh* mesh,
                         const QByteArray& key, const QMatrix4x4& matrix,
                         const QHash<const Mesh*, QByteArray>& keys);

// 2 x the diagonal of the box around every High object of an enabled group; at least 1e-6.
float highSearchDistance(const Document& document);
// The stored reference radius when positive, else the largest distance of a traced vertex from the
// centre of the scene bounds, else half the scene diagonal (at least 1e-6). Throws "Canceled".
float boundingRadius(const Document& document, const CancelFlag& cancel);

// The material slot of a triangle, read straight from the mesh bytes.
struct MaterialSlotLookup {
    const Document::Object* object = nullptr;
    const char* base = nullptr;
    std::int64_t facesOffset = 0;
    std::int64_t facesStride = 0;
    bool hasFaces = false;
    bool facesAreBytes = false;
    std::int64_t slotsOffset = 0;
    std::int64_t slotsStride = 0;
    bool hasSlots = false;
    bool slotsAreBytes = false;
    bool useObject = false;
    // Element counts of the two views: an index past them reads as slot 0, never past the buffer.
    std::int64_t faceEntries = 0;
    std::int64_t slotEntries = 0;

    static MaterialSlotLookup forObject(const Document::Object& object, bool useObject = false);
    std::uint32_t slotOf(std::uint32_t triangle) const;
};

} // namespace Bake
