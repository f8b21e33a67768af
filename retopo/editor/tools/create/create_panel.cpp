// The Create tool's panels: the draw tool's panel (Make Faces with its two radii, Auto Select, the split
// vertex option) and the Create method panel (the six method buttons over a hidden combo box and the
// extrude row of Quad), with the method icons, the Create keys of the tool state and the status of the two
// settings the inspector leases.

#include "retopo/editor/tools/create/create.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/number_edits.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tool_panel_parts.h"
#include "retopo/view/viewport.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace Retopo::Tools {

using namespace PanelParts;

namespace {

struct MethodRow {
    int index;
    const char* suffix;
    const char* tooltip;
};

// In button order; the digit in each tooltip is the key that picks the method.
const MethodRow methodRows[] = {
    {4, "Vertex", "Vertex (1) — place an independent vertex"},
    {3, "Edge", "Edge (2) — draw and connect edges"},
    {1, "Triangle", "Triangle (3) — continue with triangles"},
    {5, "Quad", "Quad (4) — extrude a quad"},
    {0, "TriQuad", "Tri / Quad (5) — build triangles and expand them to quads"},
    {2, "QuadPlus", "Quad+ (6) — reuse a connected corner to build a quad"},
};

} // namespace

void Create::buildPanels(QWidget* body)
{
    Viewport* view = viewport();

    // The draw tool's panel.
    penPanel = panel(body);
    makeFacesCheck = check(penPanel, "Make Faces", false);
    autoSelectCheck = check(penPanel, "Auto Select", true);
    keepSplitCheck = check(penPanel, "Don't Move Split Edge Vertices", false);
    quadRadiusEdit = labelledRow(penPanel, "Quad radius", view, 5, 500, 80, QStringLiteral(" px"));
    quadRadiusEdit->setToolTip(translated("[ — decrease radius · ] — increase radius (5 px)"));
    quadRadiusEdit->setEnabled(false);
    triangleRadiusEdit = labelledRow(penPanel, "Triangle radius", view, 5, 1000, 160, QStringLiteral(" px"));
    triangleRadiusEdit->setToolTip(translated("Shift+[ / Shift+] — triangle radius"));
    triangleRadiusEdit->setEnabled(false);
    quadRadiusEdit->setStyleSheet(QtUi::spinBoxStyleSheet());
    triangleRadiusEdit->setStyleSheet(QtUi::spinBoxStyleSheet());
    QObject::connect(makeFacesCheck, &QCheckBox::toggled, &editor, [this](bool on) {
        quadRadiusEdit->setEnabled(on);
        triangleRadiusEdit->setEnabled(on);
        editor.markOverlayChanged();
    });
    for (QtUi::IntegerEdit* edit : {quadRadiusEdit, triangleRadiusEdit})
        QObject::connect(edit, &QSpinBox::valueChanged, &editor, [this] { editor.markOverlayChanged(); });

    // Create method.
    methodPanel = panel(body);
    methodCombo = new QComboBox(methodPanel);
    methodCombo->setObjectName(QStringLiteral("retopoCreateMethod"));
    methodCombo->addItems({translated("Tri / Quad"), translated("Triangle"), translated("Quad+"), translated("Edge"),
                           translated("Vertex"), translated("Quad")});
    methodCombo->setFocusPolicy(Qt::NoFocus);
    methodCombo->setStyleSheet(QtUi::comboBoxStyleSheet());
    QtUi::Grid::markField(methodCombo, 2);
    methodCombo->hide();
    methodPanel->layout()->addWidget(methodCombo);
    buildMethodButtons(methodCombo, static_cast<QVBoxLayout*>(methodPanel->layout()));
    if (auto* methodName = methodPanel->findChild<QLabel*>(QStringLiteral("retopoCreateMethodName")))
        methodName->hide();
    extrudeRow = new QWidget(methodPanel);
    auto* extrudeLayout = new QHBoxLayout(extrudeRow);
    extrudeLayout->setContentsMargins(0, 0, 0, 0);
    extrudeLayout->setSpacing(4);
    extrudeLayout->addWidget(new QLabel(translated("Extrude"), extrudeRow));
    extrudeModeCombo = new QComboBox(methodPanel);
    extrudeModeCombo->setObjectName(QStringLiteral("retopoExtrudeMode"));
    extrudeModeCombo->addItems({translated("Parallel"), translated("Bend"), translated("Flex")});
    extrudeModeCombo->setCurrentIndex(1);
    extrudeModeCombo->hide();
    auto* extrudeGroup = new QButtonGroup(extrudeRow);
    extrudeGroup->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(extrudeModeCombo->itemText(i), extrudeRow);
        button->setObjectName(QStringLiteral("retopoExtrudeMode%1").arg(i));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setChecked(i == 1);
        extrudeGroup->addButton(button, i);
        extrudeLayout->addWidget(button);
    }
    QObject::connect(extrudeGroup, &QButtonGroup::idClicked, extrudeModeCombo, &QComboBox::setCurrentIndex);
    QObject::connect(extrudeModeCombo, &QComboBox::currentIndexChanged, &editor, [this, extrudeGroup](int index) {
        ++extrudeModeChanges;
        if (QAbstractButton* button = extrudeGroup->button(index))
            button->setChecked(true);
        editor.markOverlayChanged();
    });
    methodPanel->layout()->addWidget(extrudeRow);
    extrudeRow->hide();
    QObject::connect(methodCombo, &QComboBox::currentIndexChanged, &editor, [this](int index) {
        extrudeRow->setVisible(index == 5);
        editor.toolOptions->adjustSize();
        editor.layoutToolPanels();
    });
    QObject::connect(methodCombo, &QComboBox::currentIndexChanged, &editor, [this] {
        ++methodChanges;
        editor.markOverlayChanged();
    });
}

