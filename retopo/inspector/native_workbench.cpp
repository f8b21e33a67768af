// The Retopo workbench shell: the inspector frame, its sections and the panels it hosts.

#include "retopo/inspector/native_workbench.h"

#include "app/shared/feedback_actions.h"
#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_sections.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/operation_overlay.h"
#include "app/shared/small_widgets.h"
#include "app/shared/status_line.h"
#include "app/shared/status_splitter.h"
#include "app/shared/translation.h"
#include "app/shared/view_mode_control.h"
#include "app/shared/workbench_splitter.h"
#include "retopo/editor/editor.h"
#include "retopo/inspector/scene_tree.h"
#include "retopo/view/viewport.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace Retopo {

namespace {

const QString sectionKeyPrefix = QStringLiteral("retopo/qt/panel/");
const QString splitKey = QStringLiteral("retopo/qt/split");

const char* const modeButtonStyle =
    "QPushButton{padding:0;min-width:0;min-height:0;background:#242a2a;border:1px solid #3c4743;border-radius:6px;}"
    "QPushButton:hover{background:#303c36;border-color:#668c78;}"
    "QPushButton:checked{background:#315b45;border-color:#79c9a3;color:#8ae6ba;}";

QFrame* panelFrame(QWidget* parent, const QString& name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setProperty("panel", true);
    return frame;
}

// The feedback log's kind of a lab command.
QString feedbackKind(const QString& command)
{
    if (command == QLatin1String("import"))
        return QStringLiteral("file.import");
    if (command == QLatin1String("cancel"))
        return QStringLiteral("operation.cancel");
    if (command == QLatin1String("selectObjects") || command == QLatin1String("visibility")
        || command == QLatin1String("setVisibility"))
        return QStringLiteral("selection.change");
    if (command == QLatin1String("display") || command == QLatin1String("naming")
        || command == QLatin1String("fileAxes") || command == QLatin1String("functionSettings"))
        return QStringLiteral("setting.change");
    return QStringLiteral("operation.start");
}

// Tool shelf buttons and the tool each selects, for the composition's context settings.
const QList<QPair<const char*, int>>& shelfTools()
{
    static const QList<QPair<const char*, int>> tools{
        {"retopoCreateTool", 3},    {"retopoEditTool", 1},     {"retopoMoveTool", 4},    {"retopoRelaxTool", 8},
        {"retopoFillHoleTool", 10}, {"retopoStrokesTool", 6},  {"retopoDeleteTool", 11}, {"retopoInsertTool", 15},
        {"retopoContoursTool", 5},  {"retopoKnifeTool", 7},    {"retopoLassoTool", 9},   {"retopoGizmoTool", 14},
        {"retopoCurvesTool", 12},   {"retopoCurve2Tool", 13}};
    return tools;
}

} // namespace

QString sceneCellId(const QString& actionId)
{
    return QStringLiteral("retopo-scene-") + actionId;
}

