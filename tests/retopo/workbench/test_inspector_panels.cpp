// The Retopo inspector's panels: the commands their controls send, the snap control's states, the
// composition's whole-or-nothing layout and the loop options body lent to the settings popup.

#include "retopo/inspector/native_workbench.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/number_edits.h"
#include "app/shared/settings_lease.h"
#include "app/shared/shell_widgets.h"
#include "retopo/inspector/snap_control.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include "../../app/shared/app_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Sent = QList<std::pair<QString, QJsonObject>>;

class InspectorPanels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        useTemporarySettings(settingsDir);
        view = new Retopo::Viewport;
        new Retopo::Editor(view); // attaches itself to the view, which owns it
        workbench = std::make_unique<Retopo::NativeWorkbench>(view);
        workbench->setAttribute(Qt::WA_DontShowOnScreen);
        workbench->resize(1200, 760);
        workbench->show();
        QCoreApplication::processEvents();
        workbench->commandHandler = [this](const QString& command, const QJsonObject& args) { sent.append({command, args}); };
        // The state update enables the live functions; here they are enabled by hand.
        for (const auto& button : std::as_const(workbench->functionButtons))
            if (button && workbench->functionSettingsPanels.contains(button->property("contextSettingsId").toString()))
                button->setEnabled(true);
        workbench->update(state());
    }

    static QJsonObject state()
    {
        return {{"functions", QJsonObject{{"available", true}, {"flipAxis", "x"}, {"flipSpace", "world"}, {"decimateRatio", 0.25},
                                          {"inflateDistance", 0.0}}},
                {"view", QJsonObject{{"snapTarget", "face"}, {"mergeEnabled", false}, {"snapStep", 1.0},
                                     {"mergeRadius", 12.0}, {"upAxis", 1}, {"upSign", 1}}},
                {"naming", QJsonObject{{"renameHigh", false}}},
                {"busy", false}};
    }

    template <typename T>
    T* find(const QString& name)
    {
        T* widget = workbench->findChild<T*>(name);
        if (!widget)
            widget = view->findChild<T*>(name);
        return widget;
    }

    void activate(const QString& name, const QString& data)
    {
        auto* box = find<QComboBox>(name);
        ASSERT_NE(box, nullptr) << name.toStdString();
        const int index = box->findData(data);
        ASSERT_GE(index, 0);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    QTemporaryDir settingsDir;
    Retopo::Viewport* view = nullptr;
    std::unique_ptr<Retopo::NativeWorkbench> workbench;
    Sent sent;
};

