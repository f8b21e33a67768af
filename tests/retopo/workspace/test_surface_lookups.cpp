#include "workspace_test_support.h"

#include "geometry/geometry.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_projects.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Retopo::Workspace;

// A High of two triangles whose surface lookup is not built yet.
Retopo::Object highWithoutLookup(const QString& id)
{
    Retopo::Object object = sceneObject(id);
    auto g = Retopo::makeGeometry();
    g->addVertex(0, 0, 0);
    g->addVertex(1, 0, 0);
    g->addVertex(1, 1, 0);
    g->addVertex(0, 1, 0);
    g->appendTriangle(0, 1, 2);
    g->appendTriangle(0, 2, 3);
    g->finalize({}, false);
    object.geometry = g;
    object.source = QStringLiteral("@tarvox");
    return object;
}

bool allHighLookups(const Workspace& hub)
{
    for (const Retopo::Object& object : hub.viewport->objects)
        if (!object.topology && object.geometry->triangleCount() > 0 && !object.geometry->hasLookup())
            return false;
    return true;
}

// Opening the Retopo lab builds the missing High lookups in the background and installs them; the
// scene the workspace saves is the same before and after, since a lookup is derived from it.
TEST(SurfaceLookupActivation, OpeningTheRetopoLabBuildsMissingHighLookups)
{
    struct Case {
        const char* what;
        std::function<std::vector<Retopo::Object>()> scene;
        bool retopo;
        bool starts;
    };
    const Case cases[] = {
        {"two Highs without lookups", [] { return std::vector{highWithoutLookup("a"), highWithoutLookup("b")}; }, true, true},
        {"the UV lab of the pair", [] { return std::vector{highWithoutLookup("a")}; }, false, false},
        {"a High whose lookup is built",
         [] {
             Retopo::Object high = highWithoutLookup("a");
             high.geometry->ensureLookup({});
             return std::vector{high};
         },
         true, false},
        {"a High without triangles", [] { return std::vector{sceneObject("a")}; }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.viewport->setObjects(c.scene());
        hub.labs->showRetopoOrUV(!c.retopo);
        const QJsonObject before = hub.projects->workspaceDocument();
        hub.labs->activate(c.retopo);
        EXPECT_EQ(hub.jobRunning, c.starts);
        if (c.starts) {
            EXPECT_EQ(hub.statusText, "Loading geometry and building surface lookup...");
            ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
            EXPECT_TRUE(allHighLookups(hub));
        }
        EXPECT_EQ(hub.projects->workspaceDocument(), before);
    }
}

// The saved project carries the built lookup as a cache beside the scene, which reads back as the
// same scene; and activation while another job runs leaves the lookups to a later opening.
TEST(SurfaceLookupActivation, SavedProjectReadsBackAsTheSameScene)
{
    QTemporaryDir dir;
    Workspace hub;
    hub.viewport->setObjects({highWithoutLookup("a")});
    hub.labs->showRetopoOrUV(false);
    const QJsonObject before = hub.projects->workspaceDocument();

    hub.jobRunning = true;
    hub.labs->activate(true);
    EXPECT_FALSE(hub.viewport->objects[0].geometry->hasLookup()) << "a busy workspace starts nothing";
    hub.jobRunning = false;

    hub.labs->activate(true);
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    ASSERT_TRUE(hub.viewport->objects[0].geometry->hasLookup());
    QString saved = "unanswered";
    hub.projects->saveTarvox(
        dir.filePath("scene.tarvox"), [&saved](const QString& error) { saved = error; }, true, true);
    ASSERT_TRUE(waitUntil([&] { return saved != "unanswered"; }));
    ASSERT_TRUE(saved.isEmpty()) << saved.toStdString();

    Workspace reader;
    QString opened = "unanswered";
    reader.projects->openTarvox(
        dir.filePath("scene.tarvox"), [&opened](const QString& error) { opened = error; }, false);
    ASSERT_TRUE(waitUntil([&] { return opened != "unanswered"; }));
    ASSERT_TRUE(opened.isEmpty()) << opened.toStdString();
    EXPECT_EQ(reader.projects->workspaceDocument(), before);
    EXPECT_TRUE(allHighLookups(reader) || !reader.viewport->objects[0].storedLookup.isEmpty());
}

} // namespace