NativeWorkbench::NativeWorkbench(Viewport* view, QWidget* parent)
    : QWidget(parent)
    , viewport(view)
{
    // 1. Look and identity.
    QFont workbenchFont(QStringLiteral("Segoe UI"));
    workbenchFont.setPointSize(9);
    setFont(workbenchFont);
    setObjectName(QStringLiteral("retopoNativeWorkbench"));
    setAttribute(Qt::WA_StyledBackground);
    setAcceptDrops(true);
    setStyleSheet(QtUi::panelStyleSheet(objectName(), QStringLiteral("retopoSettingsBackground"),
                                        QStringLiteral("retopoScrollBackground"))
                  + QStringLiteral("QPushButton#createMesh {color:#8ae6ba;border-color:#426b55;background:#263c30;}"
                                   "QPushButton#deleteChild {color:#e59188;border-color:#70443f;background:#372a29;}"));

    // 2.-3. Main layout and the splitter between the view column and the inspector.
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(8);
    setProperty("uiGridUnit", QtUi::gridUnit);
    setProperty("uiCompositionVersion", 1);
    mainLayout->setContentsMargins(8, 0, 8, 8);

    splitter = new QtUi::WorkbenchSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("retopoInspectorSplit"));
    splitter->setProperty("alwaysVisibleGrip", true);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(12);
    mainLayout->addWidget(splitter);

    // 4. The view column: the view panel (header and the Retopo view) over the status bar.
    auto* viewColumn = new QWidget(splitter);
    auto* columnLayout = new QVBoxLayout(viewColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(8);
    QFrame* viewPanel = panelFrame(viewColumn, QStringLiteral("retopoViewPanel"));
    auto* viewLayout = new QVBoxLayout(viewPanel);
    viewLayout->setContentsMargins(1, 1, 1, 1);
    viewLayout->setSpacing(0);

    // 5.-7. Header: title, view mode, the view's frame button and the view settings.
    auto* header = new QWidget(viewPanel);
    header->setObjectName(QStringLiteral("retopoViewportHeader"));
    header->setFixedHeight(40);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 2, 10, 2);
    headerLayout->setSpacing(4);
    auto* viewTitle = new QLabel(header);
    viewTitle->setTextFormat(Qt::PlainText);
    headerLayout->addWidget(viewTitle, 1);
    QtUi::AppLanguage::bind(viewTitle, [viewTitle] { viewTitle->setText(translateText(QStringLiteral("3D View"))); });
    QVBoxLayout* retopologyTab = nullptr;
    QVBoxLayout* threeDTab = nullptr;
    buildViewSettings(header, headerLayout, &retopologyTab, &threeDTab);

    // 8. Header and view into the view panel.
    viewLayout->addWidget(header);
    if (viewport)
        viewLayout->addWidget(viewport, 1);
    else
        viewLayout->addStretch(1);
    splitter->addWidget(viewColumn);
    splitter->gripAnchor = viewPanel;

    // 9.-10. Status bar and the status dock.
    buildStatusBar(viewColumn, viewPanel);

    // 11. The inspector: sections stacked in a scroll area, each laying its controls out in the grid.
    inspector = new QScrollArea(splitter);
    inspector->setObjectName(QStringLiteral("retopoInspectorScroll"));
    inspector->setWidgetResizable(true);
    inspector->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inspector->setFrameShape(QFrame::NoFrame);
    inspector->viewport()->setObjectName(QStringLiteral("retopoScrollBackground"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("retopoSettingsBackground"));
    content->setAttribute(Qt::WA_StyledBackground);
    inspectorLayout = new QVBoxLayout(content);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    inspectorLayout->setSpacing(0);
    new QtUi::InspectorSectionSpacing(inspectorLayout);
    inspector->setWidget(content);
    splitter->addWidget(inspector);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);

    // 12. Scene.
    buildScenePanel();

    // 13. Tools, with the editor's tool shelf.
    QVBoxLayout* toolsBody =
        section(inspectorLayout, translateText(QStringLiteral("Tools")), QStringLiteral("tools"), true, true);
    QVBoxLayout* advancedBody = section(toolsBody, translateText(QStringLiteral("Advance Settings")),
                                        QStringLiteral("toolAdvanced"), false, true);
    // A wrapped section follows its panel's visibility, so the panel itself is hidden.
    if (auto* advancedHeading = findChild<QPushButton*>(QStringLiteral("retopoSection_toolAdvanced")))
        advancedHeading->parentWidget()->hide();
    if (viewport && viewport->editor) {
        viewport->editor->buildToolShelfPanel(toolsBody, advancedBody);
        if (viewport->editor->toolShelf) {
            for (const auto& [name, tool] : shelfTools()) {
                auto* button = viewport->editor->toolShelf->findChild<QPushButton*>(QLatin1String(name));
                if (!button)
                    continue;
                button->setProperty("contextSettingsKind", QStringLiteral("tools"));
                button->setProperty("contextSettingsId", QString::number(tool));
            }
        }
    }

    // 14. Loop tools.
    addLoopTools(inspectorLayout);

    // 15. Functions, right after the Scene container.
    QVBoxLayout* functionsBody =
        section(inspectorLayout, translateText(QStringLiteral("Functions")), QStringLiteral("functions"), true, true);
    if (auto* heading = findChild<QPushButton*>(QStringLiteral("retopoSection_functions"))) {
        QWidget* panel = heading->parentWidget();
        inspectorLayout->removeWidget(panel);
        inspectorLayout->insertWidget(1, panel);
    }
    auto* functionsHost = new QWidget;
    functionsGrid = new QtUi::Grid::InspectorGridLayout(functionsHost);
    functionsBody->addWidget(functionsHost);

    // 16. The Make symmetry cell.
    symmetryButton = new QPushButton;
    symmetryButton->setObjectName(QStringLiteral("retopoFunction_makeSymmetry"));
    symmetryButton->setFocusPolicy(Qt::NoFocus);
    QtUi::Grid::markCell(symmetryButton, 2);
    symmetryButton->setIconSize(QSize(24, 24));
    symmetryButton->setIcon(
        QIcon(QtUi::tintedSvgPixmap(QStringLiteral("flip-horizontal-2"), QColor(QStringLiteral("#c3ceca")), 48, 2.0)));
    symmetryButton->setProperty("fixedBlockCellId", QStringLiteral("retopo-function-makeSymmetry"));
    symmetryButton->setProperty("contextSettingsKind", QStringLiteral("functions"));
    symmetryButton->setProperty("contextSettingsId", QStringLiteral("makeSymmetry"));
    QtUi::AppLanguage::bind(symmetryButton, [button = symmetryButton] {
        button->setAccessibleName(translateText(QStringLiteral("Mirror")));
        button->setToolTip(translateText(QStringLiteral("Mirror")) + QStringLiteral(" · ")
                           + translateText(QStringLiteral("Make symmetry")));
    });
    functionsGrid->addCellWidget(symmetryButton, 1);
    functionButtons.insert(QStringLiteral("makeSymmetry"), symmetryButton);

    // 17. Symmetry settings.
    QVBoxLayout* symmetryOuter = section(functionsBody, translateText(QStringLiteral("Advance Settings")),
                                         QStringLiteral("symmetry"), false, true);
    auto* emptySettings = new QLabel;
    emptySettings->setObjectName(QStringLiteral("retopoFunctionSettingsEmpty"));
    emptySettings->setWordWrap(true);
    emptySettings->setTextFormat(Qt::PlainText);
    emptySettings->setText(translateText(QStringLiteral("Select a function to inspect its settings.")));
    symmetryOuter->addWidget(emptySettings);
    symmetrySettings = new QWidget;
    symmetrySettings->setObjectName(QStringLiteral("retopoFunctionSettingsBody"));
    auto* symmetryLayout = new QVBoxLayout(symmetrySettings);
    symmetryLayout->setContentsMargins(0, 0, 0, 0);
    symmetryLayout->setSpacing(6);
    symmetryOuter->addWidget(symmetrySettings);
    symmetrySettings->hide();
    choice(symmetryLayout, QStringLiteral("Space"), QStringLiteral("symmetrySpace"),
           {QStringLiteral("Global"), QStringLiteral("Local")}, {0, 1});
    toggle(symmetryLayout, QStringLiteral("Enabled (X)"), QStringLiteral("symmetry"), false);
    toggle(symmetryLayout, QStringLiteral("Show symmetry axes"), QStringLiteral("symmetryShowAxes"), false);
    for (const char* axis : {"X", "Y", "Z"})
        toggle(symmetryLayout, QLatin1String(axis) + QStringLiteral(" axis"), QStringLiteral("symmetry") + QLatin1String(axis),
               false);
    toggle(symmetryLayout, QStringLiteral("Snap to symmetry"), QStringLiteral("symmetrySnap"), false);
    choice(symmetryLayout, QStringLiteral("Source side"), QStringLiteral("symmetrySourceSide"),
           {QStringLiteral("Positive (+ to -)"), QStringLiteral("Negative (- to +)")}, {1, -1});
    actionButton(symmetryLayout, QStringLiteral("Make symmetry"), QStringLiteral("makeSymmetry"), {});
    actionButton(symmetryLayout, QStringLiteral("Delete Sym"), QStringLiteral("deleteSymmetry"), {});
    auto* mirrorNote = new QLabel;
    mirrorNote->setWordWrap(true);
    mirrorNote->setTextFormat(Qt::PlainText);
    mirrorNote->setText(translateText(QStringLiteral("Mirrored edits apply when the operation is confirmed.")));
    symmetryLayout->addWidget(mirrorNote);
    auto* symmetryHeading = findChild<QPushButton*>(QStringLiteral("retopoSection_symmetry"));
    if (symmetryHeading)
        symmetryHeading->setChecked(false);
    connect(symmetryButton, &QPushButton::clicked, this, [this] {
        showFunctionSettings(QStringLiteral("makeSymmetry"));
        runCommand(QStringLiteral("makeSymmetry"), {});
    });

    // 18. Mesh functions; the symmetry settings section itself stays out of sight.
    addMeshFunctions(functionsBody, symmetryLayout);
    if (symmetryHeading && symmetryHeading->parentWidget())
        symmetryHeading->parentWidget()->hide();

    // 19. General, and the registry of the sections the composition rearranges.
    QVBoxLayout* generalBody =
        section(inspectorLayout, translateText(QStringLiteral("General")), QStringLiteral("general"), true, true);
    for (const QString& id : {QStringLiteral("functions"), QStringLiteral("tools"), QStringLiteral("general")}) {
        auto* heading = findChild<QPushButton*>(QStringLiteral("retopoSection_") + id);
        QWidget* panel = heading ? heading->parentWidget() : nullptr;
        QWidget* outer = panel;
        if (panel && panel->parentWidget() && panel->parentWidget()->property("uiInspectorParameterWrapper").toBool())
            outer = panel->parentWidget();
        sectionRegistry.insert(id, Section{outer, panel, heading});
    }

    // 20. General contents.
    addActionPair(generalBody, QStringLiteral("Create Retopo Mesh\n(Shift+A)"), QStringLiteral("createMesh"), {},
                  QStringLiteral("Delete Retopo Mesh\n(Shift+D)"), QStringLiteral("deleteChild"), {});
    addActionPair(generalBody, QStringLiteral("Import High"), QStringLiteral("import"),
                  {{QStringLiteral("role"), QStringLiteral("reference")}}, QStringLiteral("Import Low"),
                  QStringLiteral("import"), {{QStringLiteral("role"), QStringLiteral("target")}});
    // Both import buttons share the command name; the table keeps the first and names the second apart.
    choice(generalBody, QStringLiteral("Export up axis"), QStringLiteral("exportUpAxis"),
           {QStringLiteral("Auto"), QStringLiteral("Y-up"), QStringLiteral("Z-up")}, {-1, 1, 2});
    if (auto* exportAxis = findChild<QComboBox*>(QStringLiteral("retopo_exportUpAxis")))
        exportAxis->setToolTip(translateText(QStringLiteral(
            "OBJ / FBX: Auto restores original source axes. Y-up/Z-up overrides them. Mixed original axes require an "
            "explicit choice. glTF always uses Y-up. Add-on return is unchanged.")));

    // 21. Show Bake, just before the view-mode control.
    showBakeButton = new QPushButton(header);
    showBakeButton->setObjectName(QStringLiteral("retopoShowBake"));
    showBakeButton->setProperty("stableBusyStandardPaint", true);
    QtUi::Grid::markCell(showBakeButton, 2);
    showBakeButton->setIconSize(QSize(24, 24));
    showBakeButton->setFocusPolicy(Qt::NoFocus);
    showBakeButton->setIcon(
        QIcon(QtUi::tintedSvgPixmap(QStringLiteral("croissant"), QColor(QStringLiteral("#d4d4d4")), 48, 2.0)));
    showBakeButton->setStyleSheet(QLatin1String(modeButtonStyle)
                                  + QStringLiteral("QPushButton:pressed{background:#315b45;border-color:#79c9a3;}"));
    if (auto* modeControl = header->findChild<QtUi::ViewModeControl*>(QStringLiteral("retopoViewSettings")))
        headerLayout->insertWidget(headerLayout->indexOf(modeControl), showBakeButton);
    else
        headerLayout->addWidget(showBakeButton);
    connect(showBakeButton, &QPushButton::pressed, this, [this] { holdBakePreview(true); });
    connect(showBakeButton, &QPushButton::released, this, [this] { holdBakePreview(false); });

    // 22. The remaining bound controls of General and of the view settings tabs.
    number(generalBody, QStringLiteral("Offset (%)"), QStringLiteral("surfaceOffset"), 100, 1, 0);
    toggle(generalBody, QStringLiteral("Snap to geometry"), QStringLiteral("snapToGeometry"), false);
    toggle(generalBody, QStringLiteral("Add _high to reference names"), QStringLiteral("renameHigh"), true);
    toggle(generalBody, QStringLiteral("Add _low to target names"), QStringLiteral("renameLow"), true);
    toggle(generalBody, QStringLiteral("Rename source objects on bridge return"), QStringLiteral("renameBlender"), true);
    if (retopologyTab) {
        toggle(retopologyTab, QStringLiteral("Smooth High shading"), QStringLiteral("highSmooth"), false);
        toggle(retopologyTab, QStringLiteral("Vertex Color"), QStringLiteral("vertexColor"), false);
        number(retopologyTab, QStringLiteral("Low opacity (%)"), QStringLiteral("opacity"), 100, 100, 0);
        toggle(retopologyTab, QStringLiteral("Low edges"), QStringLiteral("lowEdges"), false);
        toggle(retopologyTab, QStringLiteral("Low backfaces"), QStringLiteral("targetBackfaces"), false);
        toggle(retopologyTab, QStringLiteral("Low through High"), QStringLiteral("xray"), false);
        toggle(retopologyTab, QStringLiteral("Retopology overlay"), QStringLiteral("retopologyOverlay"), false);
        number(retopologyTab, QStringLiteral("Retopology offset"), QStringLiteral("retopologyOffset"), 1000000, 1, 0);
        if (auto* field = findChild<QWidget*>(QStringLiteral("retopo_retopologyOffset")))
            field->setToolTip(translateText(QStringLiteral("Display offset in world units for the Retopology overlay.")));
    }
    if (threeDTab) {
        choice(threeDTab, QStringLiteral("Shading"), QStringLiteral("material"),
               {QStringLiteral("Studio"), QStringLiteral("MatCap Grey"), QStringLiteral("Blender Clay Studio")}, {0, 1, 2});
        toggle(threeDTab, QStringLiteral("Show grid"), QStringLiteral("grid"), false);
        toggle(threeDTab, QStringLiteral("Orthographic"), QStringLiteral("orthographic"), false);
        choice(threeDTab, QStringLiteral("Up axis"), QStringLiteral("upAxisChoice"),
               {QStringLiteral("X up"), QStringLiteral("Y up"), QStringLiteral("Z up"), QStringLiteral("-X up"),
                QStringLiteral("-Y up"), QStringLiteral("-Z up")},
               {0, 1, 2, 3, 4, 5});
    }

    // 23. Dev Settings.
    QVBoxLayout* devBody =
        section(inspectorLayout, translateText(QStringLiteral("Dev Settings")), QStringLiteral("dev"), false, true);
    if (auto* devHeading = findChild<QPushButton*>(QStringLiteral("retopoSection_dev"))) {
        // The panel, not its grid wrapper: the wrapper shows and hides with the panel.
        devSection = devHeading->parentWidget();
        // 25. Development marks.
        devHeading->setProperty("developmentFeature", true);
        devHeading->setStyleSheet(devHeading->styleSheet()
                                  + QStringLiteral("QPushButton[developmentFeature=\"true\"]{color:#ef8989;}"));
    }
    actionButton(devBody, QStringLiteral("Auto Retopo"), QStringLiteral("autoRetopo"), {});
    actionButton(devBody, QStringLiteral("Use model from UV"), QStringLiteral("useUV"), {});
    actionButton(devBody, QStringLiteral("Isolate selected"), QStringLiteral("isolate"), {});
    diagnosticsLabel = new QLabel;
    diagnosticsLabel->setWordWrap(true);
    diagnosticsLabel->setTextFormat(Qt::PlainText);
    devBody->addWidget(diagnosticsLabel);
    if (devSection)
        devSection->hide();
    inspectorLayout->addStretch(1);
    const QString developmentRule = QStringLiteral(
        "QPushButton[developmentFeature=\"true\"],QToolButton[developmentFeature=\"true\"],"
        "QLabel[developmentFeature=\"true\"],QPushButton[developmentFeature=\"true\"]:hover,"
        "QPushButton[developmentFeature=\"true\"]:checked,QPushButton[developmentFeature=\"true\"]:pressed"
        "{color:#ef8989;}QPushButton[developmentFeature=\"true\"]:disabled,"
        "QToolButton[developmentFeature=\"true\"]:disabled{color:#b06e6e;}");
    for (const char* command : {"autoRetopo", "useUV", "isolate"}) {
        if (QPushButton* button = actionButtons.value(QLatin1String(command))) {
            button->setProperty("developmentFeature", true);
            button->setStyleSheet(button->styleSheet() + developmentRule);
        }
    }

    // 24. The inspector may grow to 8 columns.
    QtUi::WorkbenchSplitter::attachInspector(splitter, inspector, 8);

    // 26. Split sizes and their persistence. The stored split is handed to the splitter for its first
    // show; the inspector column count that every lab shares takes precedence over it.
    splitter->setSizes({1000, 160});
    splitter->savedState = QSettings().value(splitKey).toByteArray();
    QtUi::WorkbenchSplitter::setSharedInspectorWidth(splitter);
    connect(splitter, &QSplitter::splitterMoved, this,
            [this] { QSettings().setValue(splitKey, splitter->saveState()); });
}

