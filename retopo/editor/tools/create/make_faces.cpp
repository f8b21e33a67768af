// The draw tool's Make Faces candidate: the face a click near the boundary of the target would close, asked
// of the rules in retopo/ops/make_faces.h with the target's vertices as the view shows them.

#include "retopo/editor/tools/create/create.h"

#include "app/shared/number_edits.h"
#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/ops/make_faces.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>

namespace Retopo::Tools {

namespace {

constexpr int pointByPointTool = 2;

} // namespace

bool Create::isOpenBoundaryVertex(int vertex) const
{
    const Object* target = editor.targetObject();
    return target && target->topology && Retopo::isOpenBoundaryVertex(*target->topology, vertex);
}

bool Create::isValidFaceCandidate(const std::vector<int>& corners, const QPointF& cursor) const
{
    const Object* target = editor.targetObject();
    if (!target || !target->topology)
        return false;
    std::vector<QPointF> screen;
    screen.reserve(target->topology->positions.size());
    for (const QVector3D& p : target->topology->positions)
        screen.push_back(editor.projectToScreen(p));
    return Retopo::isValidFaceCandidate(*target->topology, screen, corners, cursor);
}

std::vector<int> Create::makeFacesCandidate(const QPointF& cursor)
{
    Viewport* view = viewport();
    if (editor.currentTool != pointByPointTool || !makeFacesCheck || !makeFacesCheck->isChecked() || !view
        || view->activeIndex < 0 || std::size_t(view->activeIndex) >= view->objects.size())
        return {};
    if (editor.pickVertex(cursor, false) >= 0)
        return {};
    const Object& object = view->objects[std::size_t(view->activeIndex)];
    if (!object.topology)
        return {};
    const Topology& mesh = *object.topology;
    const int anchor = editor.selectionAnchor;
    if (anchor < 0 || std::size_t(anchor) >= mesh.positions.size())
        return {};
    QVector3D surface;
    if (!editor.surfacePointAt(cursor, surface))
        return {};
    std::vector<QPointF> screen;
    screen.reserve(mesh.positions.size());
    for (const QVector3D& p : mesh.positions)
        screen.push_back(editor.projectToScreen(p));
    const double triangleRadius = triangleRadiusEdit ? triangleRadiusEdit->value() : 160;
    const double quadRadius = quadRadiusEdit ? quadRadiusEdit->value() : 80;
    return makeFacesProposal(mesh, screen, anchor, cursor, triangleRadius, quadRadius, [view, &object](int vertex) {
        return view->isVertexPickable(object, std::uint32_t(vertex), true);
    });
}

} // namespace Retopo::Tools
