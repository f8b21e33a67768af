#pragma once

// Scene objects whose mesh stays on disk until a lab needs it (deferred High references), and the
// Retopo scene of an older workspace file.

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QJsonObject>
#include <QList>

namespace Retopo {

// Loads the source mesh of every object that carries the deferred mark (in the reference role),
// checks it is the file that was sent, applies the object's source transform and clears the mark.
// Never throws: any failure is the result's message.
Result loadDeferredReference(const QList<Object>& objects, const CancelFlag& cancel);

// Reads the `retopo` state of an older workspace file: objects with their roles, hierarchy, axes and
// transforms; a mesh stored in the state is read now, one named by a file path stays deferred.
// Never throws: "Unsupported RETOPO scene" or the reader's message on failure.
Result readRetopoScene(const QJsonObject& state, const CancelFlag& cancel);

} // namespace Retopo