NativeWorkbench::~NativeWorkbench()
{
    if (docksActive)
        qApp->removeEventFilter(this);
}

void NativeWorkbench::buildViewSettings(QWidget* header, QHBoxLayout* headerLayout, QVBoxLayout** retopologyTab,
                                        QVBoxLayout** threeDTab)
{
    // The view-mode control: the Retopo lab has the single mode 3D, shown in its popup.
    auto* modePopup = new QtUi::ViewSettingsPopup(header, QStringLiteral("retopoViewModeMenu"));
    auto* modeControl = new QtUi::ViewModeControl(header, QStringLiteral("retopoViewSettings"), modePopup,
                                                  translateText(QStringLiteral("View mode")), {}, {});
    auto* threeD = new QPushButton(QtUi::ViewModeControl::modeLabel(QtUi::ViewModeControl::Only3D), modePopup->body);
    threeD->setCheckable(true);
    threeD->setChecked(true);
    threeD->setProperty("viewModeChoice", 1);
    threeD->setStyleSheet(QLatin1String(modeButtonStyle));
    modePopup->body->layout()->addWidget(threeD);
    connect(threeD, &QPushButton::clicked, modePopup, [modePopup, threeD] {
        threeD->setChecked(true);
        modePopup->hide();
    });
    connect(modeControl, &QPushButton::clicked, this, [modeControl, modePopup, threeD] {
        threeD->setChecked(true);
        modeControl->setChecked(true);
        modePopup->toggle(modeControl);
    });
    headerLayout->addWidget(modeControl);

    // The view's own frame button.
    if (viewport)
        if (auto* frame = viewport->findChild<QPushButton*>(QStringLiteral("retopoFrame")))
            headerLayout->addWidget(frame);

    // The view settings popup with its Retopology and 3D tabs.
    auto* settingsPopup = new QtUi::ViewSettingsPopup(header, QStringLiteral("retopoViewSettingsMenu"));
    auto* tabs = new QtUi::CurrentPageTabs(settingsPopup->body);
    tabs->setObjectName(QStringLiteral("viewportSettingsTabs"));
    settingsPopup->body->layout()->addWidget(tabs);
    const auto addTab = [tabs](const QString& title, const QString& name) {
        auto* page = new QWidget;
        page->setObjectName(name);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 8, 0, 0);
        layout->setSpacing(8);
        tabs->addTab(page, title);
        return layout;
    };
    *retopologyTab = addTab(translateText(QStringLiteral("Retopology")), QStringLiteral("retopoGeneralViewSettings"));
    *threeDTab = addTab(translateText(QStringLiteral("3D")), QString());
    auto* cameraLabel = new QLabel(translateText(QStringLiteral("Camera view")));
    cameraLabel->setTextFormat(Qt::PlainText);
    (*threeDTab)->addWidget(cameraLabel);
    if (viewport) {
        if (auto* camera = viewport->findChild<QComboBox*>(QStringLiteral("retopoCameraView"))) {
            camera->setMinimumWidth(0);
            camera->setMaximumWidth(QWIDGETSIZE_MAX);
            camera->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            camera->setStyleSheet(QString());
            (*threeDTab)->addWidget(camera);
            connect(camera, qOverload<int>(&QComboBox::activated), settingsPopup, &QWidget::hide);
        }
    }
    headerLayout->addWidget(new QtUi::ViewportSettingsButton(header, QStringLiteral("retopoViewportSettings"), settingsPopup));
}

