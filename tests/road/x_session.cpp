#include "x_session.h"

#include "x_capture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <utility>

XSession::XSession(QString program)
    : program_(std::move(program))
{
}

XSession::~XSession()
{
    stopProgram();
}

bool XSession::startServer()
{
    if (!server_.start(QStringLiteral("1600x1000x24")))
        return false;
    display = server_.display;
    return true;
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("XDG_DATA_HOME", work.filePath("xdg"));
    env.insert("XDG_CONFIG_HOME", work.filePath("xdg/config"));
    env.insert("XDG_RUNTIME_DIR", work.filePath("runtime"));
    env.remove("TARVOX_LAUNCHER_PATH");
    env.remove("TARVOX_STARTUP_EVENT");
    return env;
}

bool XSession::startProgram(const QStringList& arguments, const QString& title)
{
    QDir().mkpath(work.filePath("runtime"));
    QFile::setPermissions(work.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    process_.emplace();
    process_->setProcessEnvironment(environment());
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->start(program_, arguments);
    if (!process_->waitForStarted(30000))
        return false;
    window = xdotool({"search", "--sync", "--onlyvisible", "--name", title}, 90000).section('\n', 0, 0);
    if (window.isEmpty())
        return false;
    xdotool({"windowsize", window, "1600", "1000"});
    xdotool({"windowmove", window, "0", "0"});
    pause(1500);
    return true;
}

void XSession::stopProgram()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

bool XSession::programExits(int ms)
{
    return process_ && (process_->state() == QProcess::NotRunning || process_->waitForFinished(ms));
}

QString XSession::xdotool(const QStringList& arguments, int timeoutMs)
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start("xdotool", arguments);
    tool.waitForFinished(timeoutMs);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

void XSession::pause(int ms)
{
    QThread::msleep(ulong(ms));
}

void XSession::click(int x, int y, const QString& button)
{
    xdotool({"mousemove", QString::number(x), QString::number(y)});
    pause(80);
    xdotool({"click", button});
    pause(350);
}

void XSession::key(const QString& keys)
{
    xdotool({"key", "--clearmodifiers", keys});
    pause(150);
}

void XSession::type(const QString& text)
{
    xdotool({"type", "--delay", "5", text});
}

bool XSession::waitForWindow(const QString& title, int ms)
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (!xdotool({"search", "--onlyvisible", "--name", title}).isEmpty())
            return true;
        pause(250);
    } while (clock.elapsed() < ms);
    return false;
}

bool XSession::waitForWindowGone(const QString& title, int ms)
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (xdotool({"search", "--onlyvisible", "--name", title}).isEmpty())
            return true;
        pause(250);
    } while (clock.elapsed() < ms);
    return false;
}

bool XSession::answerWindow(const QString& title, const QString& keys)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString id = xdotool({"search", "--onlyvisible", "--name", title}).section('\n', 0, 0);
        if (id.isEmpty())
            return true;
        xdotool({"windowfocus", "--sync", id}, 5000);
        pause(300);
        key(keys);
        if (waitForWindowGone(title, 4000))
            return true;
    }
    return false;
}

bool XSession::chooseInDialog(const QString& title, const QString& path)
{
    if (!waitForWindow(title, 15000))
        return false;
    // Keys go to the window that holds the input focus, and a busy machine may still have it on the main
    // window when the dialog is mapped: give it to the dialog before typing.
    const QString dialog = xdotool({"search", "--onlyvisible", "--name", title}).section('\n', 0, 0);
    if (!dialog.isEmpty())
        xdotool({"windowfocus", "--sync", dialog}, 5000);
    pause(1200); // the dialog takes the keyboard once it has listed its folder
    key("ctrl+a");
    type(path);
    pause(300);
    // The file name's completer may take the first Return to close its popup: the dialog still shown
    // gets another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        key("Return");
        if (waitForWindowGone(title, 4000))
            return true;
    }
    return waitForWindowGone(title, 10000);
}

QImage XSession::shot(const QString& name)
{
    const QImage image = grabXRoot(display);
    image.save(QDir(shots).filePath(QStringLiteral("%1-%2.png").arg(++shotIndex, 2, 10, QChar('0')).arg(name)));
    return image;
}

QImage XSession::shotWhen(const QString& name, const std::function<bool(const QImage&)>& ready, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QImage image;
    do {
        image = grabXRoot(display);
        if (ready(image))
            break;
        pause(250);
    } while (clock.elapsed() < ms);
    image.save(QDir(shots).filePath(QStringLiteral("%1-%2.png").arg(++shotIndex, 2, 10, QChar('0')).arg(name)));
    return image;
}

QString fileStamp(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    return QString::number(info.size()) + QLatin1Char(':')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

bool waitForRewrittenFile(const QString& path, int limitMs, const QString& before)
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastSize = -1;
    qint64 stableSince = 0;
    while (clock.elapsed() < limitMs) {
        const QFileInfo info(path);
        const qint64 size = info.exists() ? info.size() : -1;
        const bool rewritten = before.isEmpty() || fileStamp(path) != before;
        if (size != lastSize) {
            lastSize = size;
            stableSince = clock.elapsed();
        } else if (size > 0 && rewritten && clock.elapsed() - stableSince >= 2000) {
            return true;
        }
        QThread::msleep(200);
    }
    return false;
}
