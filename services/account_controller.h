#pragma once

// The signed-in account of the online services, as far as the program keeps it. GUI thread only.

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

namespace QtUi {

class AccountController : public QObject {
public:
    explicit AccountController(QObject *parent = nullptr);

    // Filled by start-up; called after the account changed (the flag is not used).
    std::function<void(bool)> accountChanged;

    // The stored account while an access token is held and has not expired, else an empty object.
    QJsonObject account() const;
    QString accessToken() const { return token; }
    qint64 tokenExpiry() const { return expiry; } // milliseconds since the epoch
    QImage avatar() const { return avatarImage; }

    // Stores a sign-in (or, with an empty token, a sign-out) and calls accountChanged.
    void setAccount(const QJsonObject &account, const QString &accessToken, qint64 expiresAtMs,
                    const QImage &avatar = {});

private:
    QJsonObject stored;
    QString token;
    qint64 expiry = 0;
    QImage avatarImage;
};

} // namespace QtUi
