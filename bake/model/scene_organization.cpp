#include "bake/model/scene_organization.h"

#include "bake/model/document.h"
#include "bake/model/helpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace Bake {

namespace {

const QString kInvalid = QStringLiteral("INVALID_ARGUMENT");
const QString kLimit = QStringLiteral("RESOURCE_LIMIT");

bool isFolderId(const QString& id)
{
    static const QRegularExpression pattern(
        QStringLiteral("^folder-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(id).hasMatch();
}

QString fail(QString& error, const QString& code)
{
    error = code;
    return code;
}

} // namespace

bool hasControlCharacter(const QString& text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool hasExactKeys(const QJsonObject& object, const QStringList& keys)
{
    if (object.size() != keys.size())
        return false;
    for (const QString& key : keys)
        if (!object.contains(key))
            return false;
    return true;
}

QString validateIdList(const QStringList& ids, QSet<QString>& set, int limit)
{
    if (ids.size() > limit)
        return kLimit;
    for (const QString& id : ids) {
        if (id.isEmpty() || id.size() > 128 || hasControlCharacter(id) || id != trimmedText(id) || set.contains(id))
            return kInvalid;
        set.insert(id);
    }
    return {};
}

QString readSceneOrganization(QString& error, const QJsonValue& value, const QStringList& objectIds,
                              SceneOrganizationIndex& index)
{
    error.clear();
    const QString ids = validateIdList(objectIds, index.objectIds, 4096);
    if (!ids.isEmpty())
        return fail(error, ids);
    const QJsonObject root = value.toObject();
    if (!value.isObject()
        || !hasExactKeys(root, {QStringLiteral("version"), QStringLiteral("folders"), QStringLiteral("placements")})
        || root.value(QLatin1String("version")) != QJsonValue(1) || !root.value(QLatin1String("folders")).isArray()
        || !root.value(QLatin1String("placements")).isArray())
        return fail(error, kInvalid);
    const QJsonArray folders = root.value(QLatin1String("folders")).toArray();
    const QJsonArray placements = root.value(QLatin1String("placements")).toArray();
    if (folders.size() > 256 || placements.size() > 4352)
        return fail(error, kLimit);

    const QStringList folderKeys{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("parentId"),
                                 QStringLiteral("expanded")};
    for (const QJsonValue& entry : folders) {
        const QJsonObject folder = entry.toObject();
        const QString id = folder.value(QLatin1String("id")).toString();
        if (!entry.isObject() || !hasExactKeys(folder, folderKeys) || !folder.value(QLatin1String("id")).isString()
            || !isFolderId(id) || !folder.value(QLatin1String("name")).isString()
            || !isCleanName(folder.value(QLatin1String("name")).toString(), 256)
            || !folder.value(QLatin1String("expanded")).isBool() || !folder.value(QLatin1String("parentId")).isString()
            || index.folderParents.contains(id) || index.objectIds.contains(id))
            return fail(error, kInvalid);
        index.folderParents.insert(id, folder.value(QLatin1String("parentId")).toString());
    }
    for (const QString& parent : std::as_const(index.folderParents))
        if (!parent.isEmpty() && !index.folderParents.contains(parent))
            return fail(error, kInvalid);
    for (auto it = index.folderParents.constBegin(); it != index.folderParents.constEnd(); ++it) {
        QSet<QString> visited;
        QString current = it.key();
        while (!current.isEmpty()) {
            if (visited.contains(current))
                return fail(error, kInvalid);
            visited.insert(current);
            if (visited.size() > 16)
                return fail(error, kLimit);
            current = index.folderParents.value(current);
        }
    }

    const QStringList placementKeys{QStringLiteral("id"), QStringLiteral("kind"), QStringLiteral("parentId")};
    for (const QJsonValue& entry : placements) {
        const QJsonObject placement = entry.toObject();
        const QString id = placement.value(QLatin1String("id")).toString();
        const QJsonValue parentValue = placement.value(QLatin1String("parentId"));
        const QString parent = parentValue.toString();
        const QString kind = placement.value(QLatin1String("kind")).toString();
        if (!entry.isObject() || !hasExactKeys(placement, placementKeys) || !placement.value(QLatin1String("id")).isString()
            || index.placementParents.contains(id) || !parentValue.isString()
            || (!parent.isEmpty() && !index.folderParents.contains(parent)))
            return fail(error, kInvalid);
        if (kind == QLatin1String("folder")) {
            if (!index.folderParents.contains(id) || index.folderParents.value(id) != parent)
                return fail(error, kInvalid);
        } else if (kind == QLatin1String("object")) {
            if (!index.objectIds.contains(id))
                return fail(error, kInvalid);
        } else {
            return fail(error, kInvalid);
        }
        index.placementParents.insert(id, parent);
    }
    if (placements.size() != folders.size() + objectIds.size())
        return fail(error, kInvalid);
    return {};
}

QString validateSceneOrganization(const QJsonValue& value, const QStringList& objectIds)
{
    QString error;
    SceneOrganizationIndex index;
    return readSceneOrganization(error, value, objectIds, index);
}

QString sceneOrganizationFromDocument(const Document& document)
{
    const QStringList ids = objectIds(document);
    if (document.source.contains(QLatin1String("sceneOrganization"))) {
        const QJsonValue organization = document.source.value(QLatin1String("sceneOrganization"));
        const QString error = validateSceneOrganization(organization, ids);
        if (!error.isEmpty())
            return error;
        if (QJsonDocument(organization.toObject()).toJson(QJsonDocument::Compact).size() > 1048576)
            return kLimit;
    }
    if (document.source.contains(QLatin1String("localObjectNames"))) {
        const QJsonValue names = document.source.value(QLatin1String("localObjectNames"));
        if (!names.isObject())
            return kInvalid;
        const QSet<QString> known(ids.begin(), ids.end());
        const QJsonObject list = names.toObject();
        for (auto it = list.constBegin(); it != list.constEnd(); ++it)
            if (!known.contains(it.key()) || !it.value().isString() || !isCleanName(it.value().toString(), 256))
                return kInvalid;
    }
    return {};
}

bool isSafeFileName(const QString& text)
{
    if (text.size() > 128)
        return false;
    for (QChar c : text)
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            return false;
    const QString t = stripLeadingUnderscores(text);
    if (t.isEmpty())
        return true;
    return t != QLatin1String(".") && t != QLatin1String("..") && !t.endsWith(QLatin1Char('.'));
}

} // namespace Bake