void NativeWorkbench::buildStatusBar(QWidget* viewColumn, QFrame* viewPanel)
{
    QFrame* statusBar = panelFrame(nullptr, QStringLiteral("retopoStatusBar"));
    statusBar->setFixedHeight(40);
    auto* statusLayout = new QHBoxLayout(statusBar);
    statusLayout->setContentsMargins(12, 0, 12, 0);
    statusLayout->setSpacing(10);
    statusLine = new QtUi::StatusLine(statusBar);
    statusLine->setObjectName(QStringLiteral("retopoOperationStatus"));
    statusLine->setMinimumWidth(0);
    statusLine->setSizePolicy(QSizePolicy::Ignored, statusLine->sizePolicy().verticalPolicy());
    statusLayout->addWidget(statusLine, 1);
    if (viewport) {
        loadingMesh = new QtUi::LoadingMesh(viewport);
        loadingMesh->setAttribute(Qt::WA_TransparentForMouseEvents);
        loadingMesh->setAttribute(Qt::WA_NoSystemBackground);
        loadingMesh->resize(680, 120);
        loadingMesh->hide();
    }
    progressBar = new QProgressBar(statusBar);
    progressBar->setRange(0, 0);
    progressBar->setTextVisible(false);
    progressBar->setFixedSize(160, 6);
    progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar{min-height:0;max-height:6px;border:0;border-radius:3px;background:#303b36;padding:0;}"
        "QProgressBar::chunk{background:#8ae6ba;border-radius:3px;}"));
    progressBar->hide();
    statusLayout->addWidget(progressBar);
    cancelButton = new QPushButton(statusBar);
    cancelButton->setFixedSize(64, 24);
    cancelButton->setFocusPolicy(Qt::NoFocus);
    cancelButton->setStyleSheet(QStringLiteral(
        "QPushButton{min-height:0;min-width:0;padding:0 8px;border:1px solid #46524c;border-radius:5px;"
        "background:#252e29;color:#d7dfdc;}QPushButton:hover{background:#344139;border-color:#719482;}"
        "QPushButton:pressed{background:#1d2722;}"));
    QtUi::AppLanguage::bind(cancelButton, [button = cancelButton] { button->setText(translateText(QStringLiteral("Cancel"))); });
    cancelButton->hide();
    statusLayout->addWidget(cancelButton);
    connect(cancelButton, &QPushButton::clicked, this, [this] { runCommand(QStringLiteral("cancel"), {}); });

    // The status dock holds the view panel over the status bar; its drag reports whole half units.
    statusDock = new QtUi::StatusDock(viewPanel, statusBar, viewColumn);
    statusDock->setObjectName(QStringLiteral("retopoStatusSplitter"));
    statusDock->onStatusResized = [this](int halfUnits) {
        if (statusHalfUnitsChanged)
            statusHalfUnitsChanged(halfUnits);
    };
    viewColumn->layout()->addWidget(statusDock);
    static_cast<QVBoxLayout*>(viewColumn->layout())->setStretchFactor(statusDock, 1);
}

