#include "bake/model/bevel.h"
#include "bake/model/document.h"
#include "bake/model/scene_organization.h"
#include "bake/model/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Bake;

namespace {

std::string errorOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

QStringList mapIds(const QJsonObject& settings)
{
    QStringList ids;
    for (const QJsonValue& map : settings.value("maps").toArray())
        ids.append(map.toObject().value("id").toString());
    return ids;
}

QJsonObject mapOf(const QJsonObject& settings, const QString& id)
{
    for (const QJsonValue& map : settings.value("maps").toArray())
        if (map.toObject().value("id").toString() == id)
            return map.toObject();
    return {};
}

QJsonObject light()
{
    return QJsonObject{{"id", "key"},          {"name", "Key light"},  {"enabled", true},
                       {"type", "point"},      {"color", QJsonArray{1, 1, 1}}, {"position", QJsonArray{0, 0, 5}},
                       {"direction", QJsonArray{0, 0, 2}}, {"intensity", 10}, {"radius", 1}};
}

} // namespace

TEST(BakeSettings, DefaultsComeBackForAnEmptyInput)
{
    const QJsonObject defaults = settingsJson();
    EXPECT_EQ(defaults.size(), 35);
    EXPECT_EQ(readSettings(QJsonObject()), defaults);
    EXPECT_EQ(mapIds(defaults), QStringList({"normal_base", "world_space_normals", "position", "curvature", "convex",
                                             "concave", "thickness", "ambient_occlusion", "id", "material_id",
                                             "transparency", "albedo", "orm", "lighting", "height", "contact_ao",
                                             "mixed_ao"}));
    EXPECT_EQ(mapOf(defaults, "transparency").value("suffix").toString(), QStringLiteral("alpha"));
    EXPECT_FALSE(mapOf(defaults, "contact_ao").contains("aoSampling"));
    EXPECT_FALSE(mapOf(defaults, "mixed_ao").contains("outputContrast"));
    EXPECT_TRUE(mapOf(defaults, "contact_ao").value("inBakeAll").toBool());
    EXPECT_FALSE(mapOf(defaults, "mixed_ao").value("inBakeAll").toBool());
    EXPECT_EQ(mapOf(defaults, "lighting").value("rays").toInt(), 64);
    EXPECT_FALSE(mapOf(defaults, "height").value("gamma").toBool());
}

