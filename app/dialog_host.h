#pragma once

// The hook record of the dialogs that start-up opens on demand: the service dialog of the local web
// service, the settings window, the portable settings dialog, the interface constructors and the
// custom menu editor.

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class Window;

namespace QtUi {
class ShortcutDialog;
}

struct DialogHost
{
    explicit DialogHost(Window* window);

    std::function<void(QString name, QJsonObject arguments, std::function<void(QJsonObject)> reply)> serviceRequest;
    std::function<bool()> serviceAvailable;
    std::function<void()> accountAction;
    std::function<void()> publishAfterDialog;
    std::function<void()> showConnectionsSettings;
    std::function<void()> openLabConstructor;
    std::function<void()> openCustomMenuEditor;
    std::function<void()> openPortableSettings;
    std::function<QtUi::ShortcutDialog*(QWidget* parent)> shortcutDialogFactory;
    std::function<QWidget*(QWidget* parent)> connectionsPage;
    QPointer<Window> window;
    QHash<QString, QPointer<QWidget>> serviceDialogs;
    QPointer<QWidget> settingsWindow;

    // "login" runs accountAction only. Other pages need a live window and a serviceAvailable that is
    // empty or true. The service dialog is not built yet: such a page is reported unavailable in the
    // log and nothing opens.
    void openServiceDialog(const QString& page);
    // The settings window is not built yet: a page request is reported unavailable in the log.
    void openSettingsWindow(const QString& page);
    // "privacy" and "bridges" open those settings pages, any other name the service page.
    void openNativeDialog(const QString& name);

    // What the last open request did (for the log and for tests): the page or name and the outcome
    // "account", "unavailable", "refused".
    QString lastRequest;
    QString lastOutcome;
};
