#include "bake/engine/high_materials.h"

#include "bake_ray_fixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QJsonArray>
#include <QJsonObject>

#include <cstring>

using namespace BakeRayFixture;

namespace {

std::string failure(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// A copy of the mesh whose faces use the given material slots, one per triangle.
std::shared_ptr<const Bake::Mesh> withSlots(const std::shared_ptr<const Bake::Mesh>& mesh,
                                            const std::vector<std::uint32_t>& faceSlots)
{
    auto copy = std::make_shared<Bake::Mesh>(*mesh);
    const Bake::MeshView view = copy->views.value("faceMaterialSlots");
    EXPECT_EQ(std::size_t(view.count), faceSlots.size());
    std::memcpy(copy->data.data() + view.byteOffset, faceSlots.data(), faceSlots.size() * 4);
    return copy;
}

QString pngText(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return QString::fromLatin1(bytes.toBase64());
}

QString solidPng(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(colour);
    return pngText(image);
}

const QJsonArray kAlbedo{QJsonObject{{"id", "albedo"}}};
const QJsonArray kOrm{QJsonObject{{"id", "orm"}}};
const QJsonArray kBoth{QJsonObject{{"id", "albedo"}}, QJsonObject{{"id", "orm"}}};

// One High with a box of 12 triangles in group "g" (and a Low), the High's slots as given.
Bake::Document highDocument(const QJsonArray& materials, const std::vector<std::uint32_t>& faceSlots = {})
{
    Bake::Document document;
    document.groups.push_back(makeGroup("g"));
    auto mesh = makeMesh(box({0, 0, 0}, {1, 1, 1}));
    if (!faceSlots.empty())
        mesh = withSlots(mesh, faceSlots);
    document.objects.push_back(makeObject("low", "low", "g", makeMesh(box({0, 0, 0}, {1, 1, 1}))));
    document.objects.push_back(makeObject("High", "high", "g", mesh));
    document.objects[1].materials = materials;
    return document;
}

// A High whose triangles carry a UV layer "uv0", for materials with textures.
Bake::Document texturedDocument(const QJsonArray& materials)
{
    Bake::Document document = highDocument(materials);
    MeshData data = box({0, 0, 0}, {1, 1, 1});
    data.uvs.assign(data.triangles.size() * 3, QVector2D(0.5f, 0.5f));
    document.objects[1].mesh = makeMesh(data);
    return document;
}

QJsonObject texture(const QString& image, const QJsonObject& extra = {})
{
    QJsonObject result = extra;
    result["image"] = image;
    return result;
}

} // namespace

TEST(HighMaterials, NothingIsReadWithoutAlbedoOrOrm)
{
    const Bake::Document document = highDocument(QJsonArray{QJsonObject{{"roughness", "bad"}}});
    EXPECT_TRUE(Bake::prepareHighMaterials(document, QJsonArray{QJsonObject{{"id", "normal_base"}}}, {}).empty());
}

TEST(HighMaterials, OnlyHighsOfTakingPartGroupsGetMaterials)
{
    struct Case {
        const char* name;
        std::function<void(Bake::Document&)> change;
        bool used;
    };
    const Case cases[] = {
        {"enabled", [](Bake::Document&) {}, true},
        {"disabled", [](Bake::Document& d) { d.groups[0].enabled = false; }, false},
        {"self", [](Bake::Document& d) { d.groups[0].sourceMode = "self"; }, false},
        {"incomplete", [](Bake::Document& d) { d.groups[0].status = "incomplete"; }, false},
        {"no such group", [](Bake::Document& d) { d.objects[1].group = "other"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bake::Document document = highDocument({});
        c.change(document);
        const Bake::HighMaterialLists lists = Bake::prepareHighMaterials(document, kBoth, {});
        ASSERT_EQ(lists.size(), 2u);
        EXPECT_TRUE(lists[0].empty()); // the Low
        ASSERT_EQ(lists[1].size(), c.used ? 1u : 0u);
        if (c.used) {
            const Bake::HighMaterial& m = lists[1][0];
            EXPECT_EQ(m.baseColor, (std::array<float, 3>{0.8f, 0.8f, 0.8f}));
            EXPECT_EQ(m.roughness, 0.5f);
            EXPECT_EQ(m.metallic, 0.0f);
            EXPECT_EQ(m.occlusion, 1.0f);
            EXPECT_TRUE(m.baseColorTexture.image.isNull());
            EXPECT_EQ(m.baseColorTexture.wrapS, "repeat");
            EXPECT_EQ(m.baseColorTexture.channel, "rgb");
        }
    }
}

TEST(HighMaterials, ValidatesOnlyWhatTheRequestedMapsNeedInUsedSlots)
{
    const QJsonObject roughnessAbove{{"roughness", 1.0000001}};
    struct Case {
        const char* name;
        QJsonArray materials;
        std::vector<std::uint32_t> faceSlots; // empty: all slot 0
        QJsonArray maps;
        std::string error;
    };
    const std::vector<std::uint32_t> slotTwo{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const std::vector<std::uint32_t> slotOne{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const Case cases[] = {
        {"roughness 1 passes", {QJsonObject{{"roughness", 1.0}}}, {}, kOrm, ""},
        {"roughness above 1", {roughnessAbove}, {}, kOrm, "Invalid High material roughness"},
        {"roughness null", {QJsonObject{{"roughness", QJsonValue()}}}, {}, kOrm, "Invalid High material roughness"},
        {"roughness not read for albedo", {roughnessAbove}, {}, kAlbedo, ""},
        {"metallic as text", {QJsonObject{{"metallic", "0.5"}}}, {}, kOrm, "Invalid High material metallic"},
        {"occlusion negative", {QJsonObject{{"occlusion", -0.1}}}, {}, kOrm, "Invalid High material occlusion"},
        {"baseColor of two", {QJsonObject{{"baseColor", QJsonArray{1, 0.5}}}}, {}, kAlbedo, "Invalid High baseColor"},
        {"baseColor not an array", {QJsonObject{{"baseColor", 1}}}, {}, kAlbedo, "Invalid High baseColor"},
        {"baseColor with a boolean", {QJsonObject{{"baseColor", QJsonArray{1, 0.5, true}}}}, {}, kAlbedo,
         "Invalid High material channel"},
        {"unsupported metallic for albedo", {QJsonObject{{"unsupportedInputs", QJsonArray{"metallic"}}}}, {}, kAlbedo, ""},
        {"unsupported metallic for orm", {QJsonObject{{"unsupportedInputs", QJsonArray{"metallic"}}}}, {}, kOrm,
         "High: unsupported High material input metallic"},
        {"unsupported baseColor for albedo", {QJsonObject{{"unsupportedInputs", QJsonArray{"baseColor"}}}}, {}, kAlbedo,
         "High: unsupported High material input baseColor"},
        {"slot out of range", {QJsonObject{}, QJsonObject{}}, slotTwo, kAlbedo,
         "High: High face material slot is out of range"},
        {"unused slot not validated", {QJsonObject{}, roughnessAbove}, {}, kOrm, ""},
        {"used slot validated", {QJsonObject{}, roughnessAbove}, slotOne, kOrm, "Invalid High material roughness"},
        {"texture not an object", {QJsonObject{{"baseColorTexture", "x"}}}, {}, kAlbedo,
         "Invalid High texture baseColorTexture"},
        {"wrap with a capital", {QJsonObject{{"metallicTexture", QJsonObject{{"wrapS", "Mirror"}}}}}, {}, kOrm,
         "Unsupported High texture sampling"},
        {"unknown channel", {QJsonObject{{"baseColorTexture", QJsonObject{{"channel", "a"}}}}}, {}, kAlbedo,
         "Unsupported High texture sampling"},
        {"missing UV layer", {QJsonObject{{"baseColorTexture", QJsonObject{{"uvSet", "uv7"}}}}}, {}, kAlbedo,
         "High: missing texture UV set uv7"},
        {"no default UV layer", {QJsonObject{{"baseColorTexture", QJsonObject{}}}}, {}, kAlbedo,
         "High: missing texture UV set "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bake::Document document = highDocument(c.materials, c.faceSlots);
        EXPECT_EQ(failure([&] { Bake::prepareHighMaterials(document, c.maps, {}); }), c.error);
    }
}

TEST(HighMaterials, SlotsWithoutFaceSlotViewUseOnlySlotZero)
{
    Bake::Document document = highDocument({QJsonObject{{"roughness", 0.25}}, QJsonObject{{"roughness", 7}}});
    auto mesh = std::make_shared<Bake::Mesh>(*document.objects[1].mesh);
    mesh->views.remove("faceMaterialSlots");
    document.objects[1].mesh = mesh;
    const Bake::HighMaterialLists lists = Bake::prepareHighMaterials(document, kOrm, {});
    ASSERT_EQ(lists[1].size(), 2u);
    EXPECT_EQ(lists[1][0].roughness, 0.25f);
    EXPECT_EQ(lists[1][1].roughness, 0.5f);
}

TEST(HighMaterials, NamedMaterialsComeFromTheSceneAndTheLastOfAnIdWins)
{
    Bake::Document document = highDocument({"a", "b", "dup"}, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2});
    document.source["materials"] = QJsonArray{
        QJsonObject{{"id", "a"}, {"metallic", 0.75}},
        QJsonObject{{"id", "dup"}, {"metallic", 0.1}, {"opacity", 0.3}},
        QJsonObject{{"id", "dup"}, {"metallic", 0.9}, {"opacity", 0.6}},
    };
    const Bake::HighMaterialLists lists = Bake::prepareHighMaterials(document, kOrm, {});
    ASSERT_EQ(lists[1].size(), 3u);
    EXPECT_EQ(lists[1][0].metallic, 0.75f);
    EXPECT_EQ(lists[1][1].metallic, 0.0f); // "b" is not in the scene: defaults
    EXPECT_EQ(lists[1][2].metallic, 0.9f);
    // The identity colour's opacity reads the first entry of the id.
    EXPECT_FLOAT_EQ(Bake::materialIdColor(document, document.objects[1], 2)[3], 0.3f);
}

TEST(HighMaterials, TexturesAreDecodedOncePerBakeAsSixteenBitRgba)
{
    const QString image = solidPng(3, 2, qRgb(200, 200, 200));
    const QJsonObject shared = texture(image, {{"wrapT", "mirror"}, {"channel", "g"}});
    Bake::Document document = texturedDocument({QJsonObject{{"baseColorTexture", shared}, {"roughnessTexture", shared}},
                                                QJsonObject{{"metallicTexture", texture(image)}}});
    document.objects[1].mesh = withSlots(document.objects[1].mesh, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1});
    const Bake::HighMaterialLists lists = Bake::prepareHighMaterials(document, kBoth, {});
    const QImage& decoded = lists[1][0].baseColorTexture.image;
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.format(), QImage::Format_RGBA64);
    EXPECT_EQ(decoded.size(), QSize(3, 2));
    EXPECT_EQ(decoded.pixelColor(1, 1), QColor(200, 200, 200));
    EXPECT_EQ(lists[1][0].baseColorTexture.wrapT, "mirror");
    EXPECT_EQ(lists[1][0].baseColorTexture.channel, "g");
    // One decode shared by every use of the same text.
    EXPECT_EQ(lists[1][0].roughnessTexture.image.constBits(), decoded.constBits());
    EXPECT_EQ(lists[1][1].metallicTexture.image.constBits(), decoded.constBits());
    EXPECT_TRUE(lists[1][1].occlusionTexture.image.isNull());
}

TEST(HighMaterials, BadTextureDataIsRefusedWithItsMessage)
{
    QImage photo(8, 8, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    struct Case {
        const char* name;
        QString image;
        std::string error;
    };
    const Case cases[] = {
        {"empty", "", "Missing or oversized embedded High texture"},
        {"not base64", "@@@@", "High texture compressed budget exceeded"},
        {"jpeg", pngText(photo, "JPG"), "High texture must be PNG up to 4096 pixels per axis"},
        {"too wide", solidPng(4097, 1, qRgb(1, 2, 3)), "High texture must be PNG up to 4096 pixels per axis"},
        {"damaged pixels", [] {
             QImage noise(64, 64, QImage::Format_RGB32);
             for (int y = 0; y < 64; ++y)
                 for (int x = 0; x < 64; ++x)
                     noise.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x + 3 * y) % 256));
             const QByteArray png = QByteArray::fromBase64(pngText(noise).toLatin1());
             return QString::fromLatin1(png.left(png.size() / 2).toBase64());
         }(),
         "Cannot decode High texture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bake::Document document = texturedDocument({QJsonObject{{"baseColorTexture", texture(c.image)}}});
        EXPECT_EQ(failure([&] { Bake::prepareHighMaterials(document, kAlbedo, {}); }), c.error);
    }
}

TEST(HighMaterials, DecodedBudgetTakesTwoFullSizeTexturesAndNoMore)
{
    const QString first = solidPng(4096, 4096, qRgb(1, 1, 1));
    const QString second = solidPng(4096, 4096, qRgb(2, 2, 2));
    const QString third = solidPng(1, 1, qRgb(3, 3, 3));
    const QJsonObject twoTextures{{"baseColorTexture", texture(first)}, {"roughnessTexture", texture(second)},
                                  {"metallicTexture", texture(first)}};
    EXPECT_EQ(failure([&] { Bake::prepareHighMaterials(texturedDocument({twoTextures}), kBoth, {}); }), "");
    QJsonObject threeTextures = twoTextures;
    threeTextures["occlusionTexture"] = texture(third);
    EXPECT_EQ(failure([&] { Bake::prepareHighMaterials(texturedDocument({threeTextures}), kBoth, {}); }),
              "High texture decoded budget exceeded");
}

TEST(HighMaterials, CancelIsPolledBeforeTheFirstObject)
{
    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(failure([&] { Bake::prepareHighMaterials(highDocument({}), kAlbedo, cancel); }), "Canceled");
}

TEST(HighMaterials, TextureCoordinatesWrapPerMode)
{
    struct Case {
        double x;
        const char* wrap;
        double expected;
    };
    const Case cases[] = {
        {-0.2, "clamp", 0.0}, {1.3, "clamp", 1.0}, {-0.25, "repeat", 0.75}, {1.25, "repeat", 0.25},
        {2.5, "mirror", 0.5}, {-0.5, "mirror", 1.5}, {0.5, "anything", 0.5}, {-1.0, "repeat", 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Bake::wrapHighTextureCoordinate(c.x, c.wrap), c.expected) << c.x << " " << c.wrap;
    EXPECT_EQ(failure([] { Bake::wrapHighTextureCoordinate(std::nan(""), "clamp"); }), "Non-finite High texture UV");
    EXPECT_EQ(failure([] { Bake::wrapHighTextureCoordinate(HUGE_VAL, "repeat"); }), "Non-finite High texture UV");
}

TEST(HighMaterials, IdentityColoursFollowTheMaterialIdAndClampOpacity)
{
    Bake::Document document = highDocument({QJsonObject{}, QJsonObject{{"name", "Steel"}, {"opacity", 2}},
                                            QJsonObject{{"id", "Steel"}, {"name", "other"}, {"opacity", -1}}, "Steel"});
    const auto& object = document.objects[1];
    const auto empty = Bake::materialIdColor(document, object, 0);
    EXPECT_EQ(Bake::materialIdColor(document, object, 9), empty); // a missing slot: the default id too
    EXPECT_EQ(empty[3], 1.0f);
    const auto byName = Bake::materialIdColor(document, object, 1);
    const auto byId = Bake::materialIdColor(document, object, 2);
    EXPECT_NE(byName, empty);
    EXPECT_EQ(byName[3], 1.0f);
    EXPECT_EQ(byId[3], 0.0f);
    EXPECT_EQ(std::vector<float>(byName.begin(), byName.begin() + 3), std::vector<float>(byId.begin(), byId.begin() + 3));
    for (const auto& colour : Bake::materialIdColors(document, object)) {
        const QColor hsv = QColor::fromRgbF(colour[0], colour[1], colour[2]).toHsv();
        EXPECT_GE(hsv.hsvSaturation(), 169);
        EXPECT_LE(hsv.hsvSaturation(), 240);
        EXPECT_GE(hsv.value(), 199);
    }
    EXPECT_EQ(Bake::materialIdColors(document, object).size(), 4u);
    EXPECT_EQ(Bake::materialIdColors(document, document.objects[0]).size(), 1u);
}

TEST(HighMaterials, MeshIntViewsResolveOffsetStrideAndByteType)
{
    Bake::Mesh mesh;
    mesh.views.insert("triangleFaces", Bake::MeshView{12, 5, 1, "uint8"});
    mesh.views.insert("faceMaterialSlots", Bake::MeshView{20, 5, 2, "uint32"});
    const Bake::MeshIntView bytes = Bake::meshIntView(mesh, "triangleFaces");
    EXPECT_TRUE(bytes.present && bytes.isUint8);
    EXPECT_EQ(bytes.byteOffset, 12);
    EXPECT_EQ(bytes.stride, 1);
    const Bake::MeshIntView words = Bake::meshIntView(mesh, "faceMaterialSlots");
    EXPECT_FALSE(words.isUint8);
    EXPECT_EQ(words.stride, 8);
    const Bake::MeshIntView none = Bake::meshIntView(mesh, "other");
    EXPECT_FALSE(none.present);
    EXPECT_EQ(none.stride, 0);
}
