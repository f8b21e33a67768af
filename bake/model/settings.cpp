#include "bake/model/settings.h"

#include "bake/model/document.h"
#include "bake/model/helpers.h"
#include "bake/model/scene_organization.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace Bake {

namespace {

QJsonObject mapRecord(const QString& id, bool inBakeAll, bool overrideSoften, double soften, const char* background,
                      int rays, bool dither)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("enabled"), id == QLatin1String("normal_base")},
                       {QStringLiteral("inBakeAll"), inBakeAll},
                       {QStringLiteral("suffix"), id == QLatin1String("transparency") ? QStringLiteral("alpha") : id},
                       {QStringLiteral("padding"), 1},
                       {QStringLiteral("disablePadding"), false},
                       {QStringLiteral("adjacentPadding"), false},
                       {QStringLiteral("overrideSoften"), overrideSoften},
                       {QStringLiteral("soften"), soften},
                       {QStringLiteral("detailRadius"), 1.0},
                       {QStringLiteral("creaseWeight"), 1.0},
                       {QStringLiteral("gammaExponent"), 2.2},
                       {QStringLiteral("background"), QString::fromLatin1(background)},
                       {QStringLiteral("coordinateSpace"), QStringLiteral("inherit")},
                       {QStringLiteral("rotationX"), 0.0},
                       {QStringLiteral("rotationY"), 0.0},
                       {QStringLiteral("rotationZ"), 0.0},
                       {QStringLiteral("normalization"), QStringLiteral("surface-sphere")},
                       {QStringLiteral("strength"), 1.0},
                       {QStringLiteral("rays"), rays},
                       {QStringLiteral("searchDistance"), 0.0},
                       {QStringLiteral("scale"), 0.5},
                       {QStringLiteral("gamma"), id != QLatin1String("height")},
                       {QStringLiteral("alpha"), true},
                       {QStringLiteral("dither"), dither},
                       {QStringLiteral("ignoreGroups"), id == QLatin1String("lighting")},
                       {QStringLiteral("flipX"), false},
                       {QStringLiteral("flipY"), false},
                       {QStringLiteral("flipZ"), false}};
}

struct MapDefaults {
    QJsonArray list;             // the 17 default records in order
    QHash<QString, QJsonObject> byId; // those and "ao_oidn"
};

const MapDefaults& mapDefaults()
{
    static const MapDefaults defaults = [] {
        MapDefaults d;
        QJsonObject normal = mapRecord(QStringLiteral("normal_base"), true, true, 0, "#8080ff", 256, true);
        normal.insert(QStringLiteral("matchSeams"), false);
        normal.insert(QStringLiteral("repairProjection"), false);
        QJsonObject ao = mapRecord(QStringLiteral("ambient_occlusion"), true, false, 0, "#ffffff", 500, false);
        ao.insert(QStringLiteral("denoise"), true);
        // The other occlusion maps copy the record before its sampling and contrast keys are added.
        QJsonObject contact = ao;
        contact.insert(QStringLiteral("id"), QStringLiteral("contact_ao"));
        contact.insert(QStringLiteral("suffix"), QStringLiteral("contact_ao"));
        QJsonObject mixed = ao;
        mixed.insert(QStringLiteral("id"), QStringLiteral("mixed_ao"));
        mixed.insert(QStringLiteral("suffix"), QStringLiteral("mixed_ao"));
        mixed.insert(QStringLiteral("inBakeAll"), false);
        ao.insert(QStringLiteral("aoSampling"), QStringLiteral("per-sample"));
        ao.insert(QStringLiteral("outputContrast"), 1.0);
        QJsonObject vertexColor = mapRecord(QStringLiteral("id"), true, true, 0, "#000000", 256, false);
        vertexColor.insert(QStringLiteral("overrideSamples"), true);
        vertexColor.insert(QStringLiteral("samples"), 1);
        QJsonObject lighting = mapRecord(QStringLiteral("lighting"), false, true, 0, "#000000", 64, false);
        lighting.insert(QStringLiteral("exposure"), 0.0);
        QJsonObject height = mapRecord(QStringLiteral("height"), false, true, 0, "#808080", 256, false);
        height.insert(QStringLiteral("positiveDistance"), 0.01);
        height.insert(QStringLiteral("negativeDistance"), 0.01);

        const QJsonObject records[] = {
            normal,
            mapRecord(QStringLiteral("world_space_normals"), true, false, 0, "#8080ff", 256, true),
            mapRecord(QStringLiteral("position"), true, false, 0, "#000000", 256, false),
            mapRecord(QStringLiteral("curvature"), true, true, 0.325, "#808080", 256, true),
            mapRecord(QStringLiteral("convex"), true, true, 0.5, "#000000", 256, true),
            mapRecord(QStringLiteral("concave"), true, true, 0.5, "#ffffff", 256, true),
            mapRecord(QStringLiteral("thickness"), false, false, 0, "#000000", 128, true),
            ao,
            vertexColor,
            mapRecord(QStringLiteral("material_id"), false, true, 0, "#000000", 256, false),
            mapRecord(QStringLiteral("transparency"), false, true, 0, "#000000", 256, false),
            mapRecord(QStringLiteral("albedo"), false, true, 0, "#000000", 256, false),
            mapRecord(QStringLiteral("orm"), false, true, 0, "#000000", 256, false),
            lighting,
            height,
            contact,
            mixed,
        };
        for (const QJsonObject& record : records) {
            d.list.append(record);
            d.byId.insert(record.value(QLatin1String("id")).toString(), record);
        }
        QJsonObject oidn = ao;
        oidn.remove(QStringLiteral("denoise"));
        oidn.remove(QStringLiteral("outputContrast"));
        oidn.insert(QStringLiteral("id"), QStringLiteral("ao_oidn"));
        oidn.insert(QStringLiteral("suffix"), QStringLiteral("AO_OIDN"));
        oidn.insert(QStringLiteral("enabled"), false);
        oidn.insert(QStringLiteral("rays"), 64);
        oidn.insert(QStringLiteral("overrideSoften"), true);
        oidn.insert(QStringLiteral("soften"), 0.0);
        oidn.insert(QStringLiteral("dither"), false);
        oidn.insert(QStringLiteral("gamma"), false);
        d.byId.insert(QStringLiteral("ao_oidn"), oidn);
        return d;
    }();
    return defaults;
}

