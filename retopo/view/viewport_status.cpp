// Translation of the Retopo lab's status texts, which are composed in English at run time: direct
// translations first, then the known message templates with their values kept, then known prefixes.

#include "retopo/view/viewport.h"

#include "app/shared/translation.h"

#include <QRegularExpression>

namespace Retopo {

namespace {

struct Template {
    QString text;
    QRegularExpression pattern;
    int placeholders = 0;
};

const std::vector<Template>& templates()
{
    static const std::vector<Template> list = [] {
        const QStringList texts = {
            QStringLiteral("Auto Retopo \u00b7 %1 quads \u00b7 %2 s \u00b7 New editable Low created"),
            QStringLiteral("QuadriFlow \u00b7 Target %1 quads \u00b7 Computing\u2026"),
            QStringLiteral("Loaded in %1 s \u00b7 Source retained for project restore"),
            QStringLiteral("Export complete: %1"),
            QStringLiteral("Export failed: %1"),
            QStringLiteral("Exporting Low meshes: %1"),
            QStringLiteral("Exporting UV mesh: %1"),
            QStringLiteral("Bake preview failed: %1"),
            QStringLiteral("Auto Retopo worker failed: %1"),
            QStringLiteral("Loading High geometry for %1..."),
            QStringLiteral("%1: no valid surface triangles"),
            QStringLiteral("Preview \u00b7 %1 Low faces shown without baked relief; repair their shape"),
            QStringLiteral("Baked relief ready \u00b7 %1\u00b2 \u00b7 %2 \u00b7 %3 ms \u00b7 %4% hits%5")};
        static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
        std::vector<Template> out;
        for (const QString& text : texts) {
            QString pattern = QStringLiteral("\\A");
            int last = 0;
            int count = 0;
            for (auto it = placeholder.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                pattern += QRegularExpression::escape(text.mid(last, match.capturedStart() - last));
                pattern += QStringLiteral("(.*?)");
                last = match.capturedEnd();
                ++count;
            }
            pattern += QRegularExpression::escape(text.mid(last)) + QStringLiteral("\\z");
            out.push_back({text, QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption), count});
        }
        return out;
    }();
    return list;
}

} // namespace

QString translateStatusText(const QString& text)
{
    if (text.isEmpty())
        return {};
    const QString direct = QtUi::AppLanguage::translate(QStringLiteral("retopo.") + text, text);
    if (direct != text)
        return direct;
    for (const Template& entry : templates()) {
        const QRegularExpressionMatch match = entry.pattern.match(text);
        if (!match.hasMatch())
            continue;
        const QString translated = translateText(entry.text);
        QString result;
        for (qsizetype i = 0; i < translated.size(); ++i) {
            const QChar c = translated.at(i);
            if (c == QLatin1Char('%') && i + 1 < translated.size() && translated.at(i + 1) >= QLatin1Char('1')
                && translated.at(i + 1) <= QLatin1Char('9')) {
                const int number = translated.at(i + 1).digitValue();
                if (number <= entry.placeholders) {
                    result += match.captured(number);
                    ++i;
                    continue;
                }
            }
            result += c;
        }
        return result;
    }
    for (const char* prefix : {"Done: ", "Failed: ", "Cancelled: ", "Warning: "}) {
        const QString start = QString::fromLatin1(prefix);
        if (text.startsWith(start))
            return translateText(start) + translateStatusText(text.mid(start.size()));
    }
    return text;
}

} // namespace Retopo
