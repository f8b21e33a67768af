// A whole CPU bake of a read Bake scene, held tiny: the plan, the ray scene, the per-texel evaluation of
// every enabled map, the filter pass and the report, at 16 x 16 texels with few samples and rays.
//
// Input: a Bake scene input (see bake_scene_input.h) whose JSON may hold "planSettings", an object laid
// over the document's settings unchecked, as a caller could hand them to a bake. Afterwards only what
// bounds the work is forced: the size, the samples, the ray counts, one worker, the CPU backend, and no
// export.

#include "bake/engine/driver.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/model/read_document.h"

#include "bake_scene_input.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// A number option held to at most `most` (and at least 1) where it is a number; anything else is left as
// the input gave it, for the engine to refuse.
void capNumber(QJsonObject& object, const char* key, double most)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isDouble())
        object.insert(QLatin1String(key), std::clamp(value.toDouble(), 1.0, most));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool installed = (Bake::installMapEvaluation(), true);
    (void)installed;

    BakeSceneInput input(data, size);
    if (!input.valid)
        return 0;
    const QJsonObject overrides = input.scene.take(QStringLiteral("planSettings")).toObject();
    const Bake::Result read = Bake::readDocument(input.scene, QString(), nullptr, input.reader(), false);
    if (!read.document)
        return 0;
    auto document = std::make_shared<Bake::Document>(*read.document);
    QJsonObject& settings = document->settings;
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it)
        settings.insert(it.key(), it.value());

    settings.insert(QStringLiteral("resolutionMode"), QStringLiteral("preset"));
    settings.insert(QStringLiteral("resolution"), 16);
    capNumber(settings, "samples", 2);
    settings.insert(QStringLiteral("backend"), QStringLiteral("cpu"));
    settings.insert(QStringLiteral("cpuWorkers"), 1);
    settings.insert(QStringLiteral("output"), QString());
    QJsonArray maps = settings.value(QLatin1String("maps")).toArray();
    for (qsizetype i = 0; i < maps.size(); ++i) {
        if (!maps.at(i).isObject())
            continue;
        QJsonObject map = maps.at(i).toObject();
        capNumber(map, "samples", 2);
        capNumber(map, "rays", 4);
        maps.replace(i, map);
    }
    settings.insert(QStringLiteral("maps"), maps);

    // Never throws: every failure comes back as the result's message.
    const Bake::Result result = Bake::bake(document, std::make_shared<std::atomic_bool>(false), {},
                                           std::make_shared<Bake::RayScene::Cache>(), {}, {}, false, false);
    if (result.message.isEmpty())
        for (const QImage& image : result.maps)
            if (image.isNull())
                __builtin_trap(); // a successful bake returns every map it lists
    return 0;
}
