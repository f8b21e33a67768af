#include "process_test_support.h"

#include "platform/run_folders.h"
#include "services/service_controller.h"
#include "services/web_service_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ended_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using QtUi::WebServiceProcess;

// A program folder holding the service script, and a private application-data folder.
struct ServiceFixture : ::testing::Test {
    QTemporaryDir programFolder;
    QTemporaryDir dataFolder;

    void SetUp() override
    {
        ASSERT_TRUE(programFolder.isValid());
        ASSERT_TRUE(dataFolder.isValid());
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) << "node is required";
        ASSERT_TRUE(QFile::copy(runtimeFolder() + QStringLiteral("/server.cjs"), programFolder.path() + QStringLiteral("/server.cjs")));
    }

    WebServiceProcess::Options options(const QString &session = {}) const
    {
        WebServiceProcess::Options o;
        o.programFolder = programFolder.path();
        o.applicationDataFolder = dataFolder.path();
        o.bridgeSessionId = session;
        return o;
    }

    void writeScript(const QByteArray &source)
    {
        QFile file(programFolder.path() + QStringLiteral("/server.cjs"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(source);
    }
};

struct HttpAnswer {
    int status = 0;
    QJsonObject body;
};

HttpAnswer get(const QUrl &url, const QByteArray &authorization)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    QNetworkReply *reply = network.get(request);
    waitUntil([reply] { return reply->isFinished(); });
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return answer;
}

unsigned modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}


// A session file as a run that was killed has left it behind, written after every other one.
QString writeEndedSession(const QString &dataFolder)
{
    const QString path = dataFolder + QStringLiteral("/bridge-sessions/0b9e6a52-0000-4000-8000-00000000dead.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("protocolVersion"), 1},
                                         {QStringLiteral("endpoint"), QStringLiteral("http://127.0.0.1:1")},
                                         {QStringLiteral("token"), WebServiceProcess::drawSessionToken()},
                                         {QStringLiteral("pid"), double(endedProcessId())}})
                   .toJson());
    file.close();
    file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    return path;
}

TEST(SessionToken, IsSixtyFourLowerCaseHexAndFreshEachTime)
{
    const QString first = WebServiceProcess::drawSessionToken();
    const QString second = WebServiceProcess::drawSessionToken();
    EXPECT_EQ(first.size(), 64);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, second);
}

TEST_F(ServiceFixture, ReadyLineCarriesTokenAndRequestsNeedIt)
{
    WebServiceProcess web;
    QtUi::ServiceController controller;
    ASSERT_TRUE(web.prepare(options()));
    web.setControllers(&controller, nullptr);
    // The token never appears on the command line.
    EXPECT_FALSE(web.process().arguments().join(QLatin1Char(' ')).contains(web.token()));
    web.start();
    ASSERT_TRUE(waitUntil([&] { return web.isReady(); }));

    const QUrl ready = web.serviceUrl();
    EXPECT_EQ(ready.scheme(), QStringLiteral("http"));
    EXPECT_EQ(ready.host(), QStringLiteral("127.0.0.1"));
    EXPECT_GT(ready.port(), 0);
    EXPECT_EQ(ready.path(), QStringLiteral("/session/") + web.token());
    EXPECT_TRUE(controller.hasServiceUrl());

    QUrl state = ready;
    state.setPath(QStringLiteral("/analytics/state"));
    const QByteArray good = "Bearer " + web.token().toLatin1();
    const QByteArray wrong = "Bearer " + WebServiceProcess::drawSessionToken().toLatin1();
    struct Case {
        const char *name;
        QByteArray authorization;
        int status;
    } cases[] = {
        {"no token", QByteArray(), 401},
        {"wrong token", wrong, 401},
        {"token without scheme", web.token().toLatin1(), 401},
        {"right token", good, 200},
    };
    for (const Case &c : cases) {
        const HttpAnswer answer = get(state, c.authorization);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.status == 401) {
            EXPECT_TRUE(answer.body.contains(QStringLiteral("error"))) << c.name;
        }
    }

    // The maker's online services are out of reach here and say so.
    QUrl updates = ready;
    updates.setPath(QStringLiteral("/online/updates"));
    const HttpAnswer offline = get(updates, good);
    EXPECT_EQ(offline.status, 503);
    EXPECT_FALSE(offline.body.value(QStringLiteral("error")).toString().isEmpty());

    // The controller reaches the service through the same token.
    QJsonObject page;
    controller.request(QStringLiteral("privacy.state"), {}, [&](const QJsonObject &result) { page = result; });
    ASSERT_TRUE(waitUntil([&] { return !page.isEmpty(); }));
    EXPECT_FALSE(page.contains(QStringLiteral("error"))) << QJsonDocument(page).toJson().toStdString();
    EXPECT_EQ(page.value(QStringLiteral("consent")).toString(), QStringLiteral("unknown"));
    web.stop();
}

