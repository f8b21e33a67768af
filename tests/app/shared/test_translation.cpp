#include "app/shared/translation.h"
#include "app_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace QtUi::AppLanguage;

void writeJson(const QString& path, const QJsonObject& object)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

class Translation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTemporarySettings(settingsDir);
        tables().clear();
    }
    void setLanguage(const QString& code) { QSettings().setValue(QStringLiteral("ui/language"), code); }

    QTemporaryDir settingsDir;
    QTemporaryDir translations;
};

TEST_F(Translation, EnglishAndUnknownCodesUseFallbackWithoutTables)
{
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ES")}) {
        setLanguage(code);
        EXPECT_EQ(current(), QStringLiteral("en"));
        EXPECT_EQ(translate(QStringLiteral("paint.Brush"), QStringLiteral("Brush")), QStringLiteral("Brush"));
        EXPECT_EQ(translate(QStringLiteral("paint.Brush"), QString()), QStringLiteral("paint.Brush"));
    }
    EXPECT_TRUE(tables().isEmpty());
}

TEST_F(Translation, SubfolderFilesOverrideMainFileInPathOrder)
{
    const QString root = translations.path();
    writeJson(root + "/es.json", {{"a.One", "uno"}, {"a.Two", "dos"}, {"a.Empty", ""}, {"a.Number", 3}});
    writeJson(root + "/b/es.json", {{"a.Two", "dos-b"}, {"a.Three", "tres-b"}});
    writeJson(root + "/a/deep/es.json", {{"a.Three", "tres-a"}});
    writeJson(root + "/b/ru.json", {{"a.One", "odin"}});
    QFile broken(root + "/c/es.json");
    QDir().mkpath(root + "/c");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{ not json");
    broken.close();

    tables().insert(QStringLiteral("es"), readTable(root, QStringLiteral("es")));
    setLanguage(QStringLiteral("es"));
    EXPECT_EQ(translate("a.One", "One"), "uno");
    EXPECT_EQ(translate("a.Two", "Two"), "dos-b");
    EXPECT_EQ(translate("a.Three", "Three"), "tres-b"); // ".../b/es.json" sorts after ".../a/deep/es.json"
    EXPECT_EQ(translate("a.Empty", "Empty"), "Empty");
    EXPECT_EQ(translate("a.Number", "Number"), "Number");
    EXPECT_EQ(translate("a.Missing", ""), "a.Missing");
}

TEST_F(Translation, TableIsBuiltOnceAndNeverReloaded)
{
    const QString root = translations.path();
    tables().insert(QStringLiteral("es"), readTable(root, QStringLiteral("es")));
    setLanguage(QStringLiteral("es"));
    EXPECT_EQ(translate("a.One", "One"), "One");
    writeJson(root + "/es.json", {{"a.One", "uno"}});
    EXPECT_EQ(translate("a.One", "One"), "One");
    EXPECT_EQ(readTable(root, QStringLiteral("es")).value("a.One").toString(), "uno");
}

TEST_F(Translation, RetopoWrapperRecordsSourceTexts)
{
    tables().insert(QStringLiteral("es"), QJsonObject{{"retopo.Knife", "Cuchillo"}});
    setLanguage(QStringLiteral("es"));
    Retopo::sourceTextRegistry().clear();
    EXPECT_EQ(Retopo::translateText(QString()), QString());
    EXPECT_TRUE(Retopo::sourceTextRegistry().isEmpty());
    EXPECT_EQ(Retopo::translateText("Knife"), "Cuchillo");
    EXPECT_EQ(Retopo::sourceTextRegistry().value("Knife"), "Knife");
    EXPECT_EQ(Retopo::sourceTextRegistry().value("Cuchillo"), "Knife");
}

TEST_F(Translation, BakeStatusPhrasePatterns)
{
    tables().insert(QStringLiteral("es"),
                    QJsonObject{{"bake.Saved: %1", "Guardado: %1"},
                                {"bake.Read failed: %1", "Error de lectura: %1"},
                                {"bake.Bake failed: %1", "Fallo: %1"},
                                {"bake.Missing %1", "Falta %1 (%3)"},
                                {"bake.Shared scene \u00b7 %1 objects \u00b7 %2 cached meshes", "%2 mallas, %1 objetos"},
                                {"bake.Exact text", "Texto exacto"}});
    setLanguage(QStringLiteral("es"));
    struct Case
    {
        QString in, out;
    };
    const Case cases[] = {
        {"Saved: /tmp/a b.png", "Guardado: /tmp/a b.png"},
        {"\u25b8  Saved: /x\ny", "\u25b8  Guardado: /x\ny"},
        {"Bake failed: Read failed: /f", "Fallo: Error de lectura: /f"},
        {"Saved: Read failed: /f", "Guardado: Read failed: /f"},
        {"Shared scene \u00b7 3 objects \u00b7 7 cached meshes", "7 mallas, 3 objetos"},
        {"Missing or truncated buffer: b0", "Missing or truncated buffer: b0"},
        {"Missing normals", "Falta normals (%3)"},
        {"Exact text", "Texto exacto"},
        {"Nothing matches", "Nothing matches"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bake::translateStatus(c.in), c.out) << c.in.toStdString();

    setLanguage(QStringLiteral("en"));
    EXPECT_EQ(Bake::translateStatus("Saved: /p"), "Saved: /p");
}

TEST_F(Translation, BakeTemplateOmittingAPlaceholderDropsIt)
{
    tables().insert(QStringLiteral("ru"),
                    QJsonObject{{"bake.Shared scene \u00b7 %1 objects \u00b7 %2 cached meshes", "Scene of %1"}});
    setLanguage(QStringLiteral("ru"));
    EXPECT_EQ(Bake::translateStatus("Shared scene \u00b7 3 objects \u00b7 7 cached meshes"), "Scene of 3");
}

TEST_F(Translation, RetranslateAllRunsLiveBindingsAndForgetsDestroyedOnes)
{
    tables().insert(QStringLiteral("es"), QJsonObject{{"home.Open", "Abrir"}});
    setLanguage(QStringLiteral("en"));
    const qsizetype before = bindings().size();
    auto* kept = new QObject;
    auto* dropped = new QObject;
    QString keptText;
    int droppedRuns = 0;
    bind(kept, [&] { keptText = translate("home.Open", "Open"); });
    bind(dropped, [&] { ++droppedRuns; });
    EXPECT_EQ(keptText, "Open");
    EXPECT_EQ(droppedRuns, 1);
    EXPECT_EQ(bindings().size(), before + 2);

    delete dropped;
    EXPECT_EQ(bindings().size(), before + 1);
    setLanguage(QStringLiteral("es"));
    retranslateAll();
    EXPECT_EQ(keptText, "Abrir");
    EXPECT_EQ(droppedRuns, 1);
    delete kept;
    EXPECT_EQ(bindings().size(), before);
}

TEST_F(Translation, BindingDestroyedDuringRetranslationIsSkipped)
{
    setLanguage(QStringLiteral("en"));
    auto* first = new QObject;
    auto* second = new QObject;
    bool armed = false;
    int secondRuns = 0;
    bind(first, [&] {
        if (armed) {
            delete second;
            second = nullptr;
        }
    });
    bind(second, [&] { ++secondRuns; });
    armed = true;
    retranslateAll();
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(secondRuns, 1);
    delete first;
}

} // namespace
