#pragma once

// A program started as a process on an X server of its own (1600×1000, GLX), driven only by X mouse
// and key events through xdotool and photographed from the X server.

#include "private_x_server.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

class XSession {
public:
    explicit XSession(QString program);
    ~XSession();

    QTemporaryDir work;     // settings, runtime folder and the test's files
    QString display;        // ":N" once the server runs
    QString shots;          // where photographs are written (set by the test)
    QString window;         // the program's top-level X window id
    int shotIndex = 0;

    // False when Xvfb or xdotool is missing or the server does not start.
    bool startServer();
    QProcessEnvironment environment() const;
    // Starts the program and waits for its window titled `title`, then places it at 0,0 full size.
    bool startProgram(const QStringList& arguments = {}, const QString& title = QStringLiteral("Tarvox 3D Studio"));
    void stopProgram();
    // Whether the program ended within `ms`.
    bool programExits(int ms);

    QString xdotool(const QStringList& arguments, int timeoutMs = 30000);
    static void pause(int ms);
    void click(int x, int y, const QString& button = QStringLiteral("1"));
    void key(const QString& keys);
    void type(const QString& text);
    // Whether a visible window titled `title` shows within `ms`.
    bool waitForWindow(const QString& title, int ms);
    // Whether no visible window titled `title` is left within `ms`.
    bool waitForWindowGone(const QString& title, int ms);
    // Gives the keyboard to the visible window titled `title` and presses `keys` there until the window
    // goes (a key pressed before the window took the focus reaches another window); false when it stays.
    bool answerWindow(const QString& title, const QString& keys);
    // Types `path` into the file dialog titled `title` (which must show) and accepts it; false when
    // the dialog did not show or did not close.
    bool chooseInDialog(const QString& title, const QString& path);

    QImage shot(const QString& name);
    // Photographs until `ready` holds or `ms` passed; the last photograph is saved and returned.
    QImage shotWhen(const QString& name, const std::function<bool(const QImage&)>& ready, int ms);

private:
    QString program_;
    PrivateXServer server_; // before the program, so that it ends after it
    std::optional<QProcess> process_;
};

// Waits until the file exists, differs from `before` (size and modification time, when given) and has
// kept its size for two seconds (a save replaces it whole).
bool waitForRewrittenFile(const QString& path, int limitMs, const QString& before = {});
// "size:mtime" of a file, to tell a rewrite from the old file.
QString fileStamp(const QString& path);
