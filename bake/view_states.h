#pragma once

// The camera and interface state objects of the Bake viewport family, as projects store them.

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <memory>

class QImage;

namespace Bake {
class Viewport;
class Workspace;
struct Document;
} // namespace Bake

namespace TarvoxProject {

// The view's camera, light, cage and map view with its bevel selection (14 keys).
QJsonObject bakeViewToJson(const Bake::Viewport& viewport);
// Applies a view state object; values are not range-tested here (see isValidViewState). An empty
// object only stops the pivot animation.
void bakeViewFromJson(Bake::Viewport& viewport, const QJsonObject& state);
// The guard for a view state object taken from outside; an empty object passes.
bool isValidViewState(const QJsonObject& state);
// The Bake workspace's interface state (17 keys), the view's state among them.
QJsonObject bakeUiStateToJson(const Bake::Workspace& workspace);
// The seven preview settings, each the given value when valid, else its default.
QJsonObject normalizePreviewSettings(const QJsonObject& settings);
// Installs a loaded document with its baked maps and applies the interface state to the
// workspace and its view, after dropping every job result, stroke and scheduled bake that
// belonged to what was shown before.
void restoreBakeUiState(Bake::Workspace& workspace, std::shared_ptr<Bake::Document> document,
                        QHash<QString, QImage> bakedMaps, const QJsonObject& state);

} // namespace TarvoxProject
