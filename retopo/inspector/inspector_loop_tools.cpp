// The inspector side of the loop tools: a section of eight tool buttons that apply a tool at once, and
// one floating options panel over the view with every parameter, which also serves as the tools'
// settings for the function menus and runs the gstretch guide mode. The panel keeps no values: each
// control writes the editor's loop-tool options, and every request sends them.

#include "retopo/inspector/native_workbench.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/shell_widgets.h"
#include "app/shared/translation.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMatrix4x4>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace Retopo {

namespace {

struct Field
{
    QWidget* row = nullptr;
    QString tools; // space-separated tool ids; empty: every tool
};

struct LoopTool
{
    const char* name;
    const char* icon;
};

constexpr LoopTool loopTools[] = {
    {"Bridge", "grid-2x2-check"},
    {"Circle", "circle"},
    {"Curve", "spline"},
    {"Flatten", "square-centerline-dashed-horizontal"},
    {"Gstretch", "vector-polygon"},
    {"Loft", "layers"},
    {"Relax", "brush"},
    {"Space", "rectangle-ellipsis"},
};

QString toolId(const LoopTool& tool)
{
    return QString::fromLatin1(tool.name).toLower();
}

const QString panelStyle = QStringLiteral(
    "QFrame#retopoLoopOptions{background:#1e2223;border:1px solid #383e3e;border-radius:9px;color:#c3ceca;"
    "font:12px \"Segoe UI\";}"
    "QWidget#retopoLoopOptionsBody,QWidget#retopoLoopOptionsScrollViewport{background:#1e2223;}"
    "QScrollArea#retopoLoopOptionsScroll{background:transparent;border:0;}"
    "QScrollBar:vertical{width:6px;background:transparent;}QScrollBar::handle:vertical{background:#454e4d;"
    "border-radius:3px;min-height:20px;}QScrollBar::add-line,QScrollBar::sub-line{height:0;}"
    "QLabel{color:#c3ceca;}QLabel#retopoLoopTitle{font-weight:600;}QLabel#retopoLoopStatus{color:#94a09f;"
    "font-size:11px;}"
    "QPushButton{background:#292e2f;border:1px solid #383e3e;border-radius:5px;color:#c3ceca;}"
    "QPushButton:hover{background:#343a3b;}"
    "QPushButton#retopoLoopApply{background:#2a4035;border-color:#466c56;color:#9ce8c1;}"
    "QPushButton#retopoLoopApply:hover{background:#34523f;}"
    "QPushButton[loopStep=\"true\"]{font-size:13px;padding:0;}"
    "QDoubleSpinBox{background:#292e2f;color:#e8eeed;border:1px solid #383e3e;border-radius:5px;}"
    "QDoubleSpinBox:focus{border-color:#8ae6ba;}"
    "QComboBox{background:#292e2f;border:1px solid #383e3e;border-radius:5px;}"
    "QComboBox::down-arrow{image:url(:/ui/chevron-down.svg);}"
    "QCheckBox::indicator{width:14px;height:14px;border:1px solid #7e9187;border-radius:3px;}"
    "QCheckBox::indicator:checked{background:#83d9ae;border-color:#83d9ae;}");

// Everything the handlers of the panel share; lives as long as the workbench.
struct LoopPanel
{
    QPointer<Viewport> view;
    QPointer<QFrame> frame;
    QPointer<QWidget> body;
    QPointer<QScrollArea> scroll;
    QLabel* title = nullptr;
    QLabel* status = nullptr;
    QList<Field> fields;
    QHash<QString, QDoubleSpinBox*> numbers;
    QHash<QString, QtUi::Choice*> choices;
    QHash<QString, QtUi::Toggle*> toggles;
    QList<QCheckBox*> locks;

    Editor* editor() const { return view ? view->editor.data() : nullptr; }

    QJsonObject request(const QString& phase) const
    {
        Editor* e = editor();
        return {{QStringLiteral("action"), QStringLiteral("loopTools")},
                {QStringLiteral("phase"), phase},
                {QStringLiteral("options"), e ? e->loopOptions : QJsonObject()}};
    }

