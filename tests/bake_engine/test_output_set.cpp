#include "bake/engine/output_set.h"
#include "engine_fixtures.h"
#include "temporary_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace Bake;
using namespace EngineFixtures;

namespace {

QImage filled(const QColor& color)
{
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

OutputSetRequest requestIn(const QTemporaryDir& dir)
{
    OutputSetRequest request;
    request.folder = dir.path();
    request.settings = QJsonObject{{"name", "bake"}};
    request.maps = QJsonArray{QJsonObject{{"id", "normal_base"}, {"suffix", "normal"}},
                              QJsonObject{{"id", "ambient_occlusion"}, {"suffix", "ao"}, {"outputContrast", 2.0}}};
    request.images = {{"normal_base", filled(QColor(128, 128, 255))}, {"ambient_occlusion", filled(QColor(64, 128, 191))}};
    return request;
}

QStringList entries(const QString& path)
{
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QJsonObject manifestOf(const QString& folder)
{
    QFile file(folder + "/manifest.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

TEST(OutputSet, WritesTheSetWithItsManifestAndStatuses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OutputSetRequest request = requestIn(dir);
    QStringList statuses;
    request.mapStatus = [&](const QString& id, const QString& status, QImage) { statuses.append(id + " " + status); };
    QJsonObject report{{"quality", "final"}};
    writeOutputSet(request, report);

    EXPECT_EQ(entries(dir.path()), QStringList{"bake"});
    EXPECT_EQ(entries(dir.filePath("bake")), (QStringList{"bake_ao.png", "bake_normal.png", "manifest.json"}));
    const QJsonObject manifest = manifestOf(dir.filePath("bake"));
    EXPECT_EQ(manifest.value("format").toString(), "Tarvox_BakeOutput");
    EXPECT_EQ(manifest.value("files").toArray(), (QJsonArray{"bake_normal.png", "bake_ao.png"}));
    EXPECT_EQ(manifest.value("output").toString(), QDir(dir.filePath("bake")).absolutePath());
    EXPECT_EQ(manifest.value("quality").toString(), "final");
    EXPECT_EQ(report.value("files"), manifest.value("files"));
    EXPECT_EQ(statuses, (QStringList{"normal_base Saving", "normal_base Ready", "ambient_occlusion Saving",
                                     "ambient_occlusion Ready"}));

    // Written as 8-bit RGB, occlusion through its contrast curve.
    const QImage normal(dir.filePath("bake/bake_normal.png"));
    EXPECT_FALSE(normal.hasAlphaChannel());
    EXPECT_EQ(normal.pixel(1, 1), qRgb(128, 128, 255));
    EXPECT_EQ(QImage(dir.filePath("bake/bake_ao.png")).pixel(0, 0), qRgb(26, 128, 229));

    // The set is the baker's own: writing again replaces it and leaves nothing behind.
    request.images.insert("normal_base", filled(QColor(0, 0, 0)));
    writeOutputSet(request, report);
    EXPECT_EQ(entries(dir.path()), QStringList{"bake"});
    EXPECT_EQ(QImage(dir.filePath("bake/bake_normal.png")).pixel(0, 0), qRgb(0, 0, 0));
}

TEST(OutputSet, ExistingFoldersThatAreNotTheBakersStayUntouched)
{
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> prepare;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no manifest", [](const QString&) {},
         "Output set folder already exists and is not owned by the baker; choose another prefix"},
        {"foreign manifest",
         [](const QString& folder) {
             QFile file(folder + "/manifest.json");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(R"({"format": "Other", "files": []})");
         },
         "Output set folder is not owned by the baker; choose another prefix"},
        {"stray file",
         [](const QString& folder) {
             QFile file(folder + "/manifest.json");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(R"({"format": "Tarvox_BakeOutput", "files": ["bake_normal.png"]})");
             file.close();
             QFile stray(folder + "/notes.txt");
             ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
         },
         "Output set contains external files; choose another prefix"},
        {"listed link",
         [](const QString& folder) {
             QFile file(folder + "/manifest.json");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(R"({"format": "Tarvox_BakeOutput", "files": ["bake_normal.png"]})");
             file.close();
             ASSERT_TRUE(QFile::link(folder + "/manifest.json", folder + "/bake_normal.png"));
         },
         "Output set contains external files; choose another prefix"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkdir("bake"));
        c.prepare(dir.filePath("bake"));
        const QStringList before = entries(dir.filePath("bake"));
        OutputSetRequest request = requestIn(dir);
        QJsonObject report;
        EXPECT_EQ(errorOf([&] { writeOutputSet(request, report); }), c.message) << c.name;
        EXPECT_EQ(entries(dir.path()), QStringList{"bake"}) << c.name; // no staging folder left
        EXPECT_EQ(entries(dir.filePath("bake")), before) << c.name;
    }
}

TEST(OutputSet, LinkedSetFolderIsRefused)
{
    QTemporaryDir dir, target;
    OutputSetRequest first = requestIn(target);
    QJsonObject report;
    writeOutputSet(first, report);
    ASSERT_TRUE(QFile::link(target.filePath("bake"), dir.filePath("bake")));
    OutputSetRequest request = requestIn(dir);
    EXPECT_EQ(errorOf([&] { writeOutputSet(request, report); }), "Output set cannot be a directory link");
    EXPECT_TRUE(QFileInfo(dir.filePath("bake")).isSymLink());
    EXPECT_EQ(entries(target.filePath("bake")).size(), 3);
}

TEST(OutputSet, CancelBeforePublishingRestoresThePreviousSet)
{
    QTemporaryDir dir;
    OutputSetRequest request = requestIn(dir);
    QJsonObject report;
    writeOutputSet(request, report);
    const QImage old(dir.filePath("bake/bake_normal.png"));

    // Canceled once the last map is written: the old set comes back, the staging folder goes.
    request.cancel = std::make_shared<std::atomic_bool>(false);
    request.images.insert("normal_base", filled(QColor(0, 0, 0)));
    request.mapStatus = [&](const QString& id, const QString& status, QImage) {
        if (id == "ambient_occlusion" && status == "Ready")
            request.cancel->store(true);
    };
    EXPECT_EQ(errorOf([&] { writeOutputSet(request, report); }), "Canceled");
    EXPECT_EQ(entries(dir.path()), QStringList{"bake"});
    EXPECT_EQ(QImage(dir.filePath("bake/bake_normal.png")), old);
}

TEST(OutputSet, RefusesBadPrefixesAndNames)
{
    QTemporaryDir dir;
    for (const char* prefix : {"", ".", "..", "a/b", "a\\b"}) {
        OutputSetRequest request = requestIn(dir);
        request.settings.insert("name", prefix);
        QJsonObject report;
        EXPECT_EQ(errorOf([&] { writeOutputSet(request, report); }), "Invalid output prefix") << prefix;
    }
    OutputSetRequest request = requestIn(dir);
    request.settings.insert("postfix", "a:b");
    QJsonObject report;
    EXPECT_EQ(errorOf([&] { writeOutputSet(request, report); }), "Invalid export filename");
    request = requestIn(dir);
    request.images.remove("ambient_occlusion");
    EXPECT_EQ(errorOf([&] { writeOutputSet(request, report); }), "Texture write failed");
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(OutputSet, ContrastCurve)
{
    QImage image(6, 1, QImage::Format_RGBA8888);
    const int values[5] = {0, 64, 128, 191, 255};
    for (int i = 0; i < 5; ++i)
        image.setPixelColor(i, 0, QColor(values[i], values[i], values[i], 255));
    image.setPixelColor(5, 0, QColor(64, 64, 64, 0));
    const QImage curved = applyOutputContrast(image, 2.0);
    const int expected[5] = {0, 26, 128, 229, 255};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(curved.pixelColor(i, 0).red(), expected[i]) << values[i];
    EXPECT_EQ(curved.pixelColor(5, 0).red(), 64); // transparent pixels keep their colour
    EXPECT_EQ(applyOutputContrast(image, 1.0), image);
}