QSplitter* NativeWorkbench::statusSplitter() const
{
    return statusDock;
}

void NativeWorkbench::runCommand(const QString& command, const QJsonObject& args)
{
    if (commandsBlocked || !commandHandler)
        return;
    if (auto* feedback = QtUi::FeedbackActions::instance())
        feedback->recordAction(QStringLiteral("retopo"), feedbackKind(command), QStringLiteral("requested"));
    commandHandler(command, args);
    if (command != QLatin1String("functionSettings") && viewport && viewport->isVisible()
        && !QApplication::activeModalWidget())
        viewport->setFocus(Qt::OtherFocusReason);
}

QPushButton* NativeWorkbench::actionButton(QBoxLayout* layout, const QString& label, const QString& command,
                                           const QJsonObject& args)
{
    auto* button = new QPushButton(translateText(label));
    const bool tall = command == QLatin1String("createMesh") || command == QLatin1String("deleteChild");
    QtUi::Grid::markAction(button, tall ? 3 : 2);
    button->setObjectName(command);
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
    if (!actionButtons.contains(command))
        actionButtons.insert(command, button);
    connect(button, &QPushButton::clicked, this, [this, command, args] { runCommand(command, args); });
    return button;
}

void NativeWorkbench::addActionPair(QBoxLayout* layout, const QString& firstLabel, const QString& firstCommand,
                                    const QJsonObject& firstArgs, const QString& secondLabel,
                                    const QString& secondCommand, const QJsonObject& secondArgs)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* first = new QVBoxLayout;
    first->setContentsMargins(0, 0, 0, 0);
    auto* second = new QVBoxLayout;
    second->setContentsMargins(0, 0, 0, 0);
    row->addLayout(first, 1);
    row->addLayout(second, 1);
    actionButton(first, firstLabel, firstCommand, firstArgs);
    actionButton(second, secondLabel, secondCommand, secondArgs);
    layout->addLayout(row);
}