void Create::buildMethodButtons(QComboBox* combo, QBoxLayout* layout)
{
    if (!combo || !layout)
        return;
    QHBoxLayout* row = buttonRow();
    auto* group = new QButtonGroup(combo);
    group->setExclusive(true);
    for (const MethodRow& method : methodRows) {
        QToolButton* button = rowButton(combo, method.index,
                                        QStringLiteral("retopoCreateMethod") + QLatin1String(method.suffix),
                                        methodIcon(method.index));
        button->setToolTip(QString::fromUtf8(method.tooltip));
        group->addButton(button, method.index);
        row->addWidget(button);
        const int index = method.index;
        QObject::connect(button, &QToolButton::clicked, combo, [combo, index] { combo->setCurrentIndex(index); });
    }
    row->addStretch(1);
    layout->addLayout(row);
    auto* name = new QLabel(combo->currentText(), combo->parentWidget());
    name->setObjectName(QStringLiteral("retopoCreateMethodName"));
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("color:#80e6a5;"));
    layout->addWidget(name);
    QObject::connect(combo, &QComboBox::currentTextChanged, name, &QLabel::setText);
    QObject::connect(combo, &QComboBox::currentIndexChanged, group, [group](int index) {
        if (QAbstractButton* button = group->button(index))
            button->setChecked(true);
    });
}

QIcon Create::methodIcon(int index)
{
    QIcon icon;
    for (int ratio = 1; ratio <= 3; ++ratio)
        for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
            const bool on = state == QIcon::On;
            const QColor colour(on ? QStringLiteral("#80e6a5") : QStringLiteral("#b8c9c3"));
            QPixmap pixmap(28 * ratio, 28 * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            // A filled shape: its outline in the state colour over the shaded fill and corner dots.
            const auto shape = [&](const QPolygonF& polygon) {
                methodIconPolygon(polygon, colour, colour, on, painter);
                painter.drawPolygon(polygon);
            };
            const auto dot = [&](const QPointF& point) {
                painter.save();
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour);
                painter.drawEllipse(point, 1.5, 1.5);
                painter.restore();
            };
            switch (index) {
            case 4:
                painter.save();
                painter.setBrush(colour);
                painter.drawEllipse(QPointF(14, 14), 3.6, 3.6);
                painter.restore();
                break;
            case 3:
                painter.drawLine(QLineF(6, 21, 22, 7));
                dot(QPointF(6, 21));
                dot(QPointF(22, 7));
                break;
            case 1: shape(QPolygonF({{14, 5}, {24, 23}, {4, 23}})); break;
            case 5: shape(QPolygonF({{6, 6}, {22, 6}, {22, 22}, {6, 22}})); break;
            case 0:
                shape(QPolygonF({{4, 4}, {15, 4}, {4, 15}}));
                shape(QPolygonF({{12, 12}, {24, 12}, {24, 24}, {12, 24}}));
                break;
            case 2:
                shape(QPolygonF({{5, 9}, {19, 9}, {19, 23}, {5, 23}}));
                painter.drawLine(QLineF(22, 3, 22, 9));
                painter.drawLine(QLineF(19, 6, 25, 6));
                break;
            default: break;
            }
            painter.end();
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
                icon.addPixmap(pixmap, mode, state);
        }
    return icon;
}

