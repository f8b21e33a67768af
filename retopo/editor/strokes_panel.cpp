// The Strokes settings: one setter per group (refusing out-of-range values whole, keeping the panel in step
// without echoing its signals), their tool-state object, and the options panel that shows them.

#include "retopo/editor/editor.h"

#include "app/shared/number_edits.h"
#include "app/shared/translation.h"
#include "retopo/view/viewport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Retopo {

QString settingsDisclosureStyleSheet()
{
    return QStringLiteral(
        "QPushButton[settingsDisclosure=\"true\"],QToolButton[settingsDisclosure=\"true\"]{color:#94a09f;"
        "background:transparent;border:none;}"
        "QPushButton[settingsDisclosure=\"true\"]:checked,QToolButton[settingsDisclosure=\"true\"]:checked{"
        "color:#ff9b37;background:transparent;border:none;}"
        "QToolButton[settingsDisclosure=\"true\"]{padding:0;text-align:left;}"
        "QPushButton[developmentFeature=\"true\"],QPushButton[developmentFeature=\"true\"]:hover,"
        "QPushButton[developmentFeature=\"true\"]:checked,QPushButton[developmentFeature=\"true\"]:pressed,"
        "QToolButton[developmentFeature=\"true\"],QToolButton[developmentFeature=\"true\"]:checked,"
        "QLabel[developmentFeature=\"true\"]{color:#ef8989;}"
        "QPushButton[developmentFeature=\"true\"]:disabled,QToolButton[developmentFeature=\"true\"]:disabled{"
        "color:#b06e6e;}");
}

namespace {

template <typename Widget, typename Setter>
void quietly(Widget* widget, Setter set)
{
    if (!widget)
        return;
    const QSignalBlocker blocker(widget);
    set(widget);
}

double roundSpacing(double value)
{
    return QString::number(value, 'f', 5).toDouble();
}

} // namespace

// What every Strokes setting does once its value is stored: a change re-runs the preview when asked and
// refreshes the tool's accent and overlay; no change reports false.
bool Editor::strokesSettingChanged(bool changed, bool refresh)
{
    if (!changed)
        return false;
    if (refresh)
        refreshStrokePreview();
    updateToolAccent();
    repaintOverlay();
    return true;
}

bool Editor::setStrokesMode(int mode, bool refresh)
{
    if (mode < 0 || mode > 4)
        return false;
    const bool changed = mode != strokesMode;
    strokesMode = mode;
    quietly(strokesModeCombo, [mode](QComboBox* c) { c->setCurrentIndex(mode); });
    return strokesSettingChanged(changed, refresh);
}

bool Editor::setStrokesExtrudeMode(int mode, bool refresh)
{
    if (mode < 0 || mode > 2)
        return false;
    const bool changed = mode != strokesExtrudeMode;
    strokesExtrudeMode = mode;
    quietly(strokesExtrudeCombo, [mode](QComboBox* c) { c->setCurrentIndex(mode); });
    if (strokesPanel)
        for (int i = 0; i < 3; ++i)
            if (auto* button = strokesPanel->findChild<QPushButton*>(QStringLiteral("retopoStrokesExtrudeMode%1").arg(i)))
                quietly(button, [&](QPushButton* b) { b->setChecked(i == mode); });
    if (strokesExtrapolationCombo)
        strokesExtrapolationCombo->setEnabled(mode == 0);
    return strokesSettingChanged(changed, refresh);
}

bool Editor::setStrokesParallelExtrapolation(int value, bool refresh)
{
    if (value < 0 || value > 1)
        return false;
    const bool changed = value != strokesParallelExtrapolation;
    strokesParallelExtrapolation = value;
    quietly(strokesExtrapolationCombo, [value](QComboBox* c) { c->setCurrentIndex(value); });
    return strokesSettingChanged(changed, refresh);
}

bool Editor::setStrokesCounting(int countMode, int brushSpacing, double worldSpacing, bool refresh)
{
    if (countMode < 0 || countMode > 3 || brushSpacing < 5 || brushSpacing > 300 || !std::isfinite(worldSpacing)
        || worldSpacing < 0.00001 || worldSpacing > 100000)
        return false;
    const double world = roundSpacing(worldSpacing);
    const bool changed =
        countMode != strokesCountMode || brushSpacing != strokesBrushSpacing || world != strokesWorldSpacing;
    strokesCountMode = countMode;
    strokesBrushSpacing = brushSpacing;
    strokesWorldSpacing = world;
    quietly(strokesCountCombo, [countMode](QComboBox* c) { c->setCurrentIndex(countMode); });
    quietly(strokesBrushSpacingBox, [brushSpacing](QSpinBox* b) { b->setValue(brushSpacing); });
    quietly(strokesWorldSpacingBox, [world](QDoubleSpinBox* b) { b->setValue(world); });
    if (strokesBrushSpacingBox)
        strokesBrushSpacingBox->setVisible(countMode == 1 || countMode == 2);
    if (strokesWorldSpacingBox)
        strokesWorldSpacingBox->setVisible(countMode == 3);
    if (strokesSpansEdit)
        strokesSpansEdit->setEnabled(countMode == 0);
    if (strokesRowsEdit)
        strokesRowsEdit->setEnabled(countMode == 0);
    return strokesSettingChanged(changed, refresh);
}

