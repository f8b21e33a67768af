// The settings of the Move and Relax brushes: what each brush keeps while the other one is active, and the
// inspector's panel of the brush that is not active.

#include "retopo/editor/tools/brush/brush.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/number_edits.h"
#include "app/shared/translation.h"
#include "retopo/editor/editor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Retopo::Tools {

void Brush::rememberSettings()
{
    if (editor.currentTool == Editor::MoveTool)
        moveSettings = editor.brushPanelSettings();
    else if (editor.currentTool == Editor::RelaxTool)
        relaxSettings = editor.brushPanelSettings();
    if (editor.currentTool == Editor::MoveTool && editor.brushRadiusEdit)
        moveSize = editor.brushRadiusEdit->value();
    else if (editor.currentTool == Editor::RelaxTool && editor.brushRadiusEdit)
        relaxSize = editor.brushRadiusEdit->value();
}

void Brush::showSettings(int tool)
{
    if ((tool != Editor::MoveTool && tool != Editor::RelaxTool) || !editor.brushRadiusEdit)
        return;
    const QSignalBlocker blocker(editor.brushRadiusEdit);
    editor.brushRadiusEdit->setValue(tool == Editor::MoveTool ? moveSize : relaxSize);
    editor.applyBrushPanelSettings(tool == Editor::MoveTool ? moveSettings : relaxSettings);
}

QWidget* Brush::buildInactivePanel(int tool)
{
    if (!editor.inspectorShelfHost || tool == editor.currentTool
        || (tool != Editor::MoveTool && tool != Editor::RelaxTool))
        return nullptr;
    const QString name = QStringLiteral("retopoInactiveBrushSettings%1").arg(tool);
    delete editor.inspectorShelfHost->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);

    auto* panel = new QWidget(editor.inspectorShelfHost.data());
    panel->setObjectName(name);
    if (QLayout* hostLayout = editor.inspectorShelfHost->layout())
        hostLayout->addWidget(panel);
    panel->hide();
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    const bool move = tool == Editor::MoveTool;
    const QJsonObject& settings = move ? moveSettings : relaxSettings;
    const auto readInt = [&settings](const char* key, int fallback) {
        const QJsonValue value = settings.value(QLatin1String(key));
        return value.isDouble() ? value.toInt(fallback) : fallback;
    };
    const auto readBool = [&settings](const char* key, bool fallback) {
        const QJsonValue value = settings.value(QLatin1String(key));
        return value.isBool() ? value.toBool() : fallback;
    };
    const QPointer<Editor> self(&editor);
    // Every row writes the stored value of its brush, never the active brush's controls (but for the Move
    // tool's surface snap, which lives only in the panel).
    const auto write = [self, move](const QString& key, const QJsonValue& value) {
        if (!self)
            return;
        if (key == QLatin1String("radius"))
            (move ? self->brushTool().moveSize : self->brushTool().relaxSize) = value.toInt();
        else if (key == QLatin1String("snapHigh"))
            self->moveSnapHighCheck->setChecked(value.toBool());
        else
            (move ? self->brushTool().moveSettings : self->brushTool().relaxSettings).insert(key, value);
        self->markOverlayChanged();
    };
    const auto spinRow = [panel, layout, write](const char* label, const char* key, QSpinBox* templ, int value) {
        auto* row = new QHBoxLayout();
        row->addWidget(new QLabel(translateText(QString::fromUtf8(label)), panel));
        auto* spin = new QSpinBox(panel);
        QtUi::Grid::markField(spin, 2);
        spin->setRange(templ->minimum(), templ->maximum());
        spin->setSuffix(templ->suffix());
        spin->setStyleSheet(templ->styleSheet());
        spin->setValue(value);
        spin->setObjectName(QStringLiteral("retopoInactiveBrush_") + QLatin1String(key));
        row->addWidget(spin);
        layout->addLayout(row);
        const QString rowKey = QLatin1String(key);
        QObject::connect(spin, &QSpinBox::valueChanged, panel, [write, rowKey](int v) {
            write(rowKey, rowKey == QLatin1String("falloff") ? 100 - v : v);
        });
    };
    const auto checkRow = [panel, layout, write](const char* key, QCheckBox* templ, bool checked) {
        auto* box = new QCheckBox(translateText(templ->text()), panel);
        box->setToolTip(templ->toolTip());
        box->setChecked(checked);
        box->setObjectName(QStringLiteral("retopoInactiveBrush_") + QLatin1String(key));
        layout->addWidget(box);
        const QString rowKey = QLatin1String(key);
        QObject::connect(box, &QCheckBox::toggled, panel, [write, rowKey](bool on) { write(rowKey, on); });
    };
    spinRow("Radius", "radius", editor.brushRadiusEdit, move ? moveSize : relaxSize);
    spinRow("Strength", "strength", editor.brushStrengthEdit, readInt("strength", 100));
    spinRow("Hardness", "falloff", editor.brushHardnessEdit, 100 - readInt("falloff", 35));
    if (move)
        checkRow("snapHigh", editor.moveSnapHighCheck, editor.moveSnapHighCheck->isChecked());
    checkRow("selection", editor.brushSelectionCheck, readBool("selection", false));
    checkRow("border", editor.brushBorderCheck, readBool("border", false));
    if (!move)
        checkRow("boundaryLock", editor.brushBoundaryLockCheck, readBool("boundaryLock", true));
    checkRow("backfaces", editor.brushBackfacesCheck, readBool("backfaces", false));
    return panel;
}

} // namespace Retopo::Tools