bool isOneOf(const QJsonValue& value, std::initializer_list<const char*> options)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    for (const char* option : options)
        if (text == QLatin1String(option))
            return true;
    return false;
}

void check(bool condition, const char* message)
{
    require(condition, message);
}

QJsonObject normaliseMap(const QJsonValue& element, bool inputHadMaps, const QJsonValue& settingsPadding,
                         QSet<QString>& seen)
{
    check(element.isObject(), "Invalid Bake map settings");
    const QJsonObject input = element.toObject();
    const QString id = input.value(QLatin1String("id")).isString() ? input.value(QLatin1String("id")).toString() : QString();
    const auto start = mapDefaults().byId.constFind(id);
    check(start != mapDefaults().byId.constEnd() && !seen.contains(id), "Unknown or duplicate Bake map");
    seen.insert(id);
    QJsonObject map = *start;
    if (inputHadMaps && !input.contains(QLatin1String("inBakeAll")))
        map.insert(QStringLiteral("inBakeAll"), true);
    for (auto it = input.constBegin(); it != input.constEnd(); ++it)
        map.insert(it.key(), it.value());

    static const QSet<QString> scaled{QStringLiteral("ambient_occlusion"), QStringLiteral("contact_ao"),
                                      QStringLiteral("mixed_ao"),          QStringLiteral("ao_oidn"),
                                      QStringLiteral("thickness"),         QStringLiteral("curvature"),
                                      QStringLiteral("convex"),            QStringLiteral("concave")};
    const bool ao = id == QLatin1String("ambient_occlusion");
    const bool otherAo = id == QLatin1String("contact_ao") || id == QLatin1String("mixed_ao");
    if (map.contains(QLatin1String("outputScale")))
        check(scaled.contains(id) && isNumberIn(map.value(QLatin1String("outputScale")), 0, 1000000),
              "Invalid Bake output scale");
    if (map.contains(QLatin1String("aoSampling"))) {
        check(ao || id == QLatin1String("ao_oidn"), "AO sampling mode is unsupported for this map");
        check(isOneOf(map.value(QLatin1String("aoSampling")), {"per-sample", "per-texel", "adaptive"}),
              "Invalid AO sampling mode");
    }
    if (map.contains(QLatin1String("denoise"))) {
        check(ao || otherAo, "Denoise is unsupported for this map");
        check(map.value(QLatin1String("denoise")).isBool(), "Invalid AO denoise switch");
    }
    if (otherAo && map.value(QLatin1String("outputContrast")) == QJsonValue(1.0))
        map.remove(QStringLiteral("outputContrast"));
    if (map.contains(QLatin1String("outputContrast"))) {
        check(ao, "Output contrast is unsupported for this map");
        check(isNumberIn(map.value(QLatin1String("outputContrast")), 0.25, 4), "Invalid AO output contrast");
    }
    const bool samples = map.contains(QLatin1String("overrideSamples")) || map.contains(QLatin1String("samples"));
    if (id == QLatin1String("id")) {
        check(map.value(QLatin1String("overrideSamples")).isBool()
                  && isWholeIn(map.value(QLatin1String("samples")), 1, 256),
              "Invalid Vertex Color sample override");
    } else {
        check(!samples, "Sample override is unsupported for this map");
    }
    if (id == QLatin1String("lighting"))
        check(isNumberIn(map.value(QLatin1String("exposure")), -16, 16), "Invalid light exposure");
    if (id == QLatin1String("normal_base")) {
        if (!map.contains(QLatin1String("matchSeams")))
            map.insert(QStringLiteral("matchSeams"), false);
        check(map.value(QLatin1String("matchSeams")).isBool(), "Invalid normal seam matching switch");
    }
    if (!map.contains(QLatin1String("adjacentPadding")))
        map.insert(QStringLiteral("adjacentPadding"), false);
    check(map.value(QLatin1String("adjacentPadding")).isBool(), "Invalid adjacent padding switch");
    if (id == QLatin1String("normal_base")) {
        if (!map.contains(QLatin1String("repairProjection")))
            map.insert(QStringLiteral("repairProjection"), false);
        check(map.value(QLatin1String("repairProjection")).isBool(), "Invalid projection seam repair switch");
    }
    if (id == QLatin1String("transparency") && !input.contains(QLatin1String("padding"))
        && input.contains(QLatin1String("disablePadding")))
        map.insert(QStringLiteral("padding"),
                   input.value(QLatin1String("disablePadding")).toBool() ? QJsonValue(0) : settingsPadding);
    check(isWholeIn(map.value(QLatin1String("padding")), 0, 128), "Invalid map padding");
    if (id == QLatin1String("transparency") && map.value(QLatin1String("suffix")) == QJsonValue(QStringLiteral("transparency")))
        map.insert(QStringLiteral("suffix"), QStringLiteral("alpha"));
    check(map.value(QLatin1String("suffix")).isString() && isSafeOutputName(map.value(QLatin1String("suffix")).toString()),
          "Invalid Bake map suffix");
    for (const char* key : {"enabled", "inBakeAll", "disablePadding", "overrideSoften", "gamma", "alpha", "dither",
                            "ignoreGroups", "flipX", "flipY", "flipZ"})
        check(map.value(QLatin1String(key)).isBool(), "Invalid Bake map switch");
    check(isWholeIn(map.value(QLatin1String("rays")), 1, 8192) && isNumberIn(map.value(QLatin1String("soften")), 0, 10)
              && isNumberIn(map.value(QLatin1String("strength")), 0, 8192)
              && isNumberIn(map.value(QLatin1String("searchDistance")), 0, 1000000)
              && isNumberIn(map.value(QLatin1String("scale")), 0, 8192),
          "Invalid Bake map numeric settings");
    check(isNumberIn(map.value(QLatin1String("detailRadius")), 0.01, 100)
              && isNumberIn(map.value(QLatin1String("creaseWeight")), 0, 10)
              && isNumberIn(map.value(QLatin1String("gammaExponent")), 0.1, 8),
          "Invalid map response settings");
    static const QRegularExpression color(QStringLiteral("^#[0-9a-fA-F]{6}$"));
    check(map.value(QLatin1String("background")).isString()
              && color.match(map.value(QLatin1String("background")).toString()).hasMatch(),
          "Invalid map background");
    check(isOneOf(map.value(QLatin1String("coordinateSpace")), {"inherit", "marmoset", "blender"}),
          "Invalid per-map coordinates");
    check(isOneOf(map.value(QLatin1String("normalization")), {"surface-sphere", "bounds-sphere"}),
          "Invalid Position normalization");
    if (id == QLatin1String("height"))
        check(isNumberIn(map.value(QLatin1String("positiveDistance")), 1e-9, 1000000)
                  && isNumberIn(map.value(QLatin1String("negativeDistance")), 1e-9, 1000000),
              "Invalid Height distance range");
    check(isNumberIn(map.value(QLatin1String("rotationX")), -360, 360)
              && isNumberIn(map.value(QLatin1String("rotationY")), -360, 360)
              && isNumberIn(map.value(QLatin1String("rotationZ")), -360, 360),
          "Invalid per-map rotation");
    return map;
}

