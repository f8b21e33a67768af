#include "retopo/editor/editor.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/inspector/scene_tree.h"

#include "app/shared/fixed_blocks.h"
#include "app/shared/inspector_grid.h"
#include "app/shared/operation_overlay.h"
#include "app/shared/status_line.h"
#include "geometry/geometry.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"

#include "../../app/shared/app_test_support.h"
#include "retopo/workspace/workspace_lookups.h"

#include <QApplication>
#include <QJsonDocument>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Commands = QList<QPair<QString, QJsonObject>>;

QJsonObject object(const QString& id, const QString& role = "reference", const QString& parentId = {},
                   bool visible = true, const QString& name = {})
{
    return {{"id", id},         {"name", name.isEmpty() ? id : name}, {"role", role}, {"visible", visible},
            {"source", "a.obj"}, {"parentId", parentId},                {"emptyMesh", false}};
}

QJsonObject folder(const QString& id, const QString& parentId = {}, bool expanded = true)
{
    return {{"id", id}, {"name", id}, {"parentId", parentId}, {"expanded", expanded}};
}

QJsonObject placed(const QString& id, const QString& parentId)
{
    return {{"id", id}, {"parentId", parentId}};
}

QJsonObject scene(const QJsonArray& objects, const QJsonArray& folders = {}, const QJsonArray& order = {},
                  int selected = -1, const QJsonObject& actions = {{"moveSceneItems", true}})
{
    return {{"objects", objects},
            {"sceneFolders", folders},
            {"sceneOrder", order},
            {"sceneRevision", "rev1"},
            {"sceneActions", actions},
            {"view", QJsonObject{{"selected", selected}, {"selectedObjectIds", QJsonArray()}}}};
}

// The tree as text: ids with their children in brackets, rows separated by commas.
QString shape(const QTreeWidgetItem* item)
{
    QString text = Retopo::SceneTree::itemId(item);
    if (item->childCount() == 0)
        return text;
    QStringList children;
    for (int i = 0; i < item->childCount(); ++i)
        children << shape(item->child(i));
    return text + "[" + children.join(",") + "]";
}

QString shape(const QTreeWidget* tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        rows << shape(tree->topLevelItem(i));
    return rows.join(",");
}

class ScenePanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        useTemporarySettings(settingsDir);
        // The tree and the General controls show in an inspector of at least four columns.
        columns = QtUi::InspectorWidth::instance()->columns;
        ASSERT_EQ(QtUi::InspectorWidth::instance()->setColumns(6), QString());
        view = new Retopo::Viewport;
        new Retopo::Editor(view); // attaches itself to the view, which owns it
        workbench = std::make_unique<Retopo::NativeWorkbench>(view);
        workbench->setAttribute(Qt::WA_DontShowOnScreen);
        workbench->resize(1200, 900);
        workbench->show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        workbench->commandHandler = [this](const QString& command, const QJsonObject& args) { sent << qMakePair(command, args); };
    }

    void TearDown() override
    {
        workbench.reset();
        QtUi::InspectorWidth::instance()->setColumns(columns);
    }

    Retopo::SceneTree* tree() const { return workbench->sceneTree; }
    QTreeWidgetItem* row(const QString& id) const { return workbench->sceneItems.value(id); }
    QPoint pointIn(const QString& id, double fraction) const
    {
        const QRect rect = tree()->visualItemRect(row(id));
        return QPoint(rect.center().x(), rect.top() + int(rect.height() * fraction));
    }

    QTemporaryDir settingsDir;
    int columns = 0;
    Retopo::Viewport* view = nullptr;
    std::unique_ptr<Retopo::NativeWorkbench> workbench;
    Commands sent;
};

