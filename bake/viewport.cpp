#include "bake/viewport.h"

#include "bake/model/document.h"
#include "bake/model/preview_settings.h"
#include "ui/camera_point_transition.h"

#include <QEasingCurve>
#include <QJsonArray>

#include <algorithm>
#include <numbers>

namespace Bake {

namespace {

int clampedInteger(const QJsonValue& value, int low, int high)
{
    return std::clamp(value.toInt(0), low, high);
}

} // namespace

Viewport::Viewport(QWidget* parent)
    : QWidget(parent),
      cameraTransition(new QtUi::CameraPointTransition(this)),
      previewSettings(defaultPreviewSettings())
{
    cameraTransition->animation.setDuration(180);
    cameraTransition->animation.setEasingCurve(QEasingCurve::InOutCubic);
}

Viewport::~Viewport() = default;

void Viewport::setStandardView(const QString& name)
{
    struct View {
        const char* name;
        float pitch;
        float yaw;
    };
    constexpr float half = std::numbers::pi_v<float> / 2.0f;
    static constexpr View views[] = {{"Perspective", 0.2f, 0.6f},      {"Top", half, 0.0f},
                                     {"Bottom", -half, 0.0f},          {"Front", 0.0f, 0.0f},
                                     {"Back", 0.0f, std::numbers::pi_v<float>}, {"Left", 0.0f, -half},
                                     {"Right", 0.0f, half}};
    cameraTransition->stop();
    const auto view = std::find_if(std::begin(views), std::end(views),
                                   [&](const View& entry) { return name == QLatin1String(entry.name); });
    if (view == std::end(views))
        return;
    viewName = name;
    pitch = view->pitch;
    yaw = view->yaw;
    update();
}

void Viewport::setDocument(std::shared_ptr<Document> next)
{
    cameraTransition->stop();
    document = std::move(next);
    // The shown map belonged to the previous document's bake.
    displayedMapId.clear();
    displayedMap = QImage();
    markDirty();
}

void Viewport::finishPaintStroke(bool commit)
{
    if (!painting)
        return;
    if (onCommand)
        onCommand(QStringLiteral("paintEnd"), QJsonObject{{QStringLiteral("commit"), commit}});
    painting = false;
    update();
}

void Viewport::markDirty()
{
    displayDirty = true;
    update();
}

void Viewport::setDisplayedMap(const QString& id, const QImage& image)
{
    displayedMapId = image.isNull() ? QString() : id;
    displayedMap = image;
    markDirty();
}

QJsonObject Viewport::bevelSelectionJson() const
{
    // Without a prepared graph there are no selected edges or vertices of the view's own; a restored
    // selection that still waits for its graph is reported as it is, so that saving again keeps it.
    const QJsonObject& waiting = pendingBevelSelection;
    const auto text = [&](const char* key) {
        const QJsonValue value = waiting.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    };
    const auto list = [&](const char* key) { return waiting.value(QLatin1String(key)).toArray(); };
    return QJsonObject{{QStringLiteral("mode"), componentMode},
                       {QStringLiteral("shape"), selectionShape},
                       {QStringLiteral("through"), selectThrough},
                       {QStringLiteral("allFaceEdges"), allFaceEdges},
                       {QStringLiteral("object"), text("object")},
                       {QStringLiteral("topology"), text("topology")},
                       {QStringLiteral("edges"), list("edges")},
                       {QStringLiteral("vertices"), list("vertices")}};
}

void Viewport::restoreBevelSelection(const QJsonObject& selection)
{
    componentMode = clampedInteger(selection.value(QLatin1String("mode")), 0, 4);
    selectionShape = clampedInteger(selection.value(QLatin1String("shape")), 0, 2);
    selectThrough = selection.value(QLatin1String("through")).toBool(false);
    allFaceEdges = selection.value(QLatin1String("allFaceEdges")).toBool(false);
    pendingBevelSelection = QJsonObject();
    // The edges and vertices can only be matched against the active object's bevel graph; until
    // that graph exists the selection waits.
    if (componentMode != 0)
        pendingBevelSelection = selection;
    update();
}

} // namespace Bake
