// Automatic retopology through Blender: the exchange protocol against a small stand-in program written by
// the test, the refusals before anything runs, and one real Blender run on a small sphere.

#include "editor_fixture.h"

#include "ended_process.h"
#include "platform/run_folders.h"
#include "retopo/workspace/auto_retopo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <map>

namespace {

Retopo::Object high(const QString& name = QStringLiteral("Statue_HIGH"))
{
    Retopo::Object object = EditorFixture::reference(EditorFixture::square(1.0f));
    object.name = name;
    object.sourceUpAxis = 1;
    object.sourceUpSign = -1;
    return object;
}

// Writes an executable shell script that records what it was given into $TRV_CAPTURE (when set) and
// then runs `body` with $folder set to the exchange folder.
QString fakeBlender(const QTemporaryDir& dir, const QString& body, const QString& name = QStringLiteral("blender"))
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\n"
                              "for a; do folder=\"$a\"; done\n"
                              "if [ -n \"$TRV_CAPTURE\" ]; then\n"
                              "  printf '%s\\n' \"$@\" > \"$TRV_CAPTURE/args.txt\"\n"
                              "  cp \"$folder/input.bin\" \"$folder/options.json\" \"$folder/worker.py\" \"$TRV_CAPTURE/\"\n"
                              "  printf '%s\\n%s\\n%s\\n' \"$BLENDER_USER_CONFIG\" \"$BLENDER_USER_SCRIPTS\" "
                              "\"$BLENDER_USER_EXTENSIONS\" > \"$TRV_CAPTURE/env.txt\"\n"
                              "  stat -c %a \"$folder\" > \"$TRV_CAPTURE/mode.txt\"\n"
                              "fi\n")
                   .toUtf8()
               + body.toUtf8() + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

const char* quadAnswer = R"({"topology":{"positions":[[0,0,0],[1,0,0],[1,1,0],[0,1,0]],"edges":[[0,1],[1,2],[2,3],[3,0]],"faces":[[0,1,2,3]]}})";

} // namespace

TEST(AutoRetopo, RefusesBeforeWritingAnything)
{
    QTemporaryDir dir;
    const QString program = fakeBlender(dir, QStringLiteral("exit 0"));
    QFile plain(dir.filePath(QStringLiteral("not-a-program")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString range = QString::fromUtf8("Auto Retopo requires 100–50000 target quads and valid symmetry axes.");
    const QString missing = QStringLiteral("Blender was not found. Choose blender.exe in Auto Retopo settings.");
    struct Case {
        const char* name;
        int faces;
        int symmetry;
        QString executable;
        QString message;
    };
    const Case cases[] = {
        {"too few quads", 99, 0, program, range},
        {"too many quads", 50001, 0, program, range},
        {"symmetry mask 8", 3000, 8, program, range},
        {"negative symmetry mask", 3000, -1, program, range},
        {"no program", 3000, 0, QString(), missing},
        {"a folder", 3000, 0, dir.path(), missing},
        {"a file that is not executable", 3000, 0, plain.fileName(), missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Retopo::AutoRetopoOptions options;
        options.faces = c.faces;
        options.symmetryAxes = c.symmetry;
        options.blenderExecutable = c.executable;
        const Retopo::Result result = Retopo::autoRetopology(high(), options, {});
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(result.objects.isEmpty());
    }
    Retopo::Object low = high();
    low.role = QStringLiteral("target");
    Retopo::AutoRetopoOptions options;
    options.blenderExecutable = program;
    EXPECT_EQ(Retopo::autoRetopology(low, options, {}).message, "Select a High reference mesh first.");
    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(Retopo::autoRetopology(high(), options, cancel).message, "Auto Retopo canceled");
}

TEST(AutoRetopo, ExchangeWithTheWorker)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString body;
        QString message; // empty: success
        bool prefix = false;
        qint64 timeLimitMs = Retopo::AutoRetopoOptions().timeLimitMs;
    };
    const Case cases[] = {
        {"quad answer", QStringLiteral("printf '%1' > \"$folder/output.json\"").arg(QLatin1String(quadAnswer)), {}},
        {"worker error", QStringLiteral("printf '{\"error\":\"Reference has degenerate triangles.\"}' > \"$folder/output.json\""),
         QStringLiteral("Reference has degenerate triangles.")},
        {"empty worker error", QStringLiteral("printf '{\"error\":\"\"}' > \"$folder/output.json\""),
         QStringLiteral("Auto Retopo worker failed without a message")},
        {"exit code 2", QStringLiteral("echo 'Traceback: no -- argument'; exit 2"),
         QStringLiteral("Auto Retopo worker failed: Traceback: no -- argument"), true},
        {"no answer", QStringLiteral("exit 0"), QStringLiteral("Auto Retopo worker failed: "), true},
        {"not JSON", QStringLiteral("printf 'not json' > \"$folder/output.json\""),
         QStringLiteral("Invalid Auto Retopo worker output")},
        {"triangles", QStringLiteral("printf '{\"topology\":{\"positions\":[[0,0,0],[1,0,0],[0,1,0]],\"edges\":[[0,1],[1,2],[2,0]],"
                                     "\"faces\":[[0,1,2]]}}' > \"$folder/output.json\""),
         QStringLiteral("Auto Retopo returned no quad surface")},
        {"invalid topology", QStringLiteral("printf '{\"topology\":{\"positions\":[[0,0,0]],\"edges\":[[0,5]],\"faces\":[]}}' "
                                            "> \"$folder/output.json\""),
         QStringLiteral("Invalid topology index")},
        // Only a plain file of bounded size is read as the answer: nothing blocks, nothing is followed.
        {"a FIFO", QStringLiteral("mkfifo \"$folder/output.json\""), QStringLiteral("Invalid Auto Retopo worker output")},
        {"a link to a device", QStringLiteral("ln -s /dev/zero \"$folder/output.json\""),
         QStringLiteral("Invalid Auto Retopo worker output")},
        {"a link to an answer", QStringLiteral("printf '%1' > \"$folder/answer\"; ln -s answer \"$folder/output.json\"")
                                    .arg(QLatin1String(quadAnswer)),
         QStringLiteral("Invalid Auto Retopo worker output")},
        {"an answer over 64 MiB", QStringLiteral("truncate -s 67108865 \"$folder/output.json\""),
         QStringLiteral("Auto Retopo output is too large")},
        {"a worker that never ends", QStringLiteral("exec sleep 60"),
         QStringLiteral("Auto Retopo took longer than 0.3 seconds and was stopped"), false, 300},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Retopo::AutoRetopoOptions options;
        options.blenderExecutable = fakeBlender(dir, c.body, QStringLiteral("blender%1").arg(index++));
        options.timeLimitMs = c.timeLimitMs;
        const Retopo::Result result = Retopo::autoRetopology(high(), options, {});
        if (c.prefix)
            EXPECT_TRUE(result.message.startsWith(c.message)) << result.message.toStdString();
        else
            EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.objects.size(), c.message.isEmpty() ? 1 : 0);
        EXPECT_GE(result.elapsedMs, 0.0);
    }
}

