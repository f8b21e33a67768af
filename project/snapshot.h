#pragma once

// The project content record handed between the labs and the project file.

#include "bake/model/document.h"
#include "geometry/object.h"
#include "paint/model/document_state.h"
#include "paint/model/preview_resources.h"
#include "sculpt/model/document.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace TarvoxProject {

struct Snapshot {
    QJsonObject metadata;  // lab-level state; `active` names the lab that opens first
    QJsonObject uv;
    // The UV lab's source FBX as the file stores it, set by a load when the file holds one. It is
    // kept as raw bytes beside `uv`, never as Base64 text inside it; a save writes it back unless
    // `uv`'s project carries a `sourceFBX` text of its own.
    std::optional<QByteArray> uvSourceFbx;
    QJsonObject bakeView;
    QJsonObject paintView;
    QByteArray sculptPayload;
    std::shared_ptr<Sculpt::Document> sculpt; // set by a load when there is a sculpt payload
    std::vector<Retopo::Object> objects;
    std::shared_ptr<Bake::Document> bake;
    std::shared_ptr<Bake::Document> paintScene;
    QHash<QString, QImage> bakedMaps;
    std::shared_ptr<Paint::Snapshot> paint;
    std::shared_ptr<Paint::PreviewResources> paintResources;
};

std::shared_ptr<Snapshot> makeSnapshot();

} // namespace TarvoxProject
