#pragma once

#include <QProcess>
#include <QString>

// An X server (Xvfb) of a test's own. Key and mouse events a test sends with xdotool reach only the
// windows on it, never a window of another test on the shared display.
class PrivateXServer {
public:
    PrivateXServer() = default;
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Starts the server with one screen of `screen` ("WIDTHxHEIGHTxDEPTH"); false when Xvfb or
    // xdotool is missing or the server does not start.
    bool start(const QString& screen);
    // ":N" once the server runs.
    QString display;

private:
    QProcess server_;
};