TEST_F(InspectorPanels, EachControlSendsItsCommand)
{
    // A scratch section for the builders that the shell's General section uses.
    auto* host = new QWidget(workbench.get());
    auto* layout = new QVBoxLayout(host);
    workbench->choice(layout, "Up axis", "upAxisChoice", {"X up", "Y up", "Z up", "-X up", "-Y up", "-Z up"}, {0, 1, 2, 3, 4, 5});
    workbench->choice(layout, "Export up axis", "exportUpAxis", {"Auto", "Y-up", "Z-up"}, {-1, 1, 2});
    workbench->toggle(layout, "Add _high to reference names", "renameHigh", true);
    workbench->toggle(layout, "Vertex Color", "vertexColor", false);
    workbench->update(state());

    const auto typeInto = [this](const QString& name, const QString& text) {
        auto* edit = find<QLineEdit>(name);
        ASSERT_NE(edit, nullptr) << name.toStdString();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    };
    struct Case
    {
        const char* what;
        std::function<void()> act;
        Sent expected;
    };
    const QList<Case> cases = {
        {"Decimate", [this] { find<QPushButton>("retopoFunction_decimate")->click(); },
         {{"meshFunction", {{"function", "decimate"}}}}},
        {"Flip Mirror", [this] { find<QPushButton>("retopoFunction_flipMirror")->click(); },
         {{"meshFunction", {{"function", "flipMirror"}}}}},
        {"Auto Retopo is inert", [this] { find<QPushButton>("retopoFunction_autoRetopo")->click(); }, {}},
        {"Make symmetry", [this] { workbench->symmetryButton->setEnabled(true); workbench->symmetryButton->click(); }, {{"makeSymmetry", {}}}},
        {"Flip space", [this] { activate("retopo_flipSpace", "local"); },
         {{"functionSettings", {{"key", "flipSpace"}, {"value", "local"}}}}},
        {"Retain (%)", [this] { find<QDoubleSpinBox>("retopo_decimateRatio")->setValue(50); },
         {{"functionSettings", {{"key", "decimateRatio"}, {"value", 0.5}}}}},
        {"Inflate", [this] { find<QDoubleSpinBox>("retopo_inflateDistance")->setValue(0.25); },
         {{"functionSettings", {{"key", "inflateDistance"}, {"value", 0.25}}}}},
        {"Snap target choice", [this] { activate("retopo_snapTarget", "edgeCenter"); },
         {{"display", {{"key", "snapTarget"}, {"value", "edgeCenter"}}}}},
        {"Snap step", [typeInto] { typeInto("retopo_snapStep", "5"); }, {{"display", {{"key", "snapStep"}, {"value", 5}}}}},
        {"Merge radius out of range", [typeInto] { typeInto("retopo_mergeRadius", "300"); }, {}},
        {"Merge toggle", [this] { find<QPushButton>("retopoMergeToggle")->click(); },
         {{"display", {{"key", "mergeEnabled"}, {"value", true}}}}},
        {"Snap switch", [this] { workbench->snapControl->click(); },
         {{"display", {{"key", "snapToGeometry"}, {"value", !view->snapToGeometry}}}}},
        {"Snap popup row", [this] { find<QPushButton>("retopoSnapTarget_grid")->click(); },
         {{"display", {{"key", "snapTarget"}, {"value", "grid"}}}}},
        {"Up axis -Y", [this] { activate("retopo_upAxisChoice", "4"); },
         {{"display", {{"key", "upAxis"}, {"value", 1}}}, {"display", {{"key", "upSign"}, {"value", -1}}}}},
        {"Export up axis", [this] { activate("retopo_exportUpAxis", "2"); },
         {{"fileAxes", {{"key", "exportUpAxis"}, {"value", 2}}}}},
        {"Naming toggle", [this] { find<QtUi::Toggle>("retopo_renameHigh")->click(); },
         {{"naming", {{"key", "renameHigh"}, {"value", true}}}}},
        {"Display toggle", [this] { find<QtUi::Toggle>("retopo_vertexColor")->click(); },
         {{"display", {{"key", "vertexColor"}, {"value", true}}}}},
    };
    for (const Case& c : cases) {
        sent.clear();
        c.act();
        ASSERT_EQ(sent.size(), c.expected.size()) << c.what;
        for (int i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].first, c.expected[i].first) << c.what;
            EXPECT_EQ(sent[i].second, c.expected[i].second) << c.what;
        }
        workbench->update(state()); // nothing was published: every control shows the state again
    }

    // The controls show the published state, and applying it sends nothing.
    sent.clear();
    QJsonObject published = state();
    published["functions"] = QJsonObject{{"flipAxis", "w"}, {"decimateRatio", 0.25}};
    published["view"] = QJsonObject{{"mergeEnabled", true}, {"upAxis", 2}, {"upSign", -1}};
    workbench->update(published);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(find<QComboBox>("retopo_flipAxis")->currentIndex(), -1) << "no item matches \"w\"";
    EXPECT_EQ(find<QDoubleSpinBox>("retopo_decimateRatio")->text(), "25.0000");
    EXPECT_TRUE(find<QPushButton>("retopoMergeToggle")->isChecked());
    EXPECT_EQ(find<QComboBox>("retopo_upAxisChoice")->currentData().toInt(), 5);

    // The last function clicked (Make symmetry) shows its settings, alone among the panels.
    EXPECT_FALSE(find<QWidget>("retopoFunctionSettingsBody")->isHidden());
    EXPECT_TRUE(find<QWidget>("retopoFunctionSettings_flipMirror")->isHidden());
    EXPECT_TRUE(find<QWidget>("retopoFunctionSettings_decimate")->isHidden());
    EXPECT_TRUE(find<QLabel>("retopoFunctionSettingsEmpty")->isHidden());
}

