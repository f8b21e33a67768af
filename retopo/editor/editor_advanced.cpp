// The tool settings the inspector shows: the tool shelf moved into the inspector's grid, the advanced
// sections that mirror the floating options frame (the settings panel of the brush that is not active is
// the brush's own), and the blocker that says whether a tool may run now.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/editor/tools/knife/knife.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/number_edits.h"
#include "app/shared/translation.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/view/viewport.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace Retopo {

namespace {

QString translated(const char* text)
{
    return translateText(QString::fromUtf8(text));
}

const QString advancedPrefix = QStringLiteral("retopoAdvanced_");

QString unavailableText()
{
    return QtUi::AppLanguage::translate(QStringLiteral("customMenus.Settings are unavailable in the current context."),
                                        QStringLiteral("Settings are unavailable in the current context."));
}

bool leased(const QWidget* widget)
{
    return widget && widget->property("uiInspectorSettingsLease").toBool();
}

// A choice made on a mirror: with the inspector's settings leased, the routed control's choice goes out as
// a tool setting; otherwise it is set on the source control. A refused setting marks the mirror.
template <typename Mirror>
void applyMirroredChoice(const QPointer<Editor>& self, const QPointer<QComboBox>& source,
                         const QPointer<Mirror>& mirror, int index, const QComboBox* routed, const QString& key)
{
    if (!self || !source)
        return;
    QString error;
    if (source == routed && leased(self->inspectorShelfHost.data()))
        error = self->sendToolSetting(key, index);
    else
        source->setCurrentIndex(index);
    if (!self)
        return;
    self->updateToolAccent();
    if (!error.isEmpty() && mirror)
        mirror->setToolTip(unavailableText());
}

// A mirror button takes the source button's fixed size, icon size and look.
void copyButtonLook(QAbstractButton* mirror, const QAbstractButton* source)
{
    if (source->minimumSize() == source->maximumSize())
        mirror->setFixedSize(source->minimumSize());
    mirror->setIconSize(source->iconSize());
    mirror->setStyleSheet(source->styleSheet());
    mirror->setFocusPolicy(Qt::NoFocus);
}

// Moves every item of a layout from index `first` on into another layout, widgets as widgets, nested
// layouts as layouts and other items as items.
void moveLayoutItems(QLayout* from, int first, QVBoxLayout* to)
{
    while (from->count() > first) {
        QLayoutItem* item = from->takeAt(first);
        if (QWidget* widget = item->widget()) {
            delete item;
            to->addWidget(widget);
        } else if (QLayout* nested = item->layout()) {
            nested->setParent(nullptr);
            to->addLayout(nested);
        } else {
            to->addItem(item);
        }
    }
}

} // namespace

void Editor::markOverlayChanged()
{
    Viewport* view = viewport();
    ++view->overlayGeneration;
    view->update();
}

void Editor::forceRedraw()
{
    Viewport* view = viewport();
    view->lastFrameKey.clear();
    view->update();
}

QString Editor::operationBlocker(int tool, bool anyTool) const
{
    const Viewport* view = viewport();
    if (view->inputBlocked)
        return QStringLiteral("BUSY");
    if (isBusy() || strokesStepPending || contoursStepPending)
        return QStringLiteral("BUSY");
    static const int runnable[] = {SelectTool, CreateTool, MoveTool, ContoursTool, StrokesTool, KnifeTool,
                                   RelaxTool, SelectLassoTool, GizmoTool, LoopCutTool};
    if (std::find(std::begin(runnable), std::end(runnable), tool) == std::end(runnable))
        return QStringLiteral("SCOPE_UNSUPPORTED");
    if (!anyTool && tool != currentTool)
        return QStringLiteral("SCOPE_UNSUPPORTED");
    const Object* target = view->editableTarget();
    if (!target || target->id != selectionObjectId)
        return QStringLiteral("SCOPE_UNSUPPORTED");
    return {};
}

