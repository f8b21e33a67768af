#include "app/app_shell.h"

#include "app/shared/translation.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace QtUi {

namespace {

QString tabCaption(const QString& lab)
{
    if (lab == QLatin1String("uv"))
        return AppLanguage::translate(QStringLiteral("shell.UV"), QStringLiteral("UV"));
    if (lab == QLatin1String("retopo"))
        return AppLanguage::translate(QStringLiteral("shell.Retopo"), QStringLiteral("Retopo"));
    if (lab == QLatin1String("bake"))
        return AppLanguage::translate(QStringLiteral("shell.Bake"), QStringLiteral("Bake"));
    if (lab == QLatin1String("paint"))
        return AppLanguage::translate(QStringLiteral("shell.Paint"), QStringLiteral("Paint"));
    return AppLanguage::translate(QStringLiteral("shell.Sculpt"), QStringLiteral("Sculpt"));
}

} // namespace

const QStringList& AppShell::labIds()
{
    static const QStringList ids{QStringLiteral("uv"), QStringLiteral("retopo"), QStringLiteral("bake"),
                                 QStringLiteral("paint"), QStringLiteral("sculpt")};
    return ids;
}

AppShell::AppShell(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("appShell"));
    setFixedHeight(48);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 6);
    layout->setSpacing(6);

    auto* brand = new QLabel(QStringLiteral("Tarvox 3D Studio"), this);
    brand->setObjectName(QStringLiteral("appShellBrand"));
    brand->setStyleSheet(QStringLiteral("color:#eafff5;font-weight:600;font-size:15px;padding-right:18px;"));
    layout->addWidget(brand);

    for (const QString& lab : labIds()) {
        auto* tab = new QPushButton(tabCaption(lab), this);
        tab->setObjectName(QStringLiteral("appShell_") + lab);
        tab->setCheckable(true);
        tab->setFocusPolicy(Qt::NoFocus);
        connect(tab, &QPushButton::clicked, this, [this, lab] {
            setActiveLab(currentLab); // the tab shows the hub's lab until the hub switched
            if (labRequested)
                labRequested(lab);
        });
        tabs.insert(lab, tab);
        layout->addWidget(tab);
    }
    layout->addStretch(1);

    bridgeText = new QLabel(this);
    bridgeText->setObjectName(QStringLiteral("appShellBridgeState"));
    bridgeText->setStyleSheet(QStringLiteral("color:#7d8985;"));
    layout->addWidget(bridgeText);
    bridgeSendButton = new QPushButton(AppLanguage::translate(QStringLiteral("shell.Send"), QStringLiteral("Send")), this);
    bridgeSendButton->setObjectName(QStringLiteral("bridgeSend"));
    bridgeSendButton->setFocusPolicy(Qt::NoFocus);
    connect(bridgeSendButton, &QPushButton::clicked, this, [this] {
        if (bridgeSend)
            bridgeSend();
    });
    layout->addWidget(bridgeSendButton);

    accountButton = new QPushButton(this);
    accountButton->setObjectName(QStringLiteral("appShellAccount"));
    accountButton->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(accountButton);

    setAccount({});
    setBridgeState({});
    setActiveLab(currentLab);
}

void AppShell::setHomeVisible(bool visible)
{
    homeLook = visible; // read through the "homeVisible" property
    for (QPushButton* tab : std::as_const(tabs))
        tab->setChecked(!homeLook && tab->objectName() == QStringLiteral("appShell_") + currentLab);
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void AppShell::setActiveLab(const QString& lab)
{
    currentLab = lab;
    for (auto it = tabs.begin(); it != tabs.end(); ++it)
        it.value()->setChecked(!homeLook && it.key() == lab);
}

void AppShell::setAccount(const QJsonObject& account, const QImage&)
{
    signedIn = !account.isEmpty();
    accountButton->setText(signedIn ? account.value(QStringLiteral("name")).toString(
                                          AppLanguage::translate(QStringLiteral("shell.Account"), QStringLiteral("Account")))
                                    : AppLanguage::translate(QStringLiteral("shell.Sign in"), QStringLiteral("Sign in")));
}

void AppShell::setBridgeState(const QJsonObject& state)
{
    bridge = state;
    bridgeText->setText(state.value(QStringLiteral("text")).toString());
    refreshBridgeControls();
}

void AppShell::refreshBridgeControls()
{
    bool canSend = false;
    const QJsonArray actions = bridge.value(QStringLiteral("actions")).toArray();
    for (const QJsonValue& action : actions) {
        const QJsonObject entry = action.toObject();
        if (entry.value(QStringLiteral("id")).toString() == QLatin1String("send"))
            canSend = entry.value(QStringLiteral("enabled")).toBool();
    }
    bridgeSendButton->setVisible(canSend);
    bridgeSendButton->setEnabled(canSend && bool(bridgeSend));
}

void AppShell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(homeLook ? QStringLiteral("#121516") : QStringLiteral("#1b1f20")));
    painter.setPen(QColor(QStringLiteral("#2a302f")));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace QtUi
