#pragma once

// The Bake lab's workspace. Its jobs and commands are not built yet; it keeps its view, its
// workbench, the window's callbacks, the document and baked maps it shows, the selection and bake
// state that projects store, and the flags and caches of its jobs.

#include "bake/native_workbench.h"
#include "bake/viewport.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace Bake {

struct Document;
struct Result;

class Workspace : public QWidget
{
    Q_OBJECT
public:
    explicit Workspace(QWidget* parent = nullptr);
    ~Workspace() override;

    QPointer<Viewport> viewport;
    QPointer<NativeWorkbench> workbench;

    std::function<QString(const QString&)> windowText;
    std::function<QWidget*()> detachedHost;
    // Called at the end of every refresh.
    std::function<void()> onStateChanged;
    // Installed by the hub.
    std::function<void()> linkedBakeUpdate;
    std::function<void()> documentChanged;
    std::function<void()> labEntered;
    std::function<void()> resetRequested;
    std::function<bool()> workspaceBusy;

    bool jobRunning = false;
    bool uvServiceAvailable = false;

    bool isBusy() const { return jobRunning; }

    // The lab is shown (by the hub, or in a window of its own).
    bool active = false;
    // The hub presents the labs with native widgets.
    bool nativeLabs = false;
    // Opening a source of its own: no such job exists yet.
    bool isOpening() const { return false; }
    // An interactive edit (a drag in the view) holds the lab: none exists yet.
    bool hasActiveInteraction() const { return false; }
    // The document belongs to the hub's shared scene: no shared Bake document exists yet.
    bool isSharedScene() const { return false; }
    // A Project Send into the Bake lab (the whole request, a check whether it may still be applied, and
    // the completion, called once). Taking in a Bake transfer is not built yet: every send is answered
    // as unavailable and nothing changes.
    void sendProject(const QJsonObject& request, const std::function<bool()>& stillValid,
                     const std::function<void(QJsonObject reply)>& done) const
    {
        Q_UNUSED(request);
        Q_UNUSED(stillValid);
        if (done)
            done({{QStringLiteral("error"), QStringLiteral("Project Send to the Bake lab is not available in this build")},
                  {QStringLiteral("code"), QStringLiteral("UNSUPPORTED_CAPABILITY")}});
    }
    // ---- The Retopo scene as a linked source ----
    // The Retopo scene identified by `retopoSourceId` changed (a bridge merge, for one): a document
    // linked to it ("labSourceKind" "retopo", that "labSourceId") has stale results; when its topology
    // or UVs changed, the maps no longer belong to the Low, so their link state is dropped and a full
    // rebake is pending. A document linked elsewhere, or none, is left alone.
    void markRetopoLinkStale(const QString& retopoSourceId, bool topologyOrUVChanged);

    // ---- Baked maps handed on (to the Paint lab, to exports) ----
    // Maps asked for per UDIM tile; an empty request asks for every map of every included tile.
    using MapRequest = QMap<int, QSet<QString>>;
    // What the Paint lab takes over: a copy of the document without its map payloads, the maps per
    // tile, and the signature of the maps' state they were taken in (`mapSourceSignature`).
    struct MapHandoff {
        std::shared_ptr<Document> document;
        QMap<int, QHash<QString, QImage>> tileMaps;
        QString signature;
    };
    // The maps' inventory ({revision, ready, busy, mapIds}), its signature and the two readiness
    // checks need the bake jobs' map state (per-tile sets, layer maps, cleanup), which this build does
    // not keep yet. Rather than vouch for maps it cannot inspect, each throws std::runtime_error with
    // "Bake map inventory is not available in this build"; callers treat that as a refusal.
    QJsonObject mapsJson() const;
    QString mapSourceSignature() const;
    void paintHandoffReadiness() const;
    MapHandoff exportReadiness(const MapRequest& request) const;

    // Stops the running job: none can run yet, so only the flags are set.
    void stopWork();
    // The lab's state for its owner's publication.
    QJsonObject stateJson() const;
    // The last placement the hub gave the lab, and whether it is shown elsewhere.
    QJsonObject placement;
    void place(const QJsonObject& next, bool shownElsewhere);
    // Hides the view (the hub's presentation pass when the lab is not shown).
    void hideLab();

    // The scene and its accepted baked maps (map id to image).
    std::shared_ptr<Document> document;
    QHash<QString, QImage> bakedMaps;

    // Selection.
    QString layerSelection;
    QString layerPart = QStringLiteral("effect"); // "effect" or "mask"
    QSet<QString> selectedObjectIds;
    QString selectedObject;
    QString selectedGroup;
    QString kind = QStringLiteral("baker"); // what the selection designates

    // Bake state.
    bool manualMapsReady = false;
    bool resultsStale = false;
    bool sourceRebakePending = false; // the source changed: a full rebake is pending
    bool surfaceUVStale = false;
    bool surfaceView = false;
    bool materialView = false;
    QString selectedMap;
    QJsonObject mapStates; // map id to state text

    QString statusCode;
    QString statusMessage = QStringLiteral("Ready");

    // The running job: its cancel flag (a fresh one per job) and the edit generation that every
    // job captures at its start; a result whose generation differs on arrival is superseded.
    std::shared_ptr<std::atomic_bool> jobCancel;
    quint64 jobGeneration = 0;
    // Results of finished jobs not yet applied.
    std::vector<std::shared_ptr<Result>> pendingResults;

    // The interactive (live) bake: a single-shot debounce timer and what its firing will bake.
    QTimer* liveBakeTimer = nullptr;
    bool interactivePending = false;
    bool interactiveApplyResult = false;

    // Transient output of a running bake and the maps waiting for a live bake.
    QHash<QString, QImage> partialMaps;
    QHash<QString, QImage> mapPreviews;
    QStringList bakingMapIds;
    double bakeProgress = -1.0;
    QSet<QString> pendingLiveMaps;
    quint64 pendingLiveGeneration = 0;
    bool pendingLiveResultsStale = false;

    // Images derived from the baked maps with the view's preview settings.
    QHash<QString, QImage> previewCache;

    // Drops what depends on the preview settings.
    void resetPreviewCaches();
    // Chooses the map set the view paints (a running bake's partial output, else the baked maps)
    // and shows the view's map from it.
    void refreshDisplayMaps();
    // Re-synchronises the view and the listeners after a state change.
    void refresh(bool full);
};

} // namespace Bake
