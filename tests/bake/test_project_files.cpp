#include "bake/model/cleanup.h"
#include "bake/model/layers.h"
#include "bake/model/project_files.h"
#include "bake/model/project_io.h"
#include "bake/model/read_document.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "bake_scene_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace Bake;
using namespace BakeSceneFixture;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

void writeJson(const QString& path, const QJsonObject& object)
{
    writeAll(path, QJsonDocument(object).toJson());
}

QImage filled(int size, QImage::Format format, QColor color)
{
    QImage image(size, size, format);
    image.fill(color);
    return image;
}

std::shared_ptr<Cleanup> smallCleanup()
{
    auto cleanup = std::make_shared<Cleanup>();
    cleanup->width = 16;
    cleanup->height = 16;
    cleanup->lowTopologyDigest = QByteArray(32, 'd');
    cleanup->originals.insert("normal_base", filled(16, QImage::Format_RGBA8888, QColor(128, 128, 255)));
    return cleanup;
}

class BakeProjectTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

    // The fixture scene as read, a Low with UVs in group "box".
    static Document document()
    {
        const Result read = Scene().read();
        EXPECT_TRUE(read.document) << read.message.toStdString();
        return *read.document;
    }

    Result saveAndLoad(const Document& document, const QHash<QString, QImage>& maps = {}, bool stale = false,
                       const QString& name = "scene.bake.json")
    {
        const QString error = saveBundle(path(name), document, nullptr, maps, stale);
        EXPECT_EQ(error, QString());
        return loadSceneFile(path(name), nullptr);
    }

    // Saves the fixture document, edits the manifest and loads it again.
    QString loadEdited(const std::function<void(QJsonObject&)>& edit, const Document& source = document(),
                       const QHash<QString, QImage>& maps = {})
    {
        const QString manifest = path("edited.bake.json");
        EXPECT_EQ(saveBundle(manifest, source, nullptr, maps, false), QString());
        QJsonObject root = readJson(manifest);
        edit(root);
        writeJson(manifest, root);
        const Result result = loadSceneFile(manifest, nullptr);
        EXPECT_EQ(result.document == nullptr, !result.message.isEmpty());
        return result.message;
    }
};

} // namespace

