#include "retopo/native_workbench.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_sections.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/operation_overlay.h"
#include "app/shared/status_line.h"
#include "app/shared/status_splitter.h"
#include "app/shared/translation.h"
#include "app/shared/workbench_splitter.h"
#include "retopo/viewport.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

namespace Retopo {

namespace {

const QString sectionKeyPrefix = QStringLiteral("retopo/qt/panel/");

QFrame* panelFrame(QWidget* parent, const QString& name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setProperty("panel", true);
    return frame;
}

} // namespace

NativeWorkbench::NativeWorkbench(Viewport* view, QWidget* parent)
    : QWidget(parent)
    , viewport(view)
{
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

    // The view column: the view panel (header and the Retopo view) over the status bar.
    auto* viewColumn = new QWidget(splitter);
    auto* columnLayout = new QVBoxLayout(viewColumn);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(8);
    QFrame* viewPanel = panelFrame(viewColumn, QStringLiteral("retopoViewPanel"));
    auto* viewLayout = new QVBoxLayout(viewPanel);
    viewLayout->setContentsMargins(1, 1, 1, 1);
    viewLayout->setSpacing(0);

    auto* header = new QWidget(viewPanel);
    header->setObjectName(QStringLiteral("retopoViewportHeader"));
    header->setFixedHeight(40);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 2, 10, 2);
    headerLayout->setSpacing(4);
    auto* viewTitle = new QLabel(header);
    headerLayout->addWidget(viewTitle, 1);
    QtUi::AppLanguage::bind(viewTitle, [viewTitle] { viewTitle->setText(translateText(QStringLiteral("3D View"))); });
    viewTitle->setText(translateText(QStringLiteral("3D View")));
    viewLayout->addWidget(header);
    if (viewport)
        viewLayout->addWidget(viewport, 1);
    else
        viewLayout->addStretch(1);
    splitter->addWidget(viewColumn);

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
    cancelButton->setText(translateText(QStringLiteral("Cancel")));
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
    columnLayout->addWidget(statusDock, 1);

    // The inspector: sections stacked in a scroll area, each laying its controls out in the grid.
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

    section(inspectorLayout, translateText(QStringLiteral("Tools")), QStringLiteral("tools"), true, true);
    QVBoxLayout* functionsBody =
        section(inspectorLayout, translateText(QStringLiteral("Functions")), QStringLiteral("functions"), true, true);
    auto* functionsHost = new QWidget;
    functionsGrid = new QtUi::Grid::InspectorGridLayout(functionsHost);
    functionsBody->addWidget(functionsHost);
    section(inspectorLayout, translateText(QStringLiteral("General")), QStringLiteral("general"), true, true);
    for (const QString& id : {QStringLiteral("functions"), QStringLiteral("tools"), QStringLiteral("general")}) {
        auto* heading = findChild<QPushButton*>(QStringLiteral("retopoSection_") + id);
        QWidget* panel = heading ? heading->parentWidget() : nullptr;
        QWidget* outer = panel;
        if (panel && panel->parentWidget() && panel->parentWidget()->property("uiInspectorParameterWrapper").toBool())
            outer = panel->parentWidget();
        sectionRegistry.insert(id, Section{outer, panel, heading});
    }
    attachInspectorPanels(); // inspector panels (stand-in attachment)
    inspectorLayout->addStretch(1);

    QtUi::WorkbenchSplitter::attachInspector(splitter, inspector, 8);
    QtUi::WorkbenchSplitter::setSharedInspectorWidth(splitter);
}

NativeWorkbench::~NativeWorkbench() = default;

QSplitter* NativeWorkbench::statusSplitter() const
{
    return statusDock;
}

void NativeWorkbench::runCommand(const QString& command, const QJsonObject& args)
{
    if (commandsBlocked || !commandHandler)
        return;
    commandHandler(command, args);
    if (command != QLatin1String("functionSettings") && viewport && viewport->isVisible()
        && !QApplication::activeModalWidget())
        viewport->setFocus(Qt::OtherFocusReason);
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
