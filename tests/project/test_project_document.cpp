#include "project_bombs.h"
#include "project_fixtures.h"
#include "project_support.h"

#include "geometry/transforms.h"
#include "project/store/geometry_blob.h"
#include "project/bake_sections.h"
#include "project/jobs.h"
#include "project/project_document.h"
#include "project/scene_objects.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <sys/resource.h>

using namespace ProjectTest;
using TarvoxProject::Snapshot;

namespace {

class ProjectDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        TarvoxProject::transferCacheHooks().cacheRoot = [this] { return dir.filePath(QStringLiteral("cache")); };
    }
    void TearDown() override { TarvoxProject::transferCacheHooks() = {}; }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // A root with only what every version needs.
    static QJsonObject baseRoot()
    {
        return QJsonObject{{QStringLiteral("format"), QStringLiteral("Tarvox_Project")},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("active"), QStringLiteral("retopo")}}},
                           {QStringLiteral("objects"), QJsonArray()},
                           {QStringLiteral("uv"), QJsonObject()},
                           {QStringLiteral("maps"), QJsonArray()},
                           {QStringLiteral("bakeView"), QJsonObject()}};
    }

    static Snapshot retopoSnapshot()
    {
        Snapshot snapshot;
        snapshot.metadata.insert(QStringLiteral("active"), QStringLiteral("retopo"));
        snapshot.objects.push_back(sceneObject(QStringLiteral("high"), QStringLiteral("reference"), quadGeometry()));
        return snapshot;
    }

    QTemporaryDir dir;
};

// The whole set of lab sections, so that every wrapper is needed.
Snapshot fullSnapshot()
{
    Snapshot snapshot;
    snapshot.metadata = QJsonObject{
        {QStringLiteral("active"), QStringLiteral("bake")},
        {QStringLiteral("retopoSceneOrganization"),
         QJsonObject{{QStringLiteral("version"), 1},
                     {QStringLiteral("folders"),
                      QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("folder-1")},
                                             {QStringLiteral("name"), QStringLiteral("Folder")},
                                             {QStringLiteral("parentId"), QString()},
                                             {QStringLiteral("expanded"), true}}}},
                     {QStringLiteral("placements"),
                      QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("folder-1")},
                                             {QStringLiteral("kind"), QStringLiteral("folder")},
                                             {QStringLiteral("parentId"), QString()}},
                                 QJsonObject{{QStringLiteral("id"), QStringLiteral("high")},
                                             {QStringLiteral("kind"), QStringLiteral("object")},
                                             {QStringLiteral("parentId"), QStringLiteral("folder-1")}},
                                 QJsonObject{{QStringLiteral("id"), QStringLiteral("low")},
                                             {QStringLiteral("kind"), QStringLiteral("object")},
                                             {QStringLiteral("parentId"), QStringLiteral("folder-1")}}}},
                     {QStringLiteral("explicitRoles"), QJsonObject()},
                     {QStringLiteral("roleArchives"), QJsonObject()}}}};
    snapshot.objects.push_back(sceneObject(QStringLiteral("high"), QStringLiteral("reference"), quadGeometry()));
    auto target = sceneObject(QStringLiteral("low"), QStringLiteral("target"), quadGeometry(0.5f));
    target.parentId = QStringLiteral("high");
    target.ensureTopology();
    snapshot.objects.push_back(target);

    QJsonArray history;
    for (int i = 0; i < 40; ++i)
        history.append(i);
    snapshot.uv = QJsonObject{
        {QStringLiteral("project"),
         QJsonObject{{QStringLiteral("sourceFBX"), QString::fromLatin1(QByteArray("fbx bytes").toBase64())},
                     {QStringLiteral("groups"),
                      QJsonArray{QJsonObject{{QStringLiteral("state"),
                                              QJsonObject{{QStringLiteral("paint"),
                                                           QJsonObject{{QStringLiteral("undo"), history},
                                                                       {QStringLiteral("redo"), history},
                                                                       {QStringLiteral("size"), 3}}}}}},
                                 QJsonObject{{QStringLiteral("name"), QStringLiteral("bare")}}}}}}};
    snapshot.bakeView = QJsonObject{{QStringLiteral("kind"), QStringLiteral("baker")}, {QStringLiteral("values"), history}};

    auto bake = bakeDocument();
    bake->cleanup = bakeCleanup();
    auto layers = std::make_shared<Bake::Layers::Snapshot>();
    layers->store = std::make_shared<Paint::PageStore>(QString(), Paint::PageStore::Budgets());
    layers->document = QJsonObject{{QStringLiteral("layers"), QJsonArray{QStringLiteral("fill")}}};
    layers->pages = {layers->store->writePage(pageOf(1)), layers->store->writePage(pageOf(2)),
                     layers->store->writePage(pageOf(1))};
    bake->layers = layers;
    bake->tileMaps[1001].insert(QStringLiteral("normal_base"), filledImage(4, 2, QImage::Format_RGBA8888, 0xff112233));
    bake->tileMaps[1001].insert(QStringLiteral("ao_oidn"), filledImage(2, 2, QImage::Format_RGBA64, 0xff445566));
    bake->currentTileMaps[1001] = QStringList{QStringLiteral("normal_base")};
    auto scales = std::make_shared<QMap<double, QImage>>();
    scales->insert(1.0, filledImage(2, 2, QImage::Format_RGBA8888, 0xff010203));
    bake->scaleEvidence[1001].insert(QStringLiteral("ambient_occlusion"), scales);
    snapshot.bake = bake;

    auto paintScene = std::make_shared<Bake::Document>(*bakeDocument());
    paintScene->objects.pop_back(); // Lows only
    paintScene->source.insert(QStringLiteral("paintSourceId"), QStringLiteral("source-1"));
    snapshot.paintScene = paintScene;
    snapshot.paintView = QJsonObject{{QStringLiteral("mode"), 1}, {QStringLiteral("splitRatio"), 0.5}};

    auto paint = std::make_shared<Paint::Snapshot>();
    paint->store = std::make_shared<Paint::PageStore>(QString(), Paint::PageStore::Budgets());
    paint->state = std::make_shared<const QJsonObject>(QJsonObject{{QStringLiteral("layers"), 2}});
    paint->textureSets = std::make_shared<const std::vector<Paint::TextureSet>>(std::vector<Paint::TextureSet>{
        {QStringLiteral("set1"), QStringLiteral("Body"), QStringLiteral("source-1")}});
    paint->pages = std::make_shared<const std::vector<std::shared_ptr<Paint::Blob>>>(
        std::vector<std::shared_ptr<Paint::Blob>>{paint->store->writePage(pageOf(7))});
    paint->maps = std::make_shared<const QHash<QString, QImage>>(QHash<QString, QImage>{
        {QStringLiteral("height"), filledImage(3, 3, QImage::Format_RGBA64, 0xff808080)}});
    snapshot.paint = paint;

    auto resources = std::make_shared<Paint::PreviewResources>();
    resources->meshMaps.insert(QStringLiteral("set1/base_color"), filledImage(2, 2, QImage::Format_RGBA8888, 0xffff0000));
    resources->elevation = 0.25f;
    resources->name = QStringLiteral("Dusk");
    snapshot.paintResources = resources;

    snapshot.bakedMaps.insert(QStringLiteral("normal"), filledImage(5, 3, QImage::Format_ARGB32, 0xff00ff00));
    snapshot.sculptPayload = QByteArray("sculpt state");
    return snapshot;
}

