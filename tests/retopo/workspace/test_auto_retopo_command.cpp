// The Auto Retopo command of the workspace: which High it works on, refusals, and the new Low's name and
// place in the scene, with a stand-in Blender written by the test.

#include "workspace_test_support.h"

#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_auto_retopo.h"
#include "retopo/workspace/workspace_dialogs.h"

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Retopo::Workspace;

const char* quadAnswer = R"({"topology":{"positions":[[0,0,0],[1,0,0],[1,1,0],[0,1,0]],"edges":[[0,1],[1,2],[2,3],[3,0]],"faces":[[0,1,2,3]]}})";

QString fakeBlender(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("blender"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("#!/bin/sh\nfor a; do folder=\"$a\"; done\nprintf '") + quadAnswer
               + "' > \"$folder/output.json\"\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A High named Body_high with a real triangle, and a Low under it.
void setScene(Workspace& hub, const QString& active)
{
    Retopo::Object high = sceneObject(QStringLiteral("high"));
    high.name = QStringLiteral("Body_high");
    high.geometry = Retopo::makeGeometry();
    high.geometry->addVertex(0, 0, 0);
    high.geometry->addVertex(1, 0, 0);
    high.geometry->addVertex(0, 1, 0);
    high.geometry->appendTriangle(0, 1, 2);
    high.geometry->finalize(Retopo::CancelFlag(), true);
    Retopo::Object low = sceneObject(QStringLiteral("low"), QStringLiteral("target"));
    low.name = QStringLiteral("Body_low");
    low.parentId = QStringLiteral("high");
    Retopo::Object orphan = sceneObject(QStringLiteral("orphan"), QStringLiteral("target"));
    orphan.name = QStringLiteral("Orphan_low");
    orphan.parentId = QStringLiteral("missing");
    hub.viewport->setObjects({high, low, orphan}, false);
    hub.viewport->activeIndex = -1;
    for (std::size_t i = 0; i < hub.viewport->objects.size(); ++i)
        if (hub.viewport->objects[i].id == active)
            hub.viewport->activeIndex = int(i);
}

} // namespace

TEST(AutoRetopoCommand, WorksOnTheHighOrTheParentOfTheLow)
{
    QTemporaryDir dir;
    Retopo::AutoRetopoOptions options;
    options.blenderExecutable = fakeBlender(dir);
    struct Case {
        const char* name;
        QString active;
        QString newName; // empty: refused
    };
    const Case cases[] = {
        {"the High", QStringLiteral("high"), QStringLiteral("Body_2_low")},
        {"its Low", QStringLiteral("low"), QStringLiteral("Body_2_low")},
        {"a Low without its High", QStringLiteral("orphan"), {}},
        {"nothing active", QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace hub;
        setScene(hub, c.active);
        if (c.active == QLatin1String("orphan"))
            ASSERT_EQ(hub.viewport->objects[std::size_t(hub.viewport->activeIndex)].role, "target");
        hub.autoRetopo->start(options);
        if (c.newName.isEmpty()) {
            EXPECT_FALSE(hub.jobRunning);
            EXPECT_EQ(hub.statusText, "Select a High reference or its Low first.");
            EXPECT_EQ(hub.operationProgress.kind, QtUi::OperationProgress::Failed);
            EXPECT_EQ(hub.viewport->objects.size(), 3u);
            continue;
        }
        EXPECT_EQ(hub.statusText, QString::fromUtf8("QuadriFlow · Target 3000 quads · Computing…"));
        ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
        ASSERT_EQ(hub.viewport->objects.size(), 4u);
        const Retopo::Object& made = hub.viewport->objects.back();
        EXPECT_EQ(made.name, c.newName) << "Body_low is taken";
        EXPECT_EQ(made.parentId, "high");
        EXPECT_EQ(hub.viewport->activeIndex, 3);
        EXPECT_EQ(hub.viewport->objects[3].id, made.id);
        EXPECT_TRUE(hub.statusText.startsWith("Auto Retopo · 1 quads · ")) << hub.statusText.toStdString();
        EXPECT_TRUE(hub.statusText.endsWith(" s · New editable Low created"));
        // A second run takes the next free name.
        for (std::size_t i = 0; i < hub.viewport->objects.size(); ++i)
            if (hub.viewport->objects[i].id == QLatin1String("high"))
                hub.viewport->activeIndex = int(i);
        hub.autoRetopo->start(options);
        ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
        EXPECT_EQ(hub.viewport->objects.back().name, "Body_3_low");
    }
}

TEST(AutoRetopoCommand, AReplacedHighDiscardsTheResultAndFailuresAreShown)
{
    QTemporaryDir dir;
    Retopo::AutoRetopoOptions options;
    options.blenderExecutable = fakeBlender(dir);
    {
        Workspace hub;
        setScene(hub, QStringLiteral("high"));
        hub.autoRetopo->start(options);
        ASSERT_TRUE(hub.jobRunning);
        // The High is reloaded while Blender runs: same id, another geometry.
        hub.viewport->objects[0].geometry = Retopo::makeGeometry();
        ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
        EXPECT_EQ(hub.statusText, "Auto Retopo discarded: the source reference changed.");
        EXPECT_EQ(hub.operationProgress.kind, QtUi::OperationProgress::Warning);
        EXPECT_EQ(hub.viewport->objects.size(), 3u);
    }
    {
        Workspace hub;
        setScene(hub, QStringLiteral("high"));
        options.blenderExecutable = dir.path(); // a folder
        hub.autoRetopo->start(options);
        ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
        EXPECT_EQ(hub.statusText, "Blender was not found. Choose blender.exe in Auto Retopo settings.");
        EXPECT_EQ(hub.viewport->objects.size(), 3u);
    }
}

TEST(AutoRetopoCommand, TheSettingsDialogStoresItsValuesAndGenerates)
{
    QTemporaryDir dir;
    const QString program = fakeBlender(dir);
    QSettings().remove(QStringLiteral("retopo/autoRetopoFaces"));
    QSettings().setValue(QStringLiteral("retopo/autoRetopoBlender"), program);
    Workspace hub;
    setScene(hub, QStringLiteral("high"));
    hub.viewport->symmetry = true;
    hub.viewport->symmetryX = true;
    hub.viewport->symmetryY = false;
    hub.viewport->symmetryZ = true;
    QString title;
    hub.autoRetopo->modalDialogHook = [&](QDialog* dialog) {
        title = dialog->windowTitle();
        EXPECT_EQ(dialog->objectName(), "retopoAutoRetopoDialog");
        EXPECT_TRUE(hub.dialogs->modalDialogOpen) << "no second dialog meanwhile";
        auto* faces = dialog->findChild<QSpinBox*>();
        EXPECT_EQ(faces->value(), 3000);
        faces->setValue(400);
        EXPECT_EQ(dialog->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)->text(), program) << "the stored program still names a file";
        return int(QDialog::Accepted);
    };
    hub.action(QStringLiteral("autoRetopo"));
    EXPECT_EQ(title, QString::fromUtf8("Auto Retopo · QuadriFlow"));
    EXPECT_FALSE(hub.dialogs->modalDialogOpen);
    EXPECT_EQ(QSettings().value(QStringLiteral("retopo/autoRetopoFaces")).toInt(), 400);
    EXPECT_EQ(hub.statusText, QString::fromUtf8("QuadriFlow · Target 400 quads · Computing…"));
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    EXPECT_EQ(hub.viewport->objects.size(), 4u);

    // While a job runs the action opens nothing.
    int opened = 0;
    hub.autoRetopo->modalDialogHook = [&](QDialog*) { ++opened; return int(QDialog::Rejected); };
    hub.jobRunning = true;
    hub.action(QStringLiteral("autoRetopo"));
    hub.jobRunning = false;
    EXPECT_EQ(opened, 0);
    QSettings().remove(QStringLiteral("retopo/autoRetopoBlender"));
    QSettings().remove(QStringLiteral("retopo/autoRetopoFaces"));
}
