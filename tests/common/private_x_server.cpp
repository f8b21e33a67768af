#include "private_x_server.h"

#include <QElapsedTimer>
#include <QStandardPaths>

PrivateXServer::~PrivateXServer()
{
    server_.terminate();
    server_.waitForFinished(5000);
}

bool PrivateXServer::start(const QString& screen)
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        return false;
    // The server picks a free display number and writes it on its output.
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "+extension", "GLX", "-noreset", "-nolisten", "tcp"});
    if (!server_.waitForStarted(10000))
        return false;
    QElapsedTimer clock;
    clock.start();
    QByteArray number;
    while (!number.contains('\n') && clock.elapsed() < 20000) {
        server_.waitForReadyRead(200);
        number += server_.readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return false;
    display = ":" + QString::fromLatin1(number.trimmed());
    return true;
}