QJsonArray normaliseMaps(const QJsonArray& maps, bool inputHadMaps, const QJsonValue& padding)
{
    QJsonArray result;
    QSet<QString> seen;
    for (const QJsonValue& element : maps)
        result.append(normaliseMap(element, inputHadMaps, padding, seen));
    static const QSet<QString> appended{QStringLiteral("material_id"), QStringLiteral("transparency"),
                                        QStringLiteral("albedo"),      QStringLiteral("orm"),
                                        QStringLiteral("lighting"),    QStringLiteral("height"),
                                        QStringLiteral("contact_ao"),  QStringLiteral("mixed_ao")};
    for (const QJsonValue& record : mapDefaults().list) {
        const QString id = record.toObject().value(QLatin1String("id")).toString();
        if (appended.contains(id) && !seen.contains(id))
            result.append(record);
    }
    return result;
}

bool validLightText(const QString& text, bool allowSpace)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || (!allowSpace && c.isSpace()))
            return false;
    return true;
}

bool numberTriple(const QJsonValue& value, double low, double high)
{
    const QJsonArray list = value.toArray();
    if (!value.isArray() || list.size() != 3)
        return false;
    for (const QJsonValue& component : list)
        if (!isNumberIn(component, low, high))
            return false;
    return true;
}

} // namespace