TEST_F(ScenePanel, BuildsTheTreeOfEachSceneWithoutCycles)
{
    struct Case
    {
        const char* name;
        QJsonObject state;
        QString expected;
    };
    const Case cases[] = {
        {"child mesh under its High", scene({object("H1"), object("L1", "target", "H1")}), "H1[L1]"},
        {"nested folders", scene({object("H1")}, {folder("F1"), folder("F2", "F1")}, {placed("H1", "F2")}), "F1[F2[H1]]"},
        {"unordered rows follow the ordered ones", scene({object("H1"), object("H2")}, {}, {placed("H2", "")}), "H2,H1"},
        {"folder cycle goes to the top level", scene({object("H1")}, {folder("F1", "F2"), folder("F2", "F1")}, {placed("H1", "F1")}),
         "F1[H1],F2"},
        {"object cycle goes to the top level", scene({object("A", "reference", "B"), object("B", "reference", "A")}), "A,B"},
        {"a row that names itself", scene({object("A", "reference", "A")}), "A"},
        {"an unknown parent", scene({object("A", "target", "gone")}), "A"},
        {"the object's own parent wins over the order", scene({object("H1"), object("L1", "target", "H1")}, {folder("F1")},
                                                              {placed("L1", "F1")}), "H1[L1],F1"},
    };
    for (const Case& c : cases) {
        workbench->update(c.state);
        EXPECT_EQ(shape(tree()), c.expected) << c.name;
        for (QTreeWidgetItemIterator it(tree()); *it; ++it) {
            QSet<QTreeWidgetItem*> seen;
            for (QTreeWidgetItem* step = *it; step; step = step->parent())
                ASSERT_FALSE(seen.contains(step)) << c.name;
        }
    }

    // Many objects: every row exists once, and a hidden one says it can be shown.
    QJsonArray many;
    for (int i = 0; i < 600; ++i)
        many.append(object(QString("O%1").arg(i), "reference", {}, i % 2 == 0));
    workbench->update(scene(many));
    EXPECT_EQ(tree()->topLevelItemCount(), 600);
    EXPECT_EQ(workbench->sceneItems.size(), 600);
    EXPECT_FALSE(row("O1")->data(2, Qt::UserRole).toBool());
    EXPECT_EQ(row("O1")->toolTip(2), "Show in RETOPO");
    EXPECT_EQ(row("O0")->toolTip(2), "Hide in RETOPO");
}

TEST_F(ScenePanel, ShowsOutsideNamesAsPlainTextAndSkipsUnchangedStates)
{
    workbench->update(scene({object("H1", "reference", {}, true, "<b>bold</b><img src=x>")}));
    QTreeWidgetItem* item = row("H1");
    EXPECT_EQ(item->text(0), "<b>bold</b><img src=x>");
    EXPECT_FALSE(item->toolTip(0).contains("<b>"));
    EXPECT_TRUE(item->toolTip(0).contains("&lt;b&gt;bold"));

    // The same state again rebuilds nothing (a mark on the row survives); a forced one does.
    item->setText(0, "marked");
    workbench->update(scene({object("H1", "reference", {}, true, "<b>bold</b><img src=x>")}));
    EXPECT_EQ(row("H1")->text(0), "marked");
    workbench->sceneSignature.clear();
    workbench->update(scene({object("H1", "reference", {}, true, "<b>bold</b><img src=x>")}));
    EXPECT_EQ(row("H1")->text(0), "<b>bold</b><img src=x>");
}