QWidget* Editor::toolSettingsWidget(int tool, bool anyTool)
{
    if (!inspectorShelfHost || !inspectorShelfHost->isEnabled() || !operationBlocker(tool, anyTool).isEmpty())
        return nullptr;
    if (tool == currentTool)
        return inspectorShelfHost.data();
    QWidget* widget = nullptr;
    if (tool == MoveTool || tool == RelaxTool) {
        widget = brushTool().buildInactivePanel(tool);
    } else {
        for (const auto& [sectionTool, section] : advancedSections)
            if (sectionTool == tool && section) {
                widget = section.data();
                break;
            }
    }
    settingsLeaseWidget = widget;
    settingsLeaseTool = tool;
    return widget;
}

void Editor::resetComponentMode()
{
    if (currentTool != SelectTool && settingsLeaseTool == SelectTool && leased(settingsLeaseWidget.data())) {
        // The Select settings are lent to the inspector: only the remembered Select components go.
        selectToolMemory = SelectToolMemory();
    } else {
        lastEditSelection.vertices.clear();
        selectedVertices.clear();
        selectedEdges.clear();
        selectedFaces.clear();
    }
    markOverlayChanged();
}

QString Editor::sendToolSetting(const QString& key, const QJsonValue& value)
{
    const QString blocked = operationBlocker(CreateTool, false);
    if (!blocked.isEmpty())
        return blocked;
    const QJsonObject command{{QStringLiteral("action"), QStringLiteral("setting")},
                              {QStringLiteral("key"), key},
                              {QStringLiteral("value"), value}};
    return toolCommandHook ? toolCommandHook(command) : toolCommand(command);
}

QHBoxLayout* Editor::addSettingsRow(QVBoxLayout* layout, const QString& label)
{
    auto* row = new QWidget(layout->parentWidget());
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    if (!label.isEmpty()) {
        auto* text = new QLabel(row);
        rowLayout->addWidget(text, 1);
        QtUi::AppLanguage::bind(text, [text, label] { text->setText(translateText(label)); });
    }
    layout->addWidget(row);
    return rowLayout;
}

QSpinBox* Editor::addIntegerSetting(QVBoxLayout* layout, const QString& label, QSpinBox* source, const QString& key)
{
    if (!source)
        return nullptr;
    QHBoxLayout* row = addSettingsRow(layout, label);
    auto* mirror = new QtUi::IntegerEdit(row->parentWidget(), viewport());
    mirror->setObjectName(advancedPrefix + key);
    mirror->setStyleSheet(QStringLiteral(
        "QSpinBox{background:#292e2f;color:#bec6c1;border:1px solid #383e3e;border-radius:5px;min-height:22px;"
        "padding:5px;padding-right:48px;}QSpinBox:focus{border:1px solid #414846;}"));
    row->addWidget(mirror, 1);
    const QPointer<QSpinBox> weakSource(source);
    const QPointer<QSpinBox> weakMirror(mirror);
    advancedRefreshers.push_back([weakSource, weakMirror] {
        if (!weakSource || !weakMirror)
            return;
        const QSignalBlocker blocker(weakMirror.data());
        weakMirror->setRange(weakSource->minimum(), weakSource->maximum());
        weakMirror->setSingleStep(weakSource->singleStep());
        weakMirror->setSuffix(weakSource->suffix());
        weakMirror->setPrefix(weakSource->prefix());
        weakMirror->setSpecialValueText(weakSource->specialValueText());
        weakMirror->setValue(weakSource->value());
        weakMirror->setEnabled(weakSource->isEnabled());
        weakMirror->setToolTip(weakSource->toolTip());
    });
    connect(mirror, &QSpinBox::valueChanged, this, [this, weakSource](int value) {
        if (weakSource)
            weakSource->setValue(value);
        updateToolAccent();
    });
    connect(source, &QSpinBox::valueChanged, this, [this] { updateToolAccent(); });
    return mirror;
}

