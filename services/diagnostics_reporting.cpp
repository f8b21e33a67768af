#include "services/diagnostics_reporting.h"

#include <QFile>
#include <QJsonDocument>

namespace Diagnostics {

namespace {
constexpr qint64 maxConsentBytes = 65536;
}

Reporting::Reporting(const QString&, const QString& folder, bool test)
    : diagnosticsFolder(folder)
    , testMode(test)
{
}

QString Reporting::consent() const
{
    QFile file(diagnosticsFolder + QStringLiteral("/consent.json"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxConsentBytes)
        return QStringLiteral("unknown");
    const QString value = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("consent")).toString();
    return value == QLatin1String("granted") || value == QLatin1String("denied") ? value : QStringLiteral("unknown");
}

QJsonObject Reporting::status() const
{
    return QJsonObject{{QStringLiteral("active"), false},
                       {QStringLiteral("available"), false},
                       {QStringLiteral("release"), QString()},
                       {QStringLiteral("lastError"), QStringLiteral("Crash reporting is not available on this platform")},
                       {QStringLiteral("consent"), consent()},
                       {QStringLiteral("configured"), false},
                       {QStringLiteral("environment"), testMode ? QStringLiteral("test") : QStringLiteral("production")},
                       {QStringLiteral("dist"), QString()},
                       {QStringLiteral("lastEventId"), QString()},
                       {QStringLiteral("hangTimeoutMs"), 0},
                       {QStringLiteral("provider"), QStringLiteral("none")}};
}

void Reporting::addBreadcrumb(const QString&, const QString&)
{
    // Reporting never runs here: the breadcrumb is dropped.
}

void Reporting::captureError(const QJsonObject&)
{
    // Reporting never runs here: the record is dropped.
}

void Reporting::shutdown()
{
    closed = true;
}

} // namespace Diagnostics
