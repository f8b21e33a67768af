#pragma once

// A Bake document as a section of a project file: the scene input with its mesh buffers as blobs,
// the Bake settings and the groups' cage state.

#include "bake/model/document.h"
#include "project/store/container.h"

#include <QJsonValue>
#include <QString>

#include <memory>

namespace TarvoxProject {

QJsonValue writeScene(Writer& writer, const std::shared_ptr<Bake::Document>& document, const CancelFlag& cancel);
std::shared_ptr<Bake::Document> readScene(Reader& reader, const QJsonValue& section, const QString& path,
                                          const CancelFlag& cancel);

} // namespace TarvoxProject
