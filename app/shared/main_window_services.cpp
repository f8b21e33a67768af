#include "app/shared/main_window_services.h"

#include <QDir>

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

} // namespace QtUi
