#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

namespace QtUi {

struct WindowPresentation
{
    bool fullscreen = false;
    bool headerVisible = true;

    // Shows a committed presentation on the window: (fullscreen, headerVisible).
    std::function<void(bool, bool)> applyCallback;

    struct Result
    {
        QString code; // empty on success
        QJsonObject data;
    };

    // Reads "ui/fullscreen" and "ui/headerVisible" (both true when never stored).
    static WindowPresentation fromSettings();

    // Validates a change {fullscreen, headerVisible, expectedRevision}, stores it in the settings and
    // applies it to the window through applyCallback.
    static Result apply(WindowPresentation& presentation, const QJsonObject& change);

    // Inverts one key ("fullscreen" or "headerVisible") of the current state through apply().
    static Result toggle(WindowPresentation& presentation, const QString& key);

    // Calls applyCallback with the current state, as the window does when it is first shown.
    static void show(WindowPresentation& presentation);
};

} // namespace QtUi
