#include "bake/model/bevel.h"

#include "bake/model/document.h"
#include "bake/model/helpers.h"

namespace Bake {

namespace {

bool isCanonicalUnsigned(const QString& key)
{
    bool ok = false;
    const qulonglong value = key.toULongLong(&ok);
    return ok && value <= 4294967295ULL && QString::number(value) == key;
}

void checkOverride(const QJsonValue& value)
{
    const QJsonObject entry = value.toObject();
    const QJsonValue topology = entry.value(QLatin1String("topology"));
    const QJsonValue edges = entry.value(QLatin1String("edges"));
    require(value.isObject() && topology.isString() && topology.toString().size() == 64 && edges.isObject()
                && edges.toObject().size() <= 1000000,
            "Invalid bevel object overrides");
    if (entry.contains(QLatin1String("vertices"))) {
        const QJsonValue vertices = entry.value(QLatin1String("vertices"));
        require(vertices.isObject() && vertices.toObject().size() <= 1000000, "Invalid bevel vertices");
        const QJsonObject list = vertices.toObject();
        for (auto it = list.constBegin(); it != list.constEnd(); ++it)
            require(isCanonicalUnsigned(it.key()) && isNumberIn(it.value(), 0, 1), "Invalid bevel vertex width");
    }
    if (entry.contains(QLatin1String("painted"))) {
        const QJsonValue painted = entry.value(QLatin1String("painted"));
        require(painted.isObject() && painted.toObject().size() <= 1000000, "Invalid bevel brush nodes");
        const QJsonObject nodes = painted.toObject();
        for (auto it = nodes.constBegin(); it != nodes.constEnd(); ++it) {
            require(isCanonicalUnsigned(it.key()) && it.value().isObject(), "Invalid bevel brush node");
            const QJsonObject node = it.value().toObject();
            require(isNumberIn(node.value(QLatin1String("width")), 0, 1000)
                        && isNumberIn(node.value(QLatin1String("softness")), 0, 1),
                    "Invalid bevel brush value");
        }
    }
    const QJsonObject edgeList = edges.toObject();
    for (auto it = edgeList.constBegin(); it != edgeList.constEnd(); ++it) {
        require(it.value().isObject(), "Invalid bevel edge");
        const QJsonObject edge = it.value().toObject();
        for (auto member = edge.constBegin(); member != edge.constEnd(); ++member) {
            if (member.key() == QLatin1String("enabled"))
                require(member.value().isBool(), "Invalid bevel edge flag");
            else if (member.key() == QLatin1String("width"))
                require(isNumberIn(member.value(), 0, 1000), "Invalid bevel edge value");
            else if (member.key() == QLatin1String("smoothness"))
                require(isNumberIn(member.value(), 0, 1), "Invalid bevel edge value");
            else
                require(false, "Unknown bevel edge setting");
        }
    }
}

} // namespace

QJsonObject bevelSettingsJson(const BevelSettings& settings)
{
    return QJsonObject{{QStringLiteral("enabled"), settings.enabled},
                       {QStringLiteral("automatic"), settings.automatic},
                       {QStringLiteral("taperEnds"), settings.taperEnds},
                       {QStringLiteral("width"), settings.width},
                       {QStringLiteral("smoothness"), settings.smoothness},
                       {QStringLiteral("angle"), settings.angle},
                       {QStringLiteral("blend"), settings.blend},
                       {QStringLiteral("transition"), settings.transition},
                       {QStringLiteral("overrides"), settings.overrides}};
}

BevelSettings readBevelSettings(const QJsonObject& bevel)
{
    BevelSettings settings;
    if (bevel.isEmpty())
        return settings;
    const QJsonValue enabled = bevel.value(QLatin1String("enabled"));
    require(enabled.isBool(), "Invalid bevel enabled flag");
    settings.enabled = enabled.toBool();
    if (bevel.contains(QLatin1String("automatic"))) {
        require(bevel.value(QLatin1String("automatic")).isBool(), "Invalid bevel automatic flag");
        settings.automatic = bevel.value(QLatin1String("automatic")).toBool();
    }
    if (bevel.contains(QLatin1String("taperEnds"))) {
        require(bevel.value(QLatin1String("taperEnds")).isBool(), "Invalid bevel taper flag");
        settings.taperEnds = bevel.value(QLatin1String("taperEnds")).toBool();
    }
    settings.width = readBevelValue(bevel, QStringLiteral("width"), 1000);
    settings.smoothness = readBevelValue(bevel, QStringLiteral("smoothness"), 1);
    settings.angle = readBevelValue(bevel, QStringLiteral("angle"), 180);
    if (bevel.contains(QLatin1String("blend")))
        settings.blend = readBevelValue(bevel, QStringLiteral("blend"), 1);
    if (bevel.contains(QLatin1String("transition")))
        settings.transition = readBevelValue(bevel, QStringLiteral("transition"), 10);
    const QJsonValue overrides = bevel.value(QLatin1String("overrides"));
    require(overrides.isObject(), "Invalid bevel edge overrides");
    require(overrides.toObject().size() <= 10000, "Too many bevel objects");
    settings.overrides = overrides.toObject();
    for (const QJsonValue& entry : settings.overrides)
        checkOverride(entry);
    return settings;
}

QJsonObject cageJson(const Document::Group& group)
{
    return QJsonObject{{QStringLiteral("id"), group.id},
                       {QStringLiteral("name"), group.name},
                       {QStringLiteral("enabled"), group.enabled},
                       {QStringLiteral("sourceMode"), group.sourceMode},
                       {QStringLiteral("bevel"), bevelSettingsJson(group.bevel)},
                       {QStringLiteral("mode"), group.mode},
                       {QStringLiteral("offset"), group.offset},
                       {QStringLiteral("minOffset"), group.minOffset},
                       {QStringLiteral("rayDistance"), group.rayDistance},
                       {QStringLiteral("status"), group.status},
                       {QStringLiteral("reason"), group.reason},
                       {QStringLiteral("coverage"), group.coverage}};
}

} // namespace Bake
