// The notice about changed bridge add-ons after an applied update.

#include "services/bridge_update_notice.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

const QString currentId = QString(64, QLatin1Char('a'));
const QString previousId = QString(64, QLatin1Char('b'));
const QString operation = QStringLiteral("0f1e2d3c-4b5a-4968-8776-655443322110");
constexpr qint64 since = 1700000000000;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// An installation where the launcher just applied version "a…" over "b…".
class BridgeNotice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        writeStatus({});
        writeFile(root.filePath("launcher-state.txt"), (currentId + "\r\nx\r\n" + previousId + "\r\n\r\n").toUtf8());
        addon(previousId, "Blender Bridge", "tarvox_bridge-1.9.0.zip");
        addon(currentId, "Blender Bridge", "tarvox_bridge-1.10.0.zip");
        addon(previousId, "Maya Bridge", "tarvox_maya_bridge-2.0.0.zip");
        addon(currentId, "Maya Bridge", "tarvox_maya_bridge-2.0.0.zip");
    }

    QString runtime(const QString& id) const { return root.filePath("versions/" + id + "/runtime"); }

    void addon(const QString& id, const QString& folder, const QString& file)
    {
        writeFile(runtime(id) + "/" + folder + "/" + file, "zip");
    }

    void writeStatus(const QJsonObject& changes)
    {
        QJsonObject status{{"id", currentId}, {"operation", operation}, {"phase", "applied"}, {"updatedAt", double(since)}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            status.insert(it.key(), it.value());
        writeFile(root.filePath("component-status.json"), QJsonDocument(status).toJson());
    }

    bool run(const QString& programFolder)
    {
        return QtUi::pendingBridgeUpdateNotice(root.path(), programFolder, since, [this](const QUrl& url) {
            opened << url;
            return openSucceeds;
        });
    }

    QJsonObject notice() const
    {
        QFile file(root.filePath("bridge-notification.json"));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    QTemporaryDir root;
    QList<QUrl> opened;
    bool openSucceeds = true;
};

} // namespace

TEST_F(BridgeNotice, OpensOnlyNewerAddonsOnceForTheOperation)
{
    ASSERT_TRUE(run(runtime(currentId)));
    // 1.10.0 is newer than 1.9.0; the Maya add-on did not change.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl::fromLocalFile(QDir::cleanPath(runtime(currentId) + "/Blender Bridge")));
    const QJsonObject written = notice();
    EXPECT_EQ(written.value("operation").toString(), operation);
    EXPECT_EQ(written.value("id").toString(), currentId);
    EXPECT_EQ(written.value("bridges").toObject(),
              (QJsonObject{{"Blender Bridge", QJsonObject{{"previous", "1.9.0"}, {"version", "1.10.0"}, {"opened", true}}}}));

    // Settled: later runs (any window) answer at once without opening anything.
    EXPECT_TRUE(run(runtime(currentId)));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(BridgeNotice, AnAddonMissingBeforeCountsAsNewAndAFailedOpenIsRecorded)
{
    QFile::remove(runtime(previousId) + "/Maya Bridge/tarvox_maya_bridge-2.0.0.zip");
    // Two candidate archives make the current Blender version unknown: that bridge is skipped.
    addon(currentId, "Blender Bridge", "tarvox_bridge-1.11.0.zip");
    openSucceeds = false;
    ASSERT_TRUE(run(runtime(currentId)));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(notice().value("bridges").toObject(),
              (QJsonObject{{"Maya Bridge", QJsonObject{{"previous", ""}, {"version", "2.0.0"}, {"opened", false}}}}));
}

TEST_F(BridgeNotice, NothingToDecideEndsQuietlyWithFalse)
{
    struct Case {
        const char* what;
        QJsonObject status;
        QByteArray launcherState; // replaces the launcher state when not empty
        bool runFromPrevious = false;
        bool removePreviousRuntime = false;
    };
    const QList<Case> cases{
        {"update not applied yet", {{"phase", "applying"}}, {}},
        {"update older than the start", {{"updatedAt", double(since - 1)}}, {}},
        {"id not a version id", {{"id", "ABC"}}, {}},
        {"operation malformed", {{"operation", "not-an-operation"}}, {}},
        {"program runs another version", {}, {}, true},
        {"launcher state names another version", {}, (previousId + "\nx\n" + previousId + "\n\n").toUtf8()},
        {"launcher state too short", {}, (currentId + "\nx\n" + previousId).toUtf8()},
        {"previous equals current", {}, (currentId + "\nx\n" + currentId + "\n\n").toUtf8()},
        {"previous runtime missing", {}, {}, false, true},
    };
    for (const Case& c : cases) {
        SetUp();
        writeStatus(c.status);
        if (!c.launcherState.isEmpty())
            writeFile(root.filePath("launcher-state.txt"), c.launcherState);
        if (c.removePreviousRuntime)
            QDir(runtime(previousId)).removeRecursively();
        EXPECT_FALSE(run(runtime(c.runFromPrevious ? previousId : currentId))) << c.what;
        EXPECT_TRUE(opened.isEmpty()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(root.filePath("bridge-notification.json"))) << c.what;
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
    }
}

TEST_F(BridgeNotice, ABusyLockMeansAskAgainLater)
{
    QLockFile other(root.filePath("bridge-notification.lock"));
    ASSERT_TRUE(other.tryLock(0));
    // QLockFile lets its own process take a lock again only through the same object, so a second
    // object here stands for another window's process.
    EXPECT_FALSE(run(runtime(currentId)));
    EXPECT_TRUE(opened.isEmpty());
    other.unlock();
    EXPECT_TRUE(run(runtime(currentId)));
}

// The installation folder is shared with the launcher: a link in the notice's place is not written
// through (the question still counts as settled for this run).
TEST_F(BridgeNotice, TheNoticeIsNeverWrittenThroughALink)
{
    QTemporaryDir outside;
    const QString document = outside.filePath("notes.txt");
    writeFile(document, "the user's own words");
    ASSERT_TRUE(QFile::link(document, root.filePath("bridge-notification.json")));
    EXPECT_TRUE(run(runtime(currentId)));
    QFile kept(document);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the user's own words");
    EXPECT_TRUE(QFileInfo(root.filePath("bridge-notification.json")).isSymLink());
}
