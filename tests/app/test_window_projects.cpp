#include "shared/app_test_support.h"

#include "app/app_shell.h"
#include "app/window.h"
#include "geometry/geometry.h"
#include "geometry/topology.h"
#include "retopo/model/topology_digest.h"
#include "event_wait.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_projects.h"
#include "temporary_files.h"
#include "retopo/workspace/workspace.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const QByteArray quadObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";

QByteArray quadGltf()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f})
        out << v;
    for (quint16 index : {0, 1, 2, 0, 2, 3})
        out << index;
    return R"({"asset": {"version": "2.0"},
      "buffers": [{"byteLength": 60, "uri": "data:application/octet-stream;base64,)" + bytes.toBase64() + R"("}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48}, {"buffer": 0, "byteOffset": 48, "byteLength": 12}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
                    {"bufferView": 1, "componentType": 5123, "count": 6, "type": "SCALAR"}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
      "nodes": [{"name": "Cap", "mesh": 0, "rotation": [0, 0, 0.7071068, 0.7071068], "translation": [0, 3, 0]}],
      "scenes": [{"nodes": [0]}], "scene": 0})";
}

// What a scene object must keep through a save and an open.
struct Kept {
    QString id, name, role, parentId, digest;
    QMatrix4x4 localFrame, sourceTransform;
    std::size_t faces = 0;
    bool operator==(const Kept& other) const
    {
        return id == other.id && name == other.name && role == other.role && parentId == other.parentId
            && digest == other.digest && localFrame == other.localFrame && sourceTransform == other.sourceTransform
            && faces == other.faces;
    }
};

std::vector<Kept> keptOf(const Retopo::Workspace& hub)
{
    std::vector<Kept> kept;
    for (const Retopo::Object& object : hub.viewport->objects) {
        kept.push_back({object.id, object.name, object.role, object.parentId,
                        object.geometry ? Retopo::topologyDigest(*object.geometry, false) : QString(),
                        object.localFrame, object.sourceTransform,
                        object.topology ? object.topology->faces.size() : 0});
    }
    return kept;
}

class WindowProjects : public ::testing::Test
{
protected:
    void SetUp() override { useTemporarySettings(settingsDir); }
    QTemporaryDir settingsDir;
};

// The File menu's commands reach the hub: import a reference and a Low, save as, and open the
// project in a new window, where every object comes back the same.
TEST_F(WindowProjects, FileMenuImportsSavesAndOpensTheSameScene)
{
    QTemporaryDir dir;
    const QString obj = writeFile(dir, "bust.obj", quadObj);
    const QString gltf = writeFile(dir, "cap.gltf", quadGltf());
    const QString project = dir.filePath("bust.tarvox");
    std::vector<Kept> saved;
    {
        Window window;
        QString answer;
        QStringList captions;
        window.labHub->dialogs->fileDialogHook = [&](QWidget*, const QString& caption, const QString&, const QString&,
                                                     bool, QString*) {
            captions.append(caption);
            return answer;
        };
        answer = obj;
        window.header->commandHandler("fileImportRetopo", {});
        ASSERT_TRUE(waitUntil([&] { return !window.labHub->jobRunning; }));
        window.closeHomeScreen();
        window.labHub->switchLab("retopo");
        answer = gltf;
        window.labHub->action("import", QJsonObject{{"role", "target"}});
        ASSERT_TRUE(waitUntil([&] { return !window.labHub->jobRunning; }));
        ASSERT_EQ(window.labHub->viewport->objects.size(), 2u) << window.labHub->statusText.toStdString();
        EXPECT_EQ(window.labHub->viewport->objects[0].name, "bust_high");
        EXPECT_EQ(window.labHub->viewport->objects[1].name, "Cap_low");

        answer = dir.filePath("bust"); // the suffix is completed
        window.header->commandHandler("saveAs", {});
        ASSERT_TRUE(waitUntil([&] { return !window.labHub->openingProject && !window.labHub->jobRunning; }));
        EXPECT_EQ(window.labHub->statusText, "Project saved");
        EXPECT_EQ(window.labHub->projects->projectPath, project);
        EXPECT_EQ(captions, (QStringList{"Import Reference Mesh for Retopo", "Import Low mesh", "Save Tarvox project"}));
        EXPECT_TRUE(window.lastHeaderMessage.isEmpty());
        saved = keptOf(*window.labHub);

        // Save writes to the project path without asking again.
        captions.clear();
        window.header->commandHandler("saveProject", {});
        ASSERT_TRUE(waitUntil([&] { return !window.labHub->openingProject && !window.labHub->jobRunning; }));
        EXPECT_TRUE(captions.isEmpty());
        EXPECT_EQ(window.labHub->statusText, "Project saved");
    }

    Window window;
    ASSERT_TRUE(window.homeShown);
    window.labHub->dialogs->fileDialogHook = [&](QWidget*, const QString&, const QString&, const QString&, bool,
                                                 QString*) { return project; };
    window.header->commandHandler("open", {});
    ASSERT_TRUE(waitUntil([&] { return !window.labHub->openingProject && !window.labHub->jobRunning; }));
    EXPECT_EQ(window.labHub->statusText, "Tarvox project opened");
    EXPECT_FALSE(window.homeShown); // an opened project leaves the home page
    EXPECT_EQ(window.labHub->currentLabId(), "retopo");
    EXPECT_TRUE(keptOf(*window.labHub) == saved);
    EXPECT_EQ(QSettings().value("projects/recent").toStringList().value(0), project);
    EXPECT_FALSE(window.documentStateUnknown);
}

