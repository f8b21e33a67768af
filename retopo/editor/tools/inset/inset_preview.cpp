// The interactive inset's preview: the inset of the record's base is computed again for the current
// parameters and shown on the target, with the readout of the gesture's keys in the status line.

#include "retopo/editor/tools/inset/inset.h"

#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

namespace Retopo::Tools {

void Inset::updatePreview()
{
    Object* target = editor.targetObject();
    if (!target || !target->topology || target->id != objectId)
        return;
    Viewport* view = viewport();
    Topology preview;
    const QString code = computeInset(base, faces, options, preview);
    applyAllowed = code.isEmpty();
    if (applyAllowed) {
        *target->topology = std::move(preview);
        editor.refreshTargetGeometry();
        view->update();
    }
    if (!view->messageCallback)
        return;
    if (applyAllowed)
        view->messageCallback(
            QStringLiteral("Inset · %1 · Depth %2 | I Individual · B Boundary · O Outset · Ctrl Depth · Enter Apply · Esc Cancel")
                .arg(QString::number(options.thickness, 'g', 5), QString::number(options.depth, 'g', 5)));
    else if (code == QLatin1String("RESOURCE_LIMIT"))
        view->messageCallback(QStringLiteral("Inset: mesh exceeds the processing limit"));
    else
        view->messageCallback(QStringLiteral("Inset: offset is invalid; reduce thickness or depth"));
}

} // namespace Retopo::Tools
