// Material entries and the texture store of the Bake import.

#include "bake_import_support.h"

#include "meshio/bake_import_record.h"
#include "meshio/bake_materials.h"

#include "ufbx.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace BakeTest;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(BakeMaterials, UnitOrFallbackClampsFiniteValues)
{
    const double cases[][3] = {{kNan, 0.5, 0.5}, {1.7, 0.5, 1.0}, {-0.2, 0.5, 0.0}, {0.3, 0.5, 0.3},
                               {std::numeric_limits<double>::infinity(), 1.0, 1.0}};
    for (const auto& c : cases)
        EXPECT_EQ(Bake::unitOrFallback(c[0], c[1]), c[2]) << c[0];
    const QJsonObject entry = Bake::materialJson(QStringLiteral("m"), QStringLiteral("n"), 2.0);
    EXPECT_EQ(entry.size(), 7);
    EXPECT_EQ(entry.value(QLatin1String("opacity")).toDouble(), 1.0);
    EXPECT_EQ(entry.value(QLatin1String("baseColor")).toArray(), (QJsonArray{0.8, 0.8, 0.8}));
    EXPECT_EQ(entry.value(QLatin1String("roughness")).toDouble(), 0.5);

    QJsonObject material;
    Bake::unsupportedInputs(material, QStringLiteral("roughness"));
    Bake::unsupportedInputs(material, QStringLiteral("roughness"));
    Bake::unsupportedInputs(material, QStringLiteral("metallic"));
    EXPECT_EQ(material.value(QLatin1String("unsupportedInputs")).toArray(),
              (QJsonArray{QStringLiteral("roughness"), QStringLiteral("metallic")}));
}

ufbx_material_map valueMap(double x, double y = 0, double z = 0)
{
    ufbx_material_map map{};
    map.value_vec3.x = x, map.value_vec3.y = y, map.value_vec3.z = z;
    map.has_value = true;
    return map;
}

struct FbxMaterialFixture {
    QTemporaryDir dir;
    ufbx_material material{};
    ufbx_texture texture{};
    std::string file;
    QSet<QString> usedUvSets;
    Bake::MaterialTextures textures;

    FbxMaterialFixture()
    {
        material.typed_id = 4;
        material.name = {"Steel", 5};
        writeFile(dir.filePath(QStringLiteral("tex/steel.png")), pngBytes(2, 2));
        file = "tex/steel.png";
        texture.type = UFBX_TEXTURE_FILE;
        texture.relative_filename = {file.c_str(), file.size()};
    }
    QJsonObject entry() { return Bake::fbxMaterialEntry(material, usedUvSets, dir.filePath(QStringLiteral("a.fbx")), textures); }
};

TEST(BakeMaterials, FbxValuesAndFactors)
{
    FbxMaterialFixture f;
    f.material.pbr.base_color = valueMap(0.5, 2, kNan);
    f.material.pbr.base_factor = valueMap(0.5);
    f.material.pbr.roughness = valueMap(kNan);
    f.material.pbr.metalness = valueMap(-0.2);
    f.material.pbr.opacity = valueMap(0.3);
    QJsonObject entry = f.entry();
    EXPECT_EQ(entry.value(QLatin1String("id")).toString(), QStringLiteral("material-4"));
    EXPECT_EQ(entry.value(QLatin1String("name")).toString(), QStringLiteral("Steel"));
    EXPECT_EQ(entry.value(QLatin1String("baseColor")).toArray(), (QJsonArray{0.25, 0.5, 0.4}));
    EXPECT_EQ(entry.value(QLatin1String("roughness")).toDouble(), 0.5);
    EXPECT_EQ(entry.value(QLatin1String("metallic")).toDouble(), 0.0);
    EXPECT_EQ(entry.value(QLatin1String("opacity")).toDouble(), 0.3);

    FbxMaterialFixture classic;
    classic.material.fbx.diffuse_color = valueMap(1, 0, 0);
    classic.material.fbx.transparency_factor = valueMap(0.25);
    entry = classic.entry();
    EXPECT_EQ(entry.value(QLatin1String("baseColor")).toArray(), (QJsonArray{1.0, 0.0, 0.0}));
    EXPECT_EQ(entry.value(QLatin1String("opacity")).toDouble(), 0.75);
    classic.material.fbx.transparency_factor = valueMap(-1);
    EXPECT_EQ(classic.entry().value(QLatin1String("opacity")).toDouble(), 1.0);
}

