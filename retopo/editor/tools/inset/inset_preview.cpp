// The interactive inset's preview: the inset of the record's base is computed again for the current
// parameters and shown on the target, with the readout of the gesture's keys in the status line.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "retopo/view/viewport.h"

namespace Retopo {

void Editor::updateInsetPreview()
{
    Object* target = targetObject();
    if (!target || !target->topology || target->id != insetObjectId)
        return;
    Viewport* view = viewport();
    Topology preview;
    const QString code = computeInset(insetBase, insetFaces, insetOptions, preview);
    insetApplyAllowed = code.isEmpty();
    if (insetApplyAllowed) {
        *target->topology = std::move(preview);
        refreshTargetGeometry();
        view->update();
    }
    if (!view->messageCallback)
        return;
    if (insetApplyAllowed)
        view->messageCallback(
            QStringLiteral("Inset · %1 · Depth %2 | I Individual · B Boundary · O Outset · Ctrl Depth · Enter Apply · Esc Cancel")
                .arg(QString::number(insetOptions.thickness, 'g', 5), QString::number(insetOptions.depth, 'g', 5)));
    else if (code == QLatin1String("RESOURCE_LIMIT"))
        view->messageCallback(QStringLiteral("Inset: mesh exceeds the processing limit"));
    else
        view->messageCallback(QStringLiteral("Inset: offset is invalid; reduce thickness or depth"));
}

} // namespace Retopo