QJsonObject settingsJson()
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("bake")},
                       {QStringLiteral("output"), QString()},
                       {QStringLiteral("postfixEnabled"), false},
                       {QStringLiteral("postfix"), QStringLiteral("1001")},
                       {QStringLiteral("resolution"), 512},
                       {QStringLiteral("resolutionMode"), QStringLiteral("preset")},
                       {QStringLiteral("resolutionWidth"), 512},
                       {QStringLiteral("resolutionHeight"), 512},
                       {QStringLiteral("samples"), 32},
                       {QStringLiteral("padding"), 8},
                       {QStringLiteral("soften"), 0.1},
                       {QStringLiteral("quality"), QStringLiteral("preview")},
                       {QStringLiteral("backend"), QStringLiteral("auto")},
                       {QStringLiteral("bakeMode"), QStringLiteral("interactive")},
                       {QStringLiteral("liveBakingEnabled"), true},
                       {QStringLiteral("checkUvOverlap"), false},
                       {QStringLiteral("autoCageQuality"), true},
                       {QStringLiteral("selfBaseEnabled"), true},
                       {QStringLiteral("selfBaseStrength"), 1.0},
                       {QStringLiteral("selfBaseBevelWidth"), 0.001},
                       {QStringLiteral("selfBaseBevelHardness"), 0.85},
                       {QStringLiteral("selfBaseBevelEdges"), QStringLiteral("convex")},
                       {QStringLiteral("mapSpace"), QStringLiteral("marmoset")},
                       {QStringLiteral("mapRotationX"), 0.0},
                       {QStringLiteral("mapRotationY"), 0.0},
                       {QStringLiteral("mapRotationZ"), 0.0},
                       {QStringLiteral("lights"), QJsonArray()},
                       {QStringLiteral("udimEnabled"), false},
                       {QStringLiteral("udimSeparator"), QStringLiteral("_")},
                       {QStringLiteral("excludedUdimIds"), QJsonArray()},
                       {QStringLiteral("profile"), QStringLiteral("Custom")},
                       {QStringLiteral("showHigh"), false},
                       {QStringLiteral("showLow"), true},
                       {QStringLiteral("highDisplay"), QStringLiteral("original")},
                       {QStringLiteral("maps"), mapDefaults().list}};
}

