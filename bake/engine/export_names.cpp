#include "bake/engine/export_names.h"

#include "bake/model/document.h"
#include "bake/model/scene_organization.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace Bake {

namespace {

const QRegularExpression& refusedCharacters()
{
    static const QRegularExpression expression(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
    return expression;
}

const QRegularExpression& reservedDeviceName()
{
    static const QRegularExpression expression(
        QStringLiteral("^(?:CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[1-9\u00b9\u00b2\u00b3]|LPT[1-9\u00b9\u00b2\u00b3])$"),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

// The part of a file name before its first ".", without trailing spaces.
QString deviceStem(const QString& name)
{
    QString stem = name.left(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')));
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    return stem;
}

MapExportNames refused()
{
    return MapExportNames{QStringLiteral("INVALID_ARGUMENT"), {}};
}

QMutex& rootsMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<QStringList()>& rootsFunction()
{
    static std::function<QStringList()> function;
    return function;
}

// The resolved form of a path that may not exist yet: the nearest existing ancestor resolved, with the
// rest of the path appended. Empty when nothing along the path exists.
QString resolvedPath(const QString& cleaned)
{
    QString head = cleaned;
    QString tail;
    while (!head.isEmpty()) {
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (!canonical.isEmpty())
            return QDir::cleanPath(tail.isEmpty() ? canonical : canonical + QLatin1Char('/') + tail);
        const int slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        const QString part = head.mid(slash + 1);
        tail = tail.isEmpty() ? part : part + QLatin1Char('/') + tail;
        head = head.left(slash);
    }
    return {};
}

bool isAtOrBelow(const QString& path, const QString& folder)
{
    return path.compare(folder, Qt::CaseInsensitive) == 0
           || path.startsWith(folder + QLatin1Char('/'), Qt::CaseInsensitive);
}

} // namespace

bool isValidExportNamePart(const QString& text)
{
    if (text.isEmpty() || text.size() > 128 || text.contains(refusedCharacters()))
        return false;
    if (text == QLatin1String(".") || text == QLatin1String(".."))
        return false;
    return !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char(' '));
}

MapExportNames mapExportFileName(const QString& base, const QMap<QString, QString>& suffixes, bool postfixEnabled,
                                 const QString& postfix, const QList<int>& tiles, const QString& separator)
{
    if (!isValidExportNamePart(base) || !isSafeFileName(postfix)
        || (separator != QLatin1String("_") && separator != QLatin1String(".")))
        return refused();
    const bool noTile = tiles.size() == 1 && tiles.front() == 0;
    QList<int> sorted = tiles;
    std::sort(sorted.begin(), sorted.end());
    if (!noTile && !sorted.isEmpty()) {
        if (sorted.front() < 1001 || sorted.back() > 9999)
            return refused();
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return refused();
    }
    const QString cleanPostfix = stripLeadingUnderscores(postfix);
    const QString postfixPart =
        postfixEnabled && !cleanPostfix.isEmpty() ? QLatin1Char('_') + cleanPostfix : QString();

    MapExportNames result;
    QSet<QString> folded;
    for (auto it = suffixes.constBegin(); it != suffixes.constEnd(); ++it) {
        if (!isValidExportNamePart(it.value()))
            return refused();
        const QString prefix = base + QLatin1Char('_') + it.value() + postfixPart;
        for (int tile : sorted) {
            QString name = prefix;
            if (!noTile)
                name += separator + QString::number(tile);
            name += QStringLiteral(".png");
            if (name.size() > 255 || reservedDeviceName().match(deviceStem(name)).hasMatch())
                return refused();
            const QString key = name.toUpper().toCaseFolded();
            if (folded.contains(key))
                return refused();
            folded.insert(key);
            result.names.append(MapExportName{it.key(), name, noTile ? 0 : tile});
        }
    }
    return result;
}

void setTransferCacheRoots(std::function<QStringList()> roots)
{
    QMutexLocker locker(&rootsMutex());
    rootsFunction() = std::move(roots);
}

bool isInsideTransferCache(const QString& folder)
{
    std::function<QStringList()> roots;
    {
        QMutexLocker locker(&rootsMutex());
        roots = rootsFunction();
    }
    if (!roots)
        return false;
    const QString written = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString resolved = resolvedPath(written);
    for (const QString& root : roots()) {
        for (const char* name : {"DediRozivu", "RetopoBridge"}) {
            const QString cache = QDir::cleanPath(root + QLatin1Char('/') + QLatin1String(name));
            const QString resolvedCache = resolvedPath(cache);
            for (const QString& candidate : {written, resolved}) {
                if (candidate.isEmpty())
                    continue;
                if (isAtOrBelow(candidate, cache) || (!resolvedCache.isEmpty() && isAtOrBelow(candidate, resolvedCache)))
                    return true;
            }
        }
    }
    return false;
}

QImage encodeMapImage(const QImage& image, const QString& mapId)
{
    if (mapId == QLatin1String("albedo") || mapId == QLatin1String("orm") || mapId == QLatin1String("lighting")
        || mapId == QLatin1String("height"))
        return image.convertToFormat(QImage::Format_RGBX64);
    if (mapId == QLatin1String("id"))
        return image;
    if (image.format() == QImage::Format_Grayscale8)
        return image;
    return image.convertToFormat(QImage::Format_RGB888);
}

} // namespace Bake
