// The launcher's restart requests to a managed window and a bridge peer's window actions.

#include "app/managed_window.h"
#include "app/shared/window_presentation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString windowId = QStringLiteral("6a4c2f9e-2b1d-4c3a-9e8f-0a1b2c3d4e5f");
const QString operation = QStringLiteral("0f1e2d3c-4b5a-4968-8776-655443322110");

void writeJson(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
}

QJsonObject request(const QString& op, const QStringList& windows)
{
    QJsonArray list;
    for (const QString& id : windows)
        list.append(QJsonObject{{"id", id}});
    return {{"operation", op}, {"windows", list}};
}

// The updater's side: holds "apply.lock" exclusively while it applies an update.
class UpdaterLock
{
public:
    explicit UpdaterLock(const QString& path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~UpdaterLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};

class RestartRequest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        poll.windowId = windowId;
    }

    QString path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    // Runs one tick; counts the close requests, answering with closeAnswer.
    bool tick()
    {
        return QtUi::pollRestartRequest(poll, folder.path(), [this] {
            ++closeCalls;
            return closeAnswer;
        });
    }

    QTemporaryDir folder;
    QtUi::ManagedWindowPoll poll;
    int closeCalls = 0;
    bool closeAnswer = true;
};

} // namespace

TEST_F(RestartRequest, ClosesOnceWhenTheHeldUpdateNamesThisWindow)
{
    writeJson(path("restart-request.json"), request(operation, {"other-window", windowId}));
    writeJson(path("apply.lock"), {{"operation", operation}});
    UpdaterLock lock(path("apply.lock"));
    ASSERT_TRUE(lock.held());

    EXPECT_TRUE(tick());
    EXPECT_EQ(closeCalls, 1);
    EXPECT_EQ(poll.handledOperation, operation);
    // The same operation is never acted on twice.
    EXPECT_FALSE(tick());
    EXPECT_EQ(closeCalls, 1);
}

TEST_F(RestartRequest, AWindowThatDoesNotCloseIsAskedAgain)
{
    writeJson(path("restart-request.json"), request(operation, {windowId}));
    writeJson(path("apply.lock"), {{"operation", operation}});
    UpdaterLock lock(path("apply.lock"));
    ASSERT_TRUE(lock.held());
    closeAnswer = false;

    EXPECT_TRUE(tick());
    EXPECT_TRUE(poll.handledOperation.isEmpty());
    EXPECT_TRUE(tick());
    EXPECT_EQ(closeCalls, 2);
}