TEST_F(ScenePanel, RowClicksSendTheirCommands)
{
    workbench->update(scene({object("H1"), object("H2", "reference", {}, false), object("L1", "target", "H1")}));
    for (const auto& [id, visible] : {std::pair{"H1", true}, std::pair{"H2", false}, std::pair{"L1", true}}) {
        view->objects.emplace_back();
        view->objects.back().id = id;
        view->objects.back().visible = visible;
    }
    struct Case
    {
        const char* id;
        int column;
        Qt::KeyboardModifiers modifiers;
        QString command;
        QJsonObject args;
    };
    const Case cases[] = {
        // The eye column's sweep takes the press: the one row it passed changes.
        {"H2", 2, Qt::NoModifier, "setVisibility", {{"ids", QJsonArray{"H2"}}, {"visible", true}}},
        {"H1", 1, Qt::NoModifier, "orbitCenter", {{"index", 0}}},
        {"H1", 0, Qt::NoModifier, "selectObjects", {{"index", 0}, {"ids", QJsonArray{"H1"}}}},
        {"H2", 0, Qt::ControlModifier, "selectObjects", {{"index", 1}, {"ids", QJsonArray{"H1", "L1", "H2"}}}},
    };
    for (const Case& c : cases) {
        sent.clear();
        const QRect rect = tree()->visualRect(tree()->indexFromItem(row(c.id), c.column));
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, c.modifiers, rect.center());
        ASSERT_FALSE(sent.isEmpty()) << c.id << c.column;
        EXPECT_EQ(sent.last().first, c.command) << c.id << c.column;
        if (c.command == "selectObjects") {
            // The ids follow the tree's selection order; compare them as sets.
            QStringList got, want;
            for (const QJsonValue& v : sent.last().second.value("ids").toArray())
                got << v.toString();
            for (const QJsonValue& v : c.args.value("ids").toArray())
                want << v.toString();
            got.sort();
            want.sort();
            EXPECT_EQ(got, want) << c.id;
            EXPECT_EQ(sent.last().second.value("index"), c.args.value("index")) << c.id;
        } else {
            EXPECT_EQ(sent.last().second, c.args) << c.id << c.column;
        }
    }
    // A child mesh has no orbit button: a press there sends nothing.
    sent.clear();
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(tree()->indexFromItem(row("L1"), 1)).center());
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(ScenePanel, FindsDropTargetsAndRefusesBadMoves)
{
    view->sceneLockedIds = {"LOCKED"};
    workbench->update(scene({object("H1"), object("L1", "target", "H1"), object("T1", "target"), object("LOCKED"),
                             object("H2")},
                            {folder("F1"), folder("F2", "F1")},
                            {placed("F1", ""), placed("F2", "F1"), placed("H1", ""), placed("T1", ""), placed("LOCKED", ""),
                             placed("H2", "")}));
    ASSERT_EQ(shape(tree()), "F1[F2],H1[L1],T1,LOCKED,H2");
    const auto payload = [](const QJsonArray& ids, const QString& revision = "rev1") {
        auto* mime = new QMimeData;
        mime->setData(Retopo::sceneItemsMimeType,
                      QJsonDocument(QJsonObject{{"ids", ids}, {"expectedRevision", revision}}).toJson(QJsonDocument::Compact));
        return std::unique_ptr<QMimeData>(mime);
    };
    struct Case
    {
        const char* name;
        QJsonArray ids;
        QString over; // empty: below the last row
        double at;    // fraction of the row's height
        bool allowed;
        QString parentId;
        QString beforeId;
    };
    const Case cases[] = {
        {"below the last row", {"T1"}, {}, 0, true, "", ""},
        {"into a folder", {"T1"}, "F1", 0.5, true, "F1", ""},
        {"into a reference", {"T1"}, "H2", 0.5, true, "H2", ""},
        {"into a Low", {"H2"}, "T1", 0.5, false, {}, {}},
        {"into a locked reference", {"T1"}, "LOCKED", 0.5, false, {}, {}},
        {"before a row", {"H2"}, "T1", 0.1, true, "", "T1"},
        {"after a row", {"H2"}, "T1", 0.9, true, "", "LOCKED"},
        {"after the last child", {"T1"}, "F2", 0.9, true, "F1", ""},
        {"a folder into its own child", {"F1"}, "F2", 0.5, false, {}, {}},
        {"a row before itself", {"T1"}, "T1", 0.1, false, {}, {}},
        {"a reference with child meshes into a reference", {"H1"}, "H2", 0.5, false, {}, {}},
        {"a reference with child meshes into a folder", {"H1"}, "F1", 0.5, true, "F1", ""},
        {"a locked row", {"LOCKED"}, "F1", 0.5, false, {}, {}},
    };
    for (const Case& c : cases) {
        auto mime = payload(c.ids);
        ASSERT_TRUE(tree()->acceptsPayload(mime.get())) << c.name;
        const QPoint pos = c.over.isEmpty() ? QPoint(20, tree()->viewport()->height() - 3) : pointIn(c.over, c.at);
        const QJsonObject target = tree()->dropTarget(pos);
        const bool allowed = tree()->dropAllowed(target, pos);
        EXPECT_EQ(allowed, c.allowed) << c.name;
        if (allowed) {
            EXPECT_EQ(target.value("parentId").toString(), c.parentId) << c.name;
            EXPECT_EQ(target.value("beforeId").toString(), c.beforeId) << c.name;
        }
    }

    // A drop sends one move with the payload's ids and revision.
    sent.clear();
    auto mime = payload({"T1"});
    QDragEnterEvent enter(pointIn("F1", 0.5), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(pointIn("F1", 0.5), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree()->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_FALSE(tree()->dropBox.isNull()) << "the box marks the folder";
    QDropEvent drop(pointIn("F1", 0.5), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree()->viewport(), &drop);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].first, "moveSceneItems");
    EXPECT_EQ(sent[0].second, (QJsonObject{{"ids", QJsonArray{"T1"}}, {"expectedRevision", "rev1"}, {"parentId", "F1"},
                                           {"beforeId", ""}}));

    // Payloads from anywhere: a stale revision, unknown ids, the size limit, a malformed text.
    sent.clear();
    for (auto* bad : {payload({"T1"}, "old").release(), payload({"nobody"}).release(), payload({}).release()}) {
        std::unique_ptr<QMimeData> owned(bad);
        QDragEnterEvent enter(pointIn("F1", 0.5), Qt::MoveAction, owned.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree()->viewport(), &enter);
        QDropEvent refused(pointIn("F1", 0.5), Qt::MoveAction, owned.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree()->viewport(), &refused);
        EXPECT_FALSE(refused.isAccepted());
    }
    EXPECT_TRUE(sent.isEmpty());
    const QByteArray head = R"({"ids":["T1"],"expectedRevision":"rev1","pad":")";
    const QByteArray tail = "\"}";
    for (const qsizetype size : {Retopo::sceneItemsPayloadLimit, Retopo::sceneItemsPayloadLimit + 1}) {
        QMimeData sized;
        sized.setData(Retopo::sceneItemsMimeType, head + QByteArray(size - head.size() - tail.size(), 'x') + tail);
        EXPECT_EQ(tree()->acceptsPayload(&sized), size == Retopo::sceneItemsPayloadLimit) << size;
    }
    QMimeData garbage;
    garbage.setData(Retopo::sceneItemsMimeType, "{not json");
    EXPECT_FALSE(tree()->acceptsPayload(&garbage));
}

