// How the editor names its tools: a tool's title, its name with the key the user's keyboard shows, the
// key text of a default key under the user's key map, the tool's one-line description, and the reverse
// lookup from a displayed Retopo text to its English source.

#include "retopo/editor/editor.h"

#include "app/shared/shortcut_state.h"
#include "app/shared/translation.h"
#include "retopo/editor/tools/transform/transform.h"

#include <QCheckBox>
#include <QComboBox>

#include <algorithm>

namespace Retopo {

namespace {

QString translated(const char* text)
{
    return translateText(QString::fromUtf8(text));
}

// The default key of each shelf tool; none for no tool, the draw tool and the curve tools.
const char* defaultToolKey(int id)
{
    switch (id) {
    case 1: return "W";
    case 3: return "Q";
    case 4: return "E";
    case 5: return "C";
    case 6: return "T";
    case 7: return "K";
    case 8: return "B";
    case 9: return "L";
    case 10: return "Shift";
    case 11: return "D";
    case 14: return "V";
    case 15: return "Shift+I";
    default: return nullptr;
    }
}

} // namespace

QString Editor::toolTitle(int tool) const
{
    return toolLabel(tool);
}

QString Editor::toolShortcutLabel(int tool) const
{
    const int id = tool < 0 ? currentTool : tool;
    QString name = toolTitle(id);
    const qsizetype cut = name.indexOf(QStringLiteral(" ("));
    if (cut >= 0)
        name = name.left(cut);
    const char* key = defaultToolKey(id);
    if (!key)
        return name;
    const QString shown = QtUi::layoutKeyText(keyLabel(QLatin1String(key)), QtUi::currentKeyboardLayout());
    return name + QStringLiteral(" (") + shown + QLatin1Char(')');
}

QString Editor::keyLabel(const QString& key) const
{
    if (labKeys.contains(key)) {
        const QString bound = labKeys.value(key).toString();
        return bound.isEmpty() ? translated("Unassigned") : bound;
    }
    for (auto it = labKeys.begin(); it != labKeys.end(); ++it)
        if (it.value().toString() == key)
            return translated("Unavailable");
    return key;
}

QString Editor::toolDescription(int tool, bool modal) const
{
    if (modal && transformActive) {
        switch (transformTool().mode) {
        case 3: return translated("Slide selected vertices along neighboring edges.");
        case 0: return translated("Move the selected vertices.");
        case 1: return translated("Scale the selected vertices.");
        default: return translated("Rotate the selected vertices.");
        }
    }
    if ((modal && loopCutModalActive) || tool == LoopCutTool)
        return translated("Insert edge loops, then slide them into place.");
    switch (tool) {
    case 1: {
        if (selectLoopCheck && selectLoopCheck->isChecked())
            return translated("Select or remove a connected edge loop.");
        const int shape = selectionShapeCombo ? selectionShapeCombo->currentIndex() : 2;
        return translated(shape == 2   ? "Paint component selection with a circular brush."
                          : shape == 1 ? "Drag a rectangle to select components."
                                       : "Draw a freehand area to select components.");
    }
    case 3: return translated("Build topology from vertices, edges and faces.");
    case 4: return translated("Move vertices with a soft brush.");
    case 5: return translated("Build and adjust cross-section rings.");
    case 6: return translated("Draw strokes to build strips of polygons.");
    case 7: return translated("Cut edges and faces along a drawn path.");
    case 8: return translated("Smooth the spacing of surface vertices.");
    case 9:
        return translated(lassoScope == 1 ? "Isolate whole connected mesh parts."
                                          : "Isolate the surface inside a drawn area.");
    case 10: return translated("Fill highlighted holes and boundary gaps.");
    case 11: return translated("Erase components along the brush path.");
    case 14: return translated("Transform selection and adjust its pivot.");
    default: return translated("Adjust the active tool.");
    }
}

QString sourceTextOf(const QString& text)
{
    const QHash<QString, QString>& registry = sourceTextRegistry();
    const auto found = registry.constFind(text);
    if (found != registry.constEnd())
        return found.value();
    // A one-character mark and two spaces before a registered label.
    if (text.size() >= 4 && text.at(1) == QLatin1Char(' ') && text.at(2) == QLatin1Char(' ')) {
        const auto label = registry.constFind(text.mid(3));
        if (label != registry.constEnd())
            return text.left(3) + label.value();
    }
    return {};
}

} // namespace Retopo
