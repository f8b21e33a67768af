#pragma once

// The folders and placements of a Bake scene's tree and the local object names. Every routine
// answers an error code ("INVALID_ARGUMENT", "RESOURCE_LIMIT") or the empty text; none throws.

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Bake {

struct Document;

struct SceneOrganizationIndex {
    QSet<QString> objectIds;
    QHash<QString, QString> folderParents;
    QHash<QString, QString> placementParents;
};

QString readSceneOrganization(QString& error, const QJsonValue& value, const QStringList& objectIds,
                              SceneOrganizationIndex& index);
QString validateSceneOrganization(const QJsonValue& value, const QStringList& objectIds);
QString sceneOrganizationFromDocument(const Document& document);
QString validateIdList(const QStringList& ids, QSet<QString>& set, int limit);
bool isSafeFileName(const QString& text);
bool hasControlCharacter(const QString& text);
bool hasExactKeys(const QJsonObject& object, const QStringList& keys);

} // namespace Bake