TEST_F(InspectorPanels, FunctionCatalogueRunsAndFlashes)
{
    EXPECT_EQ(workbench->functionList(false).size(), 8);
    const QList<QtUi::FunctionEntry> all = workbench->functionList(true);
    ASSERT_EQ(all.size(), 16);
    EXPECT_EQ(all.last().id, "loop:space");
    const auto autoRetopo = std::find_if(all.cbegin(), all.cend(), [](const auto& e) { return e.id == "autoRetopo"; });
    ASSERT_NE(autoRetopo, all.cend());
    EXPECT_FALSE(autoRetopo->available);
    EXPECT_EQ(autoRetopo->unavailableText, "Not available yet");
    EXPECT_FALSE(workbench->runFunction("autoRetopo"));
    EXPECT_FALSE(workbench->runFunction("nothing"));

    sent.clear();
    EXPECT_TRUE(workbench->runFunction("decimate"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].first, "meshFunction");

    EXPECT_EQ(workbench->functionSettingsWidget("inflate"), find<QWidget>("retopoFunctionSettings_inflate"));
    EXPECT_FALSE(find<QWidget>("retopoFunctionSettings_inflate")->isHidden());
    EXPECT_TRUE(find<QWidget>("retopoFunctionSettings_decimate")->isHidden());

    auto* decimate = find<QPushButton>("retopoFunction_decimate");
    workbench->flashFunctionResult("decimate", false);
    EXPECT_EQ(decimate->property("actionResult").toString(), "failure");
    auto* autoButton = find<QPushButton>("retopoFunction_autoRetopo");
    workbench->flashFunctionResult("autoRetopo", true);
    EXPECT_FALSE(autoButton->property("actionResult").isValid());
}

TEST_F(InspectorPanels, SnapControlShowsOnlyThePublishedState)
{
    QList<std::pair<QString, QJsonValue>> commits;
    auto* host = new QWidget(workbench.get());
    Retopo::SnapControl control(host, view, [&commits](const QString& key, const QJsonValue& value) {
        commits.append({key, value});
    });
    const auto row = [&control](const char* id) {
        for (std::size_t i = 0; i < Retopo::SnapControl::targets().size(); ++i)
            if (QLatin1String(Retopo::SnapControl::targets()[i].id) == QLatin1String(id))
                return control.targetRows()[i];
        return Retopo::SnapControl::TargetRow{};
    };

    // Fresh: off, Face current.
    EXPECT_FALSE(control.icon().isNull());
    EXPECT_TRUE(control.styleSheet().isEmpty());
    EXPECT_TRUE(row("face").button->isChecked());
    EXPECT_EQ(row("face").text->styleSheet(), "color:#8ae6ba;");
    EXPECT_FALSE(row("face").check->pixmap().isNull());
    EXPECT_TRUE(row("grid").check->pixmap().isNull());

    // A click asks for the opposite; the look follows only the published state.
    control.setSnapState(true, "face");
    EXPECT_TRUE(control.styleSheet().contains("#315b45"));
    control.click();
    ASSERT_EQ(commits.size(), 1);
    EXPECT_EQ(commits[0], std::make_pair(QString("snapToGeometry"), QJsonValue(false)));
    EXPECT_TRUE(control.shownOn());
    control.setSnapState(false, "face");
    EXPECT_TRUE(control.styleSheet().isEmpty());

    // Right press inside and release outside opens nothing; inside and inside opens the popup.
    host->show();
    control.show();
    QTest::mousePress(&control, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&control, Qt::RightButton, {}, QPoint(-20, -20));
    EXPECT_FALSE(control.targetPopup()->isVisible());
    QTest::mousePress(&control, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&control, Qt::RightButton, {}, QPoint(6, 6));
    EXPECT_TRUE(control.targetPopup()->isVisible());
    EXPECT_LE(control.targetPopup()->width(), 246);

    // A row click closes the popup, leaves the shown target and commits the row's.
    row("grid").button->click();
    EXPECT_FALSE(control.targetPopup()->isVisible());
    EXPECT_TRUE(row("face").button->isChecked());
    EXPECT_FALSE(row("grid").button->isChecked());
    EXPECT_EQ(commits.last(), std::make_pair(QString("snapTarget"), QJsonValue("grid")));

    // The context-menu key opens it; a resize of the view closes it.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(2, 2), control.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&control, &key);
    EXPECT_TRUE(control.targetPopup()->isVisible());
    view->resize(view->size() + QSize(10, 10));
    EXPECT_FALSE(control.targetPopup()->isVisible());

    // A target that matches no row checks none.
    control.setSnapState(false, "nowhere");
    for (const auto& r : control.targetRows())
        EXPECT_FALSE(r.button->isChecked());
}

