// Starts the program as a process: command-line refusals, and a whole start-up and shutdown.

#include "retopo/workspace/workspace_imports.h"
#include "retopo/workspace/workspace_projects.h"
#include "shared/app_test_support.h"
#include "private_x_server.h"

#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QDataStream>
#include <QDeadlineTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int generousWaitMs = 90000;

QProcessEnvironment programEnvironment(const QString& dataHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", dataHome);
    environment.insert("XDG_CONFIG_HOME", dataHome + "/config");
    if (environment.value("DISPLAY").isEmpty())
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("TARVOX_LAUNCHER_PATH");
    environment.remove("TARVOX_STARTUP_EVENT");
    return environment;
}

int runToEnd(const QStringList& arguments, const QString& dataHome)
{
    QProcess program;
    program.setProcessEnvironment(programEnvironment(dataHome));
    // A child that fails before it can answer shows its own message in the test's output.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(TARVOX_PROGRAM, arguments);
    if (!program.waitForFinished(generousWaitMs)) {
        program.kill();
        program.waitForFinished();
        return -1;
    }
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
}

// Child processes of a process, from /proc.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& part : file.readAll().split(' ')) {
            bool ok = false;
            const qint64 child = part.trimmed().toLongLong(&ok);
            if (ok)
                children << child;
        }
    }
    return children;
}

bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0;
}

bool writeJson(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(object).toJson()) > 0;
}

bool waitForFile(const QString& path, bool exists)
{
    QElapsedTimer waiting;
    waiting.start();
    while (QFileInfo::exists(path) != exists && waiting.elapsed() < generousWaitMs)
        QThread::msleep(50);
    return QFileInfo::exists(path) == exists;
}

// An open file with an exclusive lock, as the updater holds it.
class ExclusiveLock
{
public:
    explicit ExclusiveLock(const QString& path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0644);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~ExclusiveLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};

QByteArray runTool(const QString& program, const QStringList& arguments,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return tool.readAllStandardOutput();
}

} // namespace

TEST(StartupProcess, CommandLineRefusalsEndWithTheirCodes)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString smoke = data.filePath("smoke");
    QDir().mkpath(smoke);
    struct Case {
        const char* what;
        QStringList arguments;
        int code;
    };
    const QList<Case> cases{
        {"bridge session not a UUID", {"--bridge-session", "not-a-uuid"}, 2},
        {"null bridge session", {"--bridge-session", QUuid().toString(QUuid::WithoutBraces)}, 2},
        {"window id not a UUID", {"--smoke", smoke, "--window-id", "window-1"}, 2},
        {"clean-up file outside the program folder", {"--native-smoke-cleanup-profiles", data.filePath("mcp-profiles.json")}, 2},
        {"profile journal without a script", {"--native-smoke-profile-journal", data.filePath("mcp-profiles.json")}, 2},
        {"native smoke scenario refused", {"--native-smoke-script", data.filePath("script.json"), "--native-smoke-output", smoke}, 2},
        // The runner refuses before the window is shown, so a cold start is never captured.
        {"refused scenario with a cold start", {"--native-smoke-script", data.filePath("script.json"), "--native-smoke-output",
                                                smoke, "--native-smoke-cold-start"}, 2},
        {"smoke time-out", {"--smoke", smoke, "--smoke-timeout-ms", "1500"}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runToEnd(c.arguments, data.filePath("xdg")), c.code) << c.what;
    EXPECT_FALSE(QFileInfo::exists(smoke + "/cold-start.png"));
    EXPECT_FALSE(QFileInfo::exists(smoke + "/cold-start.json"));
}

