#include "app/startup_options.h"

#include "platform/file_system.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace Startup {

QString switchValue(const QStringList& args, const QString& name, const QString& fallback)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size())
        return fallback;
    return args.at(at + 1);
}

bool hasFlag(const QStringList& args, const QString& name)
{
    return args.contains(name);
}

QString projectToOpen(const QStringList& args)
{
    QString project = switchValue(args, QStringLiteral("--open-project"));
    if (project.isEmpty() && args.size() == 2 && args.at(1).endsWith(QLatin1String(".tarvox"), Qt::CaseInsensitive))
        project = args.at(1);
    return project.isEmpty() ? QString() : QFileInfo(project).absoluteFilePath();
}

QString smokeDirectory(const QStringList& args)
{
    const QString output = switchValue(args, QStringLiteral("--native-smoke-output"));
    const QString bake = switchValue(args, QStringLiteral("--bake-smoke"), output);
    const QString retopo = switchValue(args, QStringLiteral("--retopo-smoke"), bake);
    return switchValue(args, QStringLiteral("--smoke"), retopo);
}

int smokeTimeoutMs(const QStringList& args)
{
    bool ok = false;
    const qlonglong value = switchValue(args, QStringLiteral("--smoke-timeout-ms"), QStringLiteral("120000")).toLongLong(&ok);
    return int(std::clamp<qlonglong>(ok ? value : 0, 1000, 3600000));
}

bool isValidUuid(const QString& text)
{
    return !QUuid::fromString(text).isNull();
}

bool profileFileLocationAllowed(const QString& path, const QString& programFolder)
{
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isAbsolute() || Platform::fileKind(path) == Platform::FileKind::SymbolicLink
        || file.fileName() != QLatin1String("mcp-profiles.json"))
        return false;
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString program = QFileInfo(programFolder).canonicalFilePath();
    if (folder.isEmpty() || program.isEmpty())
        return false;
    const QString prefix = program.endsWith(QLatin1Char('/')) ? program : program + QLatin1Char('/');
    return folder.startsWith(prefix, Qt::CaseSensitive);
}

} // namespace Startup