TEST_F(ScenePanel, ActionBarFollowsTheStateAndSendsItsCommands)
{
    QJsonObject state = scene({object("H1")}, {folder("F1")}, {},
                              0, {{"createMesh", true}, {"deleteSelection", true}, {"toggleIsolation", true}, {"isolated", true},
                                  {"locked", false}, {"toggleSceneLock", true}, {"createFolder", true}, {"deleteFolder", false}});
    workbench->update(state);
    const auto button = [this](const QString& id) {
        return workbench->findChild<QPushButton*>("retopoScene_" + id);
    };
    EXPECT_TRUE(button("createMesh")->isEnabled());
    EXPECT_FALSE(button("hideAll")->isEnabled());
    EXPECT_TRUE(button("toggleIsolation")->isChecked());
    EXPECT_FALSE(button("toggleSceneLock")->isChecked());
    EXPECT_EQ(button("createMesh")->property("fixedBlockCellId").toString(), "retopo-scene-createMesh");
    EXPECT_EQ(workbench->sceneActionButtons.size(), 8);

    struct Case
    {
        const char* id;
        QString command;
        QJsonObject args;
    };
    const Case withoutFolder[] = {
        {"createFolder", "createFolder", {{"name", "New folder"}, {"parentId", ""}}},
        {"deleteSelection", "deleteSelection", {}},
        {"toggleIsolation", "toggleIsolation", {}},
    };
    for (const Case& c : withoutFolder) {
        sent.clear();
        button(c.id)->click();
        ASSERT_EQ(sent.size(), 1) << c.id;
        EXPECT_EQ(sent[0].first, c.command) << c.id;
        EXPECT_EQ(sent[0].second, c.args) << c.id;
    }

    // A clicked folder becomes current: delete ungroups it, a new folder goes inside it.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, pointIn("F1", 0.5));
    EXPECT_EQ(tree()->currentFolderId, "F1");
    workbench->sceneSignature.clear();
    workbench->update(state);
    EXPECT_EQ(button("deleteSelection")->toolTip(), "Ungroup folder (keep objects)");
    EXPECT_FALSE(button("deleteSelection")->isEnabled()) << "follows deleteFolder";
    const Case withFolder[] = {
        {"createFolder", "createFolder", {{"name", "New folder"}, {"parentId", "F1"}}},
        {"deleteSelection", "deleteFolder", {{"id", "F1"}}},
    };
    for (const Case& c : withFolder) {
        sent.clear();
        workbench->runSceneAction(c.id);
        ASSERT_EQ(sent.size(), 1) << c.id;
        EXPECT_EQ(sent[0].first, c.command) << c.id;
        EXPECT_EQ(sent[0].second, c.args) << c.id;
    }

    // Busy: every button is off.
    state.insert("busy", true);
    workbench->update(state);
    for (QPushButton* b : workbench->sceneActionButtons)
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
}