QComboBox* Editor::addChoiceSetting(QVBoxLayout* layout, const QString& label, QComboBox* source, const QString& key)
{
    if (!source)
        return nullptr;
    QHBoxLayout* row = addSettingsRow(layout, label);
    auto* mirror = new QtUi::Choice(row->parentWidget());
    QtUi::Grid::markField(mirror, 2);
    mirror->setObjectName(advancedPrefix + key);
    mirror->setFocusPolicy(Qt::NoFocus);
    mirror->setStyleSheet(QtUi::comboBoxStyleSheet());
    row->addWidget(mirror, 1);
    const QPointer<QComboBox> weakSource(source);
    const QPointer<QComboBox> weakMirror(mirror);
    advancedRefreshers.push_back([weakSource, weakMirror] {
        if (!weakSource || !weakMirror)
            return;
        const QSignalBlocker blocker(weakMirror.data());
        bool same = weakMirror->count() == weakSource->count();
        for (int i = 0; same && i < weakSource->count(); ++i)
            same = weakMirror->itemText(i) == weakSource->itemText(i);
        if (!same) {
            weakMirror->clear();
            for (int i = 0; i < weakSource->count(); ++i)
                weakMirror->addItem(weakSource->itemIcon(i), weakSource->itemText(i), weakSource->itemData(i));
        }
        weakMirror->setCurrentIndex(weakSource->currentIndex());
        weakMirror->setEnabled(weakSource->isEnabled());
        weakMirror->setToolTip(weakSource->toolTip());
    });
    const QPointer<Editor> self(this);
    connect(mirror, &QComboBox::activated, this, [self, weakSource, weakMirror](int index) {
        applyMirroredChoice(self, weakSource, weakMirror, index, self ? self->createTool().extrudeModeCombo : nullptr,
                            QStringLiteral("polyExtrudeMode"));
    });
    connect(source, &QComboBox::currentIndexChanged, this, [this] { updateToolAccent(); });
    return mirror;
}

QCheckBox* Editor::addToggleSetting(QVBoxLayout* layout, const QString& label, QCheckBox* source, const QString& key)
{
    if (!source)
        return nullptr;
    auto* mirror = new QCheckBox(layout->parentWidget());
    mirror->setObjectName(advancedPrefix + key);
    layout->addWidget(mirror);
    QtUi::AppLanguage::bind(mirror, [mirror, label] { mirror->setText(translateText(label)); });
    const QPointer<QCheckBox> weakSource(source);
    const QPointer<QCheckBox> weakMirror(mirror);
    advancedRefreshers.push_back([weakSource, weakMirror] {
        if (!weakSource || !weakMirror)
            return;
        const QSignalBlocker blocker(weakMirror.data());
        weakMirror->setChecked(weakSource->isChecked());
        weakMirror->setEnabled(weakSource->isEnabled());
        weakMirror->setToolTip(weakSource->toolTip());
    });
    const QPointer<Editor> self(this);
    connect(mirror, &QCheckBox::toggled, this, [self, weakSource, weakMirror](bool checked) {
        if (!self || !weakSource)
            return;
        QString error;
        const bool knife = weakSource == self->knifeTool().autoFitCheck;
        if (knife && self->currentTool == KnifeTool) {
            // While the Knife works its surface fit is a tool command, which also refits the running cut.
            const QJsonObject command{{QStringLiteral("action"), QStringLiteral("setting")},
                                      {QStringLiteral("key"), QStringLiteral("knifeSnap")},
                                      {QStringLiteral("value"), checked}};
            error = self->toolCommandHook ? self->toolCommandHook(command) : self->toolCommand(command);
        } else {
            weakSource->setChecked(checked);
            if (knife && self)
                self->markOverlayChanged();
        }
        if (!self)
            return;
        self->updateToolAccent();
        if (!error.isEmpty() && weakMirror)
            weakMirror->setToolTip(unavailableText());
    });
    connect(source, &QCheckBox::toggled, this, [this] { updateToolAccent(); });
    return mirror;
}

