// Least forms of the members the topology command and the edit actions call that are built with their
// own tools (new-face gate, boundary fill, grid fill, inset, brush step, path selection). Each refuses,
// so the actions that reach them answer their refusal codes; the real members replace this file.

#include "retopo/editor.h"

#include "geometry/object.h"
#include "retopo/model/result_codes.h"

namespace Retopo {

bool isValidNewFace(const Editor&, Topology&, Polygon, const QVector3D*)
{
    return false;
}

bool Editor::fillSelection(Topology&, QString& error, const std::set<std::uint64_t>*, bool, const QVector3D*)
{
    error = QStringLiteral("fill is unavailable");
    return false;
}

bool Editor::buildGridFill(const Topology&, const std::set<std::uint64_t>&, const Object&, int, int&, bool&, bool&,
                           Topology&, QString& message, std::size_t, bool*)
{
    message = QStringLiteral("grid fill is unavailable");
    return false;
}

void Editor::applyGridFillResult(const Topology& before, Topology&& result)
{
    Object* target = targetObject();
    if (!target)
        return;
    editBase = before;
    *target->topology = std::move(result);
    selectedVertices.clear();
    selectedEdges.clear();
    selectionAnchor = -1;
    commitEdit();
    rememberSelection();
}

QString Editor::insetOperation(const QJsonObject&, QJsonObject*)
{
    return isBusy() ? busyCode : scopeUnsupported;
}

QString Editor::brushStepCommand(const QJsonObject&)
{
    return isBusy() ? busyCode : scopeUnsupported;
}

QString Editor::selectPathBetween(const QString&, std::uint32_t, std::uint32_t, const QString&)
{
    return isBusy() ? busyCode : scopeUnsupported;
}

} // namespace Retopo
