#include "meshio/bake_load_file.h"

#include "bake/model/project_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "bake_scene_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace Bake;
using namespace BakeSceneFixture;

namespace {

// A scene on disk: `folder`/scene.json with its buffer in `folder`/mesh.bin.
struct SceneFiles {
    QTemporaryDir root;
    QString folder;
    Scene scene;

    SceneFiles()
    {
        folder = root.path() + "/scene";
        QDir().mkpath(folder);
        write(folder + "/mesh.bin", scene.buffer);
        write(root.path() + "/outside.bin", scene.buffer);
        editBuffer([&](QJsonObject& b) {
            b.insert("path", "mesh.bin");
            b.insert("sha256",
                     QString::fromLatin1(QCryptographicHash::hash(scene.buffer, QCryptographicHash::Sha256).toHex()));
        });
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void editBuffer(const std::function<void(QJsonObject&)>& edit) { scene.editFirst("buffers", edit); }

    Result load(const QString& name = "scene.json")
    {
        write(folder + "/" + name, QJsonDocument(scene.root).toJson());
        return loadFile(folder + "/" + name, {});
    }
};

} // namespace

TEST(LoadFile, ReadsASceneWithBufferFilesBesideIt)
{
    SceneFiles files;
    const Result result = files.load();
    ASSERT_TRUE(result.document) << result.message.toStdString();
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(result.document->path, files.folder + "/scene.json");
    // The Low's mesh is a compact copy with its tangents; its own views hold the file's values.
    const Bake::Mesh& mesh = *result.document->objects[0].mesh;
    EXPECT_TRUE(mesh.views.contains(QStringLiteral("tangents")));
    EXPECT_EQ(mesh.vec3At(QStringLiteral("positions"), 1), QVector3D(1, 0, 0));
}

TEST(LoadFile, RefusesBadBufferFiles)
{
    const struct {
        const char* name;
        std::function<void(QJsonObject&)> edit;
        const char* message;
    } cases[] = {
        {"upper-case digest", [](QJsonObject& b) { b.insert("sha256", b.value("sha256").toString().toUpper()); },
         "Buffer checksum mismatch: mesh.bin"},
        {"climbs out", [](QJsonObject& b) { b.insert("path", "../outside.bin"); }, "Buffer escapes the input folder"},
        {"absolute", [](QJsonObject& b) { b.insert("path", QDir::rootPath() + "mesh.bin"); }, "Invalid buffer identity/path"},
        {"fractional length", [](QJsonObject& b) { b.insert("byteLength", 10.5); }, "Invalid buffer length"},
        {"longer than the file", [](QJsonObject& b) { b.insert("byteLength", b.value("byteLength").toInt() + 1); },
         "Missing or truncated buffer: mesh.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFiles files;
        files.editBuffer(c.edit);
        const Result result = files.load();
        EXPECT_EQ(result.message.toStdString(), c.message);
        EXPECT_FALSE(result.document);
    }
}

TEST(LoadFile, RefusesWhatItCannotReadYetOrAtAll)
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        SceneFiles::write(dir.path() + "/" + name, bytes);
        return dir.path() + "/" + name;
    };
    const struct {
        QString path;
        const char* message;
    } cases[] = {
        {dir.path() + "/missing.json", "Cannot read Bake manifest"},
        {write("broken.json", "{\"format\": "), "Invalid Bake JSON"},
        {write("list.json", "[1, 2]"), "Unsupported Bake input format"},
        {write("project.json", R"({"format": "Tarvox_BakeProject", "version": 3})"), "Unsupported Bake input format"},
        {write("future.json", R"({"format": "Tarvox_BakeProject", "version": 7})"), "Unsupported Bake project version"},
        {dir.path() + "/box.FBX", "Cannot open mesh file"},
        {dir.path() + "/box.glb", "Cannot open glTF file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Result result = loadFile(c.path, {});
        EXPECT_EQ(result.message.toStdString(), c.message);
        EXPECT_FALSE(result.document);
    }
}

TEST(LoadFile, OpensBakeProjectManifests)
{
    SceneFiles files;
    const Result scene = files.load();
    ASSERT_TRUE(scene.document) << scene.message.toStdString();
    const QString manifest = files.root.path() + "/saved/scene.bake.json";
    QDir().mkpath(files.root.path() + "/saved");
    ASSERT_EQ(saveBundle(manifest, *scene.document, {}, {}, false), QString());
    const Result project = loadFile(manifest, {});
    ASSERT_TRUE(project.document) << project.message.toStdString();
    EXPECT_EQ(project.document->path, manifest);
    EXPECT_EQ(project.document->objects[0].mesh->data, scene.document->objects[0].mesh->data);
}