bool Editor::setStrokesHole(int span, int offset, bool refresh)
{
    if (span < 0 || span > 47 || offset < -96 || offset > 96)
        return false;
    const bool changed = span != strokesHoleSpan || offset != strokesHoleOffset;
    strokesHoleSpan = span;
    strokesHoleOffset = offset;
    quietly(strokesHoleSpanBox, [span](QSpinBox* b) { b->setValue(span); });
    quietly(strokesHoleOffsetBox, [offset](QSpinBox* b) { b->setValue(offset); });
    return strokesSettingChanged(changed, refresh);
}

bool Editor::setStrokesShape(int stabilize, int smoothing, int startSpacing, int endSpacing, bool refresh)
{
    if (stabilize < 0 || stabilize > 100 || smoothing < 0 || smoothing > 100 || startSpacing < 10
        || startSpacing > 300 || endSpacing < 10 || endSpacing > 300)
        return false;
    const bool changed = stabilize != strokesStabilize || smoothing != strokesSmoothing
        || startSpacing != strokesStartSpacing || endSpacing != strokesEndSpacing;
    strokesStabilize = stabilize;
    strokesSmoothing = smoothing;
    strokesStartSpacing = startSpacing;
    strokesEndSpacing = endSpacing;
    quietly(strokesStabilizeBox, [stabilize](QSpinBox* b) { b->setValue(stabilize); });
    quietly(strokesSmoothingBox, [smoothing](QSpinBox* b) { b->setValue(smoothing); });
    quietly(strokesStartSpacingBox, [startSpacing](QSpinBox* b) { b->setValue(startSpacing); });
    quietly(strokesEndSpacingBox, [endSpacing](QSpinBox* b) { b->setValue(endSpacing); });
    return strokesSettingChanged(changed, refresh);
}

bool Editor::setStrokesAlignment(int value, bool refresh)
{
    if (value < -128 || value > 128)
        return false;
    const bool changed = value != strokesAlignment;
    strokesAlignment = value;
    quietly(strokesAlignmentBox, [value](QSpinBox* b) { b->setValue(value); });
    return strokesSettingChanged(changed, refresh);
}

bool Editor::setStrokesBoundarySnap(bool on, bool refresh)
{
    const bool changed = on != strokesBoundarySnap;
    strokesBoundarySnap = on;
    quietly(strokesSnapCheck, [on](QCheckBox* c) { c->setChecked(on); });
    return strokesSettingChanged(changed, refresh);
}

bool Editor::setStrokesCircle(bool on, bool refresh)
{
    const bool changed = on != strokesCircle;
    strokesCircle = on;
    quietly(strokesCircleCheck, [on](QCheckBox* c) { c->setChecked(on); });
    return strokesSettingChanged(changed, refresh);
}

QJsonObject Editor::strokesSettingsJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("extrude"), strokesExtrudeMode);
    object.insert(QStringLiteral("holeSpan"), strokesHoleSpan);
    object.insert(QStringLiteral("holeOffset"), strokesHoleOffset);
    object.insert(QStringLiteral("mode"), strokesMode);
    object.insert(QStringLiteral("count"), strokesCountMode);
    object.insert(QStringLiteral("brush"), strokesBrushSpacing);
    object.insert(QStringLiteral("length"), strokesWorldSpacing);
    object.insert(QStringLiteral("adapt"), strokesParallelExtrapolation);
    object.insert(QStringLiteral("smooth"), strokesSmoothing);
    object.insert(QStringLiteral("start"), strokesStartSpacing);
    object.insert(QStringLiteral("end"), strokesEndSpacing);
    object.insert(QStringLiteral("stabilize"), strokesStabilize);
    object.insert(QStringLiteral("alignment"), strokesAlignment);
    object.insert(QStringLiteral("snap"), strokesBoundarySnap);
    object.insert(QStringLiteral("circle"), strokesCircle);
    return object;
}

