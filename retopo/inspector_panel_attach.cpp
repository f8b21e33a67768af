// Attaches the inspector panels to the present workbench shell: the Make symmetry button with its
// settings section, the loop tools, the mesh functions and a scene action bar, plus
// least forms of the shell's state update and dock members that the panels call. The shell's own
// versions of all of these replace this file.

#include "retopo/native_workbench.h"

#include "app/shared/action_flash.h"
#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/translation.h"
#include "retopo/inspector_panels_internal.h"
#include "retopo/snap_control.h"
#include "retopo/viewport.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Retopo {

void NativeWorkbench::attachInspectorPanels()
{
    // The scene action bar, first in the inspector.
    auto* sceneContainer = new QWidget;
    auto* sceneLayout = new QVBoxLayout(sceneContainer);
    sceneLayout->setContentsMargins(0, 0, 0, 0);
    auto* sceneHeading = new QPushButton(translateText(QStringLiteral("Scene")), sceneContainer);
    sceneHeading->setObjectName(QStringLiteral("retopoSection_scene"));
    sceneHeading->setCheckable(true);
    sceneHeading->setChecked(true);
    sceneLayout->addWidget(sceneHeading);
    auto* sceneBar = new QWidget(sceneContainer);
    sceneActionGrid = new QtUi::Grid::InspectorGridLayout(sceneBar);
    for (const QJsonValue& value : sceneBlocks()) {
        const QJsonObject record = value.toObject();
        auto* button = new QPushButton(sceneBar);
        const QString id = record.value(QStringLiteral("id")).toString();
        button->setObjectName(QStringLiteral("retopoScene_") + id.mid(QStringLiteral("retopo-scene-").size()));
        button->setAccessibleName(record.value(QStringLiteral("label")).toString());
        button->setProperty("fixedBlockCellId", id);
        QtUi::Grid::markCell(button, 2);
        sceneActionGrid->addCellWidget(button, 1);
        sceneActionButtons.append(button);
    }
    sceneLayout->addWidget(sceneBar);
    inspectorLayout->insertWidget(0, sceneContainer);
    sectionRegistry.insert(QStringLiteral("scene"), Section{sceneContainer, sceneContainer, sceneHeading});

    // The Functions section: Make symmetry, its settings, the mesh functions.
    QPushButton* functionsHeading = findChild<QPushButton*>(QStringLiteral("retopoSection_functions"));
    auto* functionsBody =
        functionsHeading ? qobject_cast<QVBoxLayout*>(functionsHeading->parentWidget()->layout()->itemAt(1)->widget()->layout())
                         : nullptr;
    if (!functionsBody)
        return;
    symmetryButton = new QPushButton;
    symmetryButton->setObjectName(QStringLiteral("retopoFunction_makeSymmetry"));
    symmetryButton->setAccessibleName(translateText(QStringLiteral("Mirror")));
    symmetryButton->setToolTip(translateText(QStringLiteral("Mirror")) + QStringLiteral(" · ")
                               + translateText(QStringLiteral("Make symmetry")));
    symmetryButton->setFocusPolicy(Qt::NoFocus);
    QtUi::Grid::markCell(symmetryButton, 2);
    symmetryButton->setIcon(QIcon(QtUi::tintedSvgPixmap(QStringLiteral("flip-horizontal-2"), QColor(QStringLiteral("#c3ceca")), 48, 2)));
    symmetryButton->setProperty("fixedBlockCellId", QStringLiteral("retopo-function-makeSymmetry"));
    symmetryButton->setProperty("contextSettingsKind", QStringLiteral("functions"));
    symmetryButton->setProperty("contextSettingsId", QStringLiteral("makeSymmetry"));
    functionsGrid->addCellWidget(symmetryButton, 1);
    QVBoxLayout* settingsHost =
        section(functionsBody, translateText(QStringLiteral("Advance Settings")), QStringLiteral("symmetry"), false, true);
    auto* empty = new QLabel(translateText(QStringLiteral("Select a function to inspect its settings.")));
    empty->setObjectName(QStringLiteral("retopoFunctionSettingsEmpty"));
    empty->setWordWrap(true);
    settingsHost->addWidget(empty);
    symmetrySettings = new QWidget;
    symmetrySettings->setObjectName(QStringLiteral("retopoFunctionSettingsBody"));
    new QVBoxLayout(symmetrySettings);
    symmetrySettings->hide();
    settingsHost->addWidget(symmetrySettings);
    connect(symmetryButton, &QPushButton::clicked, this, [this] {
        showFunctionSettings(QStringLiteral("makeSymmetry"));
        QtUi::clearActionFlash(symmetryButton);
        runCommand(QStringLiteral("makeSymmetry"), {});
    });
    addMeshFunctions(functionsBody, settingsHost);

    // The loop tools, below the Tools section.
    const int generalAt = inspectorLayout->indexOf(sectionRegistry.value(QStringLiteral("general")).outer);
    auto* loopHost = new QVBoxLayout;
    addLoopTools(loopHost);
    if (QLayoutItem* item = loopHost->takeAt(0); item && item->widget())
        inspectorLayout->insertWidget(std::max(0, generalAt), item->widget());
    delete loopHost;
}

void NativeWorkbench::applyPanelState(const QJsonObject& state)
{
    lastState = state;
    commandsBlocked = true;
    for (const auto& listener : std::as_const(stateListeners))
        listener(state);
    if (snapControl && viewport)
        snapControl->setSnapState(viewport->snapToGeometry, viewport->snapTarget);
    commandsBlocked = false;
    syncAllToolCopies();
}

bool NativeWorkbench::isInputBlocked() const
{
    return false;
}

bool NativeWorkbench::isDockWidget(const QWidget*) const
{
    return false;
}

QList<QtUi::Grid::InspectorGridLayout*> NativeWorkbench::dockGrids() const
{
    return {};
}

void NativeWorkbench::applyDocks(const QList<QJsonObject>&) {}

} // namespace Retopo
