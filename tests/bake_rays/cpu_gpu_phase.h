#pragma once

// What the test GPU bakers share: one GPU phase request set up for evaluation on the CPU, with the request's
// own ray scene and texel ownership, and a phase evaluation that writes into the baker's output.

#include "bake/engine/evaluation_services.h"
#include "bake/engine/plan.h"
#include "bake/engine/ray_scene.h"
#include "bake/engine/texel_owners.h"
#include "bake/gpu/gpu_baker.h"

#include <QJsonArray>
#include <QVector3D>

#include <algorithm>
#include <memory>

namespace BakeTestGpu {

struct CpuPhase {
    // `owners` replaces the ownership's own owner raster (as the driver's reduced raster does), when given.
    CpuPhase(Bake::GpuOutput& output, const Bake::GpuPhaseRequest& request,
             const std::vector<std::int32_t>* owners = nullptr)
        : document(std::make_shared<const Bake::Document>(*request.document))
        , scene(*document, request.cancel, std::make_shared<Bake::RayScene::Cache>())
        , ownership(setupOwnership(*document, request))
        , texels(std::size_t(request.width) * std::size_t(request.height))
    {
        output.coverage.assign(texels, 0);
        phase.rayScene = &scene;
        phase.document = document;
        phase.settings = document->settings;
        phase.cancel = request.cancel;
        phase.owners = owners ? owners : &ownership.owners;
        phase.coverage = &output.coverage;
        phase.triangles = &ownership.triangles;
        phase.width = request.width;
        phase.height = request.height;
        phase.samples = request.samples;
        phase.maps = request.maps;
        for (const QJsonValue& value : request.maps)
            output.rasters[value.toObject().value("id").toString()].assign(texels, QVector4D());
        for (const QJsonValue& value : request.maps)
            phase.sums.push_back(&output.rasters[value.toObject().value("id").toString()]);
    }
    CpuPhase(const CpuPhase&) = delete;
    CpuPhase& operator=(const CpuPhase&) = delete;

    std::shared_ptr<const Bake::Document> document;
    Bake::RayScene scene;
    Bake::TexelOwnership ownership;
    std::size_t texels;
    Bake::PhaseEvaluation phase;

private:
    static Bake::TexelOwnership setupOwnership(const Bake::Document& document, const Bake::GpuPhaseRequest& request)
    {
        Bake::TexelOwnershipOptions options;
        options.width = request.width;
        options.height = request.height;
        options.rasterBudget = Bake::rasterBudget;
        options.bytesPerTexel = 1;
        for (const Bake::Document::Group& group : document.groups) {
            QVector3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
            for (const Bake::Document::Object& object : document.objects)
                if (object.group == group.name)
                    for (int k = 0; k < 3; ++k) {
                        low[k] = std::min(low[k], object.boundsMin[k]);
                        high[k] = std::max(high[k], object.boundsMax[k]);
                    }
            options.groupScale.insert(group.name, std::max(1e-5f, 0.5f * (high - low).length()));
        }
        return Bake::setupTexelOwnership(document, options, request.cancel);
    }
};

} // namespace BakeTestGpu