void Editor::applyStrokesSettings(const QJsonObject& settings)
{
    // Whole numbers are clamped into range; anything else takes the default.
    const auto number = [&settings](const char* key, int low, int high, int fallback) {
        const QJsonValue value = settings.value(QLatin1String(key));
        if (!value.isDouble())
            return fallback;
        const double d = value.toDouble();
        if (!std::isfinite(d) || d != std::floor(d))
            return fallback;
        return int(std::clamp(d, double(low), double(high)));
    };
    setStrokesExtrudeMode(number("extrude", 0, 2, 1), true);
    setStrokesHole(number("holeSpan", 0, 47, 0), strokesHoleOffset, true);
    setStrokesHole(strokesHoleSpan, number("holeOffset", -96, 96, 0), true);
    setStrokesMode(number("mode", 0, 4, 0), true);
    setStrokesCounting(number("count", 0, 3, 0), strokesBrushSpacing, strokesWorldSpacing, true);
    setStrokesCounting(strokesCountMode, number("brush", 5, 300, 50), strokesWorldSpacing, true);
    const QJsonValue length = settings.value(QStringLiteral("length"));
    double world = length.isDouble() && std::isfinite(length.toDouble()) ? length.toDouble() : 0.1;
    setStrokesCounting(strokesCountMode, strokesBrushSpacing, std::clamp(world, 0.00001, 100000.0), true);
    const QJsonValue adapt = settings.value(QStringLiteral("adapt"));
    setStrokesParallelExtrapolation(adapt.isDouble() && adapt.toDouble() == 1.0 ? 1 : 0, true);
    setStrokesShape(strokesStabilize, number("smooth", 0, 100, 0), strokesStartSpacing, strokesEndSpacing, true);
    setStrokesShape(strokesStabilize, strokesSmoothing, number("start", 10, 300, 100), strokesEndSpacing, true);
    setStrokesShape(strokesStabilize, strokesSmoothing, strokesStartSpacing, number("end", 10, 300, 100), true);
    setStrokesShape(number("stabilize", 0, 100, 0), strokesSmoothing, strokesStartSpacing, strokesEndSpacing, true);
    setStrokesAlignment(number("alignment", -128, 128, 0), true);
    const QJsonValue snap = settings.value(QStringLiteral("snap"));
    setStrokesBoundarySnap(snap.isBool() ? snap.toBool() : true, true);
    const QJsonValue circle = settings.value(QStringLiteral("circle"));
    setStrokesCircle(circle.isBool() ? circle.toBool() : false, true);
}

void Editor::setStrokesStatus(const QString& text)
{
    if (strokesStatusLabel)
        strokesStatusLabel->setText(text);
}