TEST_F(ScenePanel, TreeHeightFollowsRowsAndTheGrip)
{
    workbench->update(scene({}));
    EXPECT_EQ(tree()->height(), 28) << "an empty scene shows one row";
    workbench->update(scene({object("A"), object("B"), object("C")}));
    EXPECT_EQ(tree()->height(), 84);
    QJsonArray many;
    for (int i = 0; i < 20; ++i)
        many.append(object(QString("O%1").arg(i)));
    workbench->update(scene(many));
    EXPECT_EQ(tree()->height(), 252) << "nine rows by default";

    struct Case
    {
        int dragBy;
        int height;
    };
    for (const Case c : {Case{70, 336}, Case{-5000, 28}, Case{5000, 1176}}) {
        Retopo::SceneHeightGrip* grip = workbench->sceneGrip;
        const int start = tree()->height();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 2), QPointF(5, 100), Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(grip, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 2), QPointF(5, 100 + c.dragBy), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(grip, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 2), QPointF(5, 100 + c.dragBy), Qt::LeftButton, {}, {});
        QCoreApplication::sendEvent(grip, &release);
        EXPECT_EQ(tree()->property("preferredSceneHeight").toInt(), c.height) << "from " << start << " by " << c.dragBy;
        EXPECT_EQ(QSettings().value("retopo/qt/sceneTreeHeight").toInt(), c.height);
        workbench->sceneGrip->setProperty("unused", 0);
        tree()->setFixedHeight(252); // the next case starts from nine rows again
    }
}