TEST(BakeMaterials, FbxTexturesAndUnsupportedInputs)
{
    FbxMaterialFixture f;
    f.material.pbr.base_factor = valueMap(0.5);
    f.material.pbr.base_color.texture = &f.texture;
    f.material.pbr.base_color.texture_enabled = true;
    f.material.pbr.roughness.texture = &f.texture;
    f.material.pbr.roughness.texture_enabled = true;
    f.material.features.roughness_as_glossiness.enabled = true;
    f.texture.uv_set = {"Detail", 6};
    f.texture.wrap_u = UFBX_WRAP_CLAMP;
    QJsonObject entry = f.entry();
    EXPECT_EQ(entry.value(QLatin1String("baseColor")).toArray(), (QJsonArray{0.5, 0.5, 0.5}));
    EXPECT_EQ(entry.value(QLatin1String("roughness")).toDouble(), 1.0);
    const QJsonObject slot = entry.value(QLatin1String("baseColorTexture")).toObject();
    EXPECT_EQ(slot.value(QLatin1String("uvSet")).toString(), Bake::materialUvViewName(QStringLiteral("Detail")));
    EXPECT_EQ(slot.value(QLatin1String("wrapS")).toString(), QStringLiteral("clamp"));
    EXPECT_EQ(slot.value(QLatin1String("wrapT")).toString(), QStringLiteral("repeat"));
    EXPECT_EQ(entry.value(QLatin1String("roughnessTexture")).toObject().value(QLatin1String("channel")).toString(),
              QStringLiteral("r"));
    EXPECT_EQ(entry.value(QLatin1String("unsupportedInputs")).toArray(), QJsonArray{QStringLiteral("roughness")});
    EXPECT_TRUE(f.usedUvSets.contains(QStringLiteral("Detail")));
    // The shared image was stored once.
    EXPECT_EQ(slot.value(QLatin1String("image")), entry.value(QLatin1String("roughnessTexture")).toObject().value(QLatin1String("image")));
    const qint64 total = f.textures.compressedTotal();
    f.entry();
    EXPECT_EQ(f.textures.compressedTotal(), total);
    EXPECT_EQ(f.textures.decodedTotal(), 2 * 2 * 8);

    // A UV transform or a textured factor: unsupported, the values still come from the maps.
    FbxMaterialFixture transformed;
    transformed.texture.has_uv_transform = true;
    transformed.material.pbr.base_color = valueMap(0.2, 0.2, 0.2);
    transformed.material.pbr.base_color.texture = &transformed.texture;
    transformed.material.pbr.base_color.texture_enabled = true;
    entry = transformed.entry();
    EXPECT_FALSE(entry.contains(QLatin1String("baseColorTexture")));
    EXPECT_EQ(entry.value(QLatin1String("unsupportedInputs")).toArray(), QJsonArray{QStringLiteral("baseColor")});
    EXPECT_EQ(entry.value(QLatin1String("baseColor")).toArray(), (QJsonArray{0.2, 0.2, 0.2}));

    FbxMaterialFixture factor;
    factor.material.pbr.base_color = valueMap(1, 1, 1);
    factor.material.pbr.base_factor.texture = &factor.texture;
    factor.material.pbr.base_factor.texture_enabled = true;
    EXPECT_EQ(factor.entry().value(QLatin1String("unsupportedInputs")).toArray(), QJsonArray{QStringLiteral("baseColor")});

    // A disabled texture is not read at all.
    FbxMaterialFixture disabled;
    disabled.texture.relative_filename = {"missing.png", 11};
    disabled.material.pbr.metalness.texture = &disabled.texture;
    EXPECT_EQ(disabled.entry().value(QLatin1String("metallic")).toDouble(), 1.0);
    disabled.material.pbr.metalness.texture_enabled = true;
    EXPECT_THROW(disabled.entry(), std::runtime_error);

    FbxMaterialFixture nameless;
    nameless.texture.relative_filename = {};
    nameless.material.pbr.base_color.texture = &nameless.texture;
    nameless.material.pbr.base_color.texture_enabled = true;
    try {
        nameless.entry();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Material texture filename is missing");
    }
}