TEST_F(RestartRequest, IgnoredUnlessEveryConditionHolds)
{
    struct Case {
        const char* what;
        QJsonObject request;
        QJsonObject lockContent; // empty: no lock file
        bool holdLock;
        QByteArray rawRequest;   // replaces the request when not empty
    };
    const QString otherOperation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QList<Case> cases{
        {"operation not a UUID", request("update-1", {windowId}), {{"operation", "update-1"}}, true, {}},
        {"null UUID", request(QUuid().toString(QUuid::WithoutBraces), {windowId}),
         {{"operation", QUuid().toString(QUuid::WithoutBraces)}}, true, {}},
        {"operation not a string", {{"operation", 5}, {"windows", QJsonArray{QJsonObject{{"id", windowId}}}}},
         {{"operation", operation}}, true, {}},
        {"no lock file", request(operation, {windowId}), {}, false, {}},
        {"lock not held: no update is applied", request(operation, {windowId}), {{"operation", operation}}, false, {}},
        {"lock of another operation", request(operation, {windowId}), {{"operation", otherOperation}}, true, {}},
        {"other windows only", request(operation, {"other-window"}), {{"operation", operation}}, true, {}},
        {"request larger than 64 KiB", {}, {{"operation", operation}}, true,
         QJsonDocument(request(operation, {windowId})).toJson() + QByteArray(65536, ' ')},
        {"request not JSON", {}, {{"operation", operation}}, true, "{not json"},
    };
    for (const Case& c : cases) {
        QFile::remove(path("restart-request.json"));
        QFile::remove(path("apply.lock"));
        if (c.rawRequest.isEmpty()) {
            writeJson(path("restart-request.json"), c.request);
        } else {
            QFile file(path("restart-request.json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.rawRequest);
        }
        if (!c.lockContent.isEmpty())
            writeJson(path("apply.lock"), c.lockContent);
        std::unique_ptr<UpdaterLock> lock;
        if (c.holdLock) {
            lock = std::make_unique<UpdaterLock>(path("apply.lock"));
            ASSERT_TRUE(lock->held()) << c.what;
        }
        EXPECT_FALSE(tick()) << c.what;
        EXPECT_EQ(closeCalls, 0) << c.what;
    }
    // Without any request file nothing happens either.
    QFile::remove(path("restart-request.json"));
    EXPECT_FALSE(tick());
}

TEST(BridgeWindowAction, RequestCloseAsksTheWindowAndUnknownActionsDoNothing)
{
    QtUi::WindowPresentation presentation;
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    int asked = 0;
    bool allowClose = false;
    const auto closeWindow = [&] {
        ++asked;
        return allowClose && window.close();
    };
    QtUi::bridgeWindowAction(&window, presentation, QStringLiteral("maximize"), closeWindow);
    QtUi::bridgeWindowAction(&window, presentation, QStringLiteral("focus"), closeWindow);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(asked, 0);
    QtUi::bridgeWindowAction(&window, presentation, QStringLiteral("request-close"), closeWindow);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.isVisible()) << "the window refused: it stays open";
    allowClose = true;
    QtUi::bridgeWindowAction(&window, presentation, QStringLiteral("request-close"), closeWindow);
    EXPECT_FALSE(window.isVisible());
    QtUi::bridgeWindowAction(nullptr, presentation, QStringLiteral("request-close"), closeWindow);
    EXPECT_EQ(asked, 2);
}

TEST(BridgeWindowAction, OnlyTheBoundSessionIsHeard)
{
    const QString bound = QStringLiteral("6a4c2f9e-2b1d-4c3a-9e8f-0a1b2c3d4e5f");
    const struct
    {
        QString window;
        QString request;
        bool heard;
    } cases[] = {
        {bound, bound, true},
        {bound, QStringLiteral("{6a4c2f9e-2b1d-4c3a-9e8f-0a1b2c3d4e5f}"), true},
        {bound, QStringLiteral("7a4c2f9e-2b1d-4c3a-9e8f-0a1b2c3d4e5f"), false},
        {bound, QString(), false},
        {QString(), QString(), false}, // a window without a bridge session hears nobody
        {QString(), bound, false},
        {QStringLiteral("00000000-0000-0000-0000-000000000000"), QStringLiteral("00000000-0000-0000-0000-000000000000"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtUi::isBoundBridgeSession(c.window, c.request), c.heard) << qPrintable(c.window) << " / "
                                                                             << qPrintable(c.request);
}

namespace {

TEST(ManagedWindowFile, NamedOnlyByAParsedUuid)
{
    const struct
    {
        const char* id;
        const char* name; // empty: no file name
    } cases[] = {
        {"6a4c2f9e-2b1d-4c3a-9e8f-0a1b2c3d4e5f", "6a4c2f9e-2b1d-4c3a-9e8f-0a1b2c3d4e5f.json"},
        {"{6a4c2f9e-2b1d-4c3a-9e8f-0a1b2c3d4e5f}", "6a4c2f9e-2b1d-4c3a-9e8f-0a1b2c3d4e5f.json"},
        {"../6a4c2f9e-2b1d-4c3a-9e8f-0a1b2c3d4e5f", ""},
        {"00000000-0000-0000-0000-000000000000", ""},
        {"window", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QString path = QtUi::managedWindowFilePath("/data/managed-windows", c.id);
        EXPECT_EQ(path, *c.name ? QString("/data/managed-windows/") + c.name : QString()) << c.id;
    }
    EXPECT_TRUE(QtUi::managedWindowFilePath("", windowId).isEmpty());
}

TEST(ManagedWindowFile, RemovesOnlyARegularFileInsideTheFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("managed-windows");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString own = QtUi::managedWindowFilePath(folder, windowId);

    // A plain file goes.
    writeJson(own, {{"id", windowId}});
    EXPECT_TRUE(QtUi::removeManagedWindowFile(folder, windowId));
    EXPECT_FALSE(QFile::exists(own));
    EXPECT_FALSE(QtUi::removeManagedWindowFile(folder, windowId)) << "nothing left to remove";

    // A link in the file's place stays, and so does what it points to.
    const QString elsewhere = root.filePath("precious.json");
    writeJson(elsewhere, {{"keep", true}});
    ASSERT_TRUE(QFile::link(elsewhere, own));
    EXPECT_FALSE(QtUi::removeManagedWindowFile(folder, windowId));
    EXPECT_TRUE(QFileInfo(own).isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere));
    QFile::remove(own);

    // A folder of that name stays.
    ASSERT_TRUE(QDir().mkpath(own));
    EXPECT_FALSE(QtUi::removeManagedWindowFile(folder, windowId));
    EXPECT_TRUE(QFileInfo(own).isDir());
    QDir(own).removeRecursively();

    // A managed-windows folder that is a link to another folder is not followed.
    const QString other = root.filePath("other");
    ASSERT_TRUE(QDir().mkpath(other));
    writeJson(QtUi::managedWindowFilePath(other, windowId), {{"id", windowId}});
    const QString linkedFolder = root.filePath("linked-windows");
    ASSERT_TRUE(QFile::link(other, linkedFolder));
    EXPECT_FALSE(QtUi::removeManagedWindowFile(linkedFolder, windowId));
    EXPECT_TRUE(QFile::exists(QtUi::managedWindowFilePath(other, windowId)));

    // An id that is no UUID never names a file.
    writeJson(QDir(folder).filePath("window.json"), {{"id", "window"}});
    EXPECT_FALSE(QtUi::removeManagedWindowFile(folder, "window"));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath("window.json")));
}

} // namespace