TEST_F(ScenePanel, StatusAndEnablingFollowTheState)
{
    struct Case
    {
        const char* name;
        QJsonObject extra;
        int kind;
        bool sectionsEnabled;
        QString statusText;
    };
    const Case cases[] = {
        {"idle", {{"status", "Loaded"}}, 0, true, ""},
        {"busy", {{"status", "Working"}, {"busy", true}}, 1, false, "BUSY"},
        {"preparation failed", {{"status", "Broken"}, {"preparationError", "Broken"}}, 3, true, ""},
        {"operation failed",
         {{"processStatus", QJsonObject{{"kind", 3}, {"operation", "Bake preview"},
                                         {"detail", "Select a Low mesh to preview (hold F1)"}}}},
         3, true, ""},
    };
    for (const Case& c : cases) {
        QJsonObject state = scene({object("H1"), object("L1", "target", "H1")}, {}, {}, 1);
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it)
            state.insert(it.key(), it.value());
        workbench->update(state);
        EXPECT_EQ(workbench->statusLine->kind(), c.kind) << c.name;
        EXPECT_EQ(workbench->sectionRegistry.value("functions").panel->isEnabled(), c.sectionsEnabled) << c.name;
        EXPECT_TRUE(workbench->sectionRegistry.value("scene").panel->isEnabled()) << c.name;
        EXPECT_EQ(workbench->statusText(), c.statusText) << c.name;
    }
    // A selected Low under a High: Create and Delete Retopo Mesh are on; nothing selected: both off.
    workbench->update(scene({object("H1"), object("L1", "target", "H1")}, {}, {}, 1));
    EXPECT_TRUE(workbench->actionButtons.value("createMesh")->isEnabled());
    EXPECT_TRUE(workbench->actionButtons.value("deleteChild")->isEnabled());
    EXPECT_TRUE(workbench->showBakeButton->isEnabled());
    workbench->update(scene({object("H1"), object("L1", "target", "H1")}));
    EXPECT_FALSE(workbench->actionButtons.value("createMesh")->isEnabled());
    EXPECT_FALSE(workbench->actionButtons.value("deleteChild")->isEnabled());
    EXPECT_FALSE(workbench->showBakeButton->isEnabled());

    // The operation texts.
    struct Text
    {
        QJsonObject status;
        QString text;
    };
    const Text texts[] = {
        {{{"text", "Ready"}}, "Ready"},
        {{{"kind", 2}, {"operation", "Export"}}, "Done: Export"},
        {{{"kind", 3}, {"operation", "Export"}, {"detail", "Disk full"}}, "Failed: Export · Disk full"},
        {{{"kind", 1}, {"operation", "Export"}, {"active", true}, {"cancellation", "Cancel to stop"}}, "Export · Cancel to stop"},
        {{{"kind", 1}, {"operation", ""}}, "Ready"},
    };
    for (const Text& t : texts)
        EXPECT_EQ(Retopo::operationStatusText(t.status), t.text);
    EXPECT_EQ(Retopo::bakePreviewHint("hold F1", "Select a Low mesh to preview (hold F1)", "G"), "hold G");
    EXPECT_EQ(Retopo::bakePreviewHint("hold F1", "Select a Low mesh to preview (hold F1)", ""), "hold Show Bake");
    EXPECT_EQ(Retopo::bakePreviewHint("hold F1", "something else", "G"), "hold F1");
}

TEST_F(ScenePanel, ControlsAndRenamesSendNothingWhileAStateIsApplied)
{
    workbench->update(scene({object("H1")}));
    sent.clear();
    workbench->commandsBlocked = true;
    workbench->runSceneAction("showAll");
    workbench->commandsBlocked = false;
    EXPECT_TRUE(sent.isEmpty());

    // A rename starts only for the shown revision, and commits with it.
    QJsonObject state = scene({object("H1")}, {}, {}, -1, {{"renameObject", true}});
    workbench->update(state);
    workbench->beginObjectRename("H1", "stale");
    EXPECT_TRUE(workbench->renameObjectId.isEmpty());
    workbench->beginObjectRename("H1", "rev1");
    EXPECT_EQ(workbench->renameObjectId, "H1");
    view->objects.push_back({});
    view->objects.back().id = "H1";
    view->objects.back().name = "H1";
    row("H1")->setText(0, "Renamed");
    QCoreApplication::processEvents();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().first, "renameObject");
    EXPECT_EQ(sent.last().second, (QJsonObject{{"id", "H1"}, {"name", "Renamed"}, {"expectedRevision", "rev1"}}));
}