TEST(BakeSettings, RefusesValuesWithTheFirstFailingRulesMessage)
{
    const struct {
        QJsonObject input;
        const char* message;
    } cases[] = {
        {{{"samples", 32.5}}, "Invalid Bake output settings"},
        {{{"resolution", "512"}}, "Invalid Bake output settings"},
        {{{"resolution", 8193}}, "Invalid Bake output settings"},
        {{{"resolutionMode", "preset"}, {"resolutionWidth", 10}}, "Invalid custom Bake resolution"},
        {{{"udimSeparator", "-"}}, "Invalid UDIM separator"},
        {{{"udimEnabled", 1}}, "Invalid UDIM mode"},
        {{{"excludedUdimIds", QJsonArray{1001, 1001}}}, "Invalid excluded UDIM tile IDs"},
        {{{"excludedUdimIds", QJsonArray{1000}}}, "Invalid excluded UDIM tile IDs"},
        {{{"quality", "best"}}, "Invalid Bake quality"},
        {{{"backend", "GPU"}}, "Invalid Bake backend"},
        {{{"selfBaseBevelEdges", "all"}}, "Invalid Self base settings"},
        {{{"lights", QJsonObject()}}, "Invalid Bake lights"},
        {{{"bakeMode", "batch"}}, "Invalid Bake mode"},
        {{{"mapSpace", "maya"}}, "Invalid map coordinate space"},
        {{{"mapRotationZ", 361}}, "Invalid map rotation"},
        {{{"name", "bake."}}, "Invalid Bake output filename"},
        {{{"name", "bake "}}, "Invalid Bake output filename"},
        {{{"name", "a/b"}}, "Invalid Bake output filename"},
        {{{"output", 3}}, "Invalid Bake output filename"},
        {{{"postfix", "a."}}, "Invalid Bake postfix"},
        {{{"postfix", ".."}}, "Invalid Bake postfix"},
        {{{"maps", QJsonObject()}}, "Invalid Bake map list"},
        {{{"maps", QJsonArray{"normal_base"}}}, "Invalid Bake map settings"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "bevel"}}}}}, "Unknown or duplicate Bake map"},
        {{{"maps", QJsonArray{QJsonObject()}}}, "Unknown or duplicate Bake map"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "normal_base"}}, QJsonObject{{"id", "normal_base"}}}}},
         "Unknown or duplicate Bake map"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "ao_oidn"}, {"denoise", true}}}}}, "Denoise is unsupported for this map"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "normal_base"}, {"outputScale", 1}}}}}, "Invalid Bake output scale"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "thickness"}, {"outputScale", -1}}}}}, "Invalid Bake output scale"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "contact_ao"}, {"outputContrast", 2}}}}},
         "Output contrast is unsupported for this map"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "ambient_occlusion"}, {"outputContrast", 0.2}}}}},
         "Invalid AO output contrast"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "albedo"}, {"samples", 4}}}}}, "Sample override is unsupported for this map"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "id"}, {"samples", 300}}}}}, "Invalid Vertex Color sample override"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "position"}, {"rays", 0}}}}}, "Invalid Bake map numeric settings"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "position"}, {"rays", 8192.5}}}}}, "Invalid Bake map numeric settings"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "position"}, {"background", "#fff"}}}}}, "Invalid map background"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "lighting"}, {"exposure", 17}}}}}, "Invalid light exposure"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "position"}, {"padding", 129}}}}}, "Invalid map padding"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "position"}, {"suffix", "a/b"}}}}}, "Invalid Bake map suffix"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "position"}, {"dither", 1}}}}}, "Invalid Bake map switch"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "height"}, {"negativeDistance", 0}}}}}, "Invalid Height distance range"},
        {{{"maps", QJsonArray{QJsonObject{{"id", "position"}, {"rotationY", -400}}}}}, "Invalid per-map rotation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QJsonDocument(c.input).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(errorOf([&] { readSettings(c.input); }), c.message);
    }
}

TEST(BakeSettings, NormalisesWhatItAccepts)
{
    const QJsonObject read = readSettings(QJsonObject{{"resolution", 16},
                                                      {"udimSeparator", "."},
                                                      {"excludedUdimIds", QJsonArray{1002, 1001}},
                                                      {"highDisplay", "cage"},
                                                      {"unknownKey", "kept"},
                                                      {"postfix", "__v2"},
                                                      {"padding", 12},
                                                      {"lights", QJsonArray{light()}}});
    EXPECT_EQ(read.value("excludedUdimIds").toArray(), QJsonArray({1001, 1002}));
    EXPECT_EQ(read.value("highDisplay").toString(), QStringLiteral("original"));
    EXPECT_EQ(read.value("unknownKey").toString(), QStringLiteral("kept"));
    EXPECT_EQ(read.value("postfix").toString(), QStringLiteral("v2"));
    EXPECT_EQ(read.value("lights").toArray().at(0).toObject().value("direction").toArray(), QJsonArray({0, 0, 1}));
    EXPECT_EQ(readSettings(QJsonObject{{"postfix", ""}}).value("postfix").toString(), QString());
    EXPECT_EQ(readSettings(QJsonObject{{"resolution", 8192}}).value("resolution").toInt(), 8192);

    EXPECT_EQ(mapIds(readSettings(QJsonObject{{"maps", QJsonArray{}}})),
              QStringList({"material_id", "transparency", "albedo", "orm", "lighting", "height", "contact_ao", "mixed_ao"}));
    const QJsonObject one = readSettings(QJsonObject{{"maps", QJsonArray{QJsonObject{{"id", "position"}}}}});
    EXPECT_EQ(mapIds(one).size(), 9);
    EXPECT_TRUE(mapOf(one, "position").value("inBakeAll").toBool());
    const QJsonObject oidn = readSettings(QJsonObject{{"maps", QJsonArray{QJsonObject{{"id", "ao_oidn"}}}}});
    EXPECT_EQ(mapOf(oidn, "ao_oidn").value("suffix").toString(), QStringLiteral("AO_OIDN"));
    EXPECT_EQ(mapOf(oidn, "ao_oidn").value("aoSampling").toString(), QStringLiteral("per-sample"));

    const QJsonObject maps = readSettings(QJsonObject{
        {"padding", 12},
        {"maps", QJsonArray{QJsonObject{{"id", "curvature"}, {"outputScale", 2}},
                            QJsonObject{{"id", "contact_ao"}, {"outputContrast", 1}},
                            QJsonObject{{"id", "id"}, {"samples", 4}},
                            QJsonObject{{"id", "transparency"}, {"disablePadding", false}, {"suffix", "transparency"}}}}});
    EXPECT_EQ(mapOf(maps, "curvature").value("outputScale").toInt(), 2);
    EXPECT_FALSE(mapOf(maps, "contact_ao").contains("outputContrast"));
    EXPECT_EQ(mapOf(maps, "id").value("samples").toInt(), 4);
    EXPECT_EQ(mapOf(maps, "transparency").value("padding").toInt(), 12);
    EXPECT_EQ(mapOf(maps, "transparency").value("suffix").toString(), QStringLiteral("alpha"));
    const QJsonObject disabled = readSettings(
        QJsonObject{{"maps", QJsonArray{QJsonObject{{"id", "transparency"}, {"disablePadding", true}}}}});
    EXPECT_EQ(mapOf(disabled, "transparency").value("padding").toInt(), 0);
}

