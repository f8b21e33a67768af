// Symmetry of the Low: the one-shot rebuild of the symmetric side or deletion of the opposite side,
// the symmetric completion that every committed edit gets, and the live preview of a gesture's
// completion. The kernel routines do the geometry; this decides which runs, in which frame.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "geometry/symmetry.h"
#include "geometry/transforms.h"
#include "retopo/view/viewport.h"

#include <algorithm>

namespace Retopo {

namespace {

int symmetryMask(const Viewport& view)
{
    return (view.symmetryX ? kSymmetryX : 0) | (view.symmetryY ? kSymmetryY : 0) | (view.symmetryZ ? kSymmetryZ : 0);
}

} // namespace

float Editor::pixelWorldSize() const
{
    const Viewport* view = viewport();
    if (!view)
        return 0.0f;
    QMatrix4x4 camera, projection;
    view->cameraMatrices(camera, projection);
    const double scale = double(projection(1, 1));
    const double height = std::max(1, view->height());
    if (!(scale > 0))
        return 0.0f;
    // The projection's vertical scale is cot(field / 2) (perspective) or 2 / view height (orthographic).
    const double depth = view->orthographic ? 1.0 : double(view->distance);
    return float(2.0 * depth / (scale * height));
}

QString Editor::applySymmetryTopology(bool deleteOpposite)
{
    Viewport* view = viewport();
    Object* target = targetObject();
    if (!view || !target || !target->topology)
        return QStringLiteral("Select an editable Low mesh");
    if (hasBlockingWork()) {
        const QString message = QStringLiteral("Finish the current operation before changing symmetry topology");
        if (view->messageCallback)
            view->messageCallback(message);
        return message;
    }
    const int mask = symmetryMask(*view);
    const int side = view->symmetrySourceSide < 0 ? -1 : 1;
    const float tolerance = view->symmetryAutoMerge || view->symmetrySnap ? pixelWorldSize() : 0.0f;
    const QMatrix4x4 frame = view->activeLocalFrame();
    const Topology local = transformTopology(*target->topology, frame.inverted());

    Topology result;
    QString error;
    int sideUsed = side;
    const bool applied = deleteOpposite ? deleteOppositeSide(local, mask, side, tolerance, result, error)
                                        : rebuildSymmetricSide(local, mask, side, tolerance, result, error, &sideUsed);
    if (!applied) {
        if (view->messageCallback)
            view->messageCallback(error);
        return error.isEmpty() ? QStringLiteral("Symmetry could not be applied") : error;
    }
    Topology mapped = transformTopology(result, frame);
    if (!deleteOpposite)
        view->symmetrySourceSide = sideUsed;
    if (commitAutomationEdit(*target, std::move(mapped)) && view->messageCallback)
        view->messageCallback(deleteOpposite ? QStringLiteral("Opposite symmetry side deleted; source side kept")
                                             : QStringLiteral("Symmetric side rebuilt"));
    return {};
}

void Editor::symmetricEdit(Topology& result, const Topology& before, const Topology& after, bool* changed, int mode) const
{
    // Every mode completes the whole edit; the mode only tells the preview from the commit.
    Q_UNUSED(mode);
    if (changed)
        *changed = false;
    const Viewport* view = viewport();
    if (!view || (!view->symmetry && !view->symmetrySnap)) {
        result = after;
        return;
    }
    const QMatrix4x4 frame = view->activeLocalFrame();
    const bool world = frame.isIdentity();
    const QMatrix4x4 inverse = frame.inverted();
    // In world space the frame is the identity: no copies are mapped there and back.
    const Topology localBefore = world ? Topology() : transformTopology(before, inverse);
    const Topology localAfter = world ? Topology() : transformTopology(after, inverse);
    const Topology& sourceBefore = world ? before : localBefore;
    const Topology& sourceAfter = world ? after : localAfter;
    const int mask = symmetryMask(*view);
    const float tolerance = pixelWorldSize();
    Topology local;
    if (view->symmetry) {
        if (view->symmetryAutoMerge) {
            local = mirrorEditWelded(sourceBefore, sourceAfter, mask, tolerance, changed, false);
        } else if (view->symmetrySnap) {
            const Topology snapped = snapEditToSymmetry(sourceBefore, sourceAfter, mask, tolerance, false, nullptr, false);
            local = mirrorEdit(sourceBefore, snapped, mask, false);
        } else {
            local = mirrorEdit(sourceBefore, sourceAfter, mask, false);
        }
    } else {
        local = snapEditToSymmetry(sourceBefore, sourceAfter, mask, tolerance, view->symmetryAutoMerge, changed, false);
    }
    result = world ? std::move(local) : transformTopology(local, frame);
}

bool Editor::symmetryPreview(Topology& result) const
{
    const Viewport* view = viewport();
    if (!view || view->isAnimating() || view->isBusy() || (!view->symmetry && !view->symmetrySnap)
        || !hasBlockingWork())
        return false;
    const Object* target = currentTarget();
    if (!target || !target->topology)
        return false;
    // The live tool previews keep their working topology on the target while a gesture runs, so the
    // gesture's before state against the target's current topology is the completion to draw.
    if (editBase.positions.empty() && editBase.faces.empty())
        return false;
    symmetricEdit(result, editBase, *target->topology, nullptr, 1);
    return result.positions.size() < std::size_t(2147483648u);
}

} // namespace Retopo