void NativeWorkbench::holdBakePreview(bool held)
{
    runCommand(QStringLiteral("bakePreview"), {{QStringLiteral("held"), held}});
}

bool NativeWorkbench::sceneTreeContains(const QPoint& screenPoint) const
{
    if (!sceneTree || !sceneTree->isVisible())
        return false;
    return sceneTree->rect().contains(sceneTree->mapFromGlobal(screenPoint));
}

bool NativeWorkbench::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // A copied chevron menu closes with its button.
    if ((type == QEvent::Hide || type == QEvent::EnabledChange) && watched->property("toolCopySourceId").isValid()) {
        if (auto* button = qobject_cast<QToolButton*>(watched))
            if (button->menu() && (type == QEvent::Hide || !button->isEnabled()))
                button->menu()->hide();
    }
    if (docksActive && dockViewport) {
        const bool groupA = type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide;
        const bool groupB = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
            || type == QEvent::TabletPress || type == QEvent::TabletRelease || type == QEvent::UngrabMouse;
        const bool groupC = type == QEvent::KeyPress || type == QEvent::KeyRelease;
        const bool groupD = type == QEvent::MouseMove || type == QEvent::TabletMove;
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool isView = watched == dockViewport.data();
        const bool inOptions = widget && dockToolOptions
            && (widget == dockToolOptions.data() || dockToolOptions->isAncestorOf(widget));
        bool due = false;
        if (isView && (groupA || groupB || groupC || type == QEvent::FocusOut))
            due = true;
        else if ((isView || inOptions) && groupD && isInputBlocked() != inputBlockedSeen)
            due = true;
        else if (inOptions && groupB)
            due = true;
        else if ((watched == dockToolOptions.data() || watched == showBakeButton) && groupA)
            due = true;
        else if (type == QEvent::WindowDeactivate && watched == dockViewport->window())
            due = true;
        if (due)
            queueDockPlacement();
    }
    return QWidget::eventFilter(watched, event);
}

