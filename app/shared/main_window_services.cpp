#include "app/shared/main_window_services.h"

#include <QDir>
#include <algorithm>
#include <QSettings>

namespace QtUi {

QString legacyDataFolder()
{
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/TarvoxLab");
}

std::optional<QString> physicalKeyCodeName(unsigned int scanCode)
{
    static const char topRow[] = "QWERTYUIOP";
    static const char homeRow[] = "ASDFGHJKL";
    static const char bottomRow[] = "ZXCVBNM";
    if (scanCode >= 16 && scanCode <= 25)
        return QStringLiteral("Key") + QLatin1Char(topRow[scanCode - 16]);
    if (scanCode >= 30 && scanCode <= 38)
        return QStringLiteral("Key") + QLatin1Char(homeRow[scanCode - 30]);
    if (scanCode >= 44 && scanCode <= 50)
        return QStringLiteral("Key") + QLatin1Char(bottomRow[scanCode - 44]);
    if (scanCode >= 2 && scanCode <= 11)
        return QStringLiteral("Digit") + QLatin1Char(static_cast<char>('0' + (scanCode - 1) % 10));
    switch (scanCode) {
    case 26:
        return QStringLiteral("BracketLeft");
    case 27:
        return QStringLiteral("BracketRight");
    case 41:
        return QStringLiteral("Backquote");
    default:
        return std::nullopt;
    }
}

void RecentProjects::add(const QString& path)
{
    if (path.isEmpty())
        return;
    QSettings settings;
    QStringList paths = settings.value(QStringLiteral("projects/recent")).toStringList();
    paths.removeAll(path);
    paths.prepend(path);
    while (paths.size() > capacity)
        paths.removeLast();
    settings.setValue(QStringLiteral("projects/recent"), paths);
}

QStringList RecentProjects::load(int limit)
{
    const int count = std::clamp(limit, 0, capacity);
    return QSettings().value(QStringLiteral("projects/recent")).toStringList().mid(0, count);
}

} // namespace QtUi
