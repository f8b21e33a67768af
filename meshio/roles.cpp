#include "meshio/roles.h"

#include <QRegularExpression>
#include <QSet>

namespace Retopo {

namespace {

const QString targetRole = QStringLiteral("target");
const QString referenceRole = QStringLiteral("reference");

// Function-local statics: built once, thread-safely, on first use; only read afterwards.
const QRegularExpression& lowNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("[._](?:low|lp)(?:[._][0-9]+)*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& roleSuffixPattern()
{
    static const QRegularExpression pattern(QStringLiteral("([._])(?:high|low)((?:[._][0-9]+)*)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

QString roleForName(const QString& name)
{
    return lowNamePattern().match(name).hasMatch() ? targetRole : referenceRole;
}

void applyRole(Object& object, const QString& role, const QString& parentId)
{
    const bool target = role == targetRole;
    const QString suffix = target ? QStringLiteral("_low") : QStringLiteral("_high");
    const QRegularExpressionMatch match = roleSuffixPattern().match(object.name);
    if (match.hasMatch())
        object.name = object.name.left(match.capturedStart(0)) + suffix + match.captured(2);
    else
        object.name += suffix;

    object.role = target ? targetRole : referenceRole;
    if (target) {
        object.parentId = parentId;
        object.ensureTopology();
    } else {
        object.parentId.clear();
        object.topology.reset();
    }
}

void makeTarget(Object& object, const QString& parentId)
{
    applyRole(object, targetRole, parentId);
}

void assignLowHighRoles(QList<Object>& objects, const QJsonObject& explicitRoles)
{
    for (Object& object : objects) {
        const auto entry = explicitRoles.constFind(object.id);
        const bool keepExplicit = entry != explicitRoles.constEnd() && entry.value() == QJsonValue(object.role);
        if (!keepExplicit)
            object.role = roleForName(object.name);
        if (object.role == targetRole && !object.deferredReference)
            object.ensureTopology();
    }

    for (Object& object : objects) {
        if (object.role != targetRole) {
            object.parentId.clear();
            continue;
        }
        bool parentIsReference = false;
        for (const Object& other : objects)
            if (other.id == object.parentId && other.role == referenceRole) {
                parentIsReference = true;
                break;
            }
        if (!parentIsReference)
            object.parentId.clear();
    }
}

void adoptLoadedObjects(Result& result, const QList<Object>& sceneObjects, const QString& role,
                        const QString& parentId)
{
    QSet<QString> taken;
    for (const Object& object : sceneObjects)
        taken.insert(object.name.toCaseFolded());

    for (Object& object : result.objects) {
        applyRole(object, role, parentId);
        const QString base = object.name;
        QString candidate = base;
        for (qint64 n = 1; taken.contains(candidate.toCaseFolded()); ++n)
            candidate = base + QLatin1Char('_') + QString::number(n);
        object.name = candidate;
        taken.insert(candidate.toCaseFolded());
    }
}

} // namespace Retopo
