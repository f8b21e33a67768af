#include "workspace_test_support.h"

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_exports.h"
#include "retopo/workspace/workspace_jobs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Retopo::Workspace;

QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject record(const QString& id, const QString& source, const QString& digest)
{
    return {{"id", id}, {"source", source}, {"sha256", digest}};
}

QJsonObject document(const QJsonArray& objects, const QJsonObject& embedded = {})
{
    return {{"version", 1}, {"objects", objects}, {"embedded", embedded}};
}

QJsonArray savedObjects(const QString& path)
{
    const QJsonObject root = QJsonDocument::fromJson(readAll(path)).object();
    EXPECT_EQ(root.value("format").toString(), "Tarvox_RetopoProject");
    return root.value("retopo").toObject().value("objects").toArray();
}

TEST(RetopoProjectFile, CopiesEachSourceOnceBesideTheProject)
{
    QTemporaryDir dir;
    const QByteArray mesh = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const QString source = write(dir.filePath("in/rock.obj"), mesh);
    const QString project = dir.filePath("out/scene.retopo.json");
    QDir().mkpath(dir.filePath("out"));
    const QJsonObject embedded{{"@uv", QJsonObject{{"format", "x"}}}};
    QJsonObject empty = record("e", "@empty", "");
    empty.insert("emptyMesh", true);
    const QJsonArray objects{record("a", source, sha(mesh)), record("b", source, sha(mesh)), record("u", "@uv", ""), empty,
                             record("m", "@mesh-cache/1", "")};
    ASSERT_EQ(Retopo::WorkspaceExports::writeRetopoProject(project, document(objects, embedded), nullptr).toStdString(),
              "");
    const QJsonArray saved = savedObjects(project);
    const QString relative = saved[0].toObject().value("source").toString();
    EXPECT_TRUE(relative.startsWith("scene.retopo_assets_")) << relative.toStdString();
    EXPECT_TRUE(relative.endsWith("/0/rock.obj"));
    EXPECT_EQ(saved[1].toObject().value("source").toString(), relative);
    // Sources that name no file stay as they are.
    EXPECT_EQ(saved[2].toObject().value("source").toString(), "@uv");
    EXPECT_EQ(saved[3].toObject().value("source").toString(), "@empty");
    EXPECT_EQ(saved[4].toObject().value("source").toString(), "@mesh-cache/1");
    EXPECT_EQ(readAll(dir.filePath("out/" + relative)), mesh);
}

TEST(RetopoProjectFile, ARelativeSourceBelongsToTheProjectFolderNotTheWorkingDirectory)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QByteArray mesh = "v 0 0 0\n";
    write(dir.filePath("project/refs/rock.obj"), mesh);
    write(elsewhere.filePath("refs/rock.obj"), "another file");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    const QString message = Retopo::WorkspaceExports::writeRetopoProject(
        dir.filePath("project/a.retopo.json"), document({record("a", "refs/rock.obj", sha(mesh))}), nullptr);
    QDir::setCurrent(previous);
    ASSERT_EQ(message.toStdString(), "");
    const QString relative = savedObjects(dir.filePath("project/a.retopo.json"))[0].toObject().value("source").toString();
    EXPECT_EQ(readAll(dir.filePath("project/" + relative)), mesh);
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(relative)));
}