TEST(BakeSettings, LightsAreCheckedOneRuleAtATime)
{
    const auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject l = light();
        if (value.isUndefined())
            l.remove(key);
        else
            l.insert(key, value);
        return l;
    };
    QJsonArray many;
    for (int i = 0; i < 33; ++i)
        many.append(with("id", QString::number(i)));
    const QJsonArray bad[] = {
        many,
        {with("extra", 1)},
        {with("radius", QJsonValue(QJsonValue::Undefined))},
        {light(), light()},
        {with("id", "a b")},
        {with("color", QJsonArray{1.5, 0, 0})},
        {with("direction", QJsonArray{0, 0, 0})},
        {with("type", "spot")},
        {with("name", QString(81, QLatin1Char('n')))},
    };
    for (const QJsonArray& lights : bad)
        EXPECT_EQ(errorOf([&] { lightsFromJson(lights); }), "Invalid Bake lights");
    many.removeLast();
    EXPECT_EQ(lightsFromJson(many).size(), 32);
}

TEST(BakeBevel, DefaultsRoundTripAndRefusals)
{
    const QJsonObject defaults = bevelSettingsJson(readBevelSettings(QJsonObject()));
    EXPECT_EQ(defaults, (QJsonObject{{"enabled", false}, {"automatic", false}, {"taperEnds", true}, {"width", 0.001},
                                     {"smoothness", 1}, {"angle", 30}, {"blend", 1}, {"transition", 0.5},
                                     {"overrides", QJsonObject()}}));
    const QString topology(64, QLatin1Char('t'));
    const auto with = [&](const QJsonObject& override) {
        return QJsonObject{{"enabled", true}, {"width", 0.5}, {"smoothness", 0.5}, {"angle", 45},
                           {"overrides", QJsonObject{{"object-1", override}}}};
    };
    const QJsonObject edges{{"7", QJsonObject{{"enabled", false}, {"width", 2}}}};
    const QJsonObject full = with(QJsonObject{{"topology", topology},
                                              {"edges", edges},
                                              {"vertices", QJsonObject{{"0", 0.5}, {"12", 1}}},
                                              {"painted", QJsonObject{{"3", QJsonObject{{"width", 1}, {"softness", 0}, {"x", 9}}}}}});
    const BevelSettings read = readBevelSettings(full);
    EXPECT_TRUE(read.enabled);
    EXPECT_EQ(read.angle, 45);
    EXPECT_EQ(bevelSettingsJson(read).value("overrides"), full.value("overrides"));

    const struct {
        QJsonObject bevel;
        const char* message;
    } cases[] = {
        {{{"enabled", true}}, "Invalid bevel setting"},
        {{{"enabled", true}, {"width", 1}, {"smoothness", 1}, {"angle", 1}}, "Invalid bevel edge overrides"},
        {{{"enabled", 1}}, "Invalid bevel enabled flag"},
        {{{"enabled", true}, {"automatic", "no"}}, "Invalid bevel automatic flag"},
        {{{"enabled", true}, {"width", 1}, {"smoothness", 1}, {"angle", 181}}, "Invalid bevel setting"},
        {{{"enabled", true}, {"width", -0.1}, {"smoothness", 1}, {"angle", 1}}, "Invalid bevel setting"},
        {{{"enabled", true}, {"width", "1"}, {"smoothness", 1}, {"angle", 1}}, "Invalid bevel setting"},
        {with(QJsonObject{{"topology", QString(63, QLatin1Char('t'))}, {"edges", QJsonObject()}}),
         "Invalid bevel object overrides"},
        {with(QJsonObject{{"topology", topology}, {"edges", QJsonObject()}, {"vertices", QJsonObject{{"01", 0.5}}}}),
         "Invalid bevel vertex width"},
        {with(QJsonObject{{"topology", topology}, {"edges", QJsonObject()}, {"vertices", QJsonObject{{"-1", 0.5}}}}),
         "Invalid bevel vertex width"},
        {with(QJsonObject{{"topology", topology}, {"edges", QJsonObject()}, {"vertices", QJsonObject{{"1", 1.5}}}}),
         "Invalid bevel vertex width"},
        {with(QJsonObject{{"topology", topology}, {"edges", QJsonObject()},
                          {"painted", QJsonObject{{"1", QJsonObject{{"width", 1}}}}}}),
         "Invalid bevel brush value"},
        {with(QJsonObject{{"topology", topology}, {"edges", QJsonObject{{"1", QJsonObject{{"angle", 1}}}}}}),
         "Unknown bevel edge setting"},
        {with(QJsonObject{{"topology", topology}, {"edges", QJsonObject{{"1", QJsonObject{{"smoothness", 2}}}}}}),
         "Invalid bevel edge value"},
        {with(QJsonObject{{"topology", topology}, {"edges", QJsonObject{{"1", QJsonObject{{"enabled", "yes"}}}}}}),
         "Invalid bevel edge flag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(errorOf([&] { readBevelSettings(c.bevel); }), c.message);
    }
}

TEST(BakeSceneOrganization, ValidatesFoldersPlacementsAndNames)
{
    const QStringList objects{"o1", "o2"};
    const auto folder = [](int n, const QString& parent = QString(), const QString& name = "Folder") {
        return QJsonObject{{"id", QStringLiteral("folder-%1-0000-4000-8000-000000000000").arg(n, 8, 10, QLatin1Char('0'))},
                           {"name", name},
                           {"parentId", parent},
                           {"expanded", true}};
    };
    const auto place = [](const QString& id, const char* kind, const QString& parent = QString()) {
        return QJsonObject{{"id", id}, {"kind", kind}, {"parentId", parent}};
    };
    const auto organization = [](const QJsonArray& folders, const QJsonArray& placements) {
        return QJsonObject{{"version", 1}, {"folders", folders}, {"placements", placements}};
    };
    const QString f1 = folder(1).value("id").toString();
    const QString f2 = folder(2).value("id").toString();
    const QJsonObject valid = organization({folder(1)}, {place(f1, "folder"), place("o1", "object", f1), place("o2", "object")});
    EXPECT_EQ(validateSceneOrganization(valid, objects), QString());

    QJsonArray chain, chainPlacements{place("o1", "object"), place("o2", "object")};
    for (int i = 1; i <= 17; ++i) {
        const QString parent = i == 1 ? QString() : folder(i - 1).value("id").toString();
        chain.append(folder(i, parent));
        chainPlacements.append(place(folder(i).value("id").toString(), "folder", parent));
    }
    QJsonArray sixteen = chain, sixteenPlacements = chainPlacements;
    sixteen.removeLast();
    sixteenPlacements.removeLast();
    EXPECT_EQ(validateSceneOrganization(organization(sixteen, sixteenPlacements), objects), QString());
    QJsonArray many;
    for (int i = 0; i < 257; ++i)
        many.append(folder(i));
    QStringList tooManyObjects;
    for (int i = 0; i < 4097; ++i)
        tooManyObjects.append(QString::number(i));

    QJsonObject extraKey = valid;
    extraKey.insert("extra", 1);
    QJsonObject upperCase = folder(1);
    upperCase.insert("id", f1.toUpper().replace("FOLDER", "folder"));
    QJsonObject numericExpanded = folder(1);
    numericExpanded.insert("expanded", 1);
    const struct {
        const char* name;
        QJsonValue value;
        QStringList objects;
        const char* code;
    } cases[] = {
        {"fourth key", extraKey, objects, "INVALID_ARGUMENT"},
        {"version 2", QJsonObject{{"version", 2}, {"folders", QJsonArray()}, {"placements", QJsonArray()}}, objects,
         "INVALID_ARGUMENT"},
        {"folders object", QJsonObject{{"version", 1}, {"folders", QJsonObject()}, {"placements", QJsonArray()}}, objects,
         "INVALID_ARGUMENT"},
        {"257 folders", organization(many, {}), objects, "RESOURCE_LIMIT"},
        {"4097 objects", valid, tooManyObjects, "RESOURCE_LIMIT"},
        {"upper-case id", organization({upperCase}, {}), objects, "INVALID_ARGUMENT"},
        {"leading space", organization({folder(1, QString(), " Folder")}, {}), objects, "INVALID_ARGUMENT"},
        {"257-character name", organization({folder(1, QString(), QString(257, QLatin1Char('n')))}, {}), objects,
         "INVALID_ARGUMENT"},
        {"expanded as number", organization({numericExpanded}, {}), objects, "INVALID_ARGUMENT"},
        {"cycle", organization({folder(1, f2), folder(2, f1)}, {}), objects, "INVALID_ARGUMENT"},
        {"17 nested", organization(chain, chainPlacements), objects, "RESOURCE_LIMIT"},
        {"folder under another parent",
         organization({folder(1), folder(2)}, {place(f1, "folder", f2), place(f2, "folder"), place("o1", "object"),
                                                place("o2", "object")}),
         objects, "INVALID_ARGUMENT"},
        {"object not placed", organization({folder(1)}, {place(f1, "folder"), place("o1", "object")}), objects,
         "INVALID_ARGUMENT"},
        {"unknown id", organization({}, {place("o1", "object"), place("o3", "object")}), objects, "INVALID_ARGUMENT"},
        {"folder id of an object", organization({folder(1)}, {}), QStringList{"o1", f1}, "INVALID_ARGUMENT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validateSceneOrganization(c.value, c.objects), QString::fromLatin1(c.code));
    }
    EXPECT_EQ(validateSceneOrganization(organization({folder(1, QString(), QString(256, QLatin1Char('n')))},
                                                     {place(f1, "folder"), place("o1", "object"), place("o2", "object")}),
                                        objects),
              QString());

    for (const QString& name : {QString(), QStringLiteral("___"), QStringLiteral("v1")})
        EXPECT_TRUE(isSafeFileName(name)) << name.toStdString();
    for (const QString& name : {QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a."), QStringLiteral("a/b"),
                                QString(129, QLatin1Char('a'))})
        EXPECT_FALSE(isSafeFileName(name)) << name.toStdString();
    EXPECT_TRUE(hasExactKeys(QJsonObject{{"a", 1}}, {"a"}));
    EXPECT_FALSE(hasExactKeys(QJsonObject{{"a", 1}, {"b", 1}}, {"a"}));
}

TEST(BakeSceneOrganization, DocumentsCheckLocalNames)
{
    Document document;
    Document::Object object;
    object.id = QStringLiteral("o1");
    document.objects.push_back(object);
    const struct {
        QJsonValue names;
        const char* code;
    } cases[] = {
        {QJsonObject{{"o1", "Shown"}}, ""},
        {QJsonObject{{"o2", "Shown"}}, "INVALID_ARGUMENT"},
        {QJsonObject{{"o1", 3}}, "INVALID_ARGUMENT"},
        {QJsonArray{}, "INVALID_ARGUMENT"},
    };
    for (const auto& c : cases) {
        document.source = QJsonObject{{"localObjectNames", c.names}};
        EXPECT_EQ(sceneOrganizationFromDocument(document), QString::fromLatin1(c.code));
    }
    document.source = QJsonObject();
    EXPECT_EQ(sceneOrganizationFromDocument(document), QString());
}
