#pragma once

// The Retopo lab's baked relief: while the artist holds F1, the active Low is drawn with a quick
// tangent-space normal bake from its linked High. The bake runs as one background job at a time
// through the ordinary Bake engine, on a throw-away document: the Low flattened into one atlas chart
// per face, the High as a triangle mesh, only the base normal map at preview quality. The last two
// results stay cached, and a result is warmed in the background once the artist rests on a Low.

#include "bake/engine/ray_scene.h"
#include "geometry/bake_mesh.h"
#include "geometry/cancel.h"
#include "geometry/geometry.h"
#include "geometry/topology.h"

#include <QFutureWatcher>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace Bake {
struct Document;
}

namespace Retopo {

class Viewport;
struct BakePreviewFrame;

class BakePreview : public QObject
{
    Q_OBJECT
public:
    // One vertex as the view draws it: position, normal, atlas uv (0..1), tangent, tangent sign.
    struct PreviewVertex {
        float position[3] = {0, 0, 0};
        float normal[3] = {0, 0, 0};
        float uv[2] = {0, 0};
        float tangent[3] = {0, 0, 0};
        float tangentSign = 1.0f;
    };

    // What a job hands back: the filled frame, or null and why not.
    struct Output {
        std::shared_ptr<BakePreviewFrame> frame;
        QString error;
    };

    // The High prepared for baking, reused by every job on the same High geometry so that its
    // acceleration structures are built once. Shared with the running job; the GUI thread replaces it
    // only while no job runs.
    struct HighCache {
        std::shared_ptr<const Geometry> geometry; // null while the cache is empty
        std::shared_ptr<const Bake::Mesh> mesh;
        std::shared_ptr<Bake::RayScene::Cache> rayCache;
    };

    // The Low as a bakeable mesh with a throw-away atlas.
    struct LowAdapter {
        std::shared_ptr<Bake::Mesh> mesh; // null when no polygon could be charted
        std::vector<PreviewVertex> bakedVertices;   // three per charted triangle, in corner order
        std::vector<PreviewVertex> unbakedVertices; // flat triangles of polygons without triangulation
        int resolution = 256;
        int charts = 0;
        QJsonArray skippedLowFaces; // 1-based polygon numbers
    };

    // One rectangular atlas chart: triangles projected onto the plane of their first triangle.
    struct Chart {
        std::vector<std::uint32_t> indices;
        QVector3D origin;
        QVector3D axisU;
        QVector3D axisV;
        float minU = 0;
        float minV = 0;
        float width = 0;
        float height = 0;
    };

    BakePreview(Viewport* view, QObject* parent);
    ~BakePreview() override;

    // Installed by the workspace; each may be empty.
    std::function<bool()> canPreview;
    std::function<void(const QString&)> statusChanged;
    std::function<quint64()> beginOperation;
    // Kind 1 updates the running operation's message; any other kind finishes it.
    std::function<void(quint64 token, int kind, const QString& text)> reportOperation;

    // A press (F1 down, or a background warm-up) or a release of the preview.
    void hold(bool pressed, bool background);
    // Drops the shown and pending results and tells the running job to stop; the cache stays.
    void cancel();
    // {held, busy, background, cachedPairs, ready, status, statusLevel, report}.
    QJsonObject state() const;
    // Re-checks the selection: outdates results, takes cached frames, warms the resting Low.
    void selectPair();

    bool isRunning() const { return !job.isNull(); }
    bool isHeld() const { return held; }

    // The preview mesh adapter. Each throws std::runtime_error with the failure text, "Canceled"
    // when the flag is set.
    static LowAdapter adaptLow(const Topology& topology, const Geometry& geometry, const CancelFlag& cancel);
    static std::shared_ptr<Bake::Mesh> adaptHigh(const Geometry& geometry, const CancelFlag& cancel);
    static void buildPreviewMesh(Bake::Mesh& mesh, const Geometry& geometry, const std::vector<std::uint32_t>& triangles,
                                 const CancelFlag& cancel, bool keepVertexNormals);
    static Chart makeChart(const std::vector<std::uint32_t>& indices, const Geometry& geometry);
    // Appends one view of 4-byte words ("float32" bit patterns, "uint32") or bytes ("uint8", each
    // value's low byte) under the adapter's 1.5 GiB budget.
    static void appendPreviewView(Bake::Mesh& mesh, const QString& name, const std::vector<std::uint32_t>& values,
                                  int components, const QString& type);
    // The one-group document that bakes the Low's base normal map from the High at preview quality
    // with a manual cage offset `cageOffset`.
    static std::shared_ptr<Bake::Document> previewSettings(const LowAdapter& low,
                                                           const std::shared_ptr<const Bake::Mesh>& high,
                                                           double cageOffset);

    // The preview is requested visible: F1 is down, or a background press not yet released.
    bool held = false;
    // The current request came from the artist: only then are statuses reported and results announced.
    bool interactive = false;
    // Raised by every job start and every cancel; a job carries the value it started with.
    quint64 generation = 0;
    quint64 operationToken = 0;
    CancelFlag cancelFlag;
    // The running job's watcher, a child of the preview; null while no job runs.
    QPointer<QFutureWatcher<Output>> job;
    std::shared_ptr<BakePreviewFrame> readyFrame;
    std::shared_ptr<BakePreviewFrame> pendingFrame;
    // Finished frames, oldest first; at most two.
    std::vector<std::shared_ptr<BakePreviewFrame>> frameCache;
    std::shared_ptr<HighCache> highCache;
    // The pair the artist rests on and since when (ms since the epoch, 0 = none), and the pair a
    // background job was last started for.
    std::shared_ptr<const Geometry> candidateLow;
    std::shared_ptr<const Geometry> candidateHigh;
    qint64 candidateSince = 0;
    std::shared_ptr<const Geometry> warmedLow;
    std::shared_ptr<const Geometry> warmedHigh;
    QString status = QStringLiteral("Ready");
    QString statusLevel = QStringLiteral("info");

private:
    static Output runPreview(std::shared_ptr<BakePreviewFrame> frame, const Topology& topology,
                             const CancelFlag& cancel, const std::shared_ptr<HighCache>& cache);
    void finishPreview(QFutureWatcher<Output>* watcher, const CancelFlag& flag, quint64 jobId);
    bool frameMatchesSelection(const std::shared_ptr<BakePreviewFrame>& frame) const;
    void setStatus(const QString& text, const QString& level);
    bool editorBlocked() const;
    void show(const std::shared_ptr<BakePreviewFrame>& frame, bool visible);

    QPointer<Viewport> view;
    QTimer* timer = nullptr;
};

// One preview result, shared by the preview, its cache, the job that fills it and the view. It
// matches the scene only while its two geometry objects are the very ones in the scene.
struct BakePreviewFrame {
    QString lowId;
    QString highId;
    std::shared_ptr<const Geometry> lowGeometry;
    std::shared_ptr<const Geometry> highGeometry;
    std::vector<BakePreview::PreviewVertex> bakedVertices;   // drawn with `image`
    std::vector<BakePreview::PreviewVertex> unbakedVertices; // drawn without the relief
    QImage image; // the base normal map; 1 x 1 transparent when nothing was baked
    QJsonObject report;
};

static_assert(sizeof(BakePreview::PreviewVertex) == 48, "the view draws 48-byte preview vertices");

} // namespace Retopo