TEST_F(ServiceFixture, ClosingInputStopsTheServiceAndDiscoveryFilesAreOwnerOnly)
{
    WebServiceProcess web;
    ASSERT_TRUE(web.prepare(options()));
    web.start();
    ASSERT_TRUE(waitUntil([&] { return web.isReady(); }));
    const qint64 pid = web.process().processId();
    ASSERT_GT(pid, 0);

    for (const QString &path : {web.sessionFilePath(), web.bridgeFilePath()}) {
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_EQ(modeOf(path), 0600) << path.toStdString();
        const QJsonObject document = readJson(path);
        EXPECT_EQ(document.value(QStringLiteral("protocolVersion")).toInt(), 1);
        EXPECT_EQ(document.value(QStringLiteral("token")).toString(), web.token());
        EXPECT_EQ(document.value(QStringLiteral("endpoint")).toString(),
                  QStringLiteral("http://127.0.0.1:%1").arg(web.serviceUrl().port()));
        EXPECT_EQ(document.value(QStringLiteral("pid")).toDouble(), double(QCoreApplication::applicationPid()));
    }
    EXPECT_EQ(modeOf(QFileInfo(web.sessionFilePath()).absolutePath()), 0700);
    EXPECT_EQ(modeOf(dataFolder.path()), 0700);
    web.removeDiscoveryFiles();
    web.stop();
    EXPECT_FALSE(QFileInfo::exists(web.sessionFilePath()));
    EXPECT_FALSE(QFileInfo::exists(web.bridgeFilePath()));
    EXPECT_EQ(web.process().state(), QProcess::NotRunning);
    // Ended on its own through end of input, not killed.
    EXPECT_EQ(web.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(web.process().exitCode(), 0);
    EXPECT_NE(::kill(pid_t(pid), 0), 0);
}

TEST_F(ServiceFixture, AnotherRunsBridgeFileSurvivesRemoval)
{
    WebServiceProcess first;
    ASSERT_TRUE(first.prepare(options(QStringLiteral("6f1c2d3e-0000-4000-8000-000000000001"))));
    first.start();
    ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
    WebServiceProcess second;
    ASSERT_TRUE(second.prepare(options()));
    second.start();
    ASSERT_TRUE(waitUntil([&] { return second.isReady(); }));
    EXPECT_TRUE(first.sessionFilePath().endsWith(QStringLiteral("/bridge-sessions/6f1c2d3e-0000-4000-8000-000000000001.json")));
    EXPECT_NE(first.sessionFilePath(), second.sessionFilePath());

    first.removeDiscoveryFiles();
    first.stop();
    EXPECT_FALSE(QFileInfo::exists(first.sessionFilePath()));
    EXPECT_EQ(readJson(second.bridgeFilePath()).value(QStringLiteral("token")).toString(), second.token());
    second.removeDiscoveryFiles();
    second.stop();
    EXPECT_FALSE(QFileInfo::exists(second.bridgeFilePath()));
}

// Quitting the copy that wrote "bridge.json" last hands the file to the newest copy that still runs,
// never to a session whose owner has ended; the last copy to quit removes it.
TEST_F(ServiceFixture, QuittingTheLastWriterHandsBridgeFileToTheSurvivor)
{
    WebServiceProcess first;
    ASSERT_TRUE(first.prepare(options()));
    first.start();
    ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
    WebServiceProcess second;
    ASSERT_TRUE(second.prepare(options()));
    second.start();
    ASSERT_TRUE(waitUntil([&] { return second.isReady(); }));
    ASSERT_EQ(readJson(second.bridgeFilePath()).value(QStringLiteral("token")).toString(), second.token());
    const QString ended = writeEndedSession(dataFolder.path());
    ASSERT_FALSE(ended.isEmpty());

    second.removeDiscoveryFiles();
    second.stop();
    EXPECT_FALSE(QFileInfo::exists(second.sessionFilePath()));
    EXPECT_EQ(readJson(first.bridgeFilePath()), first.discoveryDocument());
    EXPECT_EQ(modeOf(first.bridgeFilePath()), 0600);

    first.removeDiscoveryFiles();
    first.stop();
    EXPECT_FALSE(QFileInfo::exists(first.sessionFilePath()));
    EXPECT_FALSE(QFileInfo::exists(first.bridgeFilePath()));
    // Another run's file is not this quit's to remove.
    EXPECT_TRUE(QFileInfo::exists(ended));
}

// A start removes what runs that were killed left behind, and keeps what live runs own.
TEST_F(ServiceFixture, LeftoversOfEndedRunsAreRemoved)
{
    WebServiceProcess live;
    ASSERT_TRUE(live.prepare(options()));
    live.start();
    ASSERT_TRUE(waitUntil([&] { return live.isReady(); }));
    // The transfer folder is named so that the sweep can tell its owner.
    EXPECT_TRUE(QFileInfo(live.transferFolder())
                    .fileName()
                    .startsWith(Platform::runFolderPrefix(QStringLiteral("project-transfer-"),
                                                      QCoreApplication::applicationPid())));
    const QString endedSession = writeEndedSession(dataFolder.path());
    const QString endedTransfer =
        dataFolder.path() + QLatin1Char('/') + Platform::runFolderPrefix(QStringLiteral("project-transfer-"), endedProcessId())
        + QStringLiteral("q1W2e3");
    ASSERT_TRUE(QDir().mkpath(endedTransfer + QStringLiteral("/upload")));

    WebServiceProcess::removeLeftovers(dataFolder.path());
    EXPECT_FALSE(QFileInfo::exists(endedSession));
    EXPECT_FALSE(QFileInfo::exists(endedTransfer));
    EXPECT_TRUE(QFileInfo::exists(live.sessionFilePath()));
    EXPECT_TRUE(QFileInfo::exists(live.bridgeFilePath()));
    EXPECT_TRUE(QFileInfo::exists(live.transferFolder()));
    live.removeDiscoveryFiles();
    live.stop();
}

TEST_F(ServiceFixture, MissingRuntimeIsReportedAsAStartupError)
{
    WebServiceProcess web;
    WebServiceProcess::Options o = options();
    o.nodeProgram = programFolder.path() + QStringLiteral("/no-such-node");
    ASSERT_TRUE(web.prepare(o));
    QStringList errors;
    web.startupError = [&](const QString &text) { errors << text; };
    web.start();
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_FALSE(errors.first().isEmpty());
    EXPECT_EQ(web.process().error(), QProcess::FailedToStart);
    EXPECT_FALSE(web.isReady());
    EXPECT_FALSE(QFileInfo::exists(web.bridgeFilePath()));
}

TEST_F(ServiceFixture, ErrorsDuringTheStopSequenceAreNotReported)
{
    writeScript("process.stdin.resume(); process.on('SIGTERM', () => {});\n");
    WebServiceProcess web;
    ASSERT_TRUE(web.prepare(options()));
    int errors = 0;
    web.startupError = [&](const QString &) { ++errors; };
    web.start();
    ASSERT_TRUE(waitUntil([&] { return web.process().state() == QProcess::Running; }));
    web.stop();
    EXPECT_EQ(web.process().state(), QProcess::NotRunning);
    EXPECT_EQ(errors, 0);
}

TEST_F(ServiceFixture, ServiceIgnoringEndOfInputIsKilled)
{
    writeScript("process.stdin.on('end', () => {}); process.stdin.resume(); setInterval(() => {}, 1000);\n");
    WebServiceProcess web;
    ASSERT_TRUE(web.prepare(options()));
    int errors = 0;
    web.startupError = [&](const QString &) { ++errors; };
    web.start();
    ASSERT_TRUE(waitUntil([&] { return web.process().state() == QProcess::Running; }));
    web.stop();
    EXPECT_EQ(web.process().state(), QProcess::NotRunning);
    EXPECT_EQ(web.process().exitStatus(), QProcess::CrashExit);
    QCoreApplication::processEvents();
    EXPECT_EQ(errors, 0); // the kill's crash error comes after quitting began
}

// The READY reader examines only the first line and assembles it from pieces.
TEST_F(ServiceFixture, ReadyLineRules)
{
    struct Case {
        const char *name;
        const char *script;
        bool ready;
    } cases[] = {
        {"split over writes",
         "process.stdout.write('REA'); setTimeout(() => process.stdout.write('DY http://127.0.0.1:4321/session/' + 'a'.repeat(64) + '\\n'), 200);"
         " process.stdin.resume();",
         true},
        {"no space after READY",
         "process.stdout.write('READY\\nREADY http://127.0.0.1:4321/\\n'); process.stdin.resume();", false},
        {"other first line",
         "process.stdout.write('hello\\nREADY http://127.0.0.1:4321/\\n'); process.stdin.resume();", false},
    };
    for (const Case &c : cases) {
        writeScript(c.script);
        WebServiceProcess web;
        ASSERT_TRUE(web.prepare(options()));
        web.start();
        if (c.ready) {
            EXPECT_TRUE(waitUntil([&] { return web.isReady(); })) << c.name;
            EXPECT_EQ(web.serviceUrl().port(), 4321) << c.name;
        } else {
            waitUntil([&] { return web.process().bytesAvailable() == 0 && web.process().state() == QProcess::Running; });
            waitUntil([] { return false; }, 500);
            EXPECT_FALSE(web.isReady()) << c.name;
            EXPECT_FALSE(QFileInfo::exists(web.bridgeFilePath())) << c.name;
        }
        web.removeDiscoveryFiles();
        web.stop();
    }
}

} // namespace