TEST(StartupProcess, StartsSignalsReadyAndShutsDownWithoutLeftovers)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString smoke = data.filePath("smoke");
    QDir().mkpath(smoke);

    // What a killed earlier run left in the same data folder.
    const qint64 ended = endedProcessId();
    const QStringList leftovers{smoke + "/bridge-sessions/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".json",
                                smoke + "/managed-windows/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".json",
                                smoke + "/project-transfer-" + QString::number(ended) + "-Xy12Zw"};
    ASSERT_TRUE(writeJson(leftovers[0], {{"token", QString(64, QLatin1Char('a'))}, {"pid", double(ended)}}));
    ASSERT_TRUE(writeJson(leftovers[1], {{"id", "earlier"}, {"pid", double(ended)}}));
    ASSERT_TRUE(QDir().mkpath(leftovers[2]));
    // An export's staging folder beside its destination, found through its record, and an automatic
    // retopology's exchange folder in the temporary folder; the latter's twin of a live run stays.
    const QString temporary = data.filePath("tmp"), exports = data.filePath("exports");
    const QString staging = exports + "/.tarvox-mesh-" + QString::number(ended) + "-AbC123";
    const QString stagingRecord = smoke + "/staging-records/" + QString::number(ended) + "-record.json";
    const QString exchange = temporary + "/tarvox-retopo-" + QString::number(ended) + "-AbC123";
    const QString liveExchange = temporary + "/tarvox-retopo-" + QString::number(QCoreApplication::applicationPid()) + "-AbC123";
    ASSERT_TRUE(QDir().mkpath(staging) && QDir().mkpath(exchange) && QDir().mkpath(liveExchange));
    ASSERT_TRUE(writeJson(stagingRecord, {{"pid", double(ended)}, {"folder", exports}, {"prefix", ".tarvox-mesh-"}}));
    const QStringList swept{staging, stagingRecord, exchange};

    // Named by its full path: a plain name would be looked for in the program's temporary folder,
    // which is not the test's.
    QLocalServer startupEvent;
    const QString eventName = temporary + "/startup-event";
    ASSERT_TRUE(startupEvent.listen(eventName));

    QProcess program;
    QProcessEnvironment environment = programEnvironment(data.filePath("xdg"));
    environment.insert("TARVOX_STARTUP_EVENT", eventName);
    environment.insert("TMPDIR", temporary);
    program.setProcessEnvironment(environment);
    program.start(TARVOX_PROGRAM, {"--smoke", smoke, "--smoke-timeout-ms", "120000"});
    ASSERT_TRUE(program.waitForStarted(generousWaitMs));

    // The ready dispatch connects once the window is up and the UV service has answered.
    ASSERT_TRUE(startupEvent.waitForNewConnection(generousWaitMs));
    QLocalSocket* connection = startupEvent.nextPendingConnection();
    ASSERT_NE(connection, nullptr);
    if (connection->bytesAvailable() == 0)
        connection->waitForReadyRead(generousWaitMs);
    EXPECT_EQ(connection->readAll(), QByteArray("ready\n"));

    // The web service and the UV service run as children of the program while it runs.
    const QList<qint64> children = childrenOf(program.processId());

    // The web service announces itself through the discovery files once it is ready.
    QElapsedTimer waiting;
    waiting.start();
    while (!QFileInfo::exists(smoke + "/bridge.json") && waiting.elapsed() < generousWaitMs)
        QThread::msleep(50);
    ASSERT_TRUE(QFileInfo::exists(smoke + "/bridge.json"));
    for (const QString& leftover : leftovers + swept)
        EXPECT_FALSE(QFileInfo::exists(leftover)) << leftover.toStdString();
    EXPECT_TRUE(QFileInfo::exists(liveExchange));

    // A smoke result makes the program grab its window and quit.
    QFile result(smoke + "/browser-result.json");
    ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    result.write("{}");
    result.close();
    ASSERT_TRUE(program.waitForFinished(generousWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(QFileInfo(smoke + "/window.png").size() > 0);

    // Nothing keeps running, and no transfer folder or discovery file carrying this run is left.
    for (qint64 child : children)
        EXPECT_TRUE(processGone(child)) << child;
    EXPECT_TRUE(QDir(smoke).entryList({"project-transfer-*"}, QDir::Dirs).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(smoke + "/bridge.json"));
    EXPECT_TRUE(QDir(smoke + "/bridge-sessions").entryList(QDir::Files).isEmpty());
}

TEST(StartupProcess, ManagedWindowFileLivesAsLongAsTheWindowAndALauncherRestartClosesIt)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString smoke = data.filePath("smoke");
    const QString installation = data.filePath("installation");
    QDir().mkpath(smoke);
    QDir().mkpath(installation);
    const QString windowId = QUuid::createUuid().toString(QUuid::WithoutBraces);

    QProcess program;
    QProcessEnvironment environment = programEnvironment(data.filePath("xdg"));
    environment.insert("TARVOX_LAUNCHER_PATH", installation + "/TarvoxLauncher");
    program.setProcessEnvironment(environment);
    program.start(TARVOX_PROGRAM, {"--smoke", smoke, "--smoke-managed", "--window-id", windowId,
                                   "--smoke-timeout-ms", "120000"});
    ASSERT_TRUE(program.waitForStarted(generousWaitMs));

    const QString managed = smoke + "/managed-windows/" + windowId + ".json";
    ASSERT_TRUE(waitForFile(managed, true));
    QFile file(managed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject content = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    EXPECT_EQ(content.value("id").toString(), windowId);
    EXPECT_EQ(content.value("installation").toString(), QFileInfo(installation + "/TarvoxLauncher").absolutePath());
    EXPECT_EQ(content.value("pid").toDouble(), double(program.processId()));
    EXPECT_EQ(content.value("bridgeSession").toString(), "");

    // The launcher asks this window to close while it holds the apply lock of that update.
    const QString operation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile lockFile(installation + "/apply.lock");
    ASSERT_TRUE(lockFile.open(QIODevice::WriteOnly));
    lockFile.write(QJsonDocument(QJsonObject{{"operation", operation}}).toJson());
    lockFile.close();
    ExclusiveLock applying(installation + "/apply.lock");
    ASSERT_TRUE(applying.held());
    QFile restart(installation + "/restart-request.json");
    ASSERT_TRUE(restart.open(QIODevice::WriteOnly));
    restart.write(QJsonDocument(QJsonObject{{"operation", operation},
                                            {"windows", QJsonArray{QJsonObject{{"id", windowId}}}}})
                      .toJson());
    restart.close();

    ASSERT_TRUE(program.waitForFinished(generousWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(managed));
}

TEST(StartupProcess, HeldUpdateLockEndsWithCode3AfterTheWarning)
{
    // The warning is answered with key presses, on an X server of the test's own: on the shared
    // display they would reach whatever window of another test has the focus.
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    PrivateXServer x;
    if (xdotool.isEmpty() || !x.start(QStringLiteral("1024x768x24")))
        GTEST_SKIP() << "needs Xvfb and xdotool to answer the warning box";
    QProcessEnvironment onServer = QProcessEnvironment::systemEnvironment();
    onServer.insert("DISPLAY", x.display);

    // A managed installation: <installation>/versions/<version>/<folder>/Tarvox3D.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString installation = data.filePath("installation");
    const QString folder = installation + "/versions/1.0.0/bin";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString copy = folder + "/Tarvox3D";
    if (::link(QFile::encodeName(TARVOX_PROGRAM).constData(), QFile::encodeName(copy).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(TARVOX_PROGRAM, copy));
    }

    // The updater replaces this version right now.
    ExclusiveLock updating(installation + "/running.lock");
    ASSERT_TRUE(updating.held());

    QProcess program;
    QProcessEnvironment environment = programEnvironment(data.filePath("xdg"));
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("DISPLAY", x.display);
    program.setProcessEnvironment(environment);
    program.start(copy, {});
    ASSERT_TRUE(program.waitForStarted(generousWaitMs));

    // The warning waits for its OK; answer it as a user would.
    QElapsedTimer waiting;
    waiting.start();
    bool answered = false;
    while (!program.waitForFinished(500) && waiting.elapsed() < generousWaitMs) {
        const QList<QByteArray> windows =
            runTool(xdotool, {"search", "--pid", QString::number(program.processId()), "--name", "Tarvox 3D Studio"},
                    onServer)
                .split('\n');
        for (const QByteArray& id : windows) {
            if (id.trimmed().isEmpty())
                continue;
            runTool(xdotool, {"windowfocus", QString::fromLatin1(id.trimmed())}, onServer);
            runTool(xdotool, {"key", "--window", QString::fromLatin1(id.trimmed()), "Return"}, onServer);
            runTool(xdotool, {"key", "Return"}, onServer);
            answered = true;
        }
    }
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 3);
    // No window came up, so nothing was written for the run.
    EXPECT_FALSE(QFileInfo::exists(data.filePath("xdg") + "/TarvoxLab"));
}

namespace {

// A project made the way the window makes one: an OBJ as reference, a glTF as Low, saved.
QString makeRoundTripProject(const QTemporaryDir& dir, QStringList* names)
{
    auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? file.fileName() : QString();
    };
    QByteArray buffer;
    QDataStream out(&buffer, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        out << v;
    for (quint16 index : {0, 1, 2})
        out << index;
    const QByteArray gltf = R"({"asset": {"version": "2.0"},
      "buffers": [{"byteLength": 42, "uri": "data:application/octet-stream;base64,)" + buffer.toBase64() + R"("}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
                    {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
      "nodes": [{"name": "Visor", "mesh": 0, "translation": [0, 0, 2]}], "scenes": [{"nodes": [0]}], "scene": 0})";
    const QString obj = write("helmet.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    const QString low = write("visor.gltf", gltf);
    const QString project = dir.filePath("helmet.tarvox");
    Retopo::Workspace hub;
    auto settle = [&hub] {
        QDeadlineTimer deadline(generousWaitMs);
        while ((hub.jobRunning || hub.openingProject) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    hub.imports->importFile(obj, QStringLiteral("reference"));
    settle();
    hub.imports->importFile(low, QStringLiteral("target"));
    settle();
    QString saved = QStringLiteral("(no answer)");
    hub.projects->saveTarvox(project, [&saved](const QString& error) { saved = error; }, false, false);
    settle();
    for (const Retopo::Object& object : hub.viewport->objects)
        names->append(object.name);
    return saved.isEmpty() ? project : QString();
}

} // namespace

TEST(StartupProcess, OpensTheProjectItWasStartedWithAndRemembersIt)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QStringList names;
    const QString project = makeRoundTripProject(data, &names);
    ASSERT_FALSE(project.isEmpty());
    EXPECT_EQ(names, (QStringList{"helmet_high", "Visor_low"}));
    QFile projectFile(project);
    ASSERT_TRUE(projectFile.open(QIODevice::ReadOnly));
    const QByteArray projectBytes = projectFile.readAll();
    projectFile.close();

    const QString smoke = data.filePath("smoke");
    QDir().mkpath(smoke);
    QLocalServer startupEvent;
    const QString eventName = QStringLiteral("tarvox-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(startupEvent.listen(eventName));
    QProcess program;
    QProcessEnvironment environment = programEnvironment(data.filePath("xdg"));
    environment.insert("TARVOX_STARTUP_EVENT", eventName);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(TARVOX_PROGRAM, {"--smoke", smoke, "--smoke-timeout-ms", "120000", "--open-project", project});
    ASSERT_TRUE(program.waitForStarted(generousWaitMs));
    ASSERT_TRUE(startupEvent.waitForNewConnection(generousWaitMs));

    // Only an open that succeeded puts the project at the top of the recent projects.
    const QString settings = data.filePath("xdg/config/TarvoxLab/TarvoxUVPrototype.conf");
    auto remembered = [&settings, &project] {
        QFile file(settings);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(project.toUtf8());
    };
    QElapsedTimer waiting;
    waiting.start();
    while (!remembered() && waiting.elapsed() < generousWaitMs)
        QThread::msleep(50);
    EXPECT_TRUE(remembered());

    QFile result(smoke + "/browser-result.json");
    ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    result.write("{}");
    result.close();
    ASSERT_TRUE(program.waitForFinished(generousWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // Opening never writes the project.
    ASSERT_TRUE(projectFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(projectFile.readAll(), projectBytes);
}
