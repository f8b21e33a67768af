// The window's decimation of a large Low runs as a workspace job: the action returns at once, the
// result is committed when the job ends, and Cancel leaves the Low as it was. Also the window's editor
// operation hook, whose unavailable answers still read as unavailable.

#include "editor_fixture.h"
#include "event_wait.h"
#include "retopo/workspace/workspace_actions.h"
#include "topology_fixtures.h"

#include "retopo/editor/editor.h"
#include "retopo/workspace/workspace.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

void installLargeLow(Retopo::Workspace& hub)
{
    // 250 x 250 quads: 250,000 corners, far above the background threshold.
    std::vector<Retopo::Object> objects{EditorFixture::reference(EditorFixture::square(300.0f)),
                                        EditorFixture::target(TopologyFixture::quadGrid(250, 250, 2.0f, 0.3f, 0.2f))};
    hub.viewport->setObjects(std::move(objects), false);
    // The hub infers roles from the scene; the Low is the editable target here.
    hub.viewport->objects[1].role = QStringLiteral("target");
    hub.viewport->activeIndex = 1;
    hub.viewport->activeObjectId = QStringLiteral("low");
    hub.viewport->buffersDirty = false;
    hub.viewport->editor->functionSettings.decimateRatio = 0.5;
}

} // namespace

TEST(BackgroundDecimate, RunsAsAJobAndCommitsWhenDone)
{
    Retopo::Workspace hub;
    installLargeLow(hub);
    const std::size_t faces = hub.viewport->objects[1].topology->faces.size();
    EXPECT_TRUE(hub.action(QStringLiteral("meshFunction"), {{"function", "decimate"}}));
    EXPECT_TRUE(hub.jobRunning);
    EXPECT_EQ(hub.viewport->objects[1].topology->faces.size(), faces); // nothing yet
    ASSERT_TRUE(waitUntil([&hub] { return !hub.jobRunning; }, 120000));
    EXPECT_EQ(hub.statusText, QStringLiteral("Low mesh decimated"));
    EXPECT_LT(hub.viewport->objects[1].topology->faces.size(), faces);
    EXPECT_EQ(hub.viewport->editor->history.size(), 1u);
}

TEST(BackgroundDecimate, CancelLeavesTheLowUntouched)
{
    Retopo::Workspace hub;
    installLargeLow(hub);
    const Retopo::Topology before = *hub.viewport->objects[1].topology;
    EXPECT_TRUE(hub.action(QStringLiteral("meshFunction"), {{"function", "decimate"}}));
    ASSERT_TRUE(hub.jobRunning);
    EXPECT_TRUE(hub.action(QStringLiteral("cancel"), {}));
    ASSERT_TRUE(waitUntil([&hub] { return !hub.jobRunning; }, 120000));
    EXPECT_TRUE(Retopo::Editor::topologiesEqual(*hub.viewport->objects[1].topology, before, true));
    EXPECT_TRUE(hub.viewport->editor->history.empty());
}

TEST(EditorOperationHook, AnswersForTheOperationsItLacksCountAsUnavailable)
{
    Retopo::Workspace hub;
    const QString unavailable = QString::fromLatin1(Retopo::WorkspaceActions::editorToolsUnavailable);
    // The window's hook: the symmetry command reaches the editor, the rest is unavailable.
    hub.actions->editorOperationHook = [&hub, unavailable](const QString& operation, const QJsonObject& arguments) {
        if (operation == QLatin1String("applySymmetryTopology"))
            return hub.viewport->editor->applySymmetryTopology(arguments.value("deleteOpposite").toBool());
        return unavailable;
    };
    hub.action(QStringLiteral("gridFill"));
    EXPECT_EQ(hub.statusText, unavailable);
    hub.action(QStringLiteral("makeSymmetry"));
    EXPECT_EQ(hub.statusText, QStringLiteral("Select an editable Low mesh"));
}