TEST(ViewportToolDocks, SidesOfTheLabs)
{
    struct Case
    {
        const char* lab;
        const char* id;
        bool found;
        int side;
    };
    const Case cases[] = {{"retopo", "retopo-viewport-3d-bottom", true, 2}, {"retopo", "retopo-viewport-3d-left", true, 0},
                          {"uv", "uv-viewport-3d-left", false, 0},         {"bake", "bake-viewport-3d-right", true, 1},
                          {"retopo", "", false, 0},                        {"bake", "bake-viewport-2d-left", false, 0}};
    for (const Case& c : cases) {
        const auto id = QtUi::ViewportToolDocks::sideOf(c.lab, c.id);
        EXPECT_EQ(id.found, c.found) << c.lab << " " << c.id;
        if (c.found) {
            EXPECT_EQ(id.side, c.side) << c.id;
        }
    }
}

TEST_F(ScenePanel, ToolDocksComeAndGoWithTheirBlocks)
{
    std::array<QJsonObject, 3> blocks{QJsonObject{{"visible", true}, {"title", "Left"}}, QJsonObject{},
                                      QJsonObject{{"visible", true}, {"title", "Bottom"}}};
    workbench->applyDocks(blocks);
    EXPECT_TRUE(workbench->docksActive);
    QPointer<QWidget> left = workbench->toolDocks[0].widget;
    ASSERT_TRUE(left);
    EXPECT_EQ(left->objectName(), "retopoLeftToolDock");
    EXPECT_EQ(left->accessibleName(), "Left");
    EXPECT_FALSE(workbench->toolDocks[1].widget);
    EXPECT_EQ(workbench->toolDocks[2].widget->property("uiInspectorColumns").toInt(), 1);

    // Three copies on the bottom dock: three 36 px squares 40 px apart, placed over the view.
    for (int i = 0; i < 3; ++i) {
        auto* copy = new QPushButton(workbench->toolDocks[2].widget);
        QtUi::Grid::markCell(copy, 2);
        workbench->toolDocks[2].grid->addCellWidget(copy, 1);
    }
    workbench->placeToolDocks();
    QWidget* bottom = workbench->toolDocks[2].widget;
    EXPECT_TRUE(bottom->isVisible());
    EXPECT_EQ(bottom->mask(), QRegion(2, 2, 36, 36) + QRegion(42, 2, 36, 36) + QRegion(82, 2, 36, 36));
    EXPECT_FALSE(left->isVisible()) << "a dock without copies is not placed";

    // The same blocks again keep the widgets; no blocks remove them and the event filter.
    workbench->applyDocks(blocks);
    EXPECT_EQ(workbench->toolDocks[0].widget.data(), left.data());
    workbench->applyDocks({});
    EXPECT_FALSE(left);
    EXPECT_FALSE(workbench->docksActive);
}

TEST(SurfaceLookupJob, BuildsInOrderAndStopsAtTheFirstFailure)
{
    const auto quad = [] {
        auto g = Retopo::makeGeometry();
        g->addVertex(0, 0, 0);
        g->addVertex(1, 0, 0);
        g->addVertex(1, 1, 0);
        g->addVertex(0, 1, 0);
        g->appendTriangle(0, 1, 2);
        g->appendTriangle(0, 2, 3);
        g->finalize({}, false);
        return std::shared_ptr<const Retopo::Geometry>(g);
    };
    const std::shared_ptr<const Retopo::Geometry> empty = Retopo::makeGeometry();
    struct Case
    {
        const char* name;
        std::vector<std::shared_ptr<const Retopo::Geometry>> geometries;
        bool canceled;
        std::size_t lookups;
        QString message;
    };
    const Case cases[] = {
        {"no geometry", {}, false, 0, ""},
        {"three, one empty", {quad(), empty, quad()}, false, 3, ""},
        {"canceled", {quad(), quad(), quad()}, true, 0, "Loading canceled"},
    };
    for (const Case& c : cases) {
        auto lookups = std::make_shared<std::vector<Retopo::SurfaceLookup>>();
        const Retopo::Result result = Retopo::WorkspaceLookups::buildLookupsJob(
            c.geometries, lookups, std::make_shared<std::atomic_bool>(c.canceled));
        EXPECT_EQ(lookups->size(), c.lookups) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
    }
}

} // namespace
