#include "bake/model/project_io.h"

#include "bake/model/layers.h"
#include "project/store/container.h"

#include <QSet>

#include <cmath>
#include <stdexcept>

namespace Bake {

namespace {

const QStringList& bakeableMapIds()
{
    static const QStringList ids = {
        QStringLiteral("normal"),          QStringLiteral("world_space_normals"), QStringLiteral("ambient_occlusion"),
        QStringLiteral("contact_ao"),      QStringLiteral("mixed_ao"),            QStringLiteral("thickness"),
        QStringLiteral("curvature"),       QStringLiteral("convex"),              QStringLiteral("concave"),
        QStringLiteral("height"),          QStringLiteral("position"),            QStringLiteral("material_id"),
        QStringLiteral("bevel"),           QStringLiteral("base_color"),
    };
    return ids;
}

} // namespace

bool Document::usesSelfBase() const
{
    for (const Group& group : groups)
        if (group.sourceMode == QLatin1String("self"))
            return true;
    return false;
}

bool Document::outputScales() const
{
    for (auto it = savedOutputScales.constBegin(); it != savedOutputScales.constEnd(); ++it)
        if (it.key().isEmpty() || !std::isfinite(it.value()) || it.value() <= 0.0)
            throw std::runtime_error("Invalid saved output scale");
    return !savedOutputScales.isEmpty();
}

QJsonObject settingsJson()
{
    QJsonArray maps;
    for (const QString& id : bakeableMapIds())
        maps.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("enabled"), id == QLatin1String("normal")}});
    return QJsonObject{{QStringLiteral("maps"), maps},
                       {QStringLiteral("width"), 2048},
                       {QStringLiteral("height"), 2048},
                       {QStringLiteral("samples"), 16}};
}

QJsonObject readSettings(const QJsonObject& settings)
{
    QJsonObject result = settings;
    const QJsonObject defaults = settingsJson();
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
        if (result.value(it.key()).type() != it.value().type())
            result.insert(it.key(), it.value());
    return result;
}

QJsonObject readBevelSettings(const QJsonValue& bevel)
{
    if (bevel.isUndefined() || bevel.isNull())
        return {};
    if (!bevel.isObject())
        throw std::runtime_error("Invalid Bake bevel settings");
    return bevel.toObject();
}

QJsonObject cageJson(const Group& group)
{
    return QJsonObject{{QStringLiteral("id"), group.id},
                       {QStringLiteral("name"), group.name},
                       {QStringLiteral("enabled"), group.enabled},
                       {QStringLiteral("sourceMode"), group.sourceMode},
                       {QStringLiteral("bevel"), group.bevel},
                       {QStringLiteral("mode"), group.cageMode},
                       {QStringLiteral("offset"), group.offset},
                       {QStringLiteral("minOffset"), group.minOffset},
                       {QStringLiteral("rayDistance"), group.rayDistance},
                       {QStringLiteral("status"), group.status},
                       {QStringLiteral("reason"), group.reason},
                       {QStringLiteral("coverage"), group.coverage}};
}

std::vector<Group> groupsFromObjects(const Document& document)
{
    QHash<QString, QString> names;
    for (const QJsonValue& value : document.source.value(QLatin1String("groups")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QLatin1String("id")).toString();
        if (!id.isEmpty() && !names.contains(id))
            names.insert(id, entry.value(QLatin1String("name")).toString(id));
    }
    std::vector<Group> groups;
    QSet<QString> seen;
    for (const Document::Object& object : document.objects) {
        if (seen.contains(object.group))
            continue;
        seen.insert(object.group);
        Group group;
        group.id = object.group;
        group.name = names.value(object.group, object.group);
        groups.push_back(group);
    }
    return groups;
}

