#pragma once

// The application header: logo and brand word, the File menu, the lab tabs, the service buttons and
// the bridge send button. It holds no logic of its own: every user action becomes one command for
// its owner, and its enabled, checked and visible states follow the states the owner pushes in.

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QJsonObject>
#include <QMenu>
#include <QWidget>

#include <functional>

class QAction;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace QtUi {

// The header's menus: frameless, without the platform shadow, with visible action tooltips.
class ShellMenu : public QMenu
{
    Q_OBJECT
public:
    explicit ShellMenu(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
};

class AppShell : public QWidget
{
    Q_OBJECT
public:
    explicit AppShell(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

    // Every command of the header: a text and its arguments.
    std::function<void(const QString&, const QJsonObject&)> commandHandler;
    // Shows a refusal to the user.
    std::function<void(const QString&)> messageHandler;
    // Runs the bridge send of the active session.
    std::function<void()> bridgeSendHandler;

    void setShellState(const QJsonObject& state);
    // The workspace state, whose "recentProjects" feed the Open Recent menu.
    void setRecentProjects(const QJsonObject& state);
    void setBridgeState(const QJsonObject& state);
    void setOwnsActiveLab(bool owns);
    void setHomeVisible(bool visible);
    void setAccountProfile(const QJsonObject& profile);
    void setSignedIn(bool signedIn);
    void laboratoryWindowMenu(const QString& lab, bool detached);
    // Copies this header's state into a detached lab window's header, showing lab as active.
    void syncFrom(AppShell* other, const QString& lab);

    void requestLabSwitch(const QString& lab);
    void retranslate();
    void applyState();
    void relayout();

    static QString shellText(const QString& english);
    static QIcon shellIcon(const QString& id);
    static void setShellLabel(QPushButton* button, const QString& text);
    static QString bridgeTargetName(const QString& label);
    static QString bridgeSendText(const QString& label);

    bool isHomeVisible() const { return homeVisible; }
    bool isSignedIn() const { return signedIn; }
    bool ownsActive() const { return ownsActiveLab; }
    QJsonObject currentShellState() const { return shellState; }
    QJsonObject currentWorkspaceState() const { return workspaceState; }
    QJsonObject currentBridgeState() const { return bridgeState; }

    QHash<QString, QPushButton*> tabButtons;
    QHash<QString, QAction*> menuActions;
    ShellMenu* recentMenu = nullptr;
    QLabel* versionLabel = nullptr;
    QPushButton* bridgeSendButton = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* addShellButton(const QString& label, const QString& id);
    QAction* addShellAction(QMenu* menu, const QString& label, const QString& id);
    void sendCommand(const QString& command, const QJsonObject& arguments);
    void rebuildRecentMenu();
    void makeIconCell(QPushButton* button);

    bool homeVisible = false;
    bool signedIn = false;
    QString laboratoryWindowLab;
    bool laboratoryWindowDetached = false;
    bool ownsActiveLab = true;
    QJsonObject workspaceState;
    QJsonObject shellState;
    QJsonObject bridgeState;
    QHBoxLayout* layout = nullptr;
    QLabel* brandLabel = nullptr;
    bool relayoutRunning = false;
    QByteArray layoutSignature;
};

} // namespace QtUi