void Editor::buildStrokesOptions(QVBoxLayout* layout)
{
    Viewport* view = viewport();
    strokesPanel = new QWidget(layout ? layout->parentWidget() : nullptr);
    auto* panelLayout = new QVBoxLayout(strokesPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    const QString numberStyle = brushRadiusEdit ? brushRadiusEdit->styleSheet() : QString();
    auto choice = [&](const char* caption, const QStringList& items, int current) {
        panelLayout->addWidget(new QLabel(translateText(QLatin1String(caption)), strokesPanel));
        auto* combo = new QComboBox(strokesPanel);
        for (const QString& item : items)
            combo->addItem(translateText(item));
        combo->setCurrentIndex(current);
        panelLayout->addWidget(combo);
        return combo;
    };
    auto number = [&](const char* caption, int low, int high, int value) {
        auto* edit = new QtUi::IntegerEdit(strokesPanel, view);
        edit->setRange(low, high);
        edit->setValue(value);
        edit->setPrefix(translateText(QLatin1String(caption)) + QStringLiteral(": "));
        edit->setStyleSheet(numberStyle);
        panelLayout->addWidget(edit);
        return edit;
    };
    strokesModeCombo = choice("Stroke", {QStringLiteral("Auto"), QStringLiteral("New chain / loop"),
                                         QStringLiteral("Parallel strip"), QStringLiteral("Path / bridge"),
                                         QStringLiteral("Corner patch")},
                              strokesMode);
    strokesExtrudeCombo = new QComboBox(strokesPanel);
    strokesExtrudeCombo->setObjectName(QStringLiteral("retopoStrokesExtrudeMode"));
    strokesExtrudeCombo->addItems({QStringLiteral("Parallel"), QStringLiteral("Bend"), QStringLiteral("Flex")});
    strokesExtrudeCombo->setCurrentIndex(1);
    strokesExtrudeCombo->hide();
    auto* extrudeRow = new QHBoxLayout();
    extrudeRow->setSpacing(2);
    auto* extrudeGroup = new QButtonGroup(strokesPanel);
    extrudeGroup->setExclusive(true);
    static const char* const tips[] = {
        "Path from a selected open boundary: keep the new edge parallel",
        "Path from a selected open boundary: turn the new edge with the stroke direction",
        "Path from a selected open boundary: bend more and fit the High tangent plane"};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(strokesExtrudeCombo->itemText(i), strokesPanel);
        button->setObjectName(QStringLiteral("retopoStrokesExtrudeMode%1").arg(i));
        button->setCheckable(true);
        button->setChecked(i == 1);
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(translateText(QLatin1String(tips[i])));
        button->setStyleSheet(QStringLiteral(
            "QPushButton {padding: 4px 8px;} QPushButton:checked {color:#80e6a5;background:#294638;border:1px solid #508465;}"));
        extrudeGroup->addButton(button, i);
        extrudeRow->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, i] { strokesExtrudeCombo->setCurrentIndex(i); });
    }
    panelLayout->addLayout(extrudeRow);
    strokesCountCombo = choice("Count method", {QStringLiteral("Fixed"), QStringLiteral("Brush"),
                                                QStringLiteral("Average"), QStringLiteral("Length")},
                               strokesCountMode);
    strokesSpansEdit = number("Segments", 0, 128, 8);
    strokesSpansEdit->setToolTip(translateText(QStringLiteral(
        "New line count. Zero preserves simplified stroke corners. Existing boundary counts are preserved.")));
    strokesRowsEdit = number("Rows", 1, 32, 1);
    strokesBrushSpacingBox = number("Brush spacing (px)", 5, 300, strokesBrushSpacing);
    strokesWorldSpacingBox = new QDoubleSpinBox(strokesPanel);
    strokesWorldSpacingBox->setDecimals(5);
    strokesWorldSpacingBox->setRange(0.00001, 100000);
    strokesWorldSpacingBox->setValue(strokesWorldSpacing);
    strokesWorldSpacingBox->setPrefix(translateText(QStringLiteral("World spacing: ")));
    strokesWorldSpacingBox->setStyleSheet(numberStyle);
    panelLayout->addWidget(strokesWorldSpacingBox);
    strokesStatusLabel = new QLabel(translateText(QStringLiteral("Draw a stroke or select a boundary")), strokesPanel);
    strokesStatusLabel->setWordWrap(true);
    panelLayout->addWidget(strokesStatusLabel);
    strokesHoleSpanBox = number("Hole Span", 0, 47, strokesHoleSpan);
    strokesHoleSpanBox->setSpecialValueText(translateText(QStringLiteral("Hole Span: Auto")));
    strokesHoleSpanBox->setToolTip(translateText(QStringLiteral(
        "Hole / U without selection: grid columns. Zero chooses automatically; the existing boundary stays fixed.")));
    strokesHoleOffsetBox = number("Hole Offset", -96, 96, strokesHoleOffset);
    strokesHoleOffsetBox->setToolTip(translateText(QStringLiteral(
        "Rotate the grid corners along the hole boundary, relative to the automatically chosen layout.")));
    auto* details = new QToolButton(strokesPanel);
    details->setObjectName(QStringLiteral("retopoStrokesDetails"));
    details->setProperty("settingsDisclosure", true);
    details->setStyleSheet(settingsDisclosureStyleSheet());
    details->setCheckable(true);
    details->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    details->setArrowType(Qt::RightArrow);
    details->setText(translateText(QStringLiteral("Shape and snapping")));
    panelLayout->addWidget(details);
    const int detailsStart = panelLayout->count();
    strokesExtrapolationCombo =
        choice("Parallel extrapolation", {QStringLiteral("Flat"), QStringLiteral("Adapt")}, strokesParallelExtrapolation);
    strokesExtrapolationCombo->setEnabled(false);
    strokesExtrapolationCombo->setToolTip(translateText(
        QStringLiteral("Flat / Adapt applies to Parallel paths only. Bend and Flex orient the entire profile.")));
    strokesSmoothingBox = number("Smoothing (%)", 0, 100, strokesSmoothing);
    strokesStartSpacingBox = number("Start spacing (%)", 10, 300, strokesStartSpacing);
    strokesEndSpacingBox = number("End spacing (%)", 10, 300, strokesEndSpacing);
    strokesStabilizeBox = number("Stabilize (%)", 0, 100, strokesStabilize);
    strokesAlignmentBox = number("Alignment", -128, 128, strokesAlignment);
    strokesSnapCheck = new QCheckBox(translateText(QStringLiteral("Snap and weld boundaries")), strokesPanel);
    panelLayout->addWidget(strokesSnapCheck);
    strokesCircleCheck = new QCheckBox(translateText(QStringLiteral("Circle (closed stroke)")), strokesPanel);
    quietly(strokesCircleCheck, [this](QCheckBox* c) { c->setChecked(strokesCircle); });
    panelLayout->addWidget(strokesCircleCheck);

    setStrokesAlignment(strokesAlignment, false);
    setStrokesHole(strokesHoleSpan, strokesHoleOffset, false);
    connect(strokesHoleSpanBox, &QSpinBox::valueChanged, this, [this](int v) { setStrokesHole(v, strokesHoleOffset, true); });
    connect(strokesHoleOffsetBox, &QSpinBox::valueChanged, this, [this](int v) { setStrokesHole(strokesHoleSpan, v, true); });
    connect(strokesAlignmentBox, &QSpinBox::valueChanged, this, [this](int v) { setStrokesAlignment(v, true); });
    setStrokesShape(strokesStabilize, strokesSmoothing, strokesStartSpacing, strokesEndSpacing, false);
    connect(strokesStabilizeBox, &QSpinBox::valueChanged, this, [this](int v) {
        setStrokesShape(v, strokesSmoothing, strokesStartSpacing, strokesEndSpacing, true);
    });
    connect(strokesSmoothingBox, &QSpinBox::valueChanged, this, [this](int v) {
        setStrokesShape(strokesStabilize, v, strokesStartSpacing, strokesEndSpacing, true);
    });
    connect(strokesStartSpacingBox, &QSpinBox::valueChanged, this, [this](int v) {
        setStrokesShape(strokesStabilize, strokesSmoothing, v, strokesEndSpacing, true);
    });
    connect(strokesEndSpacingBox, &QSpinBox::valueChanged, this, [this](int v) {
        setStrokesShape(strokesStabilize, strokesSmoothing, strokesStartSpacing, v, true);
    });
    connect(strokesCircleCheck, &QCheckBox::toggled, this, [this](bool on) { setStrokesCircle(on, true); });
    std::vector<QWidget*> detailWidgets;
    for (int i = detailsStart; i < panelLayout->count(); ++i)
        if (QWidget* widget = panelLayout->itemAt(i)->widget())
            detailWidgets.push_back(widget);
    for (QWidget* widget : detailWidgets)
        widget->hide();
    connect(details, &QToolButton::toggled, this, [this, details, detailWidgets](bool on) {
        for (QWidget* widget : detailWidgets)
            widget->setVisible(on);
        details->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        if (toolOptions)
            toolOptions->adjustSize();
        layoutToolPanels();
    });
    setStrokesCounting(strokesCountMode, strokesBrushSpacing, strokesWorldSpacing, false);
    connect(strokesCountCombo, &QComboBox::currentIndexChanged, this,
            [this](int i) { setStrokesCounting(i, strokesBrushSpacing, strokesWorldSpacing, true); });
    connect(strokesBrushSpacingBox, &QSpinBox::valueChanged, this,
            [this](int v) { setStrokesCounting(strokesCountMode, v, strokesWorldSpacing, true); });
    connect(strokesWorldSpacingBox, &QDoubleSpinBox::valueChanged, this,
            [this](double x) { setStrokesCounting(strokesCountMode, strokesBrushSpacing, x, true); });
    if (layout)
        layout->addWidget(strokesPanel);
    strokesPanel->hide();
    connect(strokesSpansEdit, &QSpinBox::valueChanged, this, [this] { refreshStrokePreview(); });
    connect(strokesRowsEdit, &QSpinBox::valueChanged, this, [this] { refreshStrokePreview(); });
    setStrokesMode(strokesMode, false);
    setStrokesExtrudeMode(strokesExtrudeMode, false);
    setStrokesParallelExtrapolation(strokesParallelExtrapolation, false);
    connect(strokesModeCombo, &QComboBox::currentIndexChanged, this, [this](int i) { setStrokesMode(i, true); });
    connect(strokesExtrudeCombo, &QComboBox::currentIndexChanged, this, [this](int i) { setStrokesExtrudeMode(i, true); });
    connect(strokesExtrapolationCombo, &QComboBox::currentIndexChanged, this,
            [this](int i) { setStrokesParallelExtrapolation(i, true); });
    quietly(strokesSnapCheck, [this](QCheckBox* c) { c->setChecked(strokesBoundarySnap); });
    connect(strokesSnapCheck, &QCheckBox::toggled, this, [this](bool on) { setStrokesBoundarySnap(on, true); });
}

} // namespace Retopo