QJsonObject writeMaterialResources(const QJsonObject& input, const BlobWriter& writeBlob)
{
    if (input.value(QLatin1String("version")).toInt() != 1 || input.contains(QLatin1String("materialImages")))
        return input;
    QJsonArray images = input.value(QLatin1String("images")).toArray();
    QJsonArray moved;
    for (qsizetype i = 0; i < images.size(); ++i) {
        QJsonObject image = images.at(i).toObject();
        const QJsonValue data = image.value(QLatin1String("data"));
        if (!data.isString())
            continue;
        const auto bytes = QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            throw std::runtime_error("Invalid Bake material image");
        moved.append(QJsonObject{{QStringLiteral("index"), i}, {QStringLiteral("data"), writeBlob(*bytes)}});
        image.remove(QLatin1String("data"));
        images.replace(i, image);
    }
    if (moved.isEmpty())
        return input;
    QJsonObject result = input;
    result.insert(QStringLiteral("images"), images);
    result.insert(QStringLiteral("materialImages"), moved);
    result.insert(QStringLiteral("version"), 2);
    return result;
}

QJsonObject readMaterialResources(const QJsonObject& input, const BlobReader& readBlob)
{
    if (input.value(QLatin1String("format")).toString() != QLatin1String("Tarvox_BakeFiles"))
        throw std::runtime_error("Unsupported Bake input format");
    if (!input.contains(QLatin1String("materialImages")))
        return input;
    const QJsonValue listValue = input.value(QLatin1String("materialImages"));
    if (!listValue.isArray() || input.value(QLatin1String("version")).toInt() != 2)
        throw std::runtime_error("Invalid Bake material images");
    QJsonArray images = input.value(QLatin1String("images")).toArray();
    QSet<qsizetype> done;
    qint64 total = 0;
    for (const QJsonValue& value : listValue.toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue indexValue = entry.value(QLatin1String("index"));
        const double index = indexValue.toDouble(-1);
        if (!indexValue.isDouble() || index != std::floor(index) || index < 0 || index >= double(images.size())
            || done.contains(qsizetype(index)) || !entry.value(QLatin1String("data")).isObject())
            throw std::runtime_error("Invalid Bake material images");
        // Refused by its declared length before it is read when it cannot fit the budget.
        const qint64 declared = TarvoxProject::declaredLength(entry.value(QLatin1String("data")).toObject());
        if (declared > materialImageBudget - total)
            throw std::runtime_error("Bake material images exceed budget");
        const QByteArray bytes = readBlob(entry.value(QLatin1String("data")).toObject());
        total += bytes.size();
        if (total > materialImageBudget)
            throw std::runtime_error("Bake material images exceed budget");
        done.insert(qsizetype(index));
        QJsonObject image = images.at(qsizetype(index)).toObject();
        image.insert(QStringLiteral("data"), QString::fromLatin1(bytes.toBase64()));
        images.replace(qsizetype(index), image);
    }
    QJsonObject result = input;
    result.remove(QLatin1String("materialImages"));
    result.insert(QStringLiteral("images"), images);
    result.insert(QStringLiteral("version"), 1);
    return result;
}

std::shared_ptr<const Cleanup> Cleanup::read(const QByteArray& payload)
{
    if (payload.isEmpty())
        throw std::runtime_error("Invalid Bake cleanup payload");
    auto cleanup = std::make_shared<Cleanup>();
    cleanup->payload = payload;
    return cleanup;
}

QByteArray Cleanup::write() const
{
    if (payload.isEmpty())
        throw std::runtime_error("Cannot encode Bake cleanup");
    return payload;
}

bool matchLayerDomain(Document& document, const std::shared_ptr<const Layers::Snapshot>& layers,
                      const std::shared_ptr<std::atomic_bool>& cancel)
{
    if (cancel && cancel->load())
        throw std::runtime_error("Canceled");
    if (!layers)
        return false;
    // The layers' domain is the list of Low object ids they were painted on.
    QStringList lows;
    for (const Document::Object& object : document.objects)
        if (object.role == QLatin1String("low"))
            lows.append(object.id);
    const QJsonArray domain = layers->document.value(QLatin1String("domain")).toArray();
    QStringList expected;
    for (const QJsonValue& value : domain)
        expected.append(value.toString());
    return domain.isEmpty() || expected == lows;
}

} // namespace Bake
