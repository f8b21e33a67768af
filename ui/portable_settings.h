#pragma once

// The registry of the portable settings file ("*.tarvox-settings"): one category per area of
// preferences, each a thin adapter over the owner that already manages that area.

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace QtUi {

// The settings writes an import would make, prepared without writing anything.
struct PreparedPreferences
{
    QString code; // empty when the import may go ahead
    QJsonObject writes;
    std::function<void()> apply;
    std::function<void()> notify;
};

class PortableSettings
{
public:
    struct Category
    {
        std::function<QJsonValue()> value;
        std::function<QString()> owner; // owner material mixed into the category revision
        std::function<bool(const QJsonValue&)> validate;
        std::function<PreparedPreferences(const QJsonValue&)> prepare;
        std::function<PreparedPreferences(const QJsonValue&, const QJsonObject& context)> prepareWithContext;
        std::function<QJsonValue(const QJsonValue& current, const QJsonValue& incoming)> merge;
        std::function<QJsonValue(const QJsonValue&)> normalise;
        std::function<bool()> available;
    };

    // Registers or replaces the category under its id.
    void registerCategory(const QString& id, Category category);
    bool hasCategory(const QString& id) const { return categories.contains(id); }
    QStringList categoryIds() const { return categories.keys(); }
    const Category* category(const QString& id) const;

    // "replace" when the category is available now (no availability hook counts as available) and
    // can prepare an import; then also "merge" when it can merge. Empty for an unknown id.
    QStringList supportedModes(const QString& id) const;

    QString applicationVersion;

private:
    QMap<QString, Category> categories;
};

} // namespace QtUi