void NativeWorkbench::queueDockPlacement()
{
    if (refreshPending)
        return;
    refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending = false;
        placeToolDocks();
    });
}

void NativeWorkbench::hideEvent(QHideEvent* event)
{
    if (onHidden)
        onHidden();
    QWidget::hideEvent(event);
}

QVBoxLayout* NativeWorkbench::section(QVBoxLayout* parentLayout, const QString& title, const QString& id,
                                      bool defaultOpen, bool persisted)
{
    const bool compact = id == QLatin1String("toolAdvanced") || id == QLatin1String("symmetry");
    auto* panel = new QtUi::SectionPanel;
    panel->setProperty("panel", !compact);
    auto* panelLayout = new QVBoxLayout(panel);
    if (compact) {
        panelLayout->setContentsMargins(0, 2, 0, 2);
        panelLayout->setSpacing(4);
    } else {
        panelLayout->setContentsMargins(14, 14, 14, 14);
        panelLayout->setSpacing(12);
    }

    auto* heading = new QPushButton(panel);
    heading->setCheckable(true);
    heading->setFixedHeight(20);
    heading->setObjectName(QStringLiteral("retopoSection_") + id);
    heading->setProperty("heading", true);
    heading->setFocusPolicy(Qt::NoFocus);
    panelLayout->addWidget(heading);

    auto* body = new QWidget(panel);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 10, 0, 0);
    bodyLayout->setSpacing(8);

    const QString captionSource = sourceTextRegistry().value(title, title);
    if (compact) {
        heading->setStyleSheet(QStringLiteral(
            "QPushButton{font-weight:400;color:#94a09f;padding:0;min-height:0;border:0;background:transparent;}"));
    } else {
        panel->header = heading;
        connect(heading, &QPushButton::toggled, panel, qOverload<>(&QWidget::update));
    }
    if (persisted && captionSource.contains(QLatin1String("settings"), Qt::CaseInsensitive)) {
        heading->setProperty("settingsDisclosure", true);
        heading->setStyleSheet(heading->styleSheet()
                               + QStringLiteral(
                                   "QPushButton[settingsDisclosure=\"true\"],QToolButton[settingsDisclosure=\"true\"]"
                                   "{color:#94a09f;background:transparent;border:0;}"
                                   "QPushButton[settingsDisclosure=\"true\"]:checked,QToolButton[settingsDisclosure="
                                   "\"true\"]:checked{color:#ff9b37;background:transparent;border:0;}"
                                   "QToolButton[settingsDisclosure=\"true\"]{padding:0;text-align:left;}"));
    }
    new QtUi::SectionHeaderHitArea(panel, heading);
    panelLayout->addWidget(body);
    parentLayout->addWidget(panel);
    if (persisted && id != QLatin1String("tools") && id != QLatin1String("functions") && id != QLatin1String("loopTools"))
        QtUi::Grid::wrapInspectorParameter(panel);

    const bool open = persisted ? QSettings().value(sectionKeyPrefix + id, defaultOpen).toBool() : defaultOpen;
    heading->setChecked(open);
    applySectionOpen(heading, body, captionSource, open);
    connect(heading, &QPushButton::toggled, this,
            [this, heading, body, captionSource, id, persisted](bool nowOpen) {
                applySectionOpen(heading, body, captionSource, nowOpen);
                if (persisted)
                    QSettings().setValue(sectionKeyPrefix + id, nowOpen);
            });
    QtUi::AppLanguage::bind(heading, [this, heading, body, captionSource] {
        applySectionOpen(heading, body, captionSource, heading->isChecked());
    });
    return bodyLayout;
}

void NativeWorkbench::applySectionOpen(QPushButton* heading, QWidget* body, const QString& captionSource, bool open)
{
    body->setVisible(open);
    const QVariant layoutCaption = heading->property("layoutCaption");
    const QString caption = layoutCaption.isValid() ? layoutCaption.toString() : translateText(captionSource);
    heading->setText(QtUi::disclosureText(caption, open));
}

} // namespace Retopo
