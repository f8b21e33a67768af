#include "services/account_controller.h"

#include <QDateTime>

namespace QtUi {

AccountController::AccountController(QObject *parent)
    : QObject(parent)
{
}

QJsonObject AccountController::account() const
{
    if (token.isEmpty() || QDateTime::currentMSecsSinceEpoch() >= expiry)
        return {};
    return stored;
}

void AccountController::setAccount(const QJsonObject &accountRecord, const QString &accessToken, qint64 expiresAtMs,
                                   const QImage &avatar)
{
    stored = accountRecord;
    token = accessToken;
    expiry = expiresAtMs;
    avatarImage = avatar;
    if (accountChanged)
        accountChanged(!account().isEmpty());
}

} // namespace QtUi
