// The automatic retopology run: its options, the external process and the reading of its result.

#include "retopo/workspace/auto_retopo.h"

#include "geometry/topology_geometry.h"
#include "meshio/topology_validation.h"
#include "platform/file_system.h"
#include "platform/run_folders.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <exception>

static void initAutoRetopoResources()
{
    Q_INIT_RESOURCE(auto_retopo);
}

namespace Retopo {

namespace {

// The answer for the largest target (50000 quads) is about 6 MB of JSON, and QuadriFlow may overshoot
// the target a few times: 64 MiB holds any answer it gives and bounds what a broken worker can make
// the program read.
constexpr qint64 outputLimit = 67108864;
constexpr qsizetype logLimit = 8192;
const QString exchangePrefix = QStringLiteral("tarvox-retopo-");

void appendLog(QByteArray& log, const QByteArray& more)
{
    log.append(more);
    if (log.size() > logLimit)
        log = log.right(logLimit);
}

// "30 minutes", "1 minute", or seconds for limits that are not whole minutes.
QString durationText(qint64 ms)
{
    if (ms >= 60000 && ms % 60000 == 0)
        return ms == 60000 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(ms / 60000);
    return QStringLiteral("%1 seconds").arg(QLocale::c().toString(double(ms) / 1000.0, 'g', 4));
}

QString lowNameFor(const QString& highName)
{
    QString base = highName;
    if (base.endsWith(QStringLiteral("_high"), Qt::CaseInsensitive))
        base.chop(5);
    return base + QStringLiteral("_low");
}

} // namespace

QByteArray autoRetopoWorkerScript()
{
    initAutoRetopoResources();
    QFile file(QStringLiteral(":/retopo/auto_retopo.py"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isUsableBlenderExecutable(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

int removeAutoRetopoLeftovers()
{
    return Platform::removeFoldersOfEndedRuns(QDir::tempPath(), exchangePrefix);
}

QStringList autoRetopoArguments(const QString& folder)
{
    const int threads = std::clamp(QThread::idealThreadCount() - 2, 1, 8);
    return {QStringLiteral("--background"), QStringLiteral("--factory-startup"), QStringLiteral("--disable-autoexec"),
            QStringLiteral("--threads"),    QString::number(threads),            QStringLiteral("--python-exit-code"),
            QStringLiteral("2"),            QStringLiteral("--python"),          folder + QStringLiteral("/worker.py"),
            QStringLiteral("--"),           folder};
}

Result autoRetopology(const Object& high, const AutoRetopoOptions& options, const CancelFlag& cancel)
{
    QElapsedTimer timer;
    timer.start();
    Result result;
    const auto finish = [&](const QString& message) {
        result.clearObjects();
        result.message = message;
        result.elapsedMs = double(timer.nsecsElapsed()) / 1e6;
        return result;
    };
    const QString canceled = QStringLiteral("Auto Retopo canceled");
    try {
        if (isCanceled(cancel))
            return finish(canceled);
        if (high.role != QLatin1String("reference") || !high.geometry || high.geometry->indices.empty())
            return finish(QStringLiteral("Select a High reference mesh first."));
        if (options.faces < 100 || options.faces > 50000 || options.symmetryAxes < 0 || options.symmetryAxes > 7)
            return finish(QString::fromUtf8("Auto Retopo requires 100–50000 target quads and valid symmetry axes."));
        // The program is started directly; it must be a program file, not a folder or a data file.
        if (!isUsableBlenderExecutable(options.blenderExecutable))
            return finish(QStringLiteral("Blender was not found. Choose blender.exe in Auto Retopo settings."));

        // Named by this process, so a later start removes it when this run is killed meanwhile.
        QTemporaryDir exchange(QDir::tempPath() + QLatin1Char('/')
                               + Platform::runFolderPrefix(exchangePrefix, QCoreApplication::applicationPid())
                               + QStringLiteral("XXXXXX"));
        if (!exchange.isValid())
            return finish(QStringLiteral("Cannot create Auto Retopo working folder"));
        // The user folders Blender creates live inside the exchange folder: private to this user.
        QFile::setPermissions(exchange.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString folder = exchange.path();

        initAutoRetopoResources();
        if (!QFile::copy(QStringLiteral(":/retopo/auto_retopo.py"), folder + QStringLiteral("/worker.py")))
            return finish(QStringLiteral("Cannot extract Auto Retopo worker"));

        {
            const QJsonObject settings{{QStringLiteral("boundary"), options.boundary},
                                       {QStringLiteral("faces"), options.faces},
                                       {QStringLiteral("sharp"), options.sharp},
                                       {QStringLiteral("symmetryAxes"), options.symmetryAxes}};
            const QByteArray document = QJsonDocument(settings).toJson(QJsonDocument::Indented);
            QFile file(folder + QStringLiteral("/options.json"));
            if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
                return finish(QStringLiteral("Cannot write Auto Retopo settings"));
        }

        {
            QFile file(folder + QStringLiteral("/input.bin"));
            if (!file.open(QIODevice::WriteOnly))
                return finish(QStringLiteral("Cannot write Auto Retopo geometry"));
            QDataStream stream(&file);
            stream.setByteOrder(QDataStream::LittleEndian);
            stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
            const Geometry& geometry = *high.geometry;
            const qint32 vertexCount = qint32(geometry.vertices.size());
            const qint32 triangleCount = qint32(geometry.indices.size() / 3);
            stream.writeRawData("TRVRET01", 8);
            stream << vertexCount << triangleCount;
            for (std::size_t v = 0; v < geometry.vertices.size(); ++v) {
                if (v % 4096 == 0 && isCanceled(cancel))
                    return finish(canceled);
                const QVector3D& p = geometry.vertices[v].position;
                stream << p.x() << p.y() << p.z();
            }
            for (std::size_t i = 0; i < geometry.indices.size(); ++i) {
                if (i % 4096 == 0 && isCanceled(cancel))
                    return finish(canceled);
                stream << quint32(geometry.indices[i]);
            }
            if (stream.status() != QDataStream::Ok)
                return finish(QStringLiteral("Could not finish writing Auto Retopo geometry"));
            file.close();
        }

        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(folder);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BLENDER_USER_CONFIG"), folder + QStringLiteral("/config"));
        environment.insert(QStringLiteral("BLENDER_USER_SCRIPTS"), folder + QStringLiteral("/scripts"));
        environment.insert(QStringLiteral("BLENDER_USER_EXTENSIONS"), folder + QStringLiteral("/extensions"));
        process.setProcessEnvironment(environment);
#ifdef Q_OS_WIN
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
            arguments->flags |= 0x08000000; // CREATE_NO_WINDOW
        });
#endif
        if (isCanceled(cancel))
            return finish(canceled);
        process.start(options.blenderExecutable, autoRetopoArguments(folder), QIODevice::ReadWrite);
        if (!process.waitForStarted(10000))
            return finish(QStringLiteral("Could not start Blender for Auto Retopo"));
        QElapsedTimer running;
        running.start();
        QByteArray log;
        while (!process.waitForFinished(100)) {
            if (process.state() == QProcess::NotRunning)
                break;
            appendLog(log, process.readAll());
            const bool canceledNow = isCanceled(cancel);
            if (canceledNow || running.hasExpired(options.timeLimitMs)) {
                process.kill();
                process.waitForFinished(30000);
                return finish(canceledNow ? canceled
                                          : QStringLiteral("Auto Retopo took longer than %1 and was stopped")
                                                .arg(durationText(options.timeLimitMs)));
            }
        }
        appendLog(log, process.readAll());
        if (isCanceled(cancel))
            return finish(canceled);

        const QString workerFailed = QStringLiteral("Auto Retopo worker failed: ") + QString::fromUtf8(log).right(1800);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return finish(workerFailed);
        // Only a plain file of bounded size is read: a FIFO would block past Cancel, and a link to a
        // device could be read without end.
        const Platform::FileRead output = Platform::readFileNoFollow(folder + QStringLiteral("/output.json"), outputLimit);
        switch (output.status) {
        case Platform::FileRead::Read:
            break;
        case Platform::FileRead::TooLarge:
            return finish(QStringLiteral("Auto Retopo output is too large"));
        case Platform::FileRead::NotRegular:
            return finish(QStringLiteral("Invalid Auto Retopo worker output"));
        case Platform::FileRead::Missing:
        case Platform::FileRead::Failed:
            return finish(workerFailed);
        }
        QJsonParseError parseError;
        const QJsonDocument answer = QJsonDocument::fromJson(output.bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError || !answer.isObject())
            return finish(QStringLiteral("Invalid Auto Retopo worker output"));
        const QJsonObject object = answer.object();
        if (object.contains(QStringLiteral("error"))) {
            // An empty or mistyped error would read as success to the caller.
            const QString text = object.value(QStringLiteral("error")).toString();
            return finish(text.isEmpty() ? QStringLiteral("Auto Retopo worker failed without a message") : text);
        }
        std::shared_ptr<Topology> topology;
        try {
            topology = validateTopology(object.value(QStringLiteral("topology")).toObject());
        } catch (const std::exception& error) {
            return finish(QString::fromUtf8(error.what()));
        }
        if (!topology || topology->faces.empty()
            || std::any_of(topology->faces.begin(), topology->faces.end(),
                           [](const Polygon& face) { return face.size() != 4; }))
            return finish(QStringLiteral("Auto Retopo returned no quad surface"));
        if (isCanceled(cancel))
            return finish(canceled);
        std::shared_ptr<Geometry> geometry = geometryFromTopology(*topology, false);
        if (isCanceled(cancel))
            return finish(canceled);

        Object low;
        low.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        low.name = lowNameFor(high.name);
        low.role = QStringLiteral("target");
        low.source = QStringLiteral("@empty");
        low.parentId = high.id;
        low.topology = topology;
        low.geometry = geometry;
        low.sourceUpAxis = high.sourceUpAxis;
        low.sourceUpSign = high.sourceUpSign;
        result.objects.append(low);
        result.message.clear();
        result.elapsedMs = double(timer.nsecsElapsed()) / 1e6;
        return result;
    } catch (const std::exception& error) {
        return finish(QString::fromUtf8(error.what()));
    } catch (...) {
        return finish(QStringLiteral("Auto Retopo failed"));
    }
}

QString findBlenderExecutable()
{
    const QStringList candidates{QSettings().value(QStringLiteral("retopo/autoRetopoBlender")).toString(),
                                 qEnvironmentVariable("BLENDER_EXECUTABLE"),
                                 QStandardPaths::findExecutable(QStringLiteral("blender"))};
    for (const QString& candidate : candidates)
        if (isUsableBlenderExecutable(candidate))
            return candidate;
    const QString programFiles = qEnvironmentVariable("ProgramFiles", QStringLiteral("C:/Program Files"));
    const QDir foundation(programFiles + QStringLiteral("/Blender Foundation"));
    QStringList names =
        foundation.entryList({QStringLiteral("Blender *")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    QCollator collator{QLocale()};
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) > 0; });
    for (const QString& name : names) {
        const QString path = foundation.filePath(name) + QStringLiteral("/blender.exe");
        if (QFileInfo(path).isFile())
            return path;
    }
    for (const QString& path :
         {QStringLiteral("/Applications/Blender.app/Contents/MacOS/Blender"), QStringLiteral("/usr/bin/blender")})
        if (QFileInfo(path).isFile())
            return path;
    return {};
}

} // namespace Retopo
