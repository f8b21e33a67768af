// Two questions about a tool's context: the knife's surface-fit lease of the function settings, and whether
// a tool has anything to work on in the view.

#include "retopo/editor/editor.h"

#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>

namespace Retopo {

QJsonObject Editor::knifeSnapLease() const
{
    const Viewport* view = viewport();
    const bool value = knifeAutoFitCheck && knifeAutoFitCheck->isChecked();
    const QJsonArray parts{QString::number(view->editorRevision), QString::number(view->isolationGeneration),
                           QString::number(knifeSnapChanges), selectionObjectId, currentTool, value};
    return QJsonObject{{QStringLiteral("value"), value},
                       {QStringLiteral("token"), QString::fromUtf8(QJsonDocument(parts).toJson(QJsonDocument::Compact))},
                       {QStringLiteral("ready"), operationBlocker(KnifeTool, false).isEmpty()}};
}

bool Editor::toolHasContext(int tool) const
{
    // Select and Select Lasso need something shown; every other tool an editable target.
    return toolApplies(tool);
}

} // namespace Retopo
