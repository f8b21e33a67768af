#include "services/service_url.h"

#include <QRegularExpression>

namespace QtUi {

bool acceptServiceUrl(const QUrl &url, QUrl &baseUrl, QByteArray &authorization)
{
    if (url.scheme() != QLatin1String("http") || url.host(QUrl::FullyDecoded) != QLatin1String("127.0.0.1")
        || url.port() <= 0 || !url.userInfo().isEmpty())
        return false;
    static const QRegularExpression sessionPath(QStringLiteral("^/session/([a-f0-9]{64})$"));
    const QString path = url.path(QUrl::FullyDecoded);
    QByteArray token;
    if (!path.isEmpty() && path != QLatin1String("/")) {
        const QRegularExpressionMatch match = sessionPath.match(path);
        if (!match.hasMatch())
            return false;
        token = match.captured(1).toLatin1();
    }
    authorization = token.isEmpty() ? QByteArray() : QByteArray("Bearer ") + token;
    QUrl base = url;
    base.setPath(QStringLiteral("/"));
    base.setQuery(QString());
    base.setFragment(QString());
    baseUrl = base;
    return true;
}

} // namespace QtUi