TEST_F(InspectorPanels, LoopToolButtonWritesTheEditorsOptions)
{
    QStringList messages;
    view->messageCallback = [&messages](const QString& text) { messages << text; };
    auto* circle = find<QPushButton>("retopoLoop_circle");
    ASSERT_NE(circle, nullptr);
    circle->setEnabled(true);
    find<QDoubleSpinBox>("retopoLoop_influence")->setValue(0.4);
    EXPECT_TRUE(messages.isEmpty()) << "a change outside guide mode sends no request";
    circle->click();
    const QJsonObject options = view->editor->loopOptions;
    EXPECT_EQ(options["tool"], "circle");
    EXPECT_EQ(options["influence"].toDouble(), 0.4);
    EXPECT_EQ(options["fit"], "bestFit");
    EXPECT_EQ(options["regular"], true);
    EXPECT_EQ(options["locks"], QJsonArray({false, false, false}));
    EXPECT_FALSE(options.contains("normal"));
    EXPECT_EQ(find<QLabel>("retopoLoopTitle")->text(), "Circle");
    ASSERT_EQ(messages.size(), 1) << "no Low to shape: the editor's code goes to the view's message";
    EXPECT_FALSE(messages[0].isEmpty());

    auto* bridge = find<QPushButton>("retopoLoop_bridge");
    bridge->setEnabled(true);
    bridge->click();
    EXPECT_EQ(view->editor->loopOptions["influence"].toDouble(), 1.0);
    EXPECT_TRUE(find<QWidget>("retopoLoop_twist")->parentWidget()->isVisibleTo(find<QWidget>("retopoLoopOptionsBody")));
    EXPECT_FALSE(find<QWidget>("retopoLoop_radius")->parentWidget()->isVisibleTo(find<QWidget>("retopoLoopOptionsBody")));

    // With no target the state listener disables the buttons; a disabled tool lends no settings.
    workbench->update(state());
    EXPECT_FALSE(circle->isEnabled());
    EXPECT_EQ(workbench->functionSettingsWidget("loop:circle"), nullptr);
}

TEST_F(InspectorPanels, LentLoopOptionsReturnToTheirScrollArea)
{
    auto* circle = find<QPushButton>("retopoLoop_circle");
    circle->setEnabled(true);
    QWidget* body = workbench->functionSettingsWidget("loop:circle");
    ASSERT_NE(body, nullptr);
    auto* scroll = find<QScrollArea>("retopoLoopOptionsScroll");
    ASSERT_EQ(scroll->widget(), body);

    QtUi::FunctionSettingsPopup popup(workbench.get());
    popup.setAttribute(Qt::WA_DontShowOnScreen);
    QtUi::FunctionEntry entry;
    entry.id = "loop:circle";
    entry.title = "Circle";
    ASSERT_TRUE(QtUi::InspectorSettingsLease::show(&popup, QPoint(20, 20), entry, body, nullptr, false));
    EXPECT_NE(scroll->widget(), body);
    EXPECT_TRUE(popup.group->isAncestorOf(body));
    EXPECT_TRUE(body->property("uiInspectorSettingsLease").toBool());

    QtUi::InspectorSettingsLease::release(&popup);
    EXPECT_EQ(scroll->widget(), body) << "the body is back in \"retopoLoopOptionsScroll\"";
    EXPECT_FALSE(body->property("uiInspectorSettingsLease").toBool());
    EXPECT_EQ(workbench->functionSettingsWidget("loop:circle"), body) << "and can be lent again";
}

