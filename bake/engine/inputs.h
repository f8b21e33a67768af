#pragma once

// Which objects of a Bake document rays are traced against, and the key that names a mesh input
// for reuse between bakes. Pure functions of the document; safe on any thread.

#include "bake/model/document.h"

#include <QByteArray>

namespace Bake {

// Enabled (or listed in `extraActiveGroups`) and not "incomplete".
bool groupTakesPart(const Document& document, const Document::Group& group);
// The object's geometry is what its group traces against: its Low in a "self" group, its High otherwise.
bool isTraceSource(const Document& document, const Document::Object& object);
// Some enabled map entry is "contact_ao" or "mixed_ao".
bool needsContactAo(const Document& document);
// A "high" object whose group exists and is enabled; the group's status is not consulted.
bool isHighObject(const Document& document, const Document::Object& object);
// The ray scene builds a tree for exactly these objects.
bool objectNeedsTree(const Document& document, const Document::Object& object);
// SHA-256 over the identity of the loaded buffer, the counts, the layer names and the view table.
// Throws "Canceled" when the flag is set on entry.
QByteArray inputCacheKey(const Mesh& mesh, const CancelFlag& cancel);
// Twice the diagonal of the enabled Highs' union box, at least 1e-6.
float highSearchDistance(const Document& document);

} // namespace Bake