void Editor::addButtonSetting(QVBoxLayout* layout, const QString& label, QComboBox* source,
                              const std::vector<std::pair<int, QAbstractButton*>>& buttons, const QString& key,
                              const std::function<bool()>& enabled)
{
    const bool any = std::any_of(buttons.begin(), buttons.end(), [](const auto& pair) { return pair.second; });
    if (!source || !any)
        return;
    QHBoxLayout* row = addSettingsRow(layout, label);
    const QPointer<QComboBox> weakSource(source);
    const QPointer<Editor> self(this);
    for (const auto& [choice, button] : buttons) {
        if (!button)
            continue;
        auto* mirror = new QToolButton(row->parentWidget());
        mirror->setObjectName(advancedPrefix + key + QString::number(choice));
        mirror->setCheckable(true);
        copyButtonLook(mirror, button);
        row->addWidget(mirror);
        const QPointer<QAbstractButton> weakButton(button);
        const QPointer<QToolButton> weakMirror(mirror);
        const int index = choice;
        advancedRefreshers.push_back([weakSource, weakButton, weakMirror, index, enabled] {
            if (!weakSource || !weakButton || !weakMirror)
                return;
            const QSignalBlocker blocker(weakMirror.data());
            weakMirror->setIcon(weakButton->icon());
            weakMirror->setText(weakButton->text());
            weakMirror->setChecked(weakSource->currentIndex() == index);
            weakMirror->setEnabled(weakButton->isEnabled() && (!enabled || enabled()));
            weakMirror->setAccessibleName(weakButton->accessibleName());
            weakMirror->setToolTip(weakButton->toolTip());
        });
        connect(mirror, &QToolButton::clicked, this, [self, weakSource, weakMirror, index] {
            applyMirroredChoice(self, weakSource, weakMirror, index, self ? self->createTool().methodCombo : nullptr,
                                QStringLiteral("polyMethod"));
        });
    }
    connect(source, &QComboBox::currentIndexChanged, this, [this] { updateToolAccent(); });
}