TEST(RetopoProjectFile, RefusalsKeepThePreviousProject)
{
    QTemporaryDir dir;
    const QByteArray mesh = "v 0 0 0\n";
    const QString source = write(dir.filePath("rock.obj"), mesh);
    const QString linked = dir.filePath("linked.obj");
    ASSERT_EQ(::symlink(QFile::encodeName(source).constData(), QFile::encodeName(linked).constData()), 0);
    const QString project = write(dir.filePath("p.retopo.json"), "previous");
    struct Case {
        const char* what;
        QJsonObject record;
        Retopo::CancelFlag cancel;
        QString message;
    } cases[] = {
        {"a changed file", record("a", source, sha("other")), nullptr, "Reference file changed since import: " + source},
        {"a link to the file", record("a", linked, sha(mesh)), nullptr, "Cannot copy reference: " + linked},
        {"a missing file", record("a", dir.filePath("gone.obj"), sha(mesh)), nullptr,
         "Cannot copy reference: " + dir.filePath("gone.obj")},
        {"cancelled", record("a", source, sha(mesh)), std::make_shared<std::atomic_bool>(true), "Save canceled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Retopo::WorkspaceExports::writeRetopoProject(project, document({c.record}), c.cancel), c.message);
        EXPECT_EQ(readAll(project), "previous");
    }
}

TEST(RetopoProjectFile, TheSaveJobNamesItselfAndACancelSaysSo)
{
    Workspace hub;
    QTemporaryDir folder;
    auto started = std::make_shared<std::atomic_bool>(false);
    hub.exports->saveRetopoTo(folder.filePath("a.retopo.json"), {},
                              [started](const QString&, const QJsonObject&, const Retopo::CancelFlag& cancel) {
                                  started->store(true);
                                  while (!cancel->load())
                                      QThread::msleep(2);
                                  return QStringLiteral("Save canceled");
                              });
    EXPECT_EQ(hub.statusText, "Saving Retopo project…");
    ASSERT_TRUE(waitUntil([&] { return started->load(); }));
    hub.jobs->cancel->store(true);
    ASSERT_TRUE(waitUntil([&] { return !hub.jobRunning; }));
    EXPECT_EQ(hub.statusText, "Save canceled");
}

class BakeInputs : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath("src/bake.json");
        copy = dir.filePath("copy/0/bake.json");
        QDir().mkpath(dir.filePath("copy/0"));
    }
    void manifest(const QJsonArray& buffers, bool project = false)
    {
        QJsonObject files{{"format", "Tarvox_BakeFiles"}, {"buffers", buffers}};
        const QJsonObject root = project ? QJsonObject{{"format", "Tarvox_BakeProject"}, {"input", files}} : files;
        write(source, QJsonDocument(root).toJson());
    }
    QJsonObject buffer(const QString& path, const QByteArray& bytes)
    {
        write(dir.filePath("src/" + path), bytes);
        return {{"path", path}, {"byteLength", double(bytes.size())}, {"sha256", sha(bytes)}};
    }
    QTemporaryDir dir;
    QString source;
    QString copy;
};

TEST_F(BakeInputs, BuffersFollowTheirBakeFileUnderTheSameRelativePaths)
{
    manifest({buffer("a.bin", "first"), buffer("sub/b.bin", "second")}, true);
    EXPECT_EQ(Retopo::WorkspaceExports::writeBakeInputs(source, copy, nullptr), "");
    EXPECT_EQ(readAll(dir.filePath("copy/0/a.bin")), "first");
    EXPECT_EQ(readAll(dir.filePath("copy/0/sub/b.bin")), "second");
    // Not a Bake file: nothing to copy.
    write(dir.filePath("src/other.json"), R"({"format":"Something"})");
    EXPECT_EQ(Retopo::WorkspaceExports::writeBakeInputs(dir.filePath("src/other.json"), copy, nullptr), "");
    EXPECT_EQ(Retopo::WorkspaceExports::writeBakeInputs(dir.filePath("src/a.bin"), copy, nullptr), "");
}

TEST_F(BakeInputs, BufferPathsThatLeaveTheFolderOrNameLinksAreRefused)
{
    const QJsonObject outside = buffer("../outside.bin", "x");
    QJsonObject absolute = buffer("abs.bin", "x");
    absolute.insert("path", dir.filePath("src/abs.bin"));
    const QJsonObject good = buffer("good.bin", "good");
    QJsonObject link = good;
    link.insert("path", "link.bin");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("src/good.bin")).constData(),
                        QFile::encodeName(dir.filePath("src/link.bin")).constData()),
              0);
    QJsonObject wrongCase = good;
    wrongCase.insert("path", "GOOD.bin");
    QJsonObject changed = good;
    changed.insert("sha256", sha("other"));
    QJsonObject upper = good;
    upper.insert("sha256", sha("good").toUpper());
    QJsonObject missing = good;
    missing.insert("path", "missing.bin");
    struct Case {
        const char* what;
        QJsonObject buffer;
        const char* message;
    } cases[] = {
        {"a parent-folder step", outside, "Invalid Bake reference buffer path"},
        {"an absolute path", absolute, "Invalid Bake reference buffer path"},
        {"a link", link, "Invalid Bake reference buffer path"},
        {"another letter case", wrongCase, "Invalid Bake reference buffer path"},
        {"a missing file", missing, "Invalid Bake reference buffer path"},
        {"changed content", changed, "Bake reference buffer changed since import"},
        {"an upper-case digest", upper, "Bake reference buffer changed since import"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manifest({c.buffer});
        EXPECT_EQ(Retopo::WorkspaceExports::writeBakeInputs(source, copy, nullptr).toStdString(), c.message);
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("outside.bin")) && QFileInfo::exists(dir.filePath("copy/outside.bin")));
}

} // namespace
