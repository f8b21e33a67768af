#pragma once

// The application header: brand, lab tabs, bridge state and the account button.

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace QtUi {

class AppShell : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool homeVisible READ isHomeVisible WRITE setHomeVisible)
public:
    static const QStringList& labIds();

    explicit AppShell(QWidget* parent = nullptr);

    // Run by the "bridgeSend" button; the button is disabled while empty.
    std::function<void()> bridgeSend;
    // Other bridge panel actions ("open", "receive", ...).
    std::function<void(const QString&)> bridgeAction;
    // A lab tab was chosen.
    std::function<void(const QString&)> labRequested;

    bool isHomeVisible() const { return homeLook; }
    void setHomeVisible(bool visible);
    void setActiveLab(const QString& lab);
    QString activeLab() const { return currentLab; }

    void setAccount(const QJsonObject& account, const QImage& avatar = {});
    bool isSignedIn() const { return signedIn; }
    void setBridgeState(const QJsonObject& state);
    QJsonObject bridgeState() const { return bridge; }

    // Refreshes the enabled state of the bridge controls after a callback was installed.
    void refreshBridgeControls();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHash<QString, QPushButton*> tabs;
    QLabel* bridgeText = nullptr;
    QPushButton* bridgeSendButton = nullptr;
    QPushButton* accountButton = nullptr;
    QJsonObject bridge;
    QString currentLab = QStringLiteral("uv");
    bool homeLook = false;
    bool signedIn = false;
};

} // namespace QtUi
