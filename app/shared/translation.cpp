#include "app/shared/translation.h"

#include "ui/languages.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

namespace QtUi::AppLanguage {

namespace {

void mergeFile(const QString& path, QJsonObject& table)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        table.insert(it.key(), it.value());
}

} // namespace

Binding::Binding(QObject* owner, std::function<void()> function)
    : QObject(owner)
    , function(std::move(function))
{
}

Binding::~Binding()
{
    QList<QPointer<Binding>>& list = bindings();
    list.removeIf([this](const QPointer<Binding>& entry) { return entry.data() == this; });
}

void Binding::run()
{
    if (function)
        function();
}

QList<QPointer<Binding>>& bindings()
{
    static QList<QPointer<Binding>> list;
    return list;
}

QHash<QString, QJsonObject>& tables()
{
    static QHash<QString, QJsonObject> byCode;
    return byCode;
}

QString translationsFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
}

QJsonObject readTable(const QString& folder, const QString& code)
{
    QJsonObject table;
    const QString fileName = code + QStringLiteral(".json");
    mergeFile(folder + QLatin1Char('/') + fileName, table);

    const QString mainFolder = QFileInfo(folder).absoluteFilePath();
    QStringList extra;
    QDirIterator it(folder, {fileName}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).absolutePath() == mainFolder)
            continue;
        extra.append(path);
    }
    std::sort(extra.begin(), extra.end());
    for (const QString& path : std::as_const(extra))
        mergeFile(path, table);
    return table;
}

QString current()
{
    // Read on every call so that a language just stored is seen by the very next lookup.
    const QString code = QSettings().value(QStringLiteral("ui/language"), QStringLiteral("en")).toString();
    return supportedLanguages().contains(code) ? code : QStringLiteral("en");
}

QString translate(const QString& key, const QString& fallback)
{
    const QString english = fallback.isEmpty() ? key : fallback;
    const QString code = current();
    if (code == QLatin1String("en"))
        return english;
    QHash<QString, QJsonObject>& all = tables();
    auto found = all.find(code);
    if (found == all.end())
        found = all.insert(code, readTable(translationsFolder(), code));
    const QString text = found->value(key).toString();
    return text.isEmpty() ? english : text;
}

void bind(QObject* owner, std::function<void()> function)
{
    auto* binding = new Binding(owner, std::move(function));
    bindings().append(binding);
    binding->run();
}

void retranslateAll()
{
    const QList<QPointer<Binding>> snapshot = bindings();
    for (const QPointer<Binding>& binding : snapshot) {
        if (binding)
            binding->run();
    }
}

} // namespace QtUi::AppLanguage

namespace Retopo {

QHash<QString, QString>& sourceTextRegistry()
{
    static QHash<QString, QString> registry;
    return registry;
}

QString translateText(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const QString translation = QtUi::AppLanguage::translate(QStringLiteral("retopo.") + text, text);
    QHash<QString, QString>& registry = sourceTextRegistry();
    registry.insert(text, text);
    registry.insert(translation, text);
    return translation;
}

} // namespace Retopo

namespace Bake {

namespace {

struct PhrasePattern
{
    const char* text;
    bool translateCaptured;
};

// Specific phrases stand before the general "Invalid %1" and "Missing %1".
constexpr PhrasePattern phrasePatterns[] = {
    {"Shared scene \u00b7 %1 objects \u00b7 %2 cached meshes", false},
    {"Loaded %1 objects in %2 groups \u00b7 Imported shading preserved", false},
    {"Exported baked maps: %1", false},
    {"Saved: %1", false},
    {"Export failed for map: %1", false},
    {"%1: no UV layer", false},
    {"Cannot restore previous output; retained at %1", false},
    {"Missing or truncated buffer: %1", false},
    {"Read failed: %1", false},
    {"Bake failed: %1", true},
    {"Cleanup preparation failed: %1", true},
    {"Paint preview failed: %1", true},
    {"Brush edits retained at %1 \u00d7 %2; Bake All at that resolution to apply them", false},
    {"Invalid %1", false},
    {"Missing %1", false},
};

const QRegularExpression& placeholderExpression()
{
    static const QRegularExpression expression(QStringLiteral("%([1-9][0-9]*)"));
    return expression;
}

} // namespace

QString translateStatus(const QString& text)
{
    if (text.isEmpty())
        return text;
    if (text.size() >= 3 && (text.startsWith(QStringLiteral("\u25be  ")) || text.startsWith(QStringLiteral("\u25b8  "))))
        return text.left(3) + translateStatus(text.mid(3));

    const QString exact = QtUi::AppLanguage::translate(QStringLiteral("bake.") + text, text);
    if (exact != text || QtUi::AppLanguage::current() == QLatin1String("en"))
        return exact;

    for (const PhrasePattern& phrase : phrasePatterns) {
        const QString pattern = QString::fromUtf8(phrase.text);
        QString expression = QStringLiteral("^");
        QStringList numbers;
        qsizetype from = 0;
        auto it = placeholderExpression().globalMatch(pattern);
        while (it.hasNext()) {
            const QRegularExpressionMatch placeholder = it.next();
            expression += QRegularExpression::escape(pattern.mid(from, placeholder.capturedStart() - from));
            expression += QStringLiteral("(.*?)");
            numbers.append(placeholder.captured(1));
            from = placeholder.capturedEnd();
        }
        expression += QRegularExpression::escape(pattern.mid(from)) + QStringLiteral("$");
        const QRegularExpression compiled(expression, QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = compiled.match(text);
        if (!match.hasMatch())
            continue;

        QHash<QString, QString> captured;
        for (int index = 0; index < numbers.size(); ++index) {
            const QString value = match.captured(index + 1);
            captured.insert(numbers.at(index), phrase.translateCaptured ? translateStatus(value) : value);
        }
        const QString templateText = QtUi::AppLanguage::translate(QStringLiteral("bake.") + pattern, pattern);
        QString result;
        qsizetype copied = 0;
        auto marks = placeholderExpression().globalMatch(templateText);
        while (marks.hasNext()) {
            const QRegularExpressionMatch slot = marks.next();
            result += templateText.mid(copied, slot.capturedStart() - copied);
            const auto value = captured.constFind(slot.captured(1));
            result += value != captured.constEnd() ? *value : slot.captured(0);
            copied = slot.capturedEnd();
        }
        result += templateText.mid(copied);
        return result;
    }
    return exact;
}

} // namespace Bake