QJsonObject readSettings(const QJsonObject& input)
{
    QJsonObject s = settingsJson();
    for (auto it = input.constBegin(); it != input.constEnd(); ++it)
        s.insert(it.key(), it.value());
    s.insert(QStringLiteral("highDisplay"), QStringLiteral("original"));
    const auto value = [&](const char* key) { return s.value(QLatin1String(key)); };

    if (!input.contains(QLatin1String("udimEnabled")))
        s.insert(QStringLiteral("udimEnabled"), false);
    check(value("udimEnabled").isBool(), "Invalid UDIM mode");
    check(isOneOf(value("udimSeparator"), {"_", "."}), "Invalid UDIM separator");
    QJsonArray excluded;
    check(readUdimTileIds(value("excludedUdimIds"), excluded), "Invalid excluded UDIM tile IDs");
    s.insert(QStringLiteral("excludedUdimIds"), excluded);

    check(isOneOf(value("resolutionMode"), {"preset", "custom"}) && isWholeIn(value("resolutionWidth"), 16, 8192)
              && isWholeIn(value("resolutionHeight"), 16, 8192),
          "Invalid custom Bake resolution");
    check(isWholeIn(value("resolution"), 16, 8192) && isWholeIn(value("samples"), 1, 256)
              && isWholeIn(value("padding"), 0, 128) && isNumberIn(value("soften"), 0, 10),
          "Invalid Bake output settings");
    check(isOneOf(value("quality"), {"preview", "final"}), "Invalid Bake quality");
    check(isOneOf(value("backend"), {"auto", "gpu", "cpu", "combined"}), "Invalid Bake backend");
    check(value("selfBaseEnabled").isBool() && isNumberIn(value("selfBaseStrength"), 0, 1)
              && isNumberIn(value("selfBaseBevelWidth"), 0, 1) && isNumberIn(value("selfBaseBevelHardness"), 0, 1)
              && isOneOf(value("selfBaseBevelEdges"), {"convex", "concave", "both"}),
          "Invalid Self base settings");
    check(value("lights").isArray(), "Invalid Bake lights");
    s.insert(QStringLiteral("lights"), lightsFromJson(value("lights").toArray()));
    check(value("autoCageQuality").isBool(), "Invalid Auto Cage quality option");
    check(isOneOf(value("bakeMode"), {"offline", "interactive"}), "Invalid Bake mode");
    check(value("liveBakingEnabled").isBool(), "Invalid Live Baking setting");
    check(value("checkUvOverlap").isBool(), "Invalid UV overlap check setting");
    check(isOneOf(value("mapSpace"), {"marmoset", "blender"}), "Invalid map coordinate space");
    check(isNumberIn(value("mapRotationX"), -360, 360) && isNumberIn(value("mapRotationY"), -360, 360)
              && isNumberIn(value("mapRotationZ"), -360, 360),
          "Invalid map rotation");
    check(value("name").isString() && isSafeOutputName(value("name").toString()), "Invalid Bake output filename");
    check(value("output").isString(), "Invalid Bake output filename");
    check(value("postfixEnabled").isBool() && value("postfix").isString() && isSafeFileName(value("postfix").toString()),
          "Invalid Bake postfix");
    s.insert(QStringLiteral("postfix"), stripLeadingUnderscores(value("postfix").toString()));
    check(value("maps").isArray(), "Invalid Bake map list");
    s.insert(QStringLiteral("maps"),
             normaliseMaps(value("maps").toArray(), input.contains(QLatin1String("maps")), value("padding")));
    return s;
}

QJsonArray lightsFromJson(const QJsonArray& lights)
{
    static const QStringList keys{QStringLiteral("id"),       QStringLiteral("name"),      QStringLiteral("enabled"),
                                  QStringLiteral("type"),     QStringLiteral("color"),     QStringLiteral("position"),
                                  QStringLiteral("direction"), QStringLiteral("intensity"), QStringLiteral("radius")};
    check(lights.size() <= 32, "Invalid Bake lights");
    QJsonArray result;
    QSet<QString> ids;
    for (const QJsonValue& element : lights) {
        QJsonObject light = element.toObject();
        check(element.isObject() && hasExactKeys(light, keys), "Invalid Bake lights");
        const QJsonValue id = light.value(QLatin1String("id"));
        check(id.isString() && !id.toString().isEmpty() && id.toString().size() <= 128 && !ids.contains(id.toString())
                  && validLightText(id.toString(), false),
              "Invalid Bake lights");
        ids.insert(id.toString());
        const QJsonValue name = light.value(QLatin1String("name"));
        check(name.isString() && name.toString().size() <= 80 && validLightText(name.toString(), true),
              "Invalid Bake lights");
        check(light.value(QLatin1String("enabled")).isBool()
                  && isOneOf(light.value(QLatin1String("type")), {"point", "directional"})
                  && isNumberIn(light.value(QLatin1String("intensity")), 0, 1000000)
                  && isNumberIn(light.value(QLatin1String("radius")), 0, 1000)
                  && numberTriple(light.value(QLatin1String("color")), 0, 1)
                  && numberTriple(light.value(QLatin1String("position")), -1000000, 1000000)
                  && numberTriple(light.value(QLatin1String("direction")), -1000000, 1000000),
              "Invalid Bake lights");
        const QJsonArray direction = light.value(QLatin1String("direction")).toArray();
        const double x = direction.at(0).toDouble(), y = direction.at(1).toDouble(), z = direction.at(2).toDouble();
        const double length = std::sqrt(x * x + y * y + z * z);
        check(length > 0 && std::isfinite(length), "Invalid Bake lights");
        if (std::abs(length - 1.0) > 1e-12)
            light.insert(QStringLiteral("direction"), QJsonArray{x / length, y / length, z / length});
        result.append(light);
    }
    return result;
}

} // namespace Bake