void Create::methodIconPolygon(const QPolygonF& polygon, const QColor& fill, const QColor& point, bool highlighted,
                               QPainter& painter)
{
    QColor shade = fill;
    shade.setAlpha(highlighted ? 45 : 25);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawPolygon(polygon);
    painter.setBrush(point);
    for (const QPointF& corner : polygon)
        painter.drawEllipse(corner, 1.5, 1.5);
    painter.restore();
}

void Create::saveState(QJsonObject& state) const
{
    state.insert(QStringLiteral("polyExtrudeMode"), extrudeModeCombo ? extrudeModeCombo->currentIndex() : 1);
    state.insert(QStringLiteral("polyMethod"), methodCombo ? methodCombo->currentIndex() : 0);
    state.insert(QStringLiteral("polyMethodVersion"), 2);
    state.insert(QStringLiteral("makeFaces"), makeFacesCheck && makeFacesCheck->isChecked());
    state.insert(QStringLiteral("faceRadius"), quadRadiusEdit ? quadRadiusEdit->value() : 80);
    state.insert(QStringLiteral("triangleRadius"), triangleRadiusEdit ? triangleRadiusEdit->value() : 160);
    state.insert(QStringLiteral("autoSelect"), !autoSelectCheck || autoSelectCheck->isChecked());
    state.insert(QStringLiteral("keepSplit"), keepSplitCheck && keepSplitCheck->isChecked());
}

void Create::restoreState(const QJsonObject& state)
{
    setCheckedQuietly(makeFacesCheck, readBool(state, "makeFaces", false));
    if (quadRadiusEdit && triangleRadiusEdit && makeFacesCheck) {
        quadRadiusEdit->setEnabled(makeFacesCheck->isChecked());
        triangleRadiusEdit->setEnabled(makeFacesCheck->isChecked());
    }
    setValueQuietly(quadRadiusEdit, readInt(state, "faceRadius", 80));
    setValueQuietly(triangleRadiusEdit, readInt(state, "triangleRadius", 160));
    setCheckedQuietly(autoSelectCheck, readBool(state, "autoSelect", true));
    setCheckedQuietly(keepSplitCheck, readBool(state, "keepSplit", false));
    if (extrudeModeCombo)
        extrudeModeCombo->setCurrentIndex(std::clamp(readInt(state, "polyExtrudeMode", 1), 0, 2));
    int method = std::clamp(readInt(state, "polyMethod", 0), 0, 5);
    if (method == 2 && readInt(state, "polyMethodVersion", 0) < 2)
        method = 5;
    if (methodCombo)
        methodCombo->setCurrentIndex(method);
}

QJsonObject Create::settingStatus(const QString& key) const
{
    const bool method = key == QLatin1String("polyMethod");
    if (!method && key != QLatin1String("polyExtrudeMode"))
        return {};
    const Viewport* view = viewport();
    const int methodIndex = methodCombo ? methodCombo->currentIndex() : 0;
    const int extrudeIndex = extrudeModeCombo ? extrudeModeCombo->currentIndex() : 1;
    QJsonArray token{QString::number(view->overlayGeneration), QString::number(view->sceneGeneration),
                     QString::number(methodChanges), editor.selectionObjectId, editor.currentTool, methodIndex, key};
    if (!method) {
        token.append(QString::number(extrudeModeChanges));
        token.append(extrudeIndex);
    }
    const QWidget* host = editor.inspectorShelfHost.data();
    const bool leased = host && host->property("uiInspectorSettingsLease").toBool();
    const bool usable = !leased && editor.operationBlocker(Editor::CreateTool, false).isEmpty();
    const bool quad = methodIndex == 5;
    const bool ready = usable && (method || quad);
    const QString reason = usable && !method && !quad ? QStringLiteral("Choose Quad as the Create method.") : QString();
    return QJsonObject{{QStringLiteral("value"), method ? methodIndex : extrudeIndex},
                       {QStringLiteral("token"), QString::fromUtf8(QJsonDocument(token).toJson(QJsonDocument::Compact))},
                       {QStringLiteral("ready"), ready},
                       {QStringLiteral("reason"), reason}};
}

} // namespace Retopo::Tools