TEST_F(InspectorPanels, CompositionAppliesWholeOrKeepsThePreviousLayout)
{
    ASSERT_TRUE(workbench->applyComposition(Retopo::NativeWorkbench::defaultComposition()));
    auto* toolShelf = view->editor->toolShelf;
    auto* toolGrid = qobject_cast<QtUi::Grid::InspectorGridLayout*>(toolShelf->layout());
    ASSERT_NE(toolGrid, nullptr);
    const auto placements = [](QtUi::Grid::InspectorGridLayout* grid) {
        QList<std::tuple<QWidget*, int, int>> list;
        for (const auto& entry : std::as_const(grid->entries))
            list.append({entry.item->widget(), entry.halfX, entry.halfY});
        return list;
    };
    const auto toolsBefore = placements(toolGrid);

    // Tools placed explicitly (valid), scene cells overlapping (the scene layout fails after the tool
    // layout has been applied).
    QJsonArray toolCells;
    int index = 0;
    for (const QJsonValue& value : Retopo::NativeWorkbench::toolBlocks()) {
        QJsonObject cell = value.toObject();
        cell["xHalfUnits"] = 14 - (index % 8) * 2;
        cell["yHalfUnits"] = (index / 8) * 2;
        toolCells.append(cell);
        ++index;
    }
    QJsonArray sceneCells;
    for (const QJsonValue& value : Retopo::NativeWorkbench::sceneBlocks()) {
        QJsonObject cell = value.toObject();
        cell["xHalfUnits"] = 0;
        cell["yHalfUnits"] = 0;
        sceneCells.append(cell);
    }
    QJsonArray blocks = Retopo::NativeWorkbench::defaultComposition()["blocks"].toArray();
    for (int i = 0; i < blocks.size(); ++i) {
        QJsonObject block = blocks[i].toObject();
        if (block["id"] == "tools")
            block["cells"] = toolCells;
        if (block["id"] == "scene")
            block["cells"] = sceneCells;
        blocks[i] = block;
    }
    EXPECT_FALSE(workbench->applyComposition({{"blocks", blocks}}));
    EXPECT_EQ(placements(toolGrid), toolsBefore) << "the tool layout went back with the refusal";

    // The same tools with valid scene cells apply.
    for (int i = 0; i < blocks.size(); ++i) {
        QJsonObject block = blocks[i].toObject();
        if (block["id"] == "scene")
            block.remove("cells");
        blocks[i] = block;
    }
    EXPECT_TRUE(workbench->applyComposition({{"blocks", blocks}}));
    EXPECT_NE(placements(toolGrid), toolsBefore);

    // Structural refusals change nothing.
    EXPECT_FALSE(workbench->applyComposition({{"blocks", blocks}, {"extra", 1}}));
    QJsonArray three = blocks;
    three.removeLast();
    EXPECT_FALSE(workbench->applyComposition({{"blocks", three}}));
    QJsonArray badTitle = blocks;
    QJsonObject general = badTitle.last().toObject();
    general["title"] = 3;
    badTitle[badTitle.size() - 1] = general;
    EXPECT_FALSE(workbench->applyComposition({{"blocks", badTitle}}));

    // Order, titles and visibility: General hidden and retitled, loop tools below Tools.
    QJsonArray reordered{blocks[2], blocks[0], blocks[1], blocks[3]};
    QJsonObject last = reordered[3].toObject();
    last["title"] = "Mine";
    last["visible"] = false;
    reordered[3] = last;
    ASSERT_TRUE(workbench->applyComposition({{"blocks", reordered}}));
    const auto& tools = workbench->sectionRegistry["tools"];
    QWidget* content = workbench->inspectorScroll()->widget();
    auto* inspectorLayout = qobject_cast<QVBoxLayout*>(content->layout());
    ASSERT_NE(inspectorLayout, nullptr);
    EXPECT_EQ(inspectorLayout->indexOf(tools.outer), 0);
    QWidget* loopPanel = workbench->findChild<QPushButton*>("retopoSection_loopTools")->parentWidget();
    EXPECT_EQ(inspectorLayout->indexOf(loopPanel), 1);
    EXPECT_TRUE(workbench->sectionRegistry["general"].panel->isHidden());
    EXPECT_TRUE(workbench->sectionRegistry["general"].heading->text().endsWith("Mine"));
}

