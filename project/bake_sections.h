#pragma once

// The Bake lab's sections beside its scene: baked maps, the mesh cleanup, the layer document, the
// retained UDIM maps and the scale evidence.

#include "bake/model/document.h"
#include "project/store/container.h"

#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <memory>

namespace TarvoxProject {

// "ao_oidn" and the id of every map of the default Bake settings; built once per process.
const QSet<QString>& knownMapIds();
QSet<QString> collectKnownMapIds();

QJsonArray writeBakedMaps(Writer& writer, const QHash<QString, QImage>& maps, const CancelFlag& cancel);
QHash<QString, QImage> readBakedMaps(Reader& reader, const QJsonValue& maps, const CancelFlag& cancel);

QJsonObject writeCleanup(Writer& writer, const Bake::Document& document, const CancelFlag& cancel);
void readCleanup(Reader& reader, Bake::Document* document, const QJsonValue& cleanup);

QJsonValue writeLayers(Writer& writer, const Bake::Document& document, const CancelFlag& cancel);
void readLayers(Reader& reader, Bake::Document* document, const QJsonValue& layers, const CancelFlag& cancel);

QJsonArray writeUdimMaps(Writer& writer, const Bake::Document& document, quint64& budget, const CancelFlag& cancel);
void readUdimMaps(Reader& reader, Bake::Document& document, const QJsonArray& tiles, quint64& budget,
                  const CancelFlag& cancel);

} // namespace TarvoxProject
