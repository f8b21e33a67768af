#pragma once

// The Retopo view. Its drawing is not built yet; it owns the Retopo editor, holds the scene objects
// it shows, the orbit camera it would draw with and its camera and display settings, which framing,
// standard views, the orbit point and the display options change, and reports changes through its
// callbacks.

#include "app/shared/navigation.h"
#include "geometry/object.h"
#include "retopo/editor.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector3D>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QJsonValue;

namespace Retopo {

class Viewport : public QWidget
{
    Q_OBJECT
public:
    // Creates the view and its editor.
    explicit Viewport(QWidget* parent = nullptr);

    QPointer<Editor> editor;

    // ---- The scene the view shows and its organization ----
    // The scene's objects in scene order; replaced as a whole through setObjects.
    std::vector<Object> objects;
    std::int32_t upAxis = 2; // 0, 1 or 2
    std::int32_t upSign = 1; // +1 or -1
    // Raised by every replacement of the objects and every geometry invalidation.
    std::uint64_t geometryGeneration = 0;
    // The scene organization, kept normalised against `objects`.
    QJsonObject organization;
    int activeIndex = -1; // -1 for none
    QSet<QString> lockedIds;
    QSet<QString> isolatedIds;
    // Object id -> visibility saved when isolation started; not empty exactly while isolation is on.
    QHash<QString, bool> isolationVisibility;
    // Raised after lock, isolation and organization changes; cached draw data compares it.
    std::uint64_t displayGeneration = 0;
    // The multi-selection and the id of the active object it was made with: it counts only while
    // that object is still the active one.
    QSet<QString> multiSelection;
    QString multiSelectionOwner;

    // The organization normalised against an object list (the default one when it is empty).
    QJsonObject sceneOrganization(const QJsonObject& organization, const std::vector<Object>& objects) const;
    // Replaces the objects, normalises the organization against them and raises the geometry generation.
    void setObjects(std::vector<Object> objects, bool keepView = false);
    // Drops cached geometry and raises the geometry generation.
    void invalidateGeometry();
    // The selection: empty without an active object; the active object alone unless the
    // multi-selection belongs to it and contains it, then every object of the multi-selection.
    QSet<QString> selectedObjectIds() const;
    // Makes `ids` the selection with the given active object (the first selected object when the
    // index is invalid or not selected); an empty set with -1 clears the selection.
    void setSelectedObjects(const QSet<QString>& ids, int activeIndex);

    // Camera and display settings. Angles are in degrees.
    struct Settings {
        float yaw = 45.0f;
        float pitch = 25.0f;
        float distance = 3.0f;
        QVector3D pivot;
        bool orthographic = false;
        // The object the camera orbits after it was framed alone; empty otherwise.
        QString orbitObjectId;
        // The orbit point was placed explicitly and stays where it is until the view is framed again.
        bool orbitPointPinned = false;

        bool grid = true;
        bool wire = false;
        bool xray = false;
        bool targetBackfaces = false;
        bool snapToGeometry = true;
        QString snapTarget = QStringLiteral("face");
        float snapStep = 0.1f;
        bool mergeEnabled = false;
        float mergeRadius = 10.0f; // pixels
        bool highSmooth = true;
        bool lowEdges = true;
        bool vertexColor = false;
        bool retopologyOverlay = true;
        float retopologyOffset = 0.0f;
        float opacity = 0.75f;
        int material = 2;
        bool surfaceOverlay = false;
        float childOffset = 0.0f;
        float sceneRadius = 1.0f;
    };
    Settings settings;

    // Raised when isolation is switched or its regions change, and when the isolated scene changes.
    std::uint64_t isolationRevision = 0;
    std::uint64_t isolationScene = 0;
    // Set by the workspace's state publication while a lab prepares the view's display.
    bool preparing = false;

    // Frames the camera on every visible object with geometry (whole scene) or on the visible
    // selected ones; nothing changes when there is nothing to frame.
    void frameObjects(bool wholeScene);
    // Frames one object and orbits around it; an index without an object with vertices changes nothing.
    void frameObject(int index);
    // Moves the orbit pivot to the point and pins it there; false for a point that is not finite.
    bool setOrbitPoint(float x, float y, float z);
    // Sets one display option; false for an unknown key or a value of the wrong type or range.
    bool setViewOption(const QString& key, const QJsonValue& value);
    // -1 perspective; 0 to 5 front, right, top, back, left, bottom (orthographic).
    void setViewPreset(int preset);

    // Whether the display option accepts the value (the keys and ranges setViewOption takes).
    static bool isValidViewOption(const QString& key, const QJsonValue& value);

    // New object lists get the stored explicit roles again when this is on.
    bool explicitRoles = false;

    // A view job runs.
    bool busy = false;
    bool isBusy() const { return busy; }
    // No framebuffer exists until the view draws.
    bool hasValidFramebuffer() const { return false; }

    // The orbit camera in the view's own frame; invalid until someone gives it one.
    QtUi::CameraPose camera;
    // Takes the pose when it is valid.
    bool applyCameraPose(const QtUi::CameraPose& pose);

    // What the view shows and what it holds on the graphics card; nothing is drawn yet.
    QJsonObject viewState() const;
    QJsonObject diagnostics() const;
    // Drops picking and isolation data derived from the objects and repaints.
    void refreshDerivedData() { update(); }

    std::function<void()> onStateChanged;
    std::function<void()> onSceneChanged;
    std::function<void(const QString&)> onMessage;

private:
    // Puts the pivot at the box's centre and backs the camera off to see all of it.
    void frameBounds(const Bounds& bounds);
};

} // namespace Retopo
