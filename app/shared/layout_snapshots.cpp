#include "app/shared/layout_snapshots.h"

#include "ui/laboratories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace QtUi {

namespace {

bool hasExactKeys(const QJsonObject& object, const QStringList& keys)
{
    if (object.size() != keys.size())
        return false;
    for (const QString& key : keys) {
        if (!object.contains(key))
            return false;
    }
    return true;
}

bool isIntegerInRange(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::trunc(number) == number && number >= low && number <= high;
}

// The layout's shape; the interface document inside is checked by the interface validation.
bool isValidWorkspaceLayoutShape(const QJsonObject& layout, const QString& lab)
{
    if (!hasExactKeys(layout, {QStringLiteral("interface"), QStringLiteral("statusHalfUnits")}))
        return false;
    if (!layout.value(QStringLiteral("interface")).isObject())
        return false;
    const QJsonValue status = layout.value(QStringLiteral("statusHalfUnits"));
    return isIntegerInRange(status, 0, 8) && status.toDouble() != 1 && isSupportedLaboratory(lab);
}

LayoutSnapshots::BookCheck refuse(const QString& code, const QString& path)
{
    return {false, code, path};
}

} // namespace

bool isValidSnapshotName(const QJsonValue& value)
{
    if (!value.isString())
        return false;
    const QString name = value.toString();
    if (name.isEmpty() || name.trimmed() != name)
        return false;
    int codePoints = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        char32_t code = c.unicode();
        if (c.isHighSurrogate()) {
            if (i + 1 >= name.size() || !name.at(i + 1).isLowSurrogate())
                return false;
            code = QChar::surrogateToUcs4(c, name.at(i + 1));
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Separator_Line || category == QChar::Separator_Paragraph
            || category == QChar::Other_Control)
            return false;
        ++codePoints;
    }
    return codePoints <= 64;
}

QJsonObject LayoutSnapshots::emptyBook(const QString& lab)
{
    return QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("lab"), lab},
                       {QStringLiteral("snapshots"), QJsonArray()}};
}

LayoutSnapshots::BookCheck LayoutSnapshots::validateBook(const QJsonValue& value, const QString& lab)
{
    const QString invalid = QStringLiteral("INVALID_ARGUMENT");
    if (!value.isObject())
        return refuse(invalid, QStringLiteral("$"));
    const QJsonObject book = value.toObject();
    if (QJsonDocument(book).toJson(QJsonDocument::Compact).size() > 1048576)
        return refuse(QStringLiteral("RESOURCE_LIMIT"), QStringLiteral("$"));
    if (!hasExactKeys(book, {QStringLiteral("version"), QStringLiteral("lab"), QStringLiteral("snapshots")}))
        return refuse(invalid, QStringLiteral("$"));
    const QJsonValue version = book.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() != 1.0)
        return refuse(invalid, QStringLiteral("$.version"));
    if (!isSupportedLaboratory(lab) || book.value(QStringLiteral("lab")) != QJsonValue(lab))
        return refuse(invalid, QStringLiteral("$.lab"));
    const QJsonValue snapshots = book.value(QStringLiteral("snapshots"));
    if (!snapshots.isArray() || snapshots.toArray().size() > 16)
        return refuse(invalid, QStringLiteral("$.snapshots"));

    static const QRegularExpression idPattern(QStringLiteral("\\A[A-Za-z0-9_-]{1,64}\\z"));
    QSet<QString> ids;
    QSet<QString> names;
    const QJsonArray list = snapshots.toArray();
    for (int index = 0; index < list.size(); ++index) {
        const QString path = QStringLiteral("$.snapshots[%1]").arg(index);
        const QJsonObject snapshot = list.at(index).toObject();
        if (!list.at(index).isObject()
            || !hasExactKeys(snapshot, {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("layout")}))
            return refuse(invalid, path);
        const QJsonValue id = snapshot.value(QStringLiteral("id"));
        if (!id.isString() || !idPattern.match(id.toString()).hasMatch() || ids.contains(id.toString()))
            return refuse(invalid, path + QStringLiteral(".id"));
        ids.insert(id.toString());
        const QJsonValue name = snapshot.value(QStringLiteral("name"));
        if (!isValidSnapshotName(name))
            return refuse(invalid, path + QStringLiteral(".name"));
        const QString folded = name.toString().toCaseFolded();
        if (names.contains(folded))
            return refuse(invalid, path + QStringLiteral(".name"));
        names.insert(folded);
        const QJsonValue layout = snapshot.value(QStringLiteral("layout"));
        if (!layout.isObject() || !isValidWorkspaceLayoutShape(layout.toObject(), lab))
            return refuse(invalid, path + QStringLiteral(".layout"));
    }
    return {true, QString(), QString()};
}

} // namespace QtUi