TEST_F(ProjectDocumentTest, FullRoundTripUsesEveryWrapperAndRestoresEverySection)
{
    const Snapshot original = fullSnapshot();
    TarvoxProject::save(path("full.tarvox"), original, nullptr);

    const QJsonObject root = TarvoxProject::Reader(path("full.tarvox"), nullptr).root();
    EXPECT_EQ(root.value("version").toInt(), 10);
    EXPECT_EQ(root.value("scaleBaseVersion").toInt(), 9);
    EXPECT_EQ(root.value("udimBaseVersion").toInt(), 8);
    EXPECT_EQ(root.value("sculptBaseVersion").toInt(), 7);

    const Snapshot loaded = TarvoxProject::load(path("full.tarvox"), nullptr);
    EXPECT_EQ(loaded.metadata, original.metadata);
    ASSERT_EQ(loaded.objects.size(), 2u);
    EXPECT_EQ(loaded.objects[0].source, QStringLiteral("@tarvox"));
    EXPECT_EQ(loaded.objects[0].geometry->vertices.size(), 4u);
    EXPECT_EQ(loaded.objects[1].source, QStringLiteral("@empty"));
    EXPECT_EQ(loaded.objects[1].parentId, QStringLiteral("high"));
    ASSERT_TRUE(loaded.objects[1].topology);

    const QJsonObject project = loaded.uv.value("project").toObject();
    // The source FBX comes back as raw bytes beside the UV state, not as Base64 text inside it.
    EXPECT_FALSE(project.contains("sourceFBX"));
    EXPECT_EQ(loaded.uvSourceFbx, std::optional<QByteArray>("fbx bytes"));
    const QJsonObject paintState =
        project.value("groups").toArray().at(0).toObject().value("state").toObject().value("paint").toObject();
    EXPECT_EQ(paintState.value("undo"), QJsonArray());
    EXPECT_EQ(paintState.value("redo"), QJsonArray());
    EXPECT_EQ(paintState.value("size").toInt(), 3);
    EXPECT_EQ(project.value("groups").toArray().at(1).toObject().value("state"), QJsonObject());
    EXPECT_EQ(loaded.bakeView, original.bakeView);

    ASSERT_TRUE(loaded.bake);
    ASSERT_EQ(loaded.bake->objects.size(), 2u);
    EXPECT_EQ(loaded.bake->objects[0].mesh, loaded.bake->objects[1].mesh); // one mesh entry
    EXPECT_EQ(loaded.bake->objects[1].customCageJson(), QJsonArray({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(loaded.bake->objects[0].adaptiveCageJson(), QJsonArray({0.25, 0.5, 1}));
    EXPECT_FALSE(loaded.bake->objects[1].adaptiveCageWeights);
    ASSERT_TRUE(loaded.bake->objects[0].projectionPaint);
    EXPECT_EQ(loaded.bake->objects[0].projectionPaint->write(), original.bake->objects[0].projectionPaint->write());
    EXPECT_TRUE(loaded.bake->objects[0].projectionPaint->topologyMatches);
    ASSERT_EQ(loaded.bake->groups.size(), 1u);
    EXPECT_EQ(loaded.bake->groups[0].name, QStringLiteral("g1"));
    EXPECT_EQ(loaded.bake->groups[0].id, QStringLiteral("g1"));
    EXPECT_EQ(loaded.bake->groups[0].mode, QStringLiteral("manual"));
    EXPECT_DOUBLE_EQ(loaded.bake->groups[0].offset, 0.25);
    EXPECT_EQ(loaded.bake->groups[0].status, QStringLiteral("ready"));
    EXPECT_FALSE(loaded.bake->source.contains("root"));
    EXPECT_EQ(loaded.bake->path, path("full.tarvox"));
    ASSERT_TRUE(loaded.bake->cleanup);
    EXPECT_EQ(loaded.bake->cleanup->write(), original.bake->cleanup->write());
    ASSERT_TRUE(loaded.bake->layers);
    ASSERT_EQ(loaded.bake->layers->pages.size(), 3u);
    EXPECT_EQ(loaded.bake->layers->pages[0], loaded.bake->layers->pages[2]);
    EXPECT_EQ(*loaded.bake->layers->store->readPage(loaded.bake->layers->pages[1]), pageOf(2));
    QStringList tileIds = loaded.bake->tileMaps.value(1001).keys();
    std::sort(tileIds.begin(), tileIds.end());
    EXPECT_EQ(tileIds, QStringList({"ao_oidn", "normal_base"}));
    EXPECT_EQ(loaded.bake->tileMaps.value(1001).value("ao_oidn").format(), QImage::Format_RGBA64);
    EXPECT_EQ(loaded.bake->currentTileMaps.value(1001), QStringList({"normal_base"}));
    ASSERT_TRUE(loaded.bake->scaleEvidence.value(1001).value("ambient_occlusion"));
    EXPECT_EQ(loaded.bake->scaleEvidence.value(1001).value("ambient_occlusion")->keys(), QList<double>({1.0}));

    ASSERT_TRUE(loaded.paintScene);
    EXPECT_EQ(loaded.paintScene->objects.size(), 1u);
    EXPECT_EQ(loaded.paintView, original.paintView);
    ASSERT_TRUE(loaded.paint);
    EXPECT_EQ(*loaded.paint->state, *original.paint->state);
    EXPECT_EQ(loaded.paint->textureSets->at(0).sourceId, QStringLiteral("source-1"));
    EXPECT_EQ(*loaded.paint->store->readPage(loaded.paint->pages->at(0)), pageOf(7));
    EXPECT_EQ(loaded.paint->maps->value("height").format(), QImage::Format_RGBA64);
    ASSERT_TRUE(loaded.paintResources);
    EXPECT_EQ(loaded.paintResources->name, QStringLiteral("Dusk"));
    EXPECT_FLOAT_EQ(loaded.paintResources->elevation, 0.25f);
    EXPECT_EQ(loaded.paintResources->meshMaps.value("set1/base_color").pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(loaded.bakedMaps.value("normal").pixel(4, 2), 0xff00ff00u);
    EXPECT_EQ(loaded.sculptPayload, QByteArray("sculpt state"));
    ASSERT_TRUE(loaded.sculpt);
    EXPECT_EQ(loaded.sculpt->encode(), QByteArray("sculpt state"));

    // Saved again, the loaded project stores the same source FBX blob in the same place.
    TarvoxProject::save(path("again.tarvox"), loaded, nullptr);
    TarvoxProject::Reader again(path("again.tarvox"), nullptr);
    EXPECT_EQ(again.root().value("sourceFBX"), root.value("sourceFBX"));
    EXPECT_EQ(again.readBlob(again.root().value("sourceFBX").toObject()), QByteArray("fbx bytes"));
    EXPECT_FALSE(again.root().value("uv").toObject().value("project").toObject().contains("sourceFBX"));
}

TEST_F(ProjectDocumentTest, VersionFollowsTheSectionsPresent)
{
    struct Case {
        const char* name;
        std::function<void(Snapshot&)> change;
        int version;
        int sculptBase;
    };
    const std::vector<Case> cases = {
        {"retopo only", [](Snapshot&) {}, 1, -1},
        {"cleanup", [](Snapshot& s) {
             s.bake = bakeDocument();
             s.bake->cleanup = bakeCleanup();
         }, 2, -1},
        {"self base", [](Snapshot& s) {
             s.bake = bakeDocument();
             s.bake->groups[0].sourceMode = QStringLiteral("self");
         }, 3, -1},
        {"sculpt over retopo", [](Snapshot& s) { s.sculptPayload = "x"; }, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot snapshot = retopoSnapshot();
        c.change(snapshot);
        TarvoxProject::save(path("v.tarvox"), snapshot, nullptr);
        const QJsonObject root = TarvoxProject::Reader(path("v.tarvox"), nullptr).root();
        EXPECT_EQ(root.value("version").toInt(), c.version);
        EXPECT_EQ(root.value("sculptBaseVersion").toInt(-1), c.sculptBase);
        const Snapshot loaded = TarvoxProject::load(path("v.tarvox"), nullptr);
        EXPECT_EQ(loaded.objects.size(), 1u);
    }
}

TEST_F(ProjectDocumentTest, DamagedDocumentsAreRefusedWithTheirMessage)
{
    struct Case {
        const char* message;
        std::function<void(QJsonObject&, TarvoxProject::Writer&)> change;
    };
    const QJsonObject bakeStub{{QStringLiteral("x"), 1}};
    auto set = [](const char* key, QJsonValue value) {
        return [key, value](QJsonObject& root, TarvoxProject::Writer&) { root.insert(QLatin1String(key), value); };
    };
    const std::vector<Case> cases = {
        {"Unsupported Tarvox project schema", set("format", "Tarvox_Workspace")},
        {"Unsupported Tarvox project schema", set("version", 11)},
        {"Unsupported Tarvox project schema", set("version", 0)},
        // Numbers beyond the int range are refused, not converted.
        {"Unsupported Tarvox project schema", set("version", 4294967297.0)},
        {"Unsupported Tarvox project schema", set("version", -1e300)},
        {"Invalid Bake scale evidence wrapper", [&](QJsonObject& r, auto&) {
             r.insert("version", 10); r.insert("scaleBaseVersion", 1e19); r.insert("bake", bakeStub);
             r.insert("bakeScaleEvidence", QJsonArray());
         }},
        {"Unsupported Tarvox project schema", [](QJsonObject& r, TarvoxProject::Writer& w) {
             r.insert("version", 8); r.insert("sculptBaseVersion", 2147483648.0); r.insert("sculpt", w.writeBlob("s"));
         }},
        {"Invalid Bake scale evidence wrapper", [&](QJsonObject& r, auto&) {
             r.insert("version", 10); r.insert("scaleBaseVersion", 10); r.insert("bake", bakeStub);
             r.insert("bakeScaleEvidence", QJsonArray());
         }},
        {"Invalid Bake scale evidence wrapper", [&](QJsonObject& r, auto&) {
             r.insert("version", 10); r.insert("scaleBaseVersion", 1); r.insert("bakeScaleEvidence", QJsonArray());
         }},
        {"Unversioned Bake scale evidence", set("bakeScaleEvidence", QJsonArray())},
        {"Invalid UDIM project wrapper", [&](QJsonObject& r, auto&) {
             r.insert("version", 9); r.insert("udimBaseVersion", 9); r.insert("bake", bakeStub);
             r.insert("bakeUdimMaps", QJsonArray());
         }},
        {"Unversioned UDIM project maps", set("udimBaseVersion", 1)},
        {"Missing Sculpt payload", set("version", 8)},
        {"Empty Sculpt payload", [](QJsonObject& r, TarvoxProject::Writer& w) {
             r.insert("version", 8); r.insert("sculptBaseVersion", 1); r.insert("sculpt", w.writeBlob(QByteArray()));
         }},
        {"Unsupported Tarvox project schema", [](QJsonObject& r, TarvoxProject::Writer& w) {
             r.insert("version", 8); r.insert("sculptBaseVersion", 8); r.insert("sculpt", w.writeBlob("s"));
         }},
        {"Unversioned Sculpt payload", [](QJsonObject& r, TarvoxProject::Writer& w) { r.insert("sculpt", w.writeBlob("s")); }},
        {"Missing Bake cleanup payload", set("version", 2)},
        {"Missing/unversioned Bake layers", set("version", 7)},
        {"Missing/unversioned Bake layers", set("bakeLayers", QJsonObject())},
        {"Paint scene without Paint", [](QJsonObject& r, auto&) {
             r.insert("version", 7); r.insert("bakeLayers", QJsonObject()); r.insert("paintScene", QJsonObject());
         }},
        {"Paint resources without scene", [](QJsonObject& r, auto&) {
             r.insert("version", 7); r.insert("bakeLayers", QJsonObject()); r.insert("paint", QJsonObject());
             r.insert("paintResources", QJsonObject());
         }},
        {"Invalid Paint project version", set("paint", QJsonObject())},
        {"Invalid Paint project version", set("version", 4)},
        {"Invalid Paint scene version", [](QJsonObject& r, auto&) {
             r.insert("version", 4); r.insert("paint", QJsonObject()); r.insert("paintScene", QJsonObject());
         }},
        {"Invalid Paint resources version", [](QJsonObject& r, auto&) {
             r.insert("version", 5); r.insert("paint", QJsonObject()); r.insert("paintScene", QJsonObject());
             r.insert("paintResources", QJsonObject());
         }},
        {"Unknown project laboratory", set("metadata", QJsonObject())},
        {"Unknown project laboratory", set("metadata", QJsonObject{{"active", "Retopo"}})},
        {"Cleanup without Bake document", [](QJsonObject& r, TarvoxProject::Writer& w) { r.insert("bakeCleanup", w.writeBlob("c")); }},
        {"Layers without Bake scene", [](QJsonObject& r, auto&) {
             r.insert("version", 7); r.insert("bakeLayers", QJsonObject{{"document", QJsonObject()}, {"pages", QJsonArray()}});
         }},
        {"Invalid Paint payload", [](QJsonObject& r, auto&) { r.insert("version", 4); r.insert("paint", 5); }},
        {"Invalid baked map ID", set("maps", QJsonArray{QJsonObject{{"data", QJsonObject()}}})},
        {"Invalid Retopo folders or role archive",
         set("metadata", QJsonObject{{"active", "uv"},
                                     {"retopoSceneOrganization",
                                      QJsonObject{{"folders", QJsonArray{QJsonObject{{"id", "f"}, {"objectIds", QJsonArray{"nobody"}}}}}}}})},
        // Files of about a kilobyte whose references list one block of zeros again and again,
        // refused by what they declare: a mesh of 89 million triangles,
        {"The project declares 1.0 GB of data, more than a file of 1.0 KB can hold", [](QJsonObject& r, TarvoxProject::Writer& w) {
             r.insert("objects", QJsonArray{ProjectBombs::meshObject(ProjectBombs::repeatedGeometry(w, 256))});
         }},
        // 1 GiB of packed numbers, which unpack into 2 GiB of JSON values,
        {"The project declares 3.0 GB of data, more than a file of 756 bytes can hold", [](QJsonObject& r, TarvoxProject::Writer& w) {
             r.insert("uv", QJsonObject{{"project", QJsonObject{{"mesh", ProjectBombs::packed(ProjectBombs::repeatedBlock(w, 256), "f64")}}}});
         }},
        // and 128 MiB of packed booleans (16 times that unpacked).
        {"The project declares 2.1 GB of data, more than a file of 522 bytes can hold", [](QJsonObject& r, TarvoxProject::Writer& w) {
             r.insert("metadata", QJsonObject{{"active", "retopo"}, {"mask", ProjectBombs::packed(ProjectBombs::repeatedBlock(w, 32), "bool")}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        QJsonObject root = baseRoot();
        {
            TarvoxProject::Writer writer(path("bad.tarvox"), nullptr);
            c.change(root, writer);
            writer.commit(root);
        }
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        EXPECT_EQ(errorOf([&] { TarvoxProject::load(path("bad.tarvox"), nullptr); }), c.message);
        // A refusal claims no memory (the last cases declare gigabytes): the peak grows by far less
        // than 64 MiB.
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 65536) << "KiB";
    }
}

TEST_F(ProjectDocumentTest, ObjectElementsAreChecked)
{
    const QJsonArray identity = Retopo::matrixToJson(QMatrix4x4());
    auto element = [&](const char* id, QJsonObject extra = {}) {
        QJsonObject object{{"id", id}, {"role", "reference"}, {"sourceTransform", identity}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            object.insert(it.key(), it.value());
        return object;
    };
    QJsonArray nearOne = identity;
    nearOne.replace(15, 1.00000001);
    QJsonArray lastRowTwo = identity;
    lastRowTwo.replace(15, 2.0);
    QJsonArray infinite = identity;
    infinite.replace(3, 1e300);
    struct Case {
        const char* message;
        QJsonArray objects;
    };
    const std::vector<Case> cases = {
        {"Duplicate/empty project object ID", QJsonArray{element("a"), element("a")}},
        {"Duplicate/empty project object ID", QJsonArray{element("")}},
        {"Unknown project object role", QJsonArray{element("a", {{"role", "Target"}})}},
        {"Invalid original axes", QJsonArray{element("a", {{"sourceUpAxis", 3}})}},
        {"Invalid original axes", QJsonArray{element("a", {{"sourceUpSign", 0}})}},
        {"Invalid project transform", QJsonArray{QJsonObject{{"id", "a"}, {"role", "reference"}}}},
        {"Non-finite project transform", QJsonArray{element("a", {{"sourceTransform", infinite}})}},
        {"Non-affine project transform", QJsonArray{element("a", {{"sourceTransform", lastRowTwo}})}},
        {"Invalid project object hierarchy", QJsonArray{element("a", {{"parentId", "b"}}), element("b", {{"parentId", "a"}})}},
        {"Invalid project object hierarchy", QJsonArray{element("a", {{"parentId", "a"}})}},
        {"Invalid project object hierarchy", QJsonArray{element("a", {{"parentId", "ghost"}})}},
        {"Invalid deferred project reference",
         QJsonArray{element("a", {{"role", "target"}, {"deferredSource", QJsonObject{{"$blob", QJsonArray()}, {"length", "0"}}}})}},
        {"", QJsonArray{element("a"), element("b", {{"parentId", "a"}, {"sourceTransform", nearOne}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        QJsonObject root = baseRoot();
        {
            TarvoxProject::Writer writer(path("objects.tarvox"), nullptr);
            QJsonArray objects;
            for (const QJsonValue& value : c.objects) {
                QJsonObject object = value.toObject();
                object.insert("geometry", TarvoxProject::writeGeometry(writer, *quadGeometry(), nullptr));
                objects.append(object);
            }
            root.insert("objects", objects);
            writer.commit(root);
        }
        EXPECT_EQ(errorOf([&] { TarvoxProject::load(path("objects.tarvox"), nullptr); }), c.message);
    }
    // Defaults of absent keys (the last case is the valid one).
    const Snapshot loaded = TarvoxProject::load(path("objects.tarvox"), nullptr);
    EXPECT_FALSE(loaded.objects[0].visible);
    EXPECT_EQ(loaded.objects[0].sourceUpAxis, -1);
    EXPECT_EQ(loaded.objects[0].sourceUpSign, 1);
}

TEST_F(ProjectDocumentTest, SaveRefusesAnUnknownActiveLabBeforeWritingAnything)
{
    Snapshot snapshot = retopoSnapshot();
    for (const QJsonValue& active : {QJsonValue(), QJsonValue("Paint"), QJsonValue("home")}) {
        snapshot.metadata.insert("active", active);
        EXPECT_EQ(errorOf([&] { TarvoxProject::save(path("new.tarvox"), snapshot, nullptr); }),
                  "Unknown project laboratory");
        EXPECT_FALSE(QFileInfo::exists(path("new.tarvox")));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

// Objects name their group, so each group's stored state finds its group by that name and keeps its id.
TEST_F(ProjectDocumentTest, BakeGroupsAreMatchedByTheirNames)
{
    Snapshot snapshot = retopoSnapshot();
    auto bake = bakeDocument();
    bake->objects[1].group = QStringLiteral("g2");
    Bake::Document::Group second;
    second.id = QStringLiteral("id-of-g2");
    second.name = QStringLiteral("g2");
    second.offset = 7.0;
    bake->groups.push_back(second);
    snapshot.bake = bake;
    TarvoxProject::save(path("groups.tarvox"), snapshot, nullptr);
    const Snapshot loaded = TarvoxProject::load(path("groups.tarvox"), nullptr);
    ASSERT_EQ(loaded.bake->groups.size(), 2u);
    EXPECT_EQ(loaded.bake->groups[1].name, QStringLiteral("g2"));
    EXPECT_EQ(loaded.bake->groups[1].id, QStringLiteral("id-of-g2"));
    EXPECT_EQ(loaded.bake->groupOf(loaded.bake->objects[1]), &loaded.bake->groups[1]);
    EXPECT_DOUBLE_EQ(loaded.bake->groups[0].offset, 0.25);
    EXPECT_DOUBLE_EQ(loaded.bake->groups[1].offset, 7.0);
}

TEST_F(ProjectDocumentTest, BakeGroupStateIsChecked)
{
    struct Case {
        const char* message;
        std::function<void(QJsonArray&)> change;
    };
    auto setKey = [](const char* key, QJsonValue value) {
        return [key, value](QJsonArray& groups) {
            QJsonObject group = groups.at(0).toObject();
            if (value.isUndefined())
                group.remove(QLatin1String(key));
            else
                group.insert(QLatin1String(key), value);
            groups.replace(0, group);
        };
    };
    const std::vector<Case> cases = {
        {"", setKey("sourceMode", QJsonValue(QJsonValue::Undefined))},
        {"Missing Bake group state", [](QJsonArray& groups) { groups = QJsonArray(); }},
        {"Invalid Bake group", [](QJsonArray& groups) { groups.append(groups.at(0)); }},
        {"Invalid Bake group", [](QJsonArray& groups) {
             QJsonObject group = groups.at(0).toObject();
             group.insert("id", "elsewhere");
             group.insert("name", "Nobody");
             groups.replace(0, group);
         }},
        {"Invalid Bake source mode", setKey("sourceMode", "low")},
        {"Unknown cage mode", setKey("mode", QJsonValue(QJsonValue::Undefined))},
        {"Invalid cage setting", setKey("rayDistance", 2000000)},
        {"Invalid cage setting", setKey("offset", "1")},
        {"Invalid ray distance", setKey("rayDistance", -0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Snapshot snapshot = retopoSnapshot();
        snapshot.bake = bakeDocument();
        TarvoxProject::save(path("scene.tarvox"), snapshot, nullptr);
        const QByteArray bytes = readFile(path("scene.tarvox"));
        QJsonObject catalog = catalogOf(bytes);
        QJsonObject root = catalog.value("root").toObject();
        QJsonObject section = root.value("bake").toObject();
        QJsonArray groups = section.value("groups").toArray();
        c.change(groups);
        section.insert("groups", groups);
        root.insert("bake", section);
        catalog.insert("root", root);
        writeFile(path("scene2.tarvox"), withCatalog(bytes, catalog));
        EXPECT_EQ(errorOf([&] { TarvoxProject::load(path("scene2.tarvox"), nullptr); }), c.message);
    }
}

TEST_F(ProjectDocumentTest, PaintBindingAndResourcesAreChecked)
{
    struct Case {
        const char* message;
        std::function<void(Snapshot&)> change;
    };
    const std::vector<Case> cases = {
        {"", [](Snapshot&) {}},
        {"Invalid Paint view mode", [](Snapshot& s) { s.paintView.insert("mode", 1.5); }},
        {"Invalid Paint split ratio", [](Snapshot& s) { s.paintView.insert("splitRatio", 0.95); }},
        {"Invalid Paint split ratio", [](Snapshot& s) { s.paintView.remove("splitRatio"); }},
        {"Unknown Paint map Texture Set", [](Snapshot& s) {
             s.paintResources->meshMaps.insert("set9/base_color", filledImage(1, 1, QImage::Format_RGBA8888, 0));
         }},
        {"Missing Paint source identity", [](Snapshot& s) { s.paintScene->source.remove("paintSourceId"); }},
        {"Invalid Paint source grouping", [](Snapshot& s) { s.paintScene->source.insert("paintGrouping", "by_colour"); }},
        {"Paint scene contains non-Low geometry", [](Snapshot& s) {
             s.paintScene->objects[0].role = "high";
             s.paintScene->objects[0].adaptiveCageWeights.reset(); // adaptive cages are for Lows only
         }},
        {"Paint set source mismatch", [](Snapshot& s) {
             s.paint->textureSets = std::make_shared<const std::vector<Paint::TextureSet>>(
                 std::vector<Paint::TextureSet>{{"set1", "Body", "source-2"}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Snapshot snapshot = fullSnapshot();
        snapshot.paintScene = std::make_shared<Bake::Document>(*snapshot.paintScene);
        snapshot.paintResources = std::make_shared<Paint::PreviewResources>(*snapshot.paintResources);
        c.change(snapshot);
        TarvoxProject::save(path("paint.tarvox"), snapshot, nullptr);
        EXPECT_EQ(errorOf([&] { TarvoxProject::load(path("paint.tarvox"), nullptr); }), c.message);
    }
}

TEST_F(ProjectDocumentTest, PaintResourceVersionsFollowTheirContent)
{
    struct Case {
        const char* name;
        std::function<void(Paint::PreviewResources&)> change;
        int version;
        bool decoders;
    };
    const std::vector<Case> cases = {
        {"8-bit maps", [](Paint::PreviewResources&) {}, 1, false},
        {"16-bit map", [](Paint::PreviewResources& r) {
             r.meshMaps.insert("height", filledImage(2, 2, QImage::Format_RGBA64, 0));
         }, 2, true},
        {"elevation", [](Paint::PreviewResources& r) { r.elevation = 0.25f; }, 3, true},
        {"tile maps", [](Paint::PreviewResources& r) {
             Paint::PreviewResources::TileMap map;
             map.image = filledImage(2, 2, QImage::Format_Grayscale16, 0);
             map.hasDecoder = true;
             r.tileMaps[1001].insert("world_space_normals", map);
         }, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot snapshot = fullSnapshot();
        auto resources = std::make_shared<Paint::PreviewResources>();
        resources->meshMaps.insert("base_color", filledImage(2, 2, QImage::Format_RGBA8888, 0xff0000ff));
        c.change(*resources);
        snapshot.paintResources = resources;
        TarvoxProject::save(path("res.tarvox"), snapshot, nullptr);
        const QJsonObject stored = TarvoxProject::Reader(path("res.tarvox"), nullptr).root().value("paintResources").toObject();
        EXPECT_EQ(stored.value("version").toInt(), c.version);
        EXPECT_EQ(stored.contains("normalDecoders"), c.decoders);
        const Snapshot loaded = TarvoxProject::load(path("res.tarvox"), nullptr);
        EXPECT_EQ(loaded.paintResources->meshMaps.size(), resources->meshMaps.size());
        EXPECT_EQ(loaded.paintResources->tileMaps.value(1001).size(), resources->tileMaps.value(1001).size());
    }
}

TEST_F(ProjectDocumentTest, UdimSectionRefusesBrokenReferencesOnSave)
{
    Snapshot snapshot = retopoSnapshot();
    snapshot.bake = bakeDocument();
    snapshot.bake->tileMaps[1001].insert("normal_base", filledImage(1, 1, QImage::Format_RGBA8888, 0));
    snapshot.bake->currentTileMaps[1001] = QStringList{"height"};
    EXPECT_EQ(errorOf([&] { TarvoxProject::save(path("udim.tarvox"), snapshot, nullptr); }),
              "Invalid current UDIM map reference");
    snapshot.bake->currentTileMaps.clear();
    snapshot.bake->tileMaps[1001].insert("Normal", filledImage(1, 1, QImage::Format_RGBA8888, 0));
    EXPECT_EQ(errorOf([&] { TarvoxProject::save(path("udim.tarvox"), snapshot, nullptr); }), "Unknown UDIM project map");
    EXPECT_FALSE(QFileInfo::exists(path("udim.tarvox")));
}

// ---------------------------------------------------------------------------------------------
// Jobs

TEST_F(ProjectDocumentTest, CanceledOrFailedSavesKeepThePreviousFile)
{
    const Snapshot snapshot = retopoSnapshot();
    TarvoxProject::save(path("keep.tarvox"), snapshot, nullptr);
    const QByteArray before = readFile(path("keep.tarvox"));

    auto cancel = std::make_shared<std::atomic_bool>(true);
    auto shared = std::make_shared<Snapshot>(fullSnapshot());
    Retopo::Result result = TarvoxProject::saveProjectFile(path("keep.tarvox"), shared, true, {}, cancel);
    EXPECT_EQ(result.message, QStringLiteral("Project operation canceled"));
    EXPECT_EQ(readFile(path("keep.tarvox")), before);

    // A save that fails in a section (a deferred source that is gone) leaves the file too.
    auto broken = std::make_shared<Snapshot>(retopoSnapshot());
    broken->objects[0].deferredReference = true;
    broken->objects[0].source = path("gone.obj");
    result = TarvoxProject::saveProjectFile(path("keep.tarvox"), broken, true, {}, nullptr);
    EXPECT_EQ(result.message, QStringLiteral("Cannot read deferred High source"));
    EXPECT_EQ(readFile(path("keep.tarvox")), before);

    // Without the replace flag an existing file is never replaced, and nothing is left behind.
    result = TarvoxProject::saveProjectFile(path("keep.tarvox"), shared, false, {}, nullptr);
    EXPECT_EQ(result.message, QStringLiteral("Cannot install project without replacing an existing file"));
    EXPECT_EQ(readFile(path("keep.tarvox")), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"keep.tarvox"}));

    // A canceled staged save leaves neither a target nor a staging folder.
    result = TarvoxProject::saveProjectFile(path("staged.tarvox"), shared, false, {}, cancel);
    EXPECT_EQ(result.message, QStringLiteral("Project operation canceled"));
    EXPECT_FALSE(QFileInfo::exists(path("staged.tarvox")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);

    result = TarvoxProject::saveProjectFile(path("staged.tarvox"), shared, false, {}, nullptr);
    EXPECT_EQ(result.message, QString());
    EXPECT_NO_THROW(TarvoxProject::load(path("staged.tarvox"), nullptr));
}

TEST_F(ProjectDocumentTest, SaveJobRecordsSculptBaselines)
{
    auto shared = std::make_shared<Snapshot>(retopoSnapshot());
    shared->metadata.insert("sculptSourceLink", QJsonObject{{"baselines", QJsonObject{{"stale", "x"}}}});
    const Retopo::Result result = TarvoxProject::saveProjectFile(path("link.tarvox"), shared, true, shared->objects, nullptr);
    ASSERT_EQ(result.message, QString());
    const QJsonObject baselines = TarvoxProject::load(path("link.tarvox"), nullptr)
                                      .metadata.value("sculptSourceLink").toObject().value("baselines").toObject();
    EXPECT_EQ(baselines.keys(), QStringList({"high"}));
    EXPECT_EQ(baselines.value("high").toString().size(), 64);
}

TEST_F(ProjectDocumentTest, LoadJobAdoptsNothingOfAFailedLoad)
{
    Snapshot snapshot = retopoSnapshot();
    snapshot.objects.push_back(sceneObject("second", "reference", quadGeometry(2.0f)));
    TarvoxProject::save(path("good.tarvox"), snapshot, nullptr);
    QByteArray damaged = readFile(path("good.tarvox"));
    // Corrupt the second object's geometry block, so objects are read before the failure.
    const QJsonArray blocks = catalogOf(damaged).value("blocks").toArray();
    ASSERT_GE(blocks.size(), 1);
    damaged[int(blocks.last().toObject().value("offset").toString().toLongLong())] ^= 0x5a;
    writeFile(path("bad.tarvox"), damaged);

    auto shared = TarvoxProject::makeSnapshot();
    shared->metadata.insert("active", "uv");
    shared->bakeView.insert("old", true);
    const Retopo::Result failed = TarvoxProject::loadProjectFile(path("bad.tarvox"), shared, nullptr);
    EXPECT_FALSE(failed.message.isEmpty());
    EXPECT_TRUE(shared->metadata.isEmpty());
    EXPECT_TRUE(shared->objects.empty());
    EXPECT_TRUE(shared->bakeView.isEmpty());

    const Retopo::Result loaded = TarvoxProject::loadProjectFile(path("good.tarvox"), shared, nullptr);
    EXPECT_EQ(loaded.message, QString());
    EXPECT_EQ(shared->objects.size(), 2u);
}

TEST_F(ProjectDocumentTest, RetopoLoadInstallsLookupsOtherLabsDoNot)
{
    Snapshot snapshot = retopoSnapshot();
    snapshot.objects[0].geometry->ensureLookup(nullptr);
    const Retopo::SurfaceLookup built = *snapshot.objects[0].geometry->lookup();
    for (const char* lab : {"paint", "retopo"}) {
        SCOPED_TRACE(lab);
        snapshot.metadata.insert("active", lab);
        TarvoxProject::save(path("lookup.tarvox"), snapshot, nullptr);
        auto shared = TarvoxProject::makeSnapshot();
        ASSERT_EQ(TarvoxProject::loadProjectFile(path("lookup.tarvox"), shared, nullptr).message, QString());
        const Retopo::Object& object = shared->objects.at(0);
        EXPECT_FALSE(object.storedLookup.isEmpty());
        if (QString::fromLatin1(lab) == "retopo") {
            EXPECT_EQ(object.geometry->lookup()->order, built.order); // read from the file, not rebuilt
            EXPECT_EQ(object.geometry->lookup()->nodes.size(), built.nodes.size());
        } else {
            EXPECT_TRUE(object.geometry->lookup()->nodes.empty());
        }
    }
}

TEST_F(ProjectDocumentTest, SavingOverTheSameFileRebindsStoredLookups)
{
    Snapshot snapshot = retopoSnapshot();
    snapshot.objects.insert(snapshot.objects.begin(), sceneObject("first", "reference", quadGeometry(3.0f)));
    for (Retopo::Object& object : snapshot.objects)
        object.geometry->ensureLookup(nullptr);
    TarvoxProject::save(path("same.tarvox"), snapshot, nullptr);

    // Loaded without building lookups; then saved over the same file with fewer objects, so the
    // blocks of the lookups move.
    auto shared = std::make_shared<Snapshot>(TarvoxProject::load(path("same.tarvox"), nullptr));
    shared->objects.erase(shared->objects.begin());
    const QJsonObject before = shared->objects[0].storedLookup;
    const Retopo::Result result = TarvoxProject::saveProjectFile(path("same.tarvox"), shared, true, {}, nullptr);
    ASSERT_EQ(result.message, QString());
    ASSERT_EQ(result.objects.size(), 1);
    const Retopo::Object& rebound = result.objects.front();
    EXPECT_NE(rebound.storedLookup, before);
    EXPECT_EQ(rebound.storedLookup, shared->objects[0].storedLookup);
    const Retopo::SurfaceLookup lookup =
        TarvoxProject::readSurfaceLookup(rebound.storedLookupPath, rebound.storedLookup, nullptr);
    EXPECT_TRUE(TarvoxProject::lookupMatches(*rebound.geometry, lookup, nullptr));

    // Saving again from the rebound object writes the same lookup bytes back.
    ASSERT_EQ(TarvoxProject::saveProjectFile(path("same.tarvox"), shared, true, {}, nullptr).message, QString());
    EXPECT_EQ(TarvoxProject::readSurfaceLookup(path("same.tarvox"), shared->objects[0].storedLookup, nullptr).order,
              lookup.order);
}

TEST_F(ProjectDocumentTest, AStoredLookupThatNoLongerFitsIsNotWritten)
{
    Snapshot snapshot = retopoSnapshot();
    snapshot.objects[0].geometry->ensureLookup(nullptr);
    TarvoxProject::save(path("fit.tarvox"), snapshot, nullptr);
    Snapshot loaded = TarvoxProject::load(path("fit.tarvox"), nullptr);

    // A transformed copy keeps the stored reference but its boxes no longer hold the triangles.
    Retopo::Object moved = loaded.objects[0];
    moved.geometry = quadGeometry(4.0f);
    ASSERT_FALSE(moved.storedLookup.isEmpty());
    loaded.objects[0] = moved;
    TarvoxProject::save(path("moved.tarvox"), loaded, nullptr);
    const QJsonObject element =
        TarvoxProject::Reader(path("moved.tarvox"), nullptr).root().value("objects").toArray().at(0).toObject();
    EXPECT_FALSE(element.contains("surfaceLookup"));

    // An unchanged copy writes its carried lookup again.
    Snapshot again = TarvoxProject::load(path("fit.tarvox"), nullptr);
    TarvoxProject::save(path("kept.tarvox"), again, nullptr);
    const QJsonObject kept =
        TarvoxProject::Reader(path("kept.tarvox"), nullptr).root().value("objects").toArray().at(0).toObject();
    EXPECT_TRUE(kept.contains("surfaceLookup"));
}

TEST_F(ProjectDocumentTest, SurfaceLookupBlobsAreChecked)
{
    auto lookupFile = [&](const std::vector<std::uint32_t>& order, const std::vector<Retopo::Node>& nodes) {
        TarvoxProject::Writer writer(path("lk.tarvox"), nullptr);
        const QJsonObject reference = TarvoxProject::writeSurfaceLookup(writer, order, nodes, nullptr);
        writer.commit(QJsonObject{{"ref", reference}});
        return reference;
    };
    const Retopo::Node leaf{{0, 0, 0}, {1, 1, 1}, 0, 2, 0, 0};
    struct Case {
        const char* message;
        std::vector<std::uint32_t> order;
        std::vector<Retopo::Node> nodes;
    };
    const std::vector<Case> cases = {
        {"", {0, 1}, {leaf}},
        {"", {0, 1}, {Retopo::Node{{}, {}, 0, 0, 1, 2}, Retopo::Node{{}, {}, 0, 1, 0, 0}, Retopo::Node{{}, {}, 1, 1, 0, 0}}},
        {"Invalid surface lookup node", {0, 1}, {Retopo::Node{{}, {}, 0, 3, 0, 0}}},
        {"Invalid surface lookup node", {0, 1}, {Retopo::Node{{}, {}, 0, 2, 1, 0}}},
        {"Invalid surface lookup node", {0, 1}, {Retopo::Node{{}, {}, 0, 0, 0, 0}}},                         // inner node pointing at itself
        {"Invalid surface lookup node", {0, 1}, {Retopo::Node{{}, {}, 0, 0, 1, 1}, Retopo::Node{{}, {}, 0, 0, 0, 0}}}, // cycle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QJsonObject reference = lookupFile(c.order, c.nodes);
        EXPECT_EQ(errorOf([&] { TarvoxProject::readSurfaceLookup(path("lk.tarvox"), reference, nullptr); }), c.message);
    }
    // One byte more than the counts say.
    {
        TarvoxProject::Writer writer(path("lk.tarvox"), nullptr);
        QByteArray bytes(8 + 8 + 40, '\0');
        bytes[0] = 2;
        bytes[4] = 1;
        std::memcpy(bytes.data() + 16, &leaf, 40);
        const QJsonObject good = writer.writeBlob(bytes);
        const QJsonObject longer = writer.writeBlob(bytes + QByteArray(1, '\0'));
        writer.commit(QJsonObject{});
        EXPECT_EQ(errorOf([&] { TarvoxProject::readSurfaceLookup(path("lk.tarvox"), good, nullptr); }), "");
        EXPECT_EQ(errorOf([&] { TarvoxProject::readSurfaceLookup(path("lk.tarvox"), longer, nullptr); }),
                  "Invalid surface lookup counts or byte length");
    }
    // A lookup of 1 GiB of repeated zeros in a file of a few hundred bytes, refused before it is read.
    {
        TarvoxProject::Writer writer(path("lk.tarvox"), nullptr);
        const QJsonObject bomb = ProjectBombs::repeatedBlock(writer, 256);
        writer.commit(QJsonObject{});
        EXPECT_EQ(errorOf([&] { TarvoxProject::readSurfaceLookup(path("lk.tarvox"), bomb, nullptr); }),
                  "The project declares 1.0 GB of data, more than a file of 357 bytes can hold");
    }
    EXPECT_TRUE(TarvoxProject::writeSurfaceLookup(*std::make_unique<TarvoxProject::Writer>(path("e.tarvox"), nullptr),
                                                  {}, {leaf}, nullptr)
                    .isEmpty());
}

TEST_F(ProjectDocumentTest, DeferredHighKeepsItsSourceSuffix)
{
    const QByteArray bytes = "o High\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    writeFile(path("high.obj"), bytes);
    Snapshot snapshot = retopoSnapshot();
    Retopo::Object& high = snapshot.objects[0];
    high.deferredReference = true;
    high.source = path("high.obj");
    high.geometry = Retopo::makeGeometry();
    high.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    TarvoxProject::save(path("deferred.tarvox"), snapshot, nullptr);

    const Snapshot loaded = TarvoxProject::load(path("deferred.tarvox"), nullptr);
    const Retopo::Object& restored = loaded.objects.at(0);
    EXPECT_TRUE(restored.deferredReference);
    EXPECT_EQ(QFileInfo(restored.source).suffix(), QStringLiteral("obj"));
    EXPECT_EQ(QFileInfo(restored.source).completeBaseName(), high.sha256);
    EXPECT_TRUE(restored.source.startsWith(dir.filePath("cache/RetopoBridge/")));
    EXPECT_EQ(readFile(restored.source), bytes);
    ASSERT_TRUE(restored.transferLease);

    // The Retopo lab loads it at once, through the reader its suffix names.
    snapshot.metadata.insert("active", "retopo");
    auto shared = TarvoxProject::makeSnapshot();
    ASSERT_EQ(TarvoxProject::loadProjectFile(path("deferred.tarvox"), shared, nullptr).message, QString());
    EXPECT_FALSE(shared->objects.at(0).deferredReference);
    EXPECT_EQ(shared->objects.at(0).geometry->triangleCount(), 1u);

    // A source changed on disk since it was read refuses the save.
    writeFile(path("high.obj"), bytes + "v 2 2 2\n");
    EXPECT_EQ(errorOf([&] { TarvoxProject::save(path("deferred2.tarvox"), snapshot, nullptr); }),
              "Deferred High checksum mismatch");
}

TEST_F(ProjectDocumentTest, GeometryWriterRefusesWhatTheReaderRefuses)
{
    struct Case {
        const char* message;
        std::function<void(Retopo::Geometry&)> change;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"Invalid project geometry counts", [](Retopo::Geometry& g) { g.indices.push_back(0); }},
        {"Invalid project geometry counts", [](Retopo::Geometry& g) { g.edges.push_back(0); }},
        {"Invalid project geometry counts", [](Retopo::Geometry& g) { g.cornerNormals.assign(4, QVector3D()); }},
        {"", [](Retopo::Geometry& g) { g.cornerNormals.assign(6, QVector3D()); }},
        {"", [](Retopo::Geometry& g) { g.cornerNormals.assign(2, QVector3D()); }},
        {"Invalid project geometry counts", [](Retopo::Geometry& g) { g.cornerNormals.assign(2, QVector3D()); g.indices.resize(3); }},
        {"Non-finite reference geometry", [nan](Retopo::Geometry& g) { g.vertices[1].position.setY(nan); }},
        {"Non-finite reference geometry", [nan](Retopo::Geometry& g) { g.vertices[1].normal.setZ(nan); }},
        {"Non-finite reference geometry", [nan](Retopo::Geometry& g) { g.cornerNormals.assign(6, QVector3D(nan, 0, 0)); }},
        {"Triangle index out of bounds", [](Retopo::Geometry& g) { g.indices[5] = 4; }},
        {"Edge index out of bounds", [](Retopo::Geometry& g) { g.edges[0] = 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto geometry = quadGeometry();
        c.change(*geometry);
        QJsonObject reference;
        const std::string error = errorOf([&] {
            TarvoxProject::Writer writer(path("g.tarvox"), nullptr);
            reference = TarvoxProject::writeGeometry(writer, *geometry, nullptr);
            writer.commit(QJsonObject{});
        });
        EXPECT_EQ(error, c.message);
        if (error.empty()) {
            TarvoxProject::Reader reader(path("g.tarvox"), nullptr);
            EXPECT_NO_THROW(TarvoxProject::geometry(reader, reference, nullptr));
        }
    }
}

TEST_F(ProjectDocumentTest, PaintResourceWriterKeepsTheReadersBudget)
{
    // Two 16-bit 4096 x 4096 maps (128 MiB each) pass, a third one would exceed what a read accepts.
    Snapshot snapshot = fullSnapshot();
    auto resources = std::make_shared<Paint::PreviewResources>();
    for (const char* id : {"base_color", "roughness", "metallic"})
        resources->meshMaps.insert(id, QImage(4096, 4096, QImage::Format_RGBA64)); // refused before any pixel is read
    snapshot.paintResources = resources;
    EXPECT_EQ(errorOf([&] { TarvoxProject::save(path("big.tarvox"), snapshot, nullptr); }),
              "Paint map budget exceeded");
    EXPECT_FALSE(QFileInfo::exists(path("big.tarvox")));
}

} // namespace

namespace {

// The fuzzer's seeds are small hand-built files; the valid ones must open, so that mutations start
// from files that reach every section reader.
TEST_F(ProjectDocumentTest, FuzzSeedProjectsOpen)
{
    const QString corpus = QDir::cleanPath(QStringLiteral(TARVOX_TEST_DATA "/../../fuzz/corpus/project_document")) + "/";
    struct Case {
        const char* file;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"retopo", ""}, {"sculpt-wrapped", ""}, {"deferred", ""}, {"udim", ""}, {"scale", ""}, {"paint", ""},
        {"layers", ""}, {"unknown-lab", "Unknown project laboratory"}, {"bad-version", "Unsupported Tarvox project schema"},
        // A version of 1e300: beyond the int range, refused rather than converted.
        {"version-beyond-int", "Unsupported Tarvox project schema"},
        // Files of about a kilobyte whose references list one block of zeros again and again: a
        // mesh and an array of packed numbers, refused before anything is decoded.
        {"geometry-bomb", "The project declares 1.0 GB of data, more than a file of 1.0 KB can hold"},
        {"array-bomb", "The project declares 3.0 GB of data, more than a file of 757 bytes can hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(errorOf([&] { TarvoxProject::load(corpus + QString::fromLatin1(c.file), nullptr); }), c.message);
    }
}

} // namespace

// A map over the 128 MB that Qt's image readers allow by default saves, and must open again.
TEST(BakedMaps, MapsOverQtsDefaultImageLimitOpenAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("maps.tarvox");
    QImage map(6000, 6000, QImage::Format_RGBA8888); // 137 MiB decoded
    map.fill(QColor(10, 200, 30, 255));
    {
        TarvoxProject::Writer writer(path, {});
        const QJsonArray maps = TarvoxProject::writeBakedMaps(writer, {{QStringLiteral("normal"), map}}, {});
        writer.commit(QJsonObject{{QStringLiteral("maps"), maps}});
    }
    TarvoxProject::Reader reader(path, {});
    const QHash<QString, QImage> read = TarvoxProject::readBakedMaps(reader, reader.root().value("maps"), {});
    ASSERT_TRUE(read.contains(QStringLiteral("normal")));
    EXPECT_EQ(read.value(QStringLiteral("normal")).size(), map.size());
    EXPECT_EQ(read.value(QStringLiteral("normal")).pixelColor(5999, 5999), QColor(10, 200, 30, 255));
}