TEST_F(BakeProjectTest, DocumentsRoundTripWithTheVersionTheirContentNeeds)
{
    const struct {
        const char* name;
        std::function<void(Document&)> edit;
        int version;
        std::function<void(const Document& saved, const Document& loaded)> check;
    } cases[] = {
        {"plain", [](Document&) {}, 1, [](const Document& saved, const Document& loaded) {
             EXPECT_EQ(loaded.objects[0].matrix, saved.objects[0].matrix);
             EXPECT_EQ(loaded.objects[0].name, saved.objects[0].name);
             EXPECT_EQ(loaded.objects[0].materials, saved.objects[0].materials);
             EXPECT_EQ(loaded.groups[0].id, saved.groups[0].id);
             EXPECT_EQ(loaded.groups[0].status, QStringLiteral("incomplete")); // a Low without a High
             // The saved tangents are used again, not computed anew.
             EXPECT_EQ(loaded.objects[0].mesh->data, saved.objects[0].mesh->data);
             EXPECT_EQ(loaded.settings, saved.settings);
         }},
        {"cleanup", [](Document& d) { d.cleanup = smallCleanup(); }, 2, [](const Document& saved, const Document& loaded) {
             ASSERT_TRUE(loaded.cleanup);
             EXPECT_EQ(loaded.cleanup->write(), saved.cleanup->write());
         }},
        {"self source", [](Document& d) {
             d.groups[0].sourceMode = QStringLiteral("self");
             d.groups[0].mode = QStringLiteral("manual");
             d.groups[0].offset = -0.5;
             d.groups[0].rayDistance = 3;
             d.groups[0].enabled = false;
             d.groups[0].bevel.width = 0.25;
         }, 3, [](const Document&, const Document& loaded) {
             const Group& group = loaded.groups[0];
             EXPECT_EQ(group.sourceMode, QStringLiteral("self"));
             EXPECT_EQ(group.mode, QStringLiteral("manual"));
             EXPECT_EQ(group.offset, -0.5);
             EXPECT_EQ(group.rayDistance, 3);
             EXPECT_FALSE(group.enabled);
             EXPECT_EQ(group.bevel.width, 0.25);
             EXPECT_EQ(group.status, QStringLiteral("stale"));
             EXPECT_EQ(group.reason, QStringLiteral("Projection requires validation after opening"));
         }},
        {"layers", [](Document& d) {
             auto layers = std::make_shared<Layers::Snapshot>();
             layers->store = std::make_shared<Paint::PageStore>(QString(), Paint::PageStore::Budgets());
             layers->document = QJsonObject{{"stacks", QJsonArray{}}};
             layers->pages = {layers->store->writePage(QByteArray(Paint::PageStore::pageBytes, 'a'))};
             d.layers = layers;
         }, 4, [](const Document&, const Document& loaded) {
             ASSERT_TRUE(loaded.layers);
             ASSERT_EQ(loaded.layers->pages.size(), 1u);
             EXPECT_EQ(*loaded.layers->store->readPage(loaded.layers->pages[0]),
                       QByteArray(Paint::PageStore::pageBytes, 'a'));
         }},
        {"tile maps", [](Document& d) {
             d.tileMaps[1001].insert("contact_ao", filled(4, QImage::Format_RGBA64, QColor(1, 2, 3)));
             d.tileMaps[1001].insert("normal_base", filled(4, QImage::Format_RGBA8888, QColor(4, 5, 6)));
             d.tileMaps[1002].insert("contact_ao", filled(4, QImage::Format_RGBA64, QColor(7, 8, 9)));
             d.tileMaps[1001].insert("albedo", filled(4, QImage::Format_RGBA8888, QColor(200, 100, 50, 128)));
             d.currentTileMaps[1001] = QStringList{"normal_base"};
         }, 5, [](const Document&, const Document& loaded) {
             // A 16-bit occlusion map stays 16-bit.
             EXPECT_EQ(loaded.tileMaps.value(1001).value("contact_ao").format(), QImage::Format_RGBA64);
             EXPECT_EQ(loaded.tileMaps.value(1002).value("contact_ao").pixelColor(0, 0), QColor(7, 8, 9));
             EXPECT_EQ(loaded.tileMaps.value(1001).value("albedo").format(), QImage::Format_RGBA8888);
             EXPECT_EQ(loaded.tileMaps.value(1001).value("albedo").pixelColor(3, 3), QColor(200, 100, 50, 128));
             EXPECT_EQ(loaded.currentTileMaps.value(1001), QStringList{"normal_base"});
             EXPECT_FALSE(loaded.currentTileMaps.contains(1002));
         }},
        {"output scale without evidence", [](Document& d) {
             d.settings = QJsonObject{{"maps", QJsonArray{QJsonObject{{"id", "curvature"}, {"outputScale", 2}}}}};
         }, 6, [](const Document&, const Document& loaded) {
             EXPECT_TRUE(loaded.outputScales());
             EXPECT_TRUE(loaded.scaleEvidence.isEmpty());
         }},
        {"scale evidence", [](Document& d) {
             auto samples = std::make_shared<QMap<double, QImage>>();
             samples->insert(0.5, filled(3, QImage::Format_RGBA8888, QColor(9, 9, 9)));
             samples->insert(2.0, filled(3, QImage::Format_RGBA64, QColor(1, 1, 1)));
             d.scaleEvidence[1003].insert("ambient_occlusion", samples);
         }, 6, [](const Document&, const Document& loaded) {
             const auto samples = loaded.scaleEvidence.value(1003).value("ambient_occlusion");
             ASSERT_TRUE(samples);
             EXPECT_EQ(samples->keys(), QList<double>({0.5, 2.0}));
             EXPECT_EQ(samples->value(2.0).format(), QImage::Format_RGBA64);
             EXPECT_EQ(samples->value(0.5).pixelColor(2, 2), QColor(9, 9, 9));
         }},
        {"material images", [](Document& d) {
             const QString image = QString::fromLatin1(QByteArray("png bytes").toBase64());
             const QJsonObject material{{"baseColorTexture", QJsonObject{{"image", image}}},
                                        {"occlusionTexture", QJsonObject{{"image", image}}}};
             d.source.insert("materials", QJsonArray{material});
         }, 1, [](const Document& saved, const Document& loaded) {
             EXPECT_EQ(loaded.source.value("materials"), saved.source.value("materials"));
             EXPECT_FALSE(loaded.source.contains("materialImages"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document saved = document();
        c.edit(saved);
        const QString name = QString::fromLatin1(c.name).replace(' ', '-') + ".bake.json";
        const Result loaded = saveAndLoad(saved, {}, false, name);
        ASSERT_TRUE(loaded.document) << loaded.message.toStdString();
        const QJsonObject manifest = readJson(path(name));
        EXPECT_EQ(manifest.value("version").toInt(), c.version);
        EXPECT_EQ(manifest.value("format").toString(), QStringLiteral("Tarvox_BakeProject"));
        EXPECT_EQ(loaded.document->path, path(name));
        c.check(saved, *loaded.document);
    }
    const QJsonObject stored = readJson(path("material-images.bake.json")).value("input").toObject();
    EXPECT_EQ(stored.value("version").toInt(), 2);
    EXPECT_EQ(stored.value("materialImages").toArray().size(), 1); // one image, two references
}

TEST_F(BakeProjectTest, UntiledMapsComeBackBesideTheDocumentWithTheStaleFlag)
{
    QHash<QString, QImage> maps{{"normal_base", filled(8, QImage::Format_ARGB32, QColor(1, 2, 3))},
                                {"height", filled(8, QImage::Format_RGBA64, QColor(4, 5, 6))}};
    const Result loaded = saveAndLoad(document(), maps, true);
    ASSERT_TRUE(loaded.document) << loaded.message.toStdString();
    EXPECT_TRUE(loaded.info.value("mapsStale").toBool());
    EXPECT_EQ(loaded.maps.value("normal_base").format(), QImage::Format_RGBA8888);
    EXPECT_EQ(loaded.maps.value("height").format(), QImage::Format_RGBA64);
    EXPECT_EQ(loaded.maps.value("height").pixelColor(7, 7), QColor(4, 5, 6));

    // Without maps, cleanup or tile maps neither key is written.
    EXPECT_EQ(saveBundle(path("bare.bake.json"), document(), nullptr, {}, true), QString());
    EXPECT_FALSE(readJson(path("bare.bake.json")).contains("bakedMaps"));
    EXPECT_FALSE(readJson(path("bare.bake.json")).contains("mapsStale"));
}

TEST_F(BakeProjectTest, ManifestsAreRefusedWithTheirMessages)
{
    const auto set = [](const char* key, const QJsonValue& value) {
        return [=](QJsonObject& root) {
            if (value.isUndefined())
                root.remove(key);
            else
                root.insert(key, value);
        };
    };
    const auto group = [](const char* key, const QJsonValue& value) {
        return [=](QJsonObject& root) {
            QJsonArray groups = root.value("groups").toArray();
            QJsonObject g = groups.at(0).toObject();
            g.insert(key, value);
            groups.replace(0, g);
            root.insert("groups", groups);
        };
    };
    const auto map = [](const char* key, const QJsonValue& value) {
        return [=](QJsonObject& root) {
            QJsonArray maps = root.value("bakedMaps").toArray();
            QJsonObject m = maps.at(0).toObject();
            m.insert(key, value);
            maps.replace(0, m);
            root.insert("bakedMaps", maps);
        };
    };
    Document withCleanup = document();
    withCleanup.cleanup = smallCleanup();
    const QHash<QString, QImage> maps{{"normal_base", filled(4, QImage::Format_RGBA8888, Qt::blue)}};
    const struct {
        const char* name;
        std::function<void(QJsonObject&)> edit;
        const char* message;
        bool cleanup;
    } cases[] = {
        {"no version", set("version", QJsonValue(QJsonValue::Undefined)), "Unsupported Bake project version", false},
        {"version 0", set("version", 0), "Unsupported Bake project version", false},
        {"version 7", set("version", 7), "Unsupported Bake project version", false},
        {"version 2 without cleanup", set("version", 2), "Missing cleanup payload", false},
        {"version 4 without layers", set("version", 4), "Missing/unversioned Bake layers", false},
        {"layers in version 3", [](QJsonObject& r) { r.insert("version", 3); r.insert("layers", QJsonObject()); },
         "Missing/unversioned Bake layers", false},
        {"source mode", group("sourceMode", "low"), "Invalid Bake source mode", false},
        {"cage mode", group("mode", "free"), "Invalid cage mode", false},
        {"offset as text", group("offset", "1"), "Invalid cage offset/distance", false},
        {"huge ray distance", group("rayDistance", 2000000), "Invalid cage offset/distance", false},
        {"negative ray distance", group("rayDistance", -1), "Negative ray distance", false},
        {"bevel", group("bevel", QJsonObject{{"enabled", 1}}), "Invalid bevel enabled flag", false},
        {"same group name twice", [](QJsonObject& r) {
             QJsonArray groups = r.value("groups").toArray();
             groups.append(groups.at(0));
             r.insert("groups", groups);
         }, "Duplicate Bake group name", false},
        {"settings", set("settings", QJsonObject{{"samples", 0}}), "Invalid Bake output settings", false},
        {"cleanup outside", [](QJsonObject& r) {
             r.insert("cleanup", QJsonObject{{"path", "../elsewhere.bin"}, {"sha256", ""}});
         }, "Cleanup escapes the project folder", true},
        {"cleanup digest", [](QJsonObject& r) {
             QJsonObject c = r.value("cleanup").toObject();
             c.insert("sha256", QString(64, QLatin1Char('0')));
             r.insert("cleanup", c);
         }, "Cleanup checksum mismatch", true},
        {"missing cleanup file", [](QJsonObject& r) {
             r.insert("cleanup", QJsonObject{{"path", "edited.bake.json.assets/none.bin"}, {"sha256", ""}});
         }, "Cleanup escapes the project folder", true},
        {"tile in version 2", map("tileId", 1001), "Invalid baked tile ID", true},
        {"tile 10000", [&](QJsonObject& r) { r.insert("version", 5); map("tileId", 10000)(r); }, "Invalid baked tile ID", true},
        {"absolute map path", map("path", "/etc/hostname"), "Invalid baked map asset", true},
        {"map outside", map("path", "../x.bin"), "Invalid baked map asset", true},
        {"unknown map id", map("id", "bevel"), "Invalid baked map asset", true},
        {"map digest", map("sha256", QString(64, QLatin1Char('0'))), "Baked map checksum mismatch", true},
        {"19 maps in version 2", [](QJsonObject& r) {
             QJsonArray maps;
             for (int i = 0; i < 19; ++i)
                 maps.append(r.value("bakedMaps").toArray().at(0));
             r.insert("bakedMaps", maps);
         }, "Too many baked maps", true},
        {"same map twice", [](QJsonObject& r) {
             QJsonArray maps = r.value("bakedMaps").toArray();
             maps.append(maps.at(0));
             r.insert("bakedMaps", maps);
         }, "Invalid baked map asset", true},
        {"scale evidence in version 2", set("scaleEvidence", QJsonArray()), "Missing or unversioned Bake scale evidence", true},
        {"version 6 without evidence", set("version", 6), "Missing or unversioned Bake scale evidence", true},
        {"evidence not a list", [](QJsonObject& r) { r.insert("version", 6); r.insert("scaleEvidence", QJsonObject()); },
         "Invalid Bake scale evidence list", true},
        {"input", [](QJsonObject& r) {
             QJsonObject input = r.value("input").toObject();
             input.insert("version", 3);
             r.insert("input", input);
         }, "Unsupported Bake input format", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadEdited(c.edit, c.cleanup ? withCleanup : document(), c.cleanup ? maps : QHash<QString, QImage>())
                      .toStdString(),
                  c.message);
    }
    writeAll(path("broken.json"), "{\"format\": ");
    EXPECT_EQ(loadSceneFile(path("broken.json"), nullptr).message, QStringLiteral("Invalid Bake JSON"));
    EXPECT_EQ(loadSceneFile(path("absent.json"), nullptr).message, QStringLiteral("Cannot read Bake manifest"));
}

// Meshes that share one buffer keep sharing it in the project: one buffer record and one file.
TEST_F(BakeProjectTest, MeshesSharingABufferSaveItOnce)
{
    Scene scene;
    QJsonArray meshes = scene.root.value("meshes").toArray();
    QJsonObject second = meshes.at(0).toObject();
    second.insert("id", "mesh-1");
    second.remove("uvLayers");
    meshes.append(second);
    scene.root.insert("meshes", meshes);
    QJsonArray objects = scene.root.value("objects").toArray();
    QJsonObject high = objects.at(0).toObject();
    high.insert("id", "high");
    high.insert("role", "high");
    high.insert("meshId", "mesh-1");
    objects.append(high);
    QJsonObject other = high;
    other.insert("id", "other-high");
    objects.append(other);
    scene.root.insert("objects", objects);
    const Result read = scene.read();
    ASSERT_TRUE(read.document) << read.message.toStdString();
    // The Low has its compact tangent copy; the High shares the scene's buffer.
    EXPECT_EQ(read.document->objects[1].mesh->data.constData(), read.document->objects[2].mesh->data.constData());

    Document document = *read.document;
    auto another = std::make_shared<Mesh>(*document.objects[1].mesh); // a second mesh over the same bytes
    document.objects[2].mesh = another;
    const Result loaded = saveAndLoad(document);
    ASSERT_TRUE(loaded.document) << loaded.message.toStdString();
    const QJsonObject input = readJson(path("scene.bake.json")).value("input").toObject();
    EXPECT_EQ(input.value("meshes").toArray().size(), 3);
    EXPECT_EQ(input.value("buffers").toArray().size(), 2); // the Low's copy, and the one shared buffer
    EXPECT_EQ(QDir(path("scene.bake.json.assets")).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(loaded.document->objects[1].mesh->data, scene.buffer);
    EXPECT_EQ(loaded.document->objects[2].mesh->data.constData(), loaded.document->objects[1].mesh->data.constData());
}

TEST_F(BakeProjectTest, StoredGroupIdsAreTakenOnlyWhenUnused)
{
    Scene scene;
    QJsonArray objects = scene.root.value("objects").toArray();
    QJsonObject second = objects.at(0).toObject();
    second.insert("id", "second");
    second.insert("group", "other");
    objects.append(second);
    scene.root.insert("objects", objects);
    const Result read = scene.read();
    ASSERT_TRUE(read.document);
    const struct {
        const char* name;
        QJsonValue first, second;
        bool firstKept, secondKept;
    } cases[] = {
        {"distinct", "id-a", "id-b", true, true},
        {"same id twice", "id-a", "id-a", true, false},
        {"empty", "", "id-b", false, true},
        {"number", 5, "id-b", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString first, second;
        const QString message = loadEdited([&](QJsonObject& root) {
            QJsonArray groups = root.value("groups").toArray();
            QJsonObject a = groups.at(0).toObject(), b = groups.at(1).toObject();
            a.insert("id", c.first);
            b.insert("id", c.second);
            root.insert("groups", QJsonArray{a, b});
        }, *read.document);
        ASSERT_EQ(message, QString());
        const Result loaded = loadSceneFile(path("edited.bake.json"), nullptr);
        const Group& a = loaded.document->groups[0];
        const Group& b = loaded.document->groups[1];
        EXPECT_EQ(a.id == c.first.toString(), c.firstKept);
        EXPECT_EQ(b.id == c.second.toString(), c.secondKept);
        EXPECT_FALSE(a.id.isEmpty());
        EXPECT_NE(a.id, b.id);
    }
}

TEST_F(BakeProjectTest, SavingAgainRewritesNoBufferAndAFailedSaveKeepsTheProject)
{
    const Document saved = document();
    ASSERT_EQ(saveBundle(path("scene.bake.json"), saved, nullptr, {}, false), QString());
    const QByteArray first = readAll(path("scene.bake.json"));
    const QString buffer =
        path("scene.bake.json.assets/") + QDir(path("scene.bake.json.assets")).entryList(QDir::Files).at(0);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(buffer).constData(), &before), 0);
    ASSERT_EQ(saveBundle(path("scene.bake.json"), saved, nullptr, {}, false), QString());
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(buffer).constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino); // kept, not replaced
    EXPECT_EQ(readAll(path("scene.bake.json")), first);

    auto canceled = std::make_shared<std::atomic_bool>(true);
    Document changed = saved;
    changed.objects[0].name = QStringLiteral("Renamed");
    EXPECT_EQ(saveBundle(path("scene.bake.json"), changed, canceled, {}, false), QStringLiteral("Canceled"));
    auto broken = std::make_shared<Cleanup>(*smallCleanup());
    broken->originals.clear();
    changed.cleanup = broken;
    EXPECT_EQ(saveBundle(path("scene.bake.json"), changed, nullptr, {}, false), QStringLiteral("Cannot encode Bake cleanup"));
    EXPECT_EQ(readAll(path("scene.bake.json")), first);
    const Result loaded = loadSceneFile(path("scene.bake.json"), nullptr);
    ASSERT_TRUE(loaded.document) << loaded.message.toStdString();
    EXPECT_EQ(loaded.document->objects[0].name, saved.objects[0].name);
}

TEST_F(BakeProjectTest, AssetPathsStayInsideTheirFolder)
{
    QDir(dir.path()).mkpath("project/sub");
    writeAll(path("project/sub/a.bin"), "a");
    writeAll(path("outside.bin"), "o");
    const QString root = QFileInfo(path("project")).canonicalFilePath();
    EXPECT_EQ(canonicalInside(root, "sub/a.bin"), QFileInfo(path("project/sub/a.bin")).canonicalFilePath());
    EXPECT_EQ(canonicalInside(root, "../outside.bin"), QString());
    EXPECT_EQ(canonicalInside(root, "sub/missing.bin"), QString());
    EXPECT_EQ(canonicalInside(root, path("project/sub/a.bin")), QString()); // absolute
    ASSERT_TRUE(QFile::link(path("outside.bin"), path("project/sub/link.bin")));
    EXPECT_EQ(canonicalInside(root, "sub/link.bin"), QString());
    EXPECT_EQ(canonicalInside("/", "etc/hostname"), QString()); // the root of everything holds nothing
    EXPECT_EQ(canonicalInside(QString(), "a.bin"), QString());
}

TEST_F(BakeProjectTest, BakedMapSizesAreReadFromThePngHeaderFirst)
{
    QByteArray asset("\0\0\0\1", 4);
    asset.append("\x89PNG\r\n\x1a\n", 8);
    asset.append(QByteArray("\0\0\0\x0dIHDR", 8));
    asset.append(QByteArray("\0\0\x23\x28\0\0\0\x01", 8)); // 9000 x 1
    asset.append(QByteArray(32, '\0'));
    try {
        readBakedMapAsset(asset);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid baked map image");
    }
}

// The largest map the Bake lab keeps (8192 x 8192, 16 bits a channel, 512 MiB) is over Qt's default
// image reader limit; it must open again.
TEST_F(BakeProjectTest, TheLargestSixteenBitMapOpensAgain)
{
    QImage map(8192, 8192, QImage::Format_RGBA64);
    map.fill(QColor(10, 200, 30));
    map.setPixelColor(8191, 8191, QColor(1, 2, 3));
    const Result loaded = saveAndLoad(document(), {{"height", map}});
    map = QImage();
    ASSERT_TRUE(loaded.document) << loaded.message.toStdString();
    const QImage read = loaded.maps.value("height");
    EXPECT_EQ(read.size(), QSize(8192, 8192));
    EXPECT_EQ(read.format(), QImage::Format_RGBA64);
    EXPECT_EQ(read.pixelColor(8191, 8191), QColor(1, 2, 3));
}

TEST_F(BakeProjectTest, ManifestsUpToTheSizeCapAreRead)
{
    QByteArray text(maxManifestBytes, ' ');
    text[0] = '{';
    text[text.size() - 1] = '}';
    writeAll(path("largest.json"), text);
    // Read and parsed: an empty object is a bare input scene, which the document reader refuses.
    EXPECT_EQ(loadSceneFile(path("largest.json"), nullptr).message, QStringLiteral("Unsupported Bake input format"));
    text.append(' ');
    writeAll(path("larger.json"), text);
    EXPECT_EQ(loadSceneFile(path("larger.json"), nullptr).message, QStringLiteral("Cannot read Bake manifest"));
}
