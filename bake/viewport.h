#pragma once

// The Bake view, also the base of the paint and sculpt views. Its drawing is not built yet; it
// keeps the camera, light, cage and map view state that projects store, the document and
// selection it shows, the preview settings, and the work flags its jobs set.

#include <QImage>
#include <QJsonObject>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QVector3D>
#include <QWidget>

#include <functional>
#include <memory>

namespace QtUi {
class CameraPointTransition;
}

namespace Bake {

struct Document;

class Viewport : public QWidget
{
    Q_OBJECT
public:
    explicit Viewport(QWidget* parent = nullptr);
    ~Viewport() override;

    bool pendingWork = false; // preparation or upload still waiting
    bool busy = false;        // a view job runs

    bool hasPendingWork() const { return pendingWork; }
    bool isBusy() const { return busy; }
    // The name of the transform drag in progress; empty when none runs.
    QString transformDrag;

    // Orbit camera: angles in radians, distance from the pivot, radius of the scene.
    float yaw = 0.6f;
    float pitch = 0.2f;
    float distance = 5.0f;
    float radius = 1.0f;
    QVector3D pivot;
    float lightYaw = -0.52f;
    float lightPitch = 0.9f;
    QString viewName = QStringLiteral("Perspective");
    // The animated move of the pivot; owned by the view.
    QtUi::CameraPointTransition* cameraTransition = nullptr;

    bool showCage = false;
    float cageOpacity = 0.35f;

    // The 2D map view.
    QString mapName;
    float mapZoom = 1.0f;
    QPointF mapPan;

    // The seven preview settings (base colour, metallic, roughness, grids, Low wire, map channel).
    QJsonObject previewSettings;
    bool highLightingPreview = false;

    // The baked map shown on the surface; a null image when none is shown.
    QString displayedMapId;
    QImage displayedMap;

    std::shared_ptr<Document> document;
    QSet<QString> selectedObjectIds;
    QString selectedObjectId;

    // Bevel selection: component mode (0 object, 1 vertex, 2 edge, 3 face, 4 loop), selection shape
    // (0 box, 1 lasso, 2 circle), pick-through and all-face-edges flags. Selected edges and
    // vertices need the bevel graph of the active Low object, which is not prepared yet: a restored
    // selection waits in `pendingBevelSelection` for it.
    int componentMode = 0;
    int selectionShape = 0;
    bool selectThrough = false;
    bool allFaceEdges = false;
    QJsonObject pendingBevelSelection;

    // A paint stroke is open; strokes report their end through onCommand ("paintEnd").
    bool painting = false;
    std::function<void(const QString& event, const QJsonObject& arguments)> onCommand;

    // Display state must be re-synchronised with the document at the next paint.
    bool displayDirty = true;

    // Switches to "Perspective", "Top", "Bottom", "Left", "Right", "Front" or "Back"; any other
    // name (case matters) changes nothing. The pivot and the distance stay.
    void setStandardView(const QString& name);
    // Installs the document and drops the display state that belonged to the previous one.
    void setDocument(std::shared_ptr<Document> next);
    // Ends an open paint stroke, committing it or not.
    void finishPaintStroke(bool commit);
    // Schedules a repaint that re-synchronises the display.
    void markDirty();
    void setDisplayedMap(const QString& id, const QImage& image);

    QJsonObject bevelSelectionJson() const;
    void restoreBevelSelection(const QJsonObject& selection);
};

} // namespace Bake
