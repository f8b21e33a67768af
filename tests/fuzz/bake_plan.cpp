// The bake plan over a read Bake scene with settings of the input's choosing, then the filter pass of
// every planned phase over a tiny raster made from the input bytes (map options, padding, soften,
// backgrounds and height ranges all come from the input).
//
// Input: a Bake scene input (see bake_scene_input.h) whose JSON may hold "planSettings", an object laid
// over the document's settings unchecked, as a caller could hand them to a bake.

#include "bake/engine/filter_pass.h"
#include "bake/engine/plan.h"
#include "bake/model/read_document.h"

#include "bake_scene_input.h"

#include <QByteArray>
#include <QJsonObject>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    BakeSceneInput input(data, size);
    if (!input.valid)
        return 0;
    const QJsonObject overrides = input.scene.take(QStringLiteral("planSettings")).toObject();
    const Bake::Result read = Bake::readDocument(input.scene, QString(), nullptr, input.reader(), false);
    if (!read.document)
        return 0;
    auto document = std::make_shared<Bake::Document>(*read.document);
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it)
        document->settings.insert(it.key(), it.value());

    Bake::BakeRequest request;
    request.document = document;
    request.partialMaps = [](double, const QHash<QString, QImage>&) {};
    request.mapStatus = [](const QString&, const QString&, QImage) {};
    request.progress = [](const QString&) {};
    Bake::BakePlan plan;
    try {
        plan = Bake::planBake(request);
        Bake::completePlan(plan, request);
    } catch (const std::exception&) {
        return 0;
    }

    const int width = std::min(plan.width, 12), height = std::min(plan.height, 12);
    const std::size_t count = std::size_t(width) * std::size_t(height);
    const QByteArray& bytes = input.tail;
    const auto byteAt = [&](std::size_t i) { return bytes.isEmpty() ? 0 : std::uint8_t(bytes[qsizetype(i % std::size_t(bytes.size()))]); };
    for (const Bake::BakePhase& phase : plan.phases) {
        auto context = std::make_shared<Bake::FilterContext>();
        context->mapStatus = plan.mapStatus;
        context->width = width;
        context->height = height;
        context->maps = phase.maps;
        context->bakeSettings = plan.settings;
        context->mapSpace = plan.mapSpace;
        context->document = plan.document;
        context->coverage.resize(count);
        context->owners.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            context->coverage[i] = byteAt(i) % 3;
            context->owners[i] = int(byteAt(i + 7) % 4) - 1;
        }
        std::size_t k = 0;
        for (const QJsonValue& map : phase.maps) {
            std::vector<QVector4D> raster(count);
            for (QVector4D& texel : raster) {
                float values[4];
                for (float& value : values) {
                    std::uint32_t word = 0;
                    for (int b = 0; b < 4; ++b)
                        word |= std::uint32_t(byteAt(k++)) << (8 * b);
                    std::memcpy(&value, &word, sizeof value);
                }
                texel = QVector4D(values[0], values[1], values[2], values[3]);
            }
            context->rasters.insert(map.toObject().value(QLatin1String("id")).toString(), std::move(raster));
        }
        try {
            Bake::filterMaps(*context);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