    void writeNormal()
    {
        Editor* e = editor();
        if (!e || !view)
            return;
        QMatrix4x4 viewMatrix, projection;
        view->cameraMatrices(viewMatrix, projection);
        const QVector3D direction = viewMatrix.inverted().mapVector(QVector3D(0, 0, 1));
        e->loopOptions.insert(QStringLiteral("normal"), QJsonArray{direction.x(), direction.y(), direction.z()});
    }

    QString current(const QString& key) const
    {
        const QtUi::Choice* box = choices.value(key);
        return box ? box->currentData().toString() : QString();
    }

    void updateGuideRows()
    {
        Editor* e = editor();
        const bool guided = e && e->loopOptions.value(QStringLiteral("tool")).toString() == QLatin1String("gstretch")
                         && current(QStringLiteral("guideMode")) == QLatin1String("create");
        const QString sampling = current(QStringLiteral("conversion"));
        const auto rowOf = [this](QWidget* control) { return control ? control->parentWidget() : nullptr; };
        if (QWidget* row = rowOf(choices.value(QStringLiteral("conversion"))))
            row->setVisible(guided);
        for (const auto& [key, value] : {std::pair{"guideDistance", "distance"}, std::pair{"guideMaxVertices", "limit"},
                                         std::pair{"guideVertices", "vertices"}})
            if (QWidget* row = rowOf(numbers.value(QLatin1String(key))))
                row->setVisible(guided && sampling == QLatin1String(value));
    }

    void fit()
    {
        if (!body || !scroll || !frame || !view)
            return;
        if (body->layout())
            body->layout()->activate();
        const int room = std::max(60, view->height() - 120);
        scroll->setFixedHeight(std::min(room, body->sizeHint().height() + 4));
        frame->adjustSize();
    }

    void preview()
    {
        Editor* e = editor();
        if (!e || !e->loopPanelOpen)
            return;
        QJsonObject copy = request(QStringLiteral("preview"));
        const QString code = e->loopToolsFromInspector(copy);
        if (status)
            status->setText(code.isEmpty() ? translateText(QStringLiteral("Preview · Apply to confirm"))
                                           : translateText(QStringLiteral(
                                                 "Select valid edge loops, or adjust the operation settings.")));
    }

    void select(int index)
    {
        Editor* e = editor();
        if (!e)
            return;
        const QString id = toolId(loopTools[index]);
        const QJsonValue oldGuides = e->loopOptions.value(QStringLiteral("guides"));
        QJsonObject options{{QStringLiteral("tool"), id}};
        for (auto it = numbers.constBegin(); it != numbers.constEnd(); ++it)
            options.insert(it.key(), it.value()->value());
        for (auto it = choices.constBegin(); it != choices.constEnd(); ++it)
            options.insert(it.key(), it.value()->currentData().toString());
        for (auto it = toggles.constBegin(); it != toggles.constEnd(); ++it)
            options.insert(it.key(), it.value()->isChecked());
        // Whole numbers go as whole JSON numbers.
        for (const char* key : {"iterations", "segments", "twist", "guideMaxVertices", "guideVertices"})
            options.insert(QLatin1String(key), qRound(options.value(QLatin1String(key)).toDouble()));
        e->loopOptions = options;
        if (id == QLatin1String("bridge") || id == QLatin1String("loft"))
            e->loopOptions.insert(QStringLiteral("influence"), 1);
        e->loopOptions.insert(QStringLiteral("locks"),
                              QJsonArray{locks.value(0) && locks[0]->isChecked(), locks.value(1) && locks[1]->isChecked(),
                                         locks.value(2) && locks[2]->isChecked()});
        if (current(QStringLiteral("plane")) == QLatin1String("view"))
            writeNormal();
        if (title)
            title->setText(QString::fromLatin1(loopTools[index].name));
        for (const Field& field : std::as_const(fields))
            field.row->setVisible(field.tools.isEmpty() || field.tools.split(QLatin1Char(' ')).contains(id));
        updateGuideRows();
        if (id == QLatin1String("gstretch") && oldGuides.isArray())
            e->loopOptions.insert(QStringLiteral("guides"), oldGuides);
    }

