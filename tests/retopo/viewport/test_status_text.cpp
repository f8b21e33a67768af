// Status texts composed in English are shown in the interface language: direct translations,
// templates with their values kept, and prefixes peeled one by one.

#include "retopo/view/viewport.h"

#include "app/shared/translation.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class StatusTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        QSettings().clear();
    }
    void TearDown() override
    {
        QSettings().clear();
        QtUi::AppLanguage::tables().remove(QStringLiteral("es"));
    }

    void useSpanish(const QJsonObject& table)
    {
        QSettings().setValue(QStringLiteral("ui/language"), QStringLiteral("es"));
        QtUi::AppLanguage::tables().insert(QStringLiteral("es"), table);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(StatusTextTest, EnglishComesBackUnchanged)
{
    for (const char* text : {"Export complete: a.fbx", "Done: Export complete: a.fbx", "anything", ""})
        EXPECT_EQ(Retopo::translateStatusText(QString::fromUtf8(text)), QString::fromUtf8(text));
}

TEST_F(StatusTextTest, TemplatesAndPrefixes)
{
    useSpanish(QJsonObject{{QStringLiteral("retopo.Export complete: %1"), QStringLiteral("Export fertig: %1")},
                          {QStringLiteral("retopo.Done: "), QStringLiteral("Fertig: ")},
                          {QStringLiteral("retopo.Warning: "), QStringLiteral("Warnung: ")},
                          {QStringLiteral("retopo.Failed: "), QStringLiteral("Fehler: ")},
                          {QStringLiteral("retopo.Export failed: %1"), QStringLiteral("%1 nicht exportiert")},
                          {QStringLiteral("retopo.Export complete: fixed"), QStringLiteral("Direkt")}});
    ASSERT_EQ(QtUi::AppLanguage::current(), QStringLiteral("es"));
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"Done: Export complete: C:/a b/low.fbx", "Fertig: Export fertig: C:/a b/low.fbx"},
        {"Warning: Failed: Export failed: x", "Warnung: Fehler: x nicht exportiert"},
        {"Export complete: fixed", "Direkt"},
        {"Baked relief ready \u00b7 2048\u00b2 \u00b7 a \u00b7 12 ms \u00b7 99% hits",
         "Baked relief ready \u00b7 2048\u00b2 \u00b7 a \u00b7 12 ms \u00b7 99% hits"},
        {"Unknown text", "Unknown text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Retopo::translateStatusText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}
