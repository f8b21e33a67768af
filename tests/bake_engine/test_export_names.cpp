#include "bake/engine/export_names.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Bake;

namespace {

QStringList namesOf(const MapExportNames& result)
{
    QStringList names;
    for (const MapExportName& name : result.names)
        names.append(name.mapId + ":" + name.fileName + ":" + QString::number(name.tile));
    return names;
}

MapExportNames names(const QString& base, const QMap<QString, QString>& suffixes, const QList<int>& tiles = {0},
                     bool postfixEnabled = false, const QString& postfix = {}, const QString& separator = "_")
{
    return mapExportFileName(base, suffixes, postfixEnabled, postfix, tiles, separator);
}

} // namespace

TEST(MapExportNames, NamesFollowMapIdAndTileOrder)
{
    const MapExportNames plain = names("bake", {{"normal_base", "normal"}, {"ambient_occlusion", "ao"}});
    EXPECT_TRUE(plain.error.isEmpty());
    EXPECT_EQ(namesOf(plain), (QStringList{"ambient_occlusion:bake_ao.png:0", "normal_base:bake_normal.png:0"}));

    const MapExportNames tiled = names("bake", {{"normal_base", "normal"}, {"ambient_occlusion", "ao"}},
                                       {1002, 1001}, true, "_v2", ".");
    EXPECT_EQ(namesOf(tiled), (QStringList{"ambient_occlusion:bake_ao_v2.1001.png:1001",
                                           "ambient_occlusion:bake_ao_v2.1002.png:1002",
                                           "normal_base:bake_normal_v2.1001.png:1001",
                                           "normal_base:bake_normal_v2.1002.png:1002"}));
    EXPECT_EQ(namesOf(names("bake", {{"normal_base", "n"}}, {0}, true, "__final")),
              QStringList{"normal_base:bake_n_final.png:0"});
    EXPECT_EQ(namesOf(names("bake", {{"normal_base", "n"}}, {0}, true, "__")), QStringList{"normal_base:bake_n.png:0"});
    EXPECT_EQ(namesOf(names("bake", {{"normal_base", "n"}}, {0}, false, "v2")), QStringList{"normal_base:bake_n.png:0"});

    const MapExportNames none = names("bake", {{"normal_base", "n"}}, {});
    EXPECT_TRUE(none.error.isEmpty());
    EXPECT_TRUE(none.names.isEmpty());

    // A device name only matters as the whole stem before the first dot.
    EXPECT_TRUE(names("CON", {{"normal_base", "x"}}).error.isEmpty());
}

TEST(MapExportNames, RefusesEveryInvalidRequestWhole)
{
    const QString long128(128, QLatin1Char('a'));
    struct Case {
        const char* name;
        MapExportNames result;
    };
    const std::vector<Case> cases{
        {"duplicate tiles", names("bake", {{"n", "n"}}, {1001, 1001})},
        {"tile 1000", names("bake", {{"n", "n"}}, {1000})},
        {"tile 10000", names("bake", {{"n", "n"}}, {10000})},
        {"0 beside a tile", names("bake", {{"n", "n"}}, {0, 1001})},
        {"trailing dot", names("bake", {{"n", "ao."}})},
        {"trailing space", names("bake", {{"n", "ao "}})},
        {"slash", names("bake", {{"n", "a/b"}})},
        {"129 characters", names("bake", {{"n", QString(129, QLatin1Char('a'))}})},
        {"empty suffix", names("bake", {{"n", ""}})},
        {"dot dot base", names("..", {{"n", "n"}})},
        {"AUX stem", names("AUX.v", {{"n", "x"}})},
        {"nul with a space", names("nul .v", {{"n", "x"}})},
        {"superscript COM", names(QString::fromUtf8("com\u00b2.v"), {{"n", "x"}})},
        {"suffixes differing in case", names("bake", {{"a", "AO"}, {"b", "ao"}})},
        {"postfix with a colon", names("bake", {{"n", "n"}}, {0}, false, "a:b")},
        {"separator", names("bake", {{"n", "n"}}, {1001}, false, {}, "-")},
        {"over 255 characters", names(long128, {{"n", long128}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result.error, "INVALID_ARGUMENT") << c.name;
        EXPECT_TRUE(c.result.names.isEmpty()) << c.name;
    }
    EXPECT_TRUE(isValidExportNamePart(long128));
}

TEST(MapExportNames, TransferFoldersAreRecognisedAlsoThroughLinks)
{
    QTemporaryDir root, elsewhere;
    ASSERT_TRUE(root.isValid() && elsewhere.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath("DediRozivu/1234"));
    ASSERT_TRUE(QDir(root.path()).mkpath("DediRozivuX"));
    setTransferCacheRoots([path = root.path()] { return QStringList{"", path}; });

    EXPECT_TRUE(isInsideTransferCache(root.filePath("dedirozivu/1234")));
    EXPECT_TRUE(isInsideTransferCache(root.filePath("DediRozivu")));
    EXPECT_TRUE(isInsideTransferCache(root.filePath("RetopoBridge/new/folder")));
    EXPECT_TRUE(isInsideTransferCache(root.filePath("DediRozivu/1234/../1234/maps")));
    EXPECT_FALSE(isInsideTransferCache(root.filePath("DediRozivuX")));
    EXPECT_FALSE(isInsideTransferCache(root.path()));

    // A link elsewhere that leads into a transfer folder is inside it, and so is what lies below it.
    const QString link = elsewhere.filePath("maps");
    ASSERT_TRUE(QFile::link(root.filePath("DediRozivu/1234"), link));
    EXPECT_TRUE(isInsideTransferCache(link));
    EXPECT_TRUE(isInsideTransferCache(link + "/not-yet-made"));
    EXPECT_FALSE(isInsideTransferCache(elsewhere.path()));

    setTransferCacheRoots({});
    EXPECT_FALSE(isInsideTransferCache(root.filePath("DediRozivu/1234")));
}

TEST(MapExportNames, PixelFormatsPerMap)
{
    QImage rgba(2, 2, QImage::Format_RGBA8888);
    rgba.fill(QColor(10, 20, 30, 40));
    const QImage normal = encodeMapImage(rgba, "normal_base");
    EXPECT_EQ(normal.format(), QImage::Format_RGB888);
    QImage grey(2, 2, QImage::Format_Grayscale8);
    grey.fill(7);
    EXPECT_EQ(encodeMapImage(grey, "curvature"), grey);
    EXPECT_EQ(encodeMapImage(grey, "curvature").format(), QImage::Format_Grayscale8);
    EXPECT_EQ(encodeMapImage(rgba, "id").format(), QImage::Format_RGBA8888);
    QImage height(2, 2, QImage::Format_RGBA64);
    height.fill(QColor::fromRgba64(1000, 1000, 1000, 0));
    const QImage encoded = encodeMapImage(height, "height");
    EXPECT_EQ(encoded.format(), QImage::Format_RGBX64);
    EXPECT_EQ(encoded.pixelColor(1, 1).rgba64().alpha(), 65535);
    EXPECT_EQ(encodeMapImage(rgba, "albedo").format(), QImage::Format_RGBX64);
}