TEST_F(InspectorPanels, CopiesFollowTheirSourcesAndKeepTheirWidgets)
{
    QList<int> selected;
    QStringList frames;
    workbench->selectTool = [&selected](int tool) { selected << tool; };
    workbench->onFrameAction = [&frames](const QString& action) {
        frames << action;
        return QString();
    };
    const auto compose = [this](const QJsonArray& toolInstances, const QJsonArray& customInstances, bool withCustom) {
        QJsonArray blocks = Retopo::NativeWorkbench::defaultComposition()["blocks"].toArray();
        for (int i = 0; i < blocks.size(); ++i) {
            QJsonObject block = blocks[i].toObject();
            if (block["id"] == "tools" && !toolInstances.isEmpty()) {
                block["cells"] = Retopo::NativeWorkbench::toolBlocks();
                block["instances"] = toolInstances;
            }
            blocks[i] = block;
        }
        if (withCustom)
            blocks.append(QJsonObject{{"id", "ui-block-1"}, {"title", "<b>Mine</b>"}, {"visible", true},
                                      {"instances", customInstances}});
        return workbench->applyComposition({{"blocks", blocks}});
    };

    // The Tools block's copy selects its tool and is kept when the composition names it again.
    ASSERT_TRUE(compose({QJsonObject{{"id", "copy-1"}, {"sourceId", "retopo-tool-4"}}}, {}, false));
    QPointer<QToolButton> copy = workbench->toolCopy;
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->objectName(), "retopoToolCopy");
    QPushButton* move = workbench->findToolSource("retopo-tool-4");
    ASSERT_NE(move, nullptr);
    move->setEnabled(false);
    workbench->syncAllToolCopies();
    EXPECT_FALSE(copy->isEnabled()) << "a disabled source disables its copy";
    move->setEnabled(true);
    workbench->syncAllToolCopies();
    EXPECT_TRUE(copy->isEnabled());
    copy->click();
    EXPECT_EQ(selected, QList<int>{4});
    ASSERT_TRUE(compose({QJsonObject{{"id", "copy-1"}, {"sourceId", "retopo-tool-4"}}}, {}, false));
    EXPECT_EQ(workbench->toolCopy, copy) << "same instance, same widget";

    // A custom block: a tool, a frame action and a create parameter.
    const QJsonArray instances{QJsonObject{{"id", "a"}, {"sourceId", "retopo-tool-3"}},
                               QJsonObject{{"id", "b"}, {"sourceId", "retopo-inspector-frame-all"}},
                               QJsonObject{{"id", "c"}, {"sourceId", "retopo-inspector-create-method"}}};
    ASSERT_TRUE(compose({}, instances, true));
    EXPECT_FALSE(workbench->toolCopy) << "the Tools block no longer names a copy";
    ASSERT_TRUE(workbench->customToolBlocks.contains("ui-block-1"));
    QWidget* block = workbench->customToolBlocks["ui-block-1"].panel;
    EXPECT_TRUE(workbench->customToolBlocks["ui-block-1"].heading->text().endsWith("<b>Mine</b>"))
        << "an outside title is shown as it is, never as markup";
    QPointer<QToolButton> toolCopy = block->findChild<QToolButton*>("retopoCustomToolCopy");
    QPointer<QToolButton> frame = block->findChild<QToolButton*>("retopoInspectorActionCopy");
    QPointer<QToolButton> method = block->findChild<QToolButton*>("retopoInspectorCreateMethod");
    ASSERT_TRUE(toolCopy && frame && method);
    EXPECT_FALSE(frame->isEnabled()) << "no catalogue: the action copy stays disabled";
    EXPECT_EQ(frame->accessibleName(), "Frame All");
    EXPECT_FALSE(method->isEnabled()) << "no parameter state";
    EXPECT_TRUE(method->toolTip().endsWith("Settings are unavailable in the current context."));

    workbench->functionEntries = [] {
        QtUi::FunctionEntry entry;
        entry.id = "frameAll";
        entry.title = "Frame everything";
        return QList<QtUi::FunctionEntry>{entry};
    };
    workbench->parameterState = [](const QString&) { return QJsonObject{{"ready", true}, {"token", "t"}, {"value", 5}}; };
    workbench->syncAllToolCopies();
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_EQ(frame->accessibleName(), "Frame everything");
    frame->click();
    EXPECT_EQ(frames, QStringList{"frameAll"});
    EXPECT_TRUE(method->isEnabled());
    EXPECT_EQ(method->accessibleName(), QString("Create method \u00b7 Quad"));

    // Changing one source rebuilds that copy only; dropping the block deletes it with its copies.
    QJsonArray changed = instances;
    changed[1] = QJsonObject{{"id", "b"}, {"sourceId", "retopo-inspector-frame-selection"}};
    ASSERT_TRUE(compose({}, changed, true));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(toolCopy);
    EXPECT_TRUE(method);
    EXPECT_FALSE(frame) << "rebuilt for its new source";
    ASSERT_TRUE(compose({}, {}, false));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(workbench->customToolBlocks.contains("ui-block-1"));
    EXPECT_FALSE(toolCopy);

    // A dock may not copy a create parameter.
    QJsonArray blocks = Retopo::NativeWorkbench::defaultComposition()["blocks"].toArray();
    blocks.append(QJsonObject{{"id", "retopo-viewport-3d-left"}, {"title", "Left"}, {"visible", true},
                              {"instances", QJsonArray{QJsonObject{{"id", "d"}, {"sourceId", "retopo-inspector-create-method"}}}}});
    EXPECT_FALSE(workbench->applyComposition({{"blocks", blocks}}));
}