    void startGuideDrawing()
    {
        Editor* e = editor();
        if (!e || !view || !view->isVisible() || e->isBusy()
            || e->loopOptions.value(QStringLiteral("tool")).toString() != QLatin1String("gstretch"))
            return;
        view->setFocus(Qt::OtherFocusReason);
        e->loopPanelOpen = true;
        e->guideArmed = true;
        e->guideStroking = false;
        if (status)
            status->setText(translateText(QStringLiteral("Drag LMB in the viewport to draw a guide")));
        fit();
        frame->show();
        frame->raise();
    }
};

} // namespace

void NativeWorkbench::addLoopTools(QVBoxLayout* layout)
{
    QVBoxLayout* sectionLayout =
        section(layout, translateText(QStringLiteral("Loop Tools")), QStringLiteral("loopTools"), true, true);
    auto* gridHost = new QWidget;
    auto* grid = new QtUi::Grid::InspectorGridLayout(gridHost);
    sectionLayout->addWidget(gridHost);

    auto panel = std::make_shared<LoopPanel>();
    panel->view = viewport;
    auto* frame = new QFrame(viewport ? static_cast<QWidget*>(viewport) : this);
    panel->frame = frame;
    frame->setObjectName(QStringLiteral("retopoLoopOptions"));
    frame->setProperty("panel", true);
    frame->setFixedWidth(320);
    frame->move(12, 12);
    frame->setCursor(Qt::ArrowCursor);
    frame->setStyleSheet(panelStyle);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(10, 8, 10, 10);
    frameLayout->setSpacing(6);
    panel->title = new QLabel(frame);
    panel->title->setObjectName(QStringLiteral("retopoLoopTitle"));
    panel->title->setTextFormat(Qt::PlainText);
    frameLayout->addWidget(panel->title);
    auto* scroll = new QScrollArea(frame);
    panel->scroll = scroll;
    scroll->setObjectName(QStringLiteral("retopoLoopOptionsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setObjectName(QStringLiteral("retopoLoopOptionsScrollViewport"));
    scroll->viewport()->setAttribute(Qt::WA_StyledBackground);
    auto* body = new QWidget;
    panel->body = body;
    body->setObjectName(QStringLiteral("retopoLoopOptionsBody"));
    body->setAttribute(Qt::WA_StyledBackground);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 7, 0);
    bodyLayout->setSpacing(4);
    bodyLayout->setAlignment(Qt::AlignTop);
    frameLayout->addWidget(scroll);
    panel->status = new QLabel(frame);
    panel->status->setObjectName(QStringLiteral("retopoLoopStatus"));
    panel->status->setTextFormat(Qt::PlainText);
    panel->status->setWordWrap(true);
    frameLayout->addWidget(panel->status);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    auto* apply = new QPushButton(translateText(QStringLiteral("Apply")), frame);
    apply->setObjectName(QStringLiteral("retopoLoopApply"));
    auto* cancel = new QPushButton(translateText(QStringLiteral("Cancel")), frame);
    cancel->setObjectName(QStringLiteral("retopoLoopCancel"));
    for (QPushButton* button : {apply, cancel}) {
        QtUi::Grid::markField(button, 2);
        button->setProperty("uiGridAction", true);
        button->setAutoDefault(false);
        buttons->addWidget(button, 1);
    }
    frameLayout->addLayout(buttons);

    const auto close = [panel] {
        if (Editor* e = panel->editor())
            e->closeLoopTools();
    };
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), frame);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, frame, close);
    connect(cancel, &QPushButton::clicked, frame, close);
    connect(apply, &QPushButton::clicked, frame, [panel] {
        Editor* e = panel->editor();
        if (!e)
            return;
        const QString code = e->loopToolsFromInspector(panel->request(QStringLiteral("apply")));
        if (!code.isEmpty() && panel->status)
            panel->status->setText(translateText(QStringLiteral("Cannot apply this shape. Adjust the settings or selection.")));
    });

    // Rows.
    const auto addRow = [panel, bodyLayout](const QString& label, const QString& tools) {
        auto* row = new QWidget(panel->body);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        auto* caption = new QLabel(translateText(label), row);
        caption->setTextFormat(Qt::PlainText);
        caption->setWordWrap(true);
        rowLayout->addWidget(caption, 1);
        bodyLayout->addWidget(row);
        panel->fields.append({row, tools});
        return rowLayout;
    };
    struct NumberRow
    {
        const char* label;
        const char* key;
        const char* tools;
        double value, minimum, maximum;
        int decimals;
        double step;
    };
    const NumberRow numberRows[] = {
        {"Influence", "influence", "circle curve flatten relax space gstretch", 1, 0, 1, 2, 0.05},
        {"Radius (0 = fit)", "radius", "circle", 0, 0, 1000000, 4, 1},
        {"Iterations", "iterations", "relax", 3, 1, 100, 0, 1},
        {"Segments (0 = auto)", "segments", "bridge loft", 1, 0, 64, 0, 1},
        {"Twist", "twist", "bridge loft", 0, -8192, 8192, 0, 1},
        {"Angle", "angleDegrees", "circle", 0, -360, 360, 1, 1},
        {"Curve strength", "strength", "bridge loft", 1, -3, 3, 2, 0.1},
        {"Minimum width (%)", "minWidth", "bridge loft", 0, 0, 100, 1, 1},
        {"Sample distance", "guideDistance", "gstretch", 0.01, 0.000001, 1000000, 6, 0.01},
        {"Maximum vertices", "guideMaxVertices", "gstretch", 32, 2, 1024, 0, 1},
        {"Vertex count", "guideVertices", "gstretch", 32, 2, 1024, 0, 1},
    };
    for (const NumberRow& spec : numberRows) {
        QHBoxLayout* row = addRow(QLatin1String(spec.label), QLatin1String(spec.tools));
        auto* box = new QDoubleSpinBox(panel->body);
        box->setObjectName(QStringLiteral("retopoLoop_") + QLatin1String(spec.key));
        box->setAccessibleName(translateText(QLatin1String(spec.label)));
        box->setDecimals(spec.decimals);
        box->setRange(spec.minimum, spec.maximum);
        box->setSingleStep(spec.step);
        box->setValue(spec.value);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        box->setKeyboardTracking(false);
        box->setFixedSize(92, 28);
        auto* steps = new QHBoxLayout;
        steps->setSpacing(3);
        steps->addWidget(box);
        for (const auto& [text, tip, up] : {std::tuple{QStringLiteral("\u2212"), "Decrease value", false},
                                            std::tuple{QStringLiteral("+"), "Increase value", true}}) {
            auto* step = new QPushButton(text, panel->body);
            step->setProperty("loopStep", true);
            step->setFixedSize(21, 28);
            step->setFocusPolicy(Qt::NoFocus);
            step->setAutoRepeat(true);
            step->setAutoDefault(false);
            step->setAccessibleName(translateText(QLatin1String(tip)));
            step->setToolTip(translateText(QLatin1String(tip)));
            connect(step, &QPushButton::clicked, box, [box, up = up] { box->stepBy(up ? 1 : -1); });
            steps->addWidget(step);
        }
        row->addLayout(steps);
        const QString key = QLatin1String(spec.key);
        const bool whole = spec.decimals == 0;
        connect(box, &QDoubleSpinBox::valueChanged, frame, [panel, key, whole](double value) {
            if (Editor* e = panel->editor())
                e->loopOptions.insert(key, whole ? QJsonValue(qRound(value)) : QJsonValue(value));
            panel->preview();
        });
        panel->numbers.insert(key, box);
    }
    struct ChoiceRow
    {
        const char* label;
        const char* key;
        const char* tools;
        QList<std::pair<const char*, const char*>> items;
    };
    const QList<ChoiceRow> choiceRows = {
        {"Interpolation", "interpolation", "curve bridge loft relax space", {{"Cubic", "cubic"}, {"Linear", "linear"}}},
        {"Plane", "plane", "flatten", {{"Best fit", "bestFit"}, {"Normals", "normal"}, {"View", "view"}}},
        {"Fit", "fit", "circle", {{"Best fit", "bestFit"}, {"Inside", "inside"}}},
        {"Restriction", "restriction", "flatten", {{"None", "none"}, {"Bounding box", "boundingBox"}}},
        {"Method", "method", "gstretch", {{"Even", "even"}, {"Relative", "relative"}, {"Project", "project"}}},
        {"Loops", "loops", "relax space", {{"Selected", "selected"}, {"Parallel", "parallel"}}},
        {"Restriction", "curveRestriction", "curve", {{"None", "none"}, {"Inward", "inward"}, {"Outward", "outward"}}},
        {"Matching", "matching", "bridge loft", {{"Shortest", "shortest"}, {"Basic", "basic"}}},
        {"Output", "guideMode", "gstretch", {{"Deform loops", "deform"}, {"Create edges", "create"}}},
        {"Sampling", "conversion", "gstretch",
         {{"Original", "none"}, {"By distance", "distance"}, {"Limit vertices", "limit"}, {"Fixed count", "vertices"}}},
    };
    for (const ChoiceRow& spec : choiceRows) {
        QHBoxLayout* row = addRow(QLatin1String(spec.label), QLatin1String(spec.tools));
        auto* box = new QtUi::Choice(panel->body);
        box->setObjectName(QStringLiteral("retopoLoop_") + QLatin1String(spec.key));
        QtUi::Grid::markField(box, 2);
        box->setFixedSize(140, 28);
        box->setAccessibleName(translateText(QLatin1String(spec.label)));
        for (const auto& [text, value] : spec.items)
            box->addItem(translateText(QLatin1String(text)), QLatin1String(value));
        box->setCurrentIndex(0);
        row->addWidget(box);
        const QString key = QLatin1String(spec.key);
        connect(box, &QComboBox::activated, frame, [panel, box, key] {
            Editor* e = panel->editor();
            const QString value = box->currentData().toString();
            if (e)
                e->loopOptions.insert(key, value);
            if (key == QLatin1String("plane") && value == QLatin1String("view"))
                panel->writeNormal();
            panel->preview();
        });
        panel->choices.insert(key, box);
    }
    struct ToggleRow
    {
        const char* label;
        const char* key;
        const char* tools;
        bool on;
    };
    const ToggleRow toggleRows[] = {
        {"Regular spacing", "regular", "circle curve relax", true}, {"Reverse", "reverse", "bridge loft", false},
        {"Close loft", "closed", "loft", false},                    {"Flatten", "flatten", "circle", true},
        {"Keep boundaries", "boundary", "curve", true},             {"Remove selected faces", "removeFaces", "bridge loft", false},
    };
    for (const ToggleRow& spec : toggleRows) {
        QHBoxLayout* row = addRow(QLatin1String(spec.label), QLatin1String(spec.tools));
        auto* toggle = new QtUi::Toggle(panel->body);
        toggle->setObjectName(QStringLiteral("retopoLoop_") + QLatin1String(spec.key));
        toggle->setChecked(spec.on);
        toggle->setFixedSize(36, 28);
        toggle->setAccessibleName(translateText(QLatin1String(spec.label)));
        row->addWidget(toggle);
        const QString key = QLatin1String(spec.key);
        connect(toggle, &QAbstractButton::toggled, frame, [panel, key](bool checked) {
            if (Editor* e = panel->editor())
                e->loopOptions.insert(key, checked);
            panel->preview();
        });
        panel->toggles.insert(key, toggle);
    }
    {
        QHBoxLayout* row = addRow(QStringLiteral("Lock axes"), QStringLiteral("circle curve flatten relax space gstretch"));
        auto* holder = new QWidget(panel->body);
        holder->setFixedWidth(140);
        auto* holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->setSpacing(4);
        for (const char* axis : {"X", "Y", "Z"}) {
            auto* box = new QCheckBox(QLatin1String(axis), holder);
            box->setObjectName(QStringLiteral("retopoLoopLock") + QLatin1String(axis));
            holderLayout->addWidget(box);
            panel->locks.append(box);
            connect(box, &QCheckBox::toggled, frame, [panel] {
                if (Editor* e = panel->editor())
                    e->loopOptions.insert(QStringLiteral("locks"),
                                          QJsonArray{panel->locks[0]->isChecked(), panel->locks[1]->isChecked(),
                                                     panel->locks[2]->isChecked()});
                panel->preview();
            });
        }
        row->addWidget(holder);
    }
    auto* drawGuide = new QPushButton(translateText(QStringLiteral("Draw guide on High")), panel->body);
    drawGuide->setObjectName(QStringLiteral("retopoLoopDrawGuide"));
    auto* clearGuides = new QPushButton(translateText(QStringLiteral("Clear guides")), panel->body);
    clearGuides->setObjectName(QStringLiteral("retopoLoopClearGuides"));
    for (QPushButton* button : {drawGuide, clearGuides}) {
        bodyLayout->addWidget(button);
        panel->fields.append({button, QStringLiteral("gstretch")});
    }
    connect(drawGuide, &QPushButton::clicked, frame, [panel, frame] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        QTimer::singleShot(0, frame, [panel] { panel->startGuideDrawing(); });
    });
    connect(clearGuides, &QPushButton::clicked, frame, [panel] {
        if (Editor* e = panel->editor()) {
            e->loopOptions.remove(QStringLiteral("guides"));
            e->loopOptions.remove(QStringLiteral("guide"));
            e->guideStroke = QJsonArray();
        }
        panel->preview();
    });
    scroll->setWidget(body);
    for (const char* key : {"guideMode", "conversion"})
        connect(panel->choices.value(QLatin1String(key)), &QComboBox::activated, frame, [panel] {
            panel->updateGuideRows();
            panel->fit();
        });

    // The tool buttons.
    for (int index = 0; index < int(std::size(loopTools)); ++index) {
        const LoopTool& tool = loopTools[index];
        const QString id = toolId(tool);
        auto* button = new QPushButton(gridHost);
        button->setObjectName(QStringLiteral("retopoLoop_") + id);
        button->setAccessibleName(QLatin1String(tool.name));
        button->setToolTip(QLatin1String(tool.name));
        button->setFocusPolicy(Qt::NoFocus);
        QtUi::Grid::ensureManaged(button);
        button->setProperty("uiGridCell", true);
        button->setProperty("uiGridSpanX", 2);
        button->setProperty("uiGridSpanY", 2);
        button->setFixedSize(36, 36);
        button->setIcon(QIcon(QtUi::tintedSvgPixmap(QLatin1String(tool.icon), QColor(QStringLiteral("#c3ceca")), 48, 2)));
        grid->addCellWidget(button, 1);
        button->setProperty("contextSettingsKind", QStringLiteral("functions"));
        button->setProperty("contextSettingsId", QStringLiteral("loop:") + id);
        QPointer<QPushButton> guard(button);
        loopSettingsProviders.insert(QStringLiteral("loop:") + id, [panel, guard, index]() -> QWidget* {
            Editor* e = panel->editor();
            if (!guard || !guard->isEnabled() || !e || e->loopPanelOpen || e->guideArmed)
                return nullptr;
            panel->select(index);
            return panel->body;
        });
        connect(button, &QPushButton::clicked, this, [panel, index] {
            Editor* e = panel->editor();
            if (!e)
                return;
            panel->select(index);
            const QString code = e->loopToolsFromInspector(panel->request(QStringLiteral("apply")));
            if (!code.isEmpty() && panel->view && panel->view->messageCallback)
                panel->view->messageCallback(code);
        });
        stateListeners.append([panel, guard](const QJsonObject& state) {
            if (!guard)
                return;
            Editor* e = panel->editor();
            const Viewport* view = panel->view;
            const bool target = view && view->activeIndex >= 0 && view->activeIndex < int(view->objects.size())
                             && view->objects[std::size_t(view->activeIndex)].role == QLatin1String("target");
            guard->setEnabled(!state.value(QStringLiteral("busy")).toBool() && e && !e->isBusy() && target);
        });
    }
    frame->hide();
}

} // namespace Retopo
