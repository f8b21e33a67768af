#pragma once

// Small operations over a Bake document and the value checks that its readers share.

#include "bake/model/document.h"

#include <QJsonObject>
#include <QString>
#include <QVector3D>

#include <cstdint>

namespace Bake {

// Whether every layer stack of the snapshot was built on this document's Low objects.
bool layerDomainMatches(const Layers::Snapshot& layers, const Document& document);
// When the layers differ from the document only in the signs of zero matrix elements of the Lows,
// restores those signs. True when the layers fit afterwards. Throws "Canceled" (document unchanged).
bool recoverLayerDomain(Document& document, const std::shared_ptr<const Layers::Snapshot>& layers,
                        const CancelFlag& cancel);
// The objects, groups and settings as the Bake lab's state reports them.
QJsonObject objectsJson(const Document& document);
QVector3D safeNormalized(const QVector3D& vector);
// Trims white space and U+FEFF from both ends.
QString trimmedText(const QString& text);
bool isCleanName(const QString& name, int maxLength);

// A finite number from 0 to `maximum`; throws "Invalid bevel setting".
double readBevelValue(const QJsonObject& object, const QString& key, double maximum);
// A whole number in 1..4294967295; throws "Invalid " + key.
std::uint32_t readPositiveCount(const QJsonObject& object, const QString& key);
bool isSafeOutputName(const QString& name);
// Throws "Missing " + name or "Invalid " + name + " layout".
void requireMeshView(const Mesh& mesh, const QString& name, std::int64_t count, int componentCount,
                     const QString& componentType);
// Throws `message` when `condition` is false.
void require(bool condition, const char* message);
void require(bool condition, const QString& message);
void throwIfCanceled(const CancelFlag& cancel);
// Whether a JSON value is a finite number without a fractional part within [low, high].
bool isWholeIn(const QJsonValue& value, double low, double high);
// Whether a JSON value is a finite number within [low, high].
bool isNumberIn(const QJsonValue& value, double low, double high);

} // namespace Bake