void Editor::buildAdvancedToolSettings(QVBoxLayout* layout)
{
    if (!layout || !inspectorShelfHost)
        return;
    const auto addSection = [this, layout](int tool, const char* name) {
        auto* section = new QWidget(inspectorShelfHost.data());
        section->setObjectName(QLatin1String(name));
        section->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        auto* sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        sectionLayout->setSpacing(6);
        sectionLayout->setAlignment(Qt::AlignTop);
        layout->addWidget(section);
        advancedSections.emplace_back(tool, section);
        return sectionLayout;
    };
    const auto addButtonMirror = [this](QHBoxLayout* row, QAbstractButton* source, const QString& key) {
        if (!source)
            return;
        auto* mirror = new QToolButton(row->parentWidget());
        mirror->setObjectName(advancedPrefix + key);
        mirror->setCheckable(source->isCheckable());
        copyButtonLook(mirror, source);
        row->addWidget(mirror);
        const QPointer<QAbstractButton> weakSource(source);
        const QPointer<QToolButton> weakMirror(mirror);
        advancedRefreshers.push_back([this, weakSource, weakMirror, key] {
            if (!weakSource || !weakMirror)
                return;
            const QSignalBlocker blocker(weakMirror.data());
            weakMirror->setText(weakSource->text());
            weakMirror->setIcon(weakSource->icon());
            weakMirror->setChecked(weakSource->isChecked());
            const bool gizmoOnly = key == QLatin1String("GizmoCenter") || key == QLatin1String("GizmoResetAxes");
            weakMirror->setEnabled(weakSource->isEnabled() && (!gizmoOnly || currentTool == GizmoTool));
            weakMirror->setAccessibleName(weakSource->accessibleName());
            weakMirror->setToolTip(weakSource->toolTip());
        });
        connect(mirror, &QToolButton::clicked, this, [this, weakSource] {
            if (weakSource)
                weakSource->click();
            updateToolAccent();
        });
    };
    const auto button = [](QWidget* panel, const QString& name) -> QAbstractButton* {
        return panel ? panel->findChild<QAbstractButton*>(name) : nullptr;
    };

    // Select.
    QVBoxLayout* select = addSection(SelectTool, "retopoSelectAdvanced");
    addButtonSetting(select, QStringLiteral("Selection"), selectionShapeCombo,
                     {{2, button(selectPanel, QStringLiteral("retopoSelectCircle"))},
                      {0, button(selectPanel, QStringLiteral("retopoSelectLasso"))},
                      {1, button(selectPanel, QStringLiteral("retopoSelectBox"))}},
                     QStringLiteral("SelectionShape"), [this] { return !selectLoopCheck->isChecked(); });
    if (QSpinBox* radius = addIntegerSetting(select, QStringLiteral("Circle radius"), circleRadiusEdit,
                                             QStringLiteral("SelectionRadius"))) {
        const QPointer<QWidget> row(radius->parentWidget());
        advancedRefreshers.push_back([this, row] {
            if (row)
                row->setVisible(!selectLoopCheck->isChecked() && selectionShapeCombo->currentIndex() == 2);
        });
    }
    QHBoxLayout* components = addSettingsRow(select, QStringLiteral("Components"));
    for (int i = 0; i < 4; ++i)
        addButtonMirror(components, button(selectPanel, QStringLiteral("retopoComponent%1").arg(i)),
                        QStringLiteral("Component%1").arg(i));

    // Create.
    QVBoxLayout* create = addSection(CreateTool, "retopoCreateAdvanced");
    static const std::pair<int, const char*> methods[] = {{4, "Vertex"}, {3, "Edge"},   {1, "Triangle"},
                                                          {5, "Quad"},   {0, "TriQuad"}, {2, "QuadPlus"}};
    std::vector<std::pair<int, QAbstractButton*>> methodButtons;
    for (const auto& [index, suffix] : methods)
        methodButtons.emplace_back(
            index, button(createTool().methodPanel, QStringLiteral("retopoCreateMethod") + QLatin1String(suffix)));
    addButtonSetting(create, QString(), createTool().methodCombo, methodButtons, QStringLiteral("CreateMethod"), {});
    if (QComboBox* extrude = addChoiceSetting(create, QStringLiteral("Extrude"), createTool().extrudeModeCombo,
                                              QStringLiteral("Extrude"))) {
        const QPointer<QWidget> row(extrude->parentWidget());
        advancedRefreshers.push_back([this, row] {
            if (row)
                row->setVisible(createTool().methodCombo->currentIndex() == 5);
        });
    }

    // Move and Relax.
    QVBoxLayout* brush = addSection(MoveTool, "retopoBrushQuickAdvanced");
    addIntegerSetting(brush, QStringLiteral("Radius"), brushRadiusEdit, QStringLiteral("BrushRadius"));
    addIntegerSetting(brush, QStringLiteral("Strength"), brushStrengthEdit, QStringLiteral("BrushStrength"));
    auto* brushColumn = static_cast<QVBoxLayout*>(brushPanel->layout());
    if (QSpinBox* hardness = addIntegerSetting(brushColumn, QStringLiteral("Hardness"), brushHardnessEdit,
                                               QStringLiteral("QuickBrushHardness")))
        hardness->setObjectName(QStringLiteral("retopoQuick_BrushHardness"));

    // Contours.
    QVBoxLayout* contours = addSection(ContoursTool, "retopoContourAdvanced");
    addIntegerSetting(contours, QStringLiteral("Spans"), contoursTool().spansEdit, QStringLiteral("ContourSpans"));
    addIntegerSetting(contours, QStringLiteral("Cuts"), contoursTool().cutsEdit, QStringLiteral("ContourCuts"));
    addToggleSetting(contours, QStringLiteral("Follow symmetry"), contoursTool().followSymmetryCheck,
                     QStringLiteral("ContourFollowSymmetry"));
    addChoiceSetting(contours, QStringLiteral("Axis"), contoursTool().symmetryAxisCombo, QStringLiteral("ContourAxis"));

    // Strokes: the mode and extrude choices belong to the Strokes panel; the spans and rows are mirrored and
    // the panel's further controls move into the section.
    QVBoxLayout* strokes = addSection(StrokesTool, "retopoStrokesAdvanced");
    QComboBox* strokesMode = nullptr;
    if (strokesPanel)
        for (QComboBox* combo : strokesPanel->findChildren<QComboBox*>())
            if (combo->count() > 0 && combo->itemText(0) == translated("Auto"))
                strokesMode = combo;
    addChoiceSetting(strokes, QStringLiteral("Stroke"), strokesMode, QStringLiteral("StrokesMode"));
    QComboBox* strokesExtrude =
        strokesPanel ? strokesPanel->findChild<QComboBox*>(QStringLiteral("retopoStrokesExtrudeMode")) : nullptr;
    addChoiceSetting(strokes, QStringLiteral("Extrude"), strokesExtrude, QStringLiteral("StrokesExtrude"));
    addIntegerSetting(strokes, QString(), strokesSpansEdit, QStringLiteral("StrokesSpans"));
    addIntegerSetting(strokes, QString(), strokesRowsEdit, QStringLiteral("StrokesRows"));
    if (strokesPanel && strokesPanel->layout()) {
        QLayout* from = strokesPanel->layout();
        for (int i = 3; i < from->count();) {
            QLayoutItem* item = from->itemAt(i);
            QWidget* widget = item->widget();
            const auto isSpin = [this](const QWidget* w) {
                return w && (w == strokesSpansEdit || w == strokesRowsEdit);
            };
            bool spinRow = isSpin(widget);
            if (QLayout* nested = item->layout())
                for (int j = 0; j < nested->count(); ++j)
                    spinRow = spinRow || isSpin(nested->itemAt(j)->widget());
            if (spinRow) {
                ++i;
                continue;
            }
            item = from->takeAt(i);
            if (widget) {
                delete item;
                strokes->addWidget(widget);
            } else if (QLayout* nested = item->layout()) {
                nested->setParent(nullptr);
                strokes->addLayout(nested);
            } else {
                strokes->addItem(item);
            }
        }
    }

    // Knife.
    QVBoxLayout* knife = addSection(KnifeTool, "retopoKnifeAdvanced");
    addToggleSetting(knife, QStringLiteral("Auto fit to surface"), knifeTool().autoFitCheck,
                     QStringLiteral("KnifeSnap"));

    // Select Lasso.
    QVBoxLayout* lasso = addSection(SelectLassoTool, "retopoLassoAdvanced");
    addButtonSetting(lasso, QString(), lassoScopeCombo,
                     {{0, button(lassoPanel, QStringLiteral("retopoLassoSurface"))},
                      {1, button(lassoPanel, QStringLiteral("retopoLassoConnected"))}},
                     QStringLiteral("LassoScope"), {});
    addChoiceSetting(lasso, QString(), lassoModeCombo, QStringLiteral("LassoMode"));
    if (QAbstractButton* reset = button(lassoPanel, QStringLiteral("retopoLassoReset"))) {
        QHBoxLayout* row = addSettingsRow(lasso, QString());
        auto* mirror = new QPushButton(row->parentWidget());
        mirror->setObjectName(QStringLiteral("retopoAdvanced_LassoReset"));
        row->addWidget(mirror);
        const QPointer<QAbstractButton> source(reset);
        const QPointer<QPushButton> weakMirror(mirror);
        connect(mirror, &QPushButton::clicked, this, [source] {
            if (source)
                source->click();
        });
        advancedRefreshers.push_back([this, source, weakMirror] {
            if (!source || !weakMirror)
                return;
            weakMirror->setText(source->text());
            weakMirror->setEnabled(currentTool == SelectLassoTool && source->isEnabled());
        });
    }

    // Gizmo: its controls belong to the Gizmo panel.
    QVBoxLayout* gizmo = addSection(GizmoTool, "retopoGizmoAdvanced");
    if (gizmoPanel) {
        QComboBox* space = nullptr;
        for (QComboBox* combo : gizmoPanel->findChildren<QComboBox*>())
            if (combo->count() > 0 && combo->itemText(0) == translated("World axes"))
                space = combo;
        addChoiceSetting(gizmo, QString(), space, QStringLiteral("GizmoSpace"));
        QCheckBox* pivotEdit = nullptr;
        QCheckBox* surface = nullptr;
        for (QCheckBox* check : gizmoPanel->findChildren<QCheckBox*>()) {
            if (check->text() == translated("Edit pivot only (Ctrl)"))
                pivotEdit = check;
            else if (check->text() == translated("Project result onto surface"))
                surface = check;
        }
        addToggleSetting(gizmo, QStringLiteral("Edit pivot only (Ctrl)"), pivotEdit, QStringLiteral("GizmoPivotEdit"));
        addToggleSetting(gizmo, QStringLiteral("Project result onto surface"), surface, QStringLiteral("GizmoSurface"));
        QAbstractButton* lock = button(gizmoPanel, QStringLiteral("retopoGizmoLock"));
        QAbstractButton* center = button(gizmoPanel, QStringLiteral("retopoGizmoCenter"));
        QAbstractButton* resetAxes = button(gizmoPanel, QStringLiteral("retopoGizmoResetAxes"));
        if (lock || center || resetAxes) {
            QHBoxLayout* pivot = addSettingsRow(gizmo, QStringLiteral("Pivot"));
            addButtonMirror(pivot, lock, QStringLiteral("GizmoLock"));
            addButtonMirror(pivot, center, QStringLiteral("GizmoCenter"));
            addButtonMirror(pivot, resetAxes, QStringLiteral("GizmoResetAxes"));
        }
        const QString origin = QStringLiteral("Pivot to world origin");
        for (QPushButton* source : gizmoPanel->findChildren<QPushButton*>()) {
            if (source->text() != translateText(origin) && source->text() != origin)
                continue;
            auto* mirror = new QPushButton(gizmo->parentWidget());
            mirror->setObjectName(QStringLiteral("retopoAdvanced_GizmoWorldOrigin"));
            gizmo->addWidget(mirror);
            QtUi::AppLanguage::bind(mirror, [mirror, origin] { mirror->setText(translateText(origin)); });
            const QPointer<QPushButton> weakSource(source);
            const QPointer<QPushButton> weakMirror(mirror);
            connect(mirror, &QPushButton::clicked, this, [weakSource] {
                if (weakSource)
                    weakSource->click();
            });
            advancedRefreshers.push_back([this, weakSource, weakMirror] {
                if (weakSource && weakMirror)
                    weakMirror->setEnabled(currentTool == GizmoTool && weakSource->isEnabled());
            });
        }
    }

    // Loop Cut.
    QVBoxLayout* insert = addSection(LoopCutTool, "retopoInsertAdvanced");
    addToggleSetting(insert, QStringLiteral("Snap to reference"), loopCutTool().snapCheck,
                     QStringLiteral("InsertSnap"));
    addIntegerSetting(insert, QString(), loopCutTool().countEdit, QStringLiteral("InsertCuts"));

    QtUi::AppLanguage::bind(inspectorShelfHost.data(), [this] { updateToolAccent(); });
    updateToolAccent();
}