TEST_F(WindowProjects, HomeNewProjectOpensAnEmptyProjectAndLeavesTheHomePage)
{
    Window window;
    window.labHub->viewport->setObjects({});
    ASSERT_TRUE(window.homeShown);
    window.header->commandHandler("newProject", {});
    ASSERT_TRUE(waitUntil([&] { return !window.homeShown; }));
    ASSERT_TRUE(waitUntil([&] { return !window.labHub->openingProject; }));
    EXPECT_EQ(window.labHub->statusText, "New project");
    EXPECT_TRUE(window.labHub->projects->projectPath.isEmpty());
    EXPECT_TRUE(window.projectChanges.isEmpty());
}

// New Project over open content asks whether to save first: Cancel keeps everything, a change while
// the question was open refuses, Discard starts empty, Save writes the project (asking for a file when
// it has none) and then starts empty.
TEST_F(WindowProjects, NewProjectOverOpenContentAsksToSaveFirst)
{
    QTemporaryDir dir;
    const QString obj = writeFile(dir, "bust.obj", quadObj);
    struct Case {
        const char* name;
        QMessageBox::StandardButton choice;
        bool changeWhileAsking;
        bool emptied;
        bool written;
        const char* message;
        bool saveAsRequired = false; // after an open that failed half-way: the old path is not written
    };
    const Case cases[] = {
        {"cancel", QMessageBox::Cancel, false, false, false, ""},
        {"changed while asking", QMessageBox::Discard, true, false, false,
         "Project changed while the dialog was open. Please try New Project again."},
        {"discard", QMessageBox::Discard, false, true, false, ""},
        {"save", QMessageBox::Save, false, true, true, ""},
        {"save after a half-failed open", QMessageBox::Save, false, true, true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString project = dir.filePath(QStringLiteral("%1.tarvox").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        Window window;
        QString answer = obj;
        window.labHub->dialogs->fileDialogHook = [&](QWidget*, const QString&, const QString&, const QString&, bool,
                                                     QString*) { return answer; };
        window.header->commandHandler("fileImportRetopo", {});
        ASSERT_TRUE(waitUntil([&] { return !window.labHub->jobRunning; }));
        ASSERT_EQ(window.labHub->viewport->objects.size(), 1u);
        const QString stale = dir.filePath("stale.tarvox");
        if (c.saveAsRequired) {
            window.labHub->projects->projectPath = stale;
            window.labHub->projects->saveAsRequired = true;
        }
        QStringList titles;
        window.decisionHook = [&](const QString& title) {
            titles.append(title);
            if (c.changeWhileAsking)
                window.labHub->viewport->objects[0].name = QStringLiteral("renamed");
            return c.choice;
        };
        answer = dir.filePath(QFileInfo(project).completeBaseName()); // the suffix is completed
        window.header->commandHandler("newProject", {});
        ASSERT_TRUE(waitUntil([&] { return !window.labHub->jobRunning && !window.labHub->openingProject; }));
        EXPECT_EQ(titles, QStringList{"New Project"});
        EXPECT_EQ(window.labHub->viewport->objects.empty(), c.emptied);
        EXPECT_EQ(QFileInfo(project).isFile(), c.written);
        EXPECT_FALSE(QFileInfo::exists(stale));
        EXPECT_EQ(window.lastHeaderMessage, QString::fromUtf8(c.message));
    }
}

} // namespace