TEST(BakeMaterials, TextureStoreRefusals)
{
    struct Case {
        QByteArray bytes;
        const char* message;
    };
    const Case cases[] = {
        {QByteArray(), "Invalid/oversized material texture payload"},
        {QByteArray("definitely not an image"), "Material texture must be readable and at most 4096 pixels per axis"},
        {pngBytes(4097, 1), "Material texture must be readable and at most 4096 pixels per axis"},
    };
    for (const Case& c : cases) {
        Bake::MaterialTextures store;
        std::string error;
        try {
            store.add(c.bytes);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(store.compressedTotal(), 0);
    }
    Bake::MaterialTextures store;
    EXPECT_NO_THROW(store.add(pngBytes(4096, 1)));
}

TEST(BakeMaterials, TextureFilesAndNamesFromModels)
{
    QTemporaryDir root;
    const QString models = QFileInfo(root.filePath(QStringLiteral("models"))).absoluteFilePath();
    writeFile(models + QStringLiteral("/tex/wood.png"), pngBytes(1, 1));
    writeFile(models + QStringLiteral("/wood.png"), pngBytes(1, 1));
    writeFile(models + QStringLiteral("/empty.png"), QByteArray());
    writeFile(root.filePath(QStringLiteral("out.png")), pngBytes(1, 1));
    QFile::link(root.filePath(QStringLiteral("out.png")), models + QStringLiteral("/alias.png"));
    const QString canonical = QFileInfo(models).canonicalFilePath();

    struct Case {
        QString name;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("tex/wood.png"), canonical + QStringLiteral("/tex/wood.png")},
        {QStringLiteral("tex\\wood.png"), canonical + QStringLiteral("/tex/wood.png")},
        {QStringLiteral("./tex//wood.png"), canonical + QStringLiteral("/tex/wood.png")},
        {QStringLiteral("../out.png"), QString()},
        {QStringLiteral("tex/../wood.png"), canonical + QStringLiteral("/wood.png")},
        {QStringLiteral("/elsewhere/tex/wood.png"), canonical + QStringLiteral("/wood.png")},
        {QStringLiteral("D:\\art\\wood.png"), canonical + QStringLiteral("/wood.png")},
        {QStringLiteral("alias.png"), QString()},
        {QStringLiteral("missing.png"), canonical + QStringLiteral("/missing.png")},
        {QStringLiteral("/x/missing.png"), QString()},
        {QStringLiteral(".."), QString()},
        {QString(), QString()},
        {QStringLiteral("wood.png") + QChar(u'\0') + QStringLiteral(".txt"), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bake::modelFilePath(models, c.name), c.expected) << c.name.toStdString();

    EXPECT_EQ(Bake::readTextureFile(canonical + QStringLiteral("/wood.png")).size(), pngBytes(1, 1).size());
    const auto errorOf = [](const QString& path) {
        try {
            Bake::readTextureFile(path);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(errorOf(models + QStringLiteral("/none.png")), "Cannot read material texture: " + (models + "/none.png").toStdString());
    EXPECT_EQ(errorOf(models + QStringLiteral("/empty.png")),
              "Material texture exceeds compressed image limit: " + (models + "/empty.png").toStdString());
}

} // namespace