TEST(AutoRetopo, WritesTheExchangeFilesAndBuildsTheLow)
{
    QTemporaryDir dir, capture;
    qputenv("TRV_CAPTURE", capture.path().toUtf8());
    Retopo::AutoRetopoOptions options;
    options.faces = 1200;
    options.sharp = true;
    options.boundary = false;
    options.symmetryAxes = 5;
    options.blenderExecutable =
        fakeBlender(dir, QStringLiteral("printf '%1' > \"$folder/output.json\"").arg(QLatin1String(quadAnswer)));
    const Retopo::Object source = high();
    const Retopo::Result result = Retopo::autoRetopology(source, options, {});
    qunsetenv("TRV_CAPTURE");
    ASSERT_EQ(result.message, QString());
    ASSERT_EQ(result.objects.size(), 1);
    const Retopo::Object& low = result.objects.first();
    EXPECT_EQ(low.name, "Statue_low");
    EXPECT_EQ(low.role, "target");
    EXPECT_EQ(low.parentId, source.id);
    EXPECT_EQ(low.source, "@empty");
    EXPECT_EQ(low.sourceUpAxis, 1);
    EXPECT_EQ(low.sourceUpSign, -1);
    ASSERT_TRUE(low.topology && low.geometry);
    EXPECT_EQ(low.topology->faces.size(), 1u);

    // input.bin: magic, counts, positions and indices, nothing else.
    QFile input(capture.filePath(QStringLiteral("input.bin")));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    const QByteArray bytes = input.readAll();
    EXPECT_EQ(bytes.size(), 16 + 12 * 4 + 12 * 2);
    EXPECT_TRUE(bytes.startsWith("TRVRET01"));
    EXPECT_EQ(bytes[8], 4);
    EXPECT_EQ(bytes[12], 2);
    const QJsonObject settings = QJsonDocument::fromJson(readText(capture.filePath(QStringLiteral("options.json"))).toUtf8()).object();
    EXPECT_EQ(settings, (QJsonObject{{"boundary", false}, {"faces", 1200}, {"sharp", true}, {"symmetryAxes", 5}}));
    EXPECT_EQ(readText(capture.filePath(QStringLiteral("worker.py"))).toUtf8(), Retopo::autoRetopoWorkerScript());

    // The command line: headless, factory settings, no automatic scripts, the worker, then the folder.
    const QStringList arguments = readText(capture.filePath(QStringLiteral("args.txt"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(arguments.size(), 11);
    EXPECT_EQ(arguments.mid(0, 3), (QStringList{"--background", "--factory-startup", "--disable-autoexec"}));
    const QString folder = arguments.last();
    EXPECT_EQ(arguments[8], folder + "/worker.py");
    EXPECT_EQ(arguments[9], "--");
    const QStringList environment = readText(capture.filePath(QStringLiteral("env.txt"))).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(environment, (QStringList{folder + "/config", folder + "/scripts", folder + "/extensions"}));
    EXPECT_EQ(readText(capture.filePath(QStringLiteral("mode.txt"))).trimmed(), "700") << "the user folders are private";
    // Named by this process, so a later start can tell a killed run's folder from a running one's.
    EXPECT_EQ(QFileInfo(folder).path(), QDir::tempPath());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(
        Platform::runFolderPrefix("tarvox-retopo-", QCoreApplication::applicationPid())));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the exchange folder goes with the call";
}

// A run killed while Blender works leaves its exchange folder, with the whole High, in the temporary
// folder; a later start removes those of ended runs and keeps those of runs that go on.
TEST(AutoRetopo, ExchangeFoldersOfEndedRunsGoAtStart)
{
    QTemporaryDir temporary;
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const auto leftover = [&](qint64 pid) {
        const QString path = temporary.filePath(Platform::runFolderPrefix("tarvox-retopo-", pid) + "AbC123");
        EXPECT_TRUE(QDir().mkpath(path));
        QFile input(path + "/input.bin");
        EXPECT_TRUE(input.open(QIODevice::WriteOnly));
        input.write("TRVRET01");
        return path;
    };
    const QString ended = leftover(endedProcessId());
    const QString running = leftover(QCoreApplication::applicationPid());
    EXPECT_EQ(Retopo::removeAutoRetopoLeftovers(), 1);
    if (previous.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previous);
    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_TRUE(QFileInfo::exists(running + "/input.bin"));
}

TEST(AutoRetopo, LowNamesAndBlenderDiscovery)
{
    QTemporaryDir dir;
    Retopo::AutoRetopoOptions options;
    options.blenderExecutable =
        fakeBlender(dir, QStringLiteral("printf '%1' > \"$folder/output.json\"").arg(QLatin1String(quadAnswer)));
    for (const auto& [highName, lowName] : {std::pair{"Body_high", "Body_low"}, std::pair{"Body", "Body_low"},
                                            std::pair{"Body_HIGH", "Body_low"}}) {
        const Retopo::Result result = Retopo::autoRetopology(high(QLatin1String(highName)), options, {});
        ASSERT_EQ(result.objects.size(), 1);
        EXPECT_EQ(result.objects.first().name, QLatin1String(lowName));
    }
    qputenv("BLENDER_EXECUTABLE", options.blenderExecutable.toUtf8());
    EXPECT_EQ(Retopo::findBlenderExecutable(), options.blenderExecutable);
    qunsetenv("BLENDER_EXECUTABLE");
}

TEST(AutoRetopo, RealBlenderMakesQuadsOnASphere)
{
    const QString blender = Retopo::findBlenderExecutable();
    if (blender.isEmpty())
        GTEST_SKIP() << "Blender is not installed";
    // An icosphere of radius 1 (three subdivisions: 642 vertices, 1280 triangles).
    std::vector<QVector3D> points;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    for (const QVector3D& p : {QVector3D(-1, t, 0), QVector3D(1, t, 0), QVector3D(-1, -t, 0), QVector3D(1, -t, 0),
                               QVector3D(0, -1, t), QVector3D(0, 1, t), QVector3D(0, -1, -t), QVector3D(0, 1, -t),
                               QVector3D(t, 0, -1), QVector3D(t, 0, 1), QVector3D(-t, 0, -1), QVector3D(-t, 0, 1)})
        points.push_back(p.normalized());
    triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                 {11, 10, 2}, {10, 7, 6}, {7, 1, 8},   {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                 {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int level = 0; level < 3; ++level) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middles;
        const auto middle = [&](std::uint32_t a, std::uint32_t b) {
            const auto key = std::minmax(a, b);
            const auto found = middles.find(key);
            if (found != middles.end())
                return found->second;
            points.push_back(((points[a] + points[b]) / 2).normalized());
            return middles[key] = std::uint32_t(points.size() - 1);
        };
        std::vector<std::array<std::uint32_t, 3>> finer;
        for (const auto& [a, b, c] : triangles) {
            const std::uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            finer.push_back({a, ab, ca});
            finer.push_back({b, bc, ab});
            finer.push_back({c, ca, bc});
            finer.push_back({ab, bc, ca});
        }
        triangles = std::move(finer);
    }
    auto geometry = Retopo::makeGeometry();
    for (const QVector3D& p : points)
        geometry->addVertex(p.x(), p.y(), p.z());
    for (const auto& [a, b, c] : triangles)
        geometry->appendTriangle(a, b, c);
    geometry->finalize(Retopo::CancelFlag(), true);
    Retopo::Object sphere = EditorFixture::reference(geometry);
    sphere.name = QStringLiteral("Sphere_high");

    Retopo::AutoRetopoOptions options;
    options.blenderExecutable = blender;
    options.faces = 300;
    const Retopo::Result result = Retopo::autoRetopology(sphere, options, {});
    ASSERT_EQ(result.message, QString());
    ASSERT_EQ(result.objects.size(), 1);
    const Retopo::Topology& low = *result.objects.first().topology;
    for (const Retopo::Polygon& face : low.faces)
        ASSERT_EQ(face.size(), 4u);
    EXPECT_GT(low.faces.size(), 150u);
    EXPECT_LT(low.faces.size(), 600u);
    for (const QVector3D& p : low.positions)
        EXPECT_NEAR(p.length(), 1.0f, 0.05f) << "on the sphere's surface";
}
