#include "app/shared/revision.h"

#include "app/shared/fixed_lab_layout_preferences.h"
#include "app/shared/inspector_grid.h"
#include "app/shared/layout_snapshots.h"
#include "app/shared/window_presentation.h"
#include "app/shared/workspace_layout.h"
#include "ui/custom_menus.h"
#include "ui/laboratories.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QJsonDocument>
#include <QSettings>

namespace QtUi {

namespace {
constexpr qsizetype maxStoredBookBytes = 1048576;
}

QString jsonRevision(const QJsonObject& object)
{
    return streamRevision(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString streamRevision(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QJsonObject windowPresentationState(const WindowPresentation& presentation)
{
    QJsonObject state{{QStringLiteral("fullscreen"), presentation.fullscreen},
                      {QStringLiteral("headerVisible"), presentation.headerVisible}};
    state.insert(QStringLiteral("revision"), jsonRevision(state));
    return state;
}

QJsonObject WorkspaceLayout::state(const WorkspaceLayout& layout)
{
    const bool uv = layout.lab == QLatin1String("uv");
    QJsonObject visible{{QStringLiteral("lab"), layout.lab},
                        {QStringLiteral("statusHalfUnits"), qint64(layout.statusHalfUnits)},
                        {QStringLiteral("inspectorColumns"), InspectorWidth::instance()->columns}};
    if (uv || layout.fixedLayout)
        visible.insert(QStringLiteral("interface"), layout.interface);

    // Members that only move the token: the canonical catalogue and groups and the raw stored interface.
    QJsonObject hashed = visible;
    if (uv || layout.fixedLayout)
        hashed.insert(QStringLiteral("canonicalCatalog"), layout.canonicalCatalog);
    if (uv)
        hashed.insert(QStringLiteral("canonicalGroups"), layout.canonicalGroups);
    if (layout.fixedLayout) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << qint8(layout.storedInterfacePresent ? 1 : 0) << layout.storedInterface;
        hashed.insert(QStringLiteral("rawInterface"), streamRevision(bytes));
    }
    visible.insert(QStringLiteral("revision"), jsonRevision(hashed));
    return visible;
}

namespace FunctionProfiles {

QJsonObject state(const CustomMenus& profile)
{
    QJsonObject state{{QStringLiteral("lab"), profile.lab},
                      {QStringLiteral("profile"), CustomMenus::documentFor(profile)},
                      {QStringLiteral("catalog"), FixedLabLayoutPreferences::catalog(profile.lab)},
                      {QStringLiteral("loadError"), profile.loadError}};
    state.insert(QStringLiteral("revision"), jsonRevision(state));
    return state;
}

} // namespace FunctionProfiles

QString LayoutSnapshots::settingsKey(const QString& lab)
{
    if (!isSupportedLaboratory(lab))
        return QString();
    return QStringLiteral("ui/workspaces/") + lab + QStringLiteral("/layoutSnapshots");
}

QJsonObject LayoutSnapshots::state(const LayoutSnapshots& snapshots)
{
    const QString& lab = snapshots.lab;
    const QString key = settingsKey(lab);
    if (key.isEmpty())
        return QJsonObject{{QStringLiteral("lab"), lab}, {QStringLiteral("loadError"), QStringLiteral("INVALID_ARGUMENT")}};

    QSettings settings;
    settings.sync();
    const bool present = settings.contains(key);
    const QVariant stored = settings.value(key);
    const QByteArray bytes = stored.toByteArray();

    QJsonObject book = emptyBook(lab);
    QString loadError;
    const bool uv = lab == QLatin1String("uv");
    if (settings.status() != QSettings::NoError) {
        loadError = QStringLiteral("BACKEND_UNAVAILABLE");
    } else if (present) {
        const int type = stored.typeId();
        if (bytes.size() > maxStoredBookBytes) {
            loadError = QStringLiteral("INVALID_STORED_PROFILE");
        } else if (type != QMetaType::QByteArray && !(uv && type == QMetaType::QString)) {
            loadError = QStringLiteral("INVALID_STORED_PROFILE");
        } else {
            const QJsonDocument document = QJsonDocument::fromJson(bytes);
            if (document.isObject() && validateBook(document.object(), lab).ok)
                book = document.object();
            else
                loadError = QStringLiteral("INVALID_STORED_PROFILE");
        }
    }

    QByteArray digestBytes;
    QDataStream stream(&digestBytes, QIODevice::WriteOnly);
    stream << qint8(present ? 1 : 0) << (present ? stored : QVariant())
           << (snapshots.layoutFingerprint ? snapshots.layoutFingerprint() : QString());
    if (!uv)
        stream << lab;
    return QJsonObject{{QStringLiteral("lab"), lab},
                       {QStringLiteral("revision"), streamRevision(digestBytes)},
                       {QStringLiteral("book"), book},
                       {QStringLiteral("loadError"), loadError}};
}

} // namespace QtUi