void Editor::buildToolShelfPanel(QVBoxLayout* shelfLayout, QVBoxLayout* settingsLayout)
{
    if (shelfInInspector || !shelfLayout || !settingsLayout || !settingsLayout->parentWidget())
        return;
    shelfInInspector = true;
    QWidget* host = settingsLayout->parentWidget();
    inspectorShelfHost = host;
    connect(host, &QObject::destroyed, this, [this](QObject* object) {
        if (inspectorShelfHost.data() == object || !inspectorShelfHost)
            inspectorShelfHost = nullptr;
    });
    QtUi::Grid::wrapInspectorParameter(host);
    host->setStyleSheet(host->styleSheet() + settingsCheckBoxStyle());

    // The shelf joins the inspector's grid.
    const QList<QPushButton*> buttons = toolShelf->findChildren<QPushButton*>();
    delete toolShelf->layout();
    toolShelf->setParent(shelfLayout->parentWidget());
    toolShelf->setMinimumSize(0, 0);
    toolShelf->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    toolShelf->setStyleSheet(toolShelf->styleSheet()
                             + QStringLiteral("QFrame#retopoToolShelf{background:transparent;border:0;}"));
    auto* grid = new QtUi::Grid::InspectorGridLayout(toolShelf);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    toolShelf->setProperty("uiInspectorGrid", true);
    for (QPushButton* shelfButton : buttons) {
        QtUi::Grid::ensureManaged(shelfButton);
        shelfButton->setProperty("uiGridCell", true);
        shelfButton->setProperty("uiGridSpanX", 2);
        shelfButton->setProperty("uiGridSpanY", 2);
        shelfButton->ensurePolished();
        shelfButton->setFixedSize(36, 36);
        grid->addWidget(shelfButton);
    }
    shelfLayout->insertWidget(0, toolShelf);

    // The brush panel keeps its radius and strength rows; the rest moves to the inspector.
    auto* brushAdvanced = new QWidget(host);
    brushAdvanced->setObjectName(QStringLiteral("retopoBrushAdvanced"));
    auto* brushLayout = new QVBoxLayout(brushAdvanced);
    brushLayout->setContentsMargins(0, 0, 0, 0);
    brushLayout->setSpacing(4);
    brushLayout->setAlignment(Qt::AlignTop);
    brushAdvanced->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    moveLayoutItems(brushPanel->layout(), 2, brushLayout);
    settingsLayout->addWidget(brushAdvanced);

    buildAdvancedToolSettings(settingsLayout);
    settingsLayout->addStretch(1);
    updateToolOptionsPanel();
    layoutToolPanels();
}

} // namespace Retopo