TEST_F(InspectorPanels, CatalogueReadsTheLiveInspector)
{
    const Retopo::ConstructorPresentation presentation = workbench->compositionCatalogue();
    ASSERT_EQ(presentation.sceneCells.size(), 8);
    EXPECT_EQ(presentation.sceneCells.first().id, "retopo-scene-createMesh");
    ASSERT_EQ(presentation.functionCells.size(), 1);
    EXPECT_EQ(presentation.functionCells.first().label, "Mirror");
    EXPECT_FALSE(presentation.toolCells.isEmpty());
    QStringList sections;
    for (const auto& section : presentation.sections)
        sections << section.name;
    EXPECT_EQ(sections, QStringList({"scene", "functions", "symmetry", "tools", "toolAdvanced", "general", "dev"}));
    EXPECT_EQ(presentation.viewSize, view->size());
}

TEST_F(InspectorPanels, GstretchRowsAndGuideMode)
{
    auto* gstretch = find<QPushButton>("retopoLoop_gstretch");
    gstretch->setEnabled(true);
    QWidget* body = workbench->functionSettingsWidget("loop:gstretch");
    ASSERT_NE(body, nullptr);
    const auto shows = [body, this](const char* name) { return find<QWidget>(name)->parentWidget()->isVisibleTo(body); };
    EXPECT_FALSE(shows("retopoLoop_conversion")) << "Deform loops: no sampling rows";
    EXPECT_FALSE(shows("retopoLoop_guideVertices"));
    activate("retopoLoop_guideMode", "create");
    activate("retopoLoop_conversion", "vertices");
    EXPECT_TRUE(shows("retopoLoop_conversion"));
    EXPECT_TRUE(shows("retopoLoop_guideVertices"));
    EXPECT_FALSE(shows("retopoLoop_guideDistance"));
    EXPECT_FALSE(shows("retopoLoop_guideMaxVertices"));

    // Guides survive reselecting gstretch and are dropped by another tool.
    view->editor->loopOptions["guides"] = QJsonArray{QJsonArray{QJsonArray{0, 0, 0}, QJsonArray{1, 0, 0}}};
    workbench->functionSettingsWidget("loop:gstretch");
    EXPECT_TRUE(view->editor->loopOptions.contains("guides"));
    find<QPushButton>("retopoLoop_relax")->setEnabled(true);
    workbench->functionSettingsWidget("loop:relax");
    EXPECT_FALSE(view->editor->loopOptions.contains("guides"));

    // Plane "View" writes the viewing direction.
    find<QPushButton>("retopoLoop_flatten")->setEnabled(true);
    workbench->functionSettingsWidget("loop:flatten");
    activate("retopoLoop_plane", "view");
    EXPECT_EQ(view->editor->loopOptions["normal"].toArray().size(), 3);

    // Drawing a guide arms the editor and floats the panel; settings are not lent meanwhile; Cancel ends it.
    workbench->functionSettingsWidget("loop:gstretch");
    find<QPushButton>("retopoLoopDrawGuide")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->editor->guideArmed);
    EXPECT_TRUE(view->editor->loopPanelOpen);
    EXPECT_TRUE(find<QWidget>("retopoLoopOptions")->isVisible());
    EXPECT_EQ(workbench->functionSettingsWidget("loop:gstretch"), nullptr);
    find<QPushButton>("retopoLoopCancel")->click();
    EXPECT_FALSE(view->editor->guideArmed);
    EXPECT_FALSE(find<QWidget>("retopoLoopOptions")->isVisible());
}

} // namespace
